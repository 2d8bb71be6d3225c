/*
 * Moves a call party's media description between content JSON, candidate lists and Jingle
 * elements. Received Jingle that carries the JSON goes through setCandidatesJsonString, which
 * splits the candidates into audio and video by component number. Without that JSON the candidates
 * are read from the XML and the JSON text is built from them. toContentElements goes the other
 * way, from the lists to XML. The fields are read and written here without a lock.
 */
#include "CallService/KQCallManager/internal/KQSDP.h"

#include <algorithm>

#include "CallService/xmpp_extension/XMPPManager/XMPPElement+Jingle.h"

namespace {

// A member set to JSON null counts as missing, so it is not handed on to be turned into a
// candidate.
bool hasMember(const platform::Value& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && !it->is_null();
}

std::optional<std::string> nonEmpty(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

void KQSDP::setCandidatesJsonString(const std::string& json) {
    // On a fresh object the stored text is empty, so passing an empty text also returns here.
    if (json == candidatesJsonString_) return;
    candidatesJsonString_ = json;
    // The size is capped before the cast, so a text longer than INT32_MAX cannot turn into a
    // negative length.
    candidatesStrLen_ = static_cast<std::int32_t>(std::min<std::size_t>(json.size(), INT32_MAX));
    // Emptied before parsing, so that text which is not a filled JSON object leaves no candidates
    // of the earlier text behind.
    audioCandidates_.clear();
    videoCandidates_.clear();
    relayCandidates_.clear();
    auto parsed = platform::parseJSON(json);
    if (!parsed || !parsed->is_object() || parsed->empty()) return;
    pwd_ = KQSafeStringValue(*parsed, "pwd");
    ufrag_ = KQSafeStringValue(*parsed, "ufrag");
    auto relay = parsed->find("relayMS");
    // Relay candidates are taken as a pair: with only one of the two sides present, neither is
    // stored.
    if (relay != parsed->end() && relay->is_object() && hasMember(*relay, "caller") && hasMember(*relay, "callee")) {
        relayCandidates_["caller"] = KQCandidate::initWithRelayDictionary((*relay)["caller"]);
        relayCandidates_["callee"] = KQCandidate::initWithRelayDictionary((*relay)["callee"]);
    }
    auto candidates = parsed->find("candidates");
    if (candidates == parsed->end() || !candidates->is_array()) return;
    for (const auto& entry : *candidates) {
        auto candidate = KQCandidate::initWithIceDictionary(entry);
        int component = KQIntValue(candidate->component());
        // Audio and video share one numbering in the JSON: components 1 and 2 stay audio, while 3
        // is stored as video component 1 and 4 as video component 2.
        if (component > 2) {
            candidate->setComponent(std::to_string(component - 2));
            videoCandidates_.push_back(candidate);
        } else {
            audioCandidates_.push_back(candidate);
        }
    }
}

void KQSDP::constructFromJingleNode(const XMPPElement& jingle) {
    auto attribute = jingle.attributeStringValueForName("sdp_json_string").value_or("");
    bool fromAttribute = !attribute.empty();
    if (fromAttribute) setCandidatesJsonString(attribute);
    mediaType_ = 0;
    int largestAudioComponent = 0;
    for (const auto& content : jingle.elementsForName("content")) {
        auto description = content->elementForName("description", XMPPJingleRTPNamespace);
        if (description && description->attributeStringValueForName("media").value_or("") == "video")
            mediaType_ = 1;
        // With the JSON already parsed, the contents are walked for the media type alone; reading
        // their candidates too would add them to the lists a second time.
        if (fromAttribute) continue;
        auto transport = content->elementForName("transport", XMPPJingleICEUDPNamespace);
        if (!transport) continue;
        pwd_ = transport->attributeStringValueForName("pwd").value_or("");
        ufrag_ = transport->attributeStringValueForName("ufrag").value_or("");
        for (const auto& node : transport->elementsForName("candidate")) {
            auto candidate = KQCandidate::initWithCandidateNode(*node);
            // The type stays 1 once a video description was seen, so candidates of later contents
            // also go to the video list. Audio contents have to come first, which is the order
            // toContentElements writes.
            if (mediaType_ == 1) {
                videoCandidates_.push_back(candidate);
            } else {
                audioCandidates_.push_back(candidate);
                largestAudioComponent = std::max(largestAudioComponent, KQIntValue(candidate->component()));
            }
        }
    }
    if (fromAttribute) return;
    platform::Value content = platform::Value::object();
    if (!pwd_.empty()) content["pwd"] = pwd_;
    if (!ufrag_.empty()) content["ufrag"] = ufrag_;
    platform::Value list = platform::Value::array();
    for (const auto& video : videoCandidates_) {
        // A copy is renumbered, so the stored video candidate keeps its own component. With audio
        // components 1 and 2 the largest is 2, and video component 1 is written as 3, which
        // setCandidatesJsonString reads back as video component 1.
        KQCandidate raised = *video;
        // Peers send any number here: add in 64 bits (the library refuses what is out of range).
        raised.setComponent(std::to_string(static_cast<long long>(KQIntValue(video->component())) +
                                           largestAudioComponent));
        list.push_back(raised.candidateToDictionary());
    }
    for (const auto& audio : audioCandidates_) list.push_back(audio->candidateToDictionary());
    content["candidates"] = std::move(list);
    // The replace handler puts U+FFFD in place of invalid UTF-8 from the peer; the default handler
    // would throw.
    candidatesJsonString_ = content.dump(4, ' ', false, nlohmann::detail::error_handler_t::replace);
    candidatesStrLen_ = static_cast<std::int32_t>(std::min<std::size_t>(candidatesJsonString_.size(), INT32_MAX));
}

std::vector<XMPPElementPtr> KQSDP::toContentElements() const {
    if (audioCandidates_.empty()) return {};
    auto make = [this](const char* name, const std::vector<KQCandidatePtr>& candidates) {
        auto content = jingleContentWithCreator("initiator", std::nullopt, name, std::nullopt);
        auto description = jingleContentDescription();
        description->addAttributeWithName("media", name);
        content->addChild(description);
        // Both contents carry the same credentials, as a description holds one pwd and one ufrag;
        // an empty one is passed as no value.
        auto transport = jingleContentTransportWithPwd(nonEmpty(pwd_), nonEmpty(ufrag_));
        for (const auto& candidate : candidates) transport->addChild(candidate->toElement());
        content->addChild(transport);
        return content;
    };
    std::vector<XMPPElementPtr> contents{make("audio", audioCandidates_)};
    if (mediaType_ == 1) {
        // The audio content already built is dropped here, so a video description is never sent as
        // audio alone.
        if (videoCandidates_.empty()) return {};
        contents.push_back(make("video", videoCandidates_));
    }
    return contents;
}
