/*
 * Translates between call signalling and its XML in both directions, without keeping state. The
 * readers look up the jingle or query child of a received IQ and turn its names into actions,
 * reasons, errors and relay data; for missing or unknown content they fall back to a neutral
 * value. The builders start from a common "set" IQ, hang a jingle or relay query element under it
 * and return the tree unsent. The name mappings of the two directions are not exact inverses, so a
 * change on one side has to be checked against the other.
 */
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"

#include <cctype>
#include <climits>
#include <cmath>

#include "CallService/xmpp_extension/XMPPManager/XMPPElement+Jingle.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"

namespace {

// Gives the readers below one null check: a null IQ and an IQ without a Jingle child both come out
// as nullptr.
XMPPElementPtr jingleOf(const XMPPIQPtr& iq) {
    return iq ? iq->elementForName("jingle", XMPPJingleNamespace) : nullptr;
}

std::string lower(std::string text) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 are where char is signed.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// type, to, id and, when given, from.
XMPPIQPtr setIQ(const std::string& to, const std::string& elementID, const std::optional<std::string>& from) {
    auto iq = XMPPIQ::iqFromElement(XMPPElement::elementWithName("iq"));
    iq->addAttributeWithName("type", "set");
    iq->addAttributeWithName("to", to);
    iq->addAttributeWithName("id", elementID);
    if (from) iq->addAttributeWithName("from", *from);
    return iq;
}

// A null SDP adds nothing, so the jingle element then goes out without content children.
void addContents(XMPPElement& jingle, const KQSDPPtr& sdp) {
    if (!sdp) return;
    for (const auto& content : sdp->toContentElements()) jingle.addChild(content);
}

XMPPElementPtr conferenceExtension() {
    return XMPPElement::elementWithName("ConferencePacketExtension", XMPPMediaConferenceNamespace);
}

// The sid doubles as the IQ's id, so a reply, which repeats the id of its request, can be matched
// to the session without reading its body.
XMPPIQPtr relayIQ(const std::string& sid, const std::string& ownJid, const std::string& serviceDomain,
                  const XMPPElementPtr& extension) {
    auto query = XMPPElement::elementWithName("query", XMPPMediaConferenceNamespace);
    query->addChild(extension);
    auto iq = setIQ(serviceDomain, sid, ownJid);
    iq->addChild(query);
    return iq;
}

}  // namespace

bool isJingleIQ(const XMPPIQPtr& iq) { return jingleOf(iq) != nullptr; }

// Knows only the five actions this client acts on. actionType2String can write more, so
// "content-add", for example, has a name to send but is read back as XMPPJingleActionNone.
XMPPJingleActionType actionTypeFromString(const std::optional<std::string>& name) {
    if (!name) return XMPPJingleActionNone;
    if (*name == "session-terminate") return XMPPJingleActionSessionTerminate;
    if (*name == "session-initiate") return XMPPJingleActionSessionInitiate;
    if (*name == "session-accept") return XMPPJingleActionSessionAccept;
    if (*name == "call-accept") return XMPPJingleActionCallAccept;
    if (*name == "session-info") return XMPPJingleActionSessionInfo;
    return XMPPJingleActionNone;
}

XMPPJingleActionType jingleActionForIQ(const XMPPIQPtr& iq) {
    auto jingle = jingleOf(iq);
    return jingle ? actionTypeFromString(jingle->attributeStringValueForName("action")) : XMPPJingleActionNone;
}

XMPPJingleItemPtr toJingleItem(const XMPPIQPtr& iq) {
    auto jingle = jingleOf(iq);
    if (!jingle) return nullptr;
    auto item = std::make_shared<XMPPJingleItem>();
    // An unknown action does not reject the IQ; the item is still returned, with
    // XMPPJingleActionNone, so callers have to check the action as well as the pointer.
    item->action = actionTypeFromString(jingle->attributeStringValueForName("action"));
    item->sid = jingle->attributeStringValueForName("sid").value_or("");
    item->sdp = std::make_shared<KQSDP>();
    item->sdp->constructFromJingleNode(*jingle);
    return item;
}

std::string sessionIdForJingleIq(const XMPPIQPtr& iq) {
    auto jingle = jingleOf(iq);
    return jingle ? jingle->attributeStringValueForName("sid").value_or("") : "";
}

std::shared_ptr<KQError> jingleErrorForIQ(const XMPPIQ& iq) {
    if (!iq.isErrorIQ()) return nullptr;
    auto error = iq.childErrorElement();
    std::int64_t code = error ? error->attributeIntValueForName("code") : 0;
    // A code outside the 32-bit range is treated like a missing one and so ends as the general
    // connect failure below.
    if (code < INT32_MIN || code > INT32_MAX) code = 0;
    if (code == 503) return KQError::errorWithCodeAndKey(KQErrorCallRemoteOffline, "KQErrorCallRemoteOffline");
    if (code == 501) return KQError::errorWithCodeAndKey(KQErrorFeatureNotImplemented, "KQErrorFeatureNotImplemented");
    return KQError::errorWithCodeAndKey(KQErrorCallConnectFailure, "KQErrorCallConnectFailure");
}

// Not reversible for every value: whatever has no case here leaves as "cancel", which
// changeReasonForJingle on the other side reads as XMPPCallReasonReject, the same as "decline".
XMPPJingleReason jingleReasonForChangeReason(std::int64_t changeReason) {
    switch (changeReason) {
        case XMPPCallReasonHangup: return XMPPJingleReasonSuccess;
        case XMPPCallReasonReject: return XMPPJingleReasonDecline;
        case XMPPCallReasonBusy: return XMPPJingleReasonBusy;
        case XMPPCallReasonFailure: return XMPPJingleReasonFailedTransport;
        default: return XMPPJingleReasonCancel;
    }
}

std::int64_t changeReasonForJingle(const XMPPElement& jingle) {
    auto reason = jingle.elementForName("reason");
    // Only the first child is looked at, so the reason name has to come before any other child,
    // such as a text. A missing or empty reason leaves the name "" and ends as XMPPCallReasonNone.
    auto first = reason ? reason->childAtIndex(0) : nullptr;
    std::string name = first ? first->localName() : "";
    if (name == "success") return XMPPCallReasonHangup;
    if (name == "busy") return XMPPCallReasonBusy;
    if (name == "timeout") return XMPPCallReasonNoResponse;
    if (name == "failed-transport") return XMPPCallReasonFailure;
    if (name == "cancel" || name == "decline") return XMPPCallReasonReject;
    return XMPPCallReasonNone;
}

// The second number of each report equals the index of the same name in jingleSessionInfoIQ: type
// 2 is sent as "videoPause" and read back as {3, 2}. Both tables have to change together.
XMPPJingleSessionInfoReport sessionInfoReportForJingle(const XMPPElement& jingle) {
    static constexpr struct {
        const char* name;
        XMPPJingleSessionInfoReport report;
    } kInfos[] = {{"mute", {3, 0}}, {"unmute", {5, 1}}, {"videoPause", {3, 2}}, {"videoResume", {5, 3}}};
    // Table order decides when several info children are present: "mute" beside "videoPause"
    // reports only {3, 0}.
    for (const auto& info : kInfos) {
        if (jingle.elementForName(info.name, XMPPJingleRTPInfoNamespace)) return info.report;
    }
    // No known info child, which is also what an out-of-range type produces on the sending side.
    return {5, 4};
}

bool isRelayIQ(const XMPPIQ& iq) { return iq.elementForName("query", XMPPMediaConferenceNamespace) != nullptr; }

// Tells a bare confirmation from a reply with relay data. xmppStreamDidReceiveIQ uses it to
// swallow the confirmation without telling its delegates.
bool relayReplyIsAcknowledgement(const XMPPIQ& iq) {
    auto query = iq.elementForName("query", XMPPMediaConferenceNamespace);
    auto extension = query ? query->elementForName("ConferencePacketExtension") : nullptr;
    return extension && extension->elementForName("result");
}

// Collects the TURN list and the relay allocations independently, so a reply may fill either, both
// or neither. Without a query child the result stays at its defaults.
XMPPRelayReply readRelayReply(const XMPPIQ& iq, const std::string& ownUsername) {
    XMPPRelayReply reply;
    auto query = iq.elementForName("query");
    if (!query) return reply;
    if (auto list = query->elementForName("turnServerList")) {
        auto servers = list->elementsForName("turnServer");
        if (!servers.empty()) {
            std::vector<std::string> texts;
            for (const auto& server : servers) {
                auto text = server->stringValue();
                if (!text.empty()) texts.push_back(std::move(text));
            }
            // Assigned even if every text was empty, so a caller can meet a present but empty
            // list, which differs from no list at all.
            reply.turnServers = std::move(texts);
        }
    }
    const std::string own = lower(ownUsername);
    for (const auto& extension : query->elementsForName("ConferencePacketExtension")) {
        auto candidate = KQCandidate::initWithConferenceNode(*extension);
        auto username = extension->elementForName("username");
        // With own name "Alice", an extension for "alice" is filed as "local" and "caller", any
        // other name as "remote" and "callee". A missing username compares as "". If two
        // extensions fall on the same side, the later one replaces the earlier.
        bool mine = lower(username ? username->stringValue() : "") == own;
        reply.relayPairs[mine ? "local" : "remote"] = candidate;
        reply.relaySet[mine ? "caller" : "callee"] = candidate->candidateToDictionary();
    }
    return reply;
}

XMPPElementPtr jingleStatisticsElement(const XMPPJingleStatisticsInfo::Values& values,
                                       const std::optional<std::string>& duration) {
    auto statistics = XMPPElement::elementWithName("statistics");
    statistics->addAttributeWithName("network", values.network);
    statistics->addAttributeWithName("version", values.version);
    statistics->addAttributeWithName("identity", values.identity);
    statistics->addAttributeWithName("type", values.type);
    if (duration) statistics->addAttributeWithName("duration", *duration);
    return statistics;
}

// Truncates toward zero: an answer at 100.0 and a clock at 112.9 give "12". A clock that was set
// back can give a negative count.
std::string jingleCallDuration(const XMPPJingleStatisticsInfo::Values& values, double nowSeconds) {
    if (!values.callStartTime) return "0";
    double seconds = std::trunc(nowSeconds - *values.callStartTime);
    // Checked before the cast because converting a double that does not fit an int is undefined.
    // The negated form also catches NaN, for which both comparisons are false.
    if (!(seconds > INT_MIN && seconds < INT_MAX)) return "0";
    return std::to_string(static_cast<int>(seconds));
}

// The offer names this client twice, as "from" and as "initiator". Candidates may travel twice
// too: as a JSON attribute when that string is not empty, and as content children after the
// statistics.
XMPPIQPtr jingleSessionInitiateIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                  const std::string& sid, const KQSDPPtr& sdp, const XMPPElementPtr& statistics) {
    auto iq = setIQ(to, elementID, ownJid);
    auto jingle = jingleElementWithAction(XMPPJingleActionSessionInitiate, ownJid, std::nullopt, sid);
    if (sdp && !sdp->candidatesJsonString().empty())
        jingle->addAttributeWithName("sdp_json_string", sdp->candidatesJsonString());
    jingle->addAttributeWithName("sdp_version", "1");
    jingle->addChild(statistics);
    addContents(*jingle, sdp);
    iq->addChild(jingle);
    return iq;
}

// Unlike the offer, this names the client as "responder" and writes neither "from" nor
// "sdp_version".
XMPPIQPtr jingleSessionAcceptIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                const std::string& sid, const KQSDPPtr& sdp, const XMPPElementPtr& statistics) {
    auto iq = setIQ(to, elementID, std::nullopt);
    auto jingle = jingleElementWithAction(XMPPJingleActionSessionAccept, std::nullopt, ownJid, sid);
    if (sdp && !sdp->candidatesJsonString().empty())
        jingle->addAttributeWithName("sdp_json_string", sdp->candidatesJsonString());
    jingle->addChild(statistics);
    addContents(*jingle, sdp);
    iq->addChild(jingle);
    return iq;
}

// Carries no SDP; that has already been exchanged by session-initiate and session-accept. The
// client's JID goes into "initiator" here, not "responder".
XMPPIQPtr jingleCallAcceptIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                             const std::string& sid, const XMPPElementPtr& statistics) {
    auto iq = setIQ(to, elementID, std::nullopt);
    auto jingle = jingleElementWithAction(XMPPJingleActionCallAccept, ownJid, std::nullopt, sid);
    jingle->addChild(statistics);
    iq->addChild(jingle);
    return iq;
}

XMPPIQPtr jingleSessionTerminateIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                                   const std::string& sid, XMPPJingleReason reason, const XMPPElementPtr& statistics) {
    auto iq = setIQ(to, elementID, ownJid);
    auto jingle = jingleElementWithAction(XMPPJingleActionSessionTerminate, ownJid, std::nullopt, sid);
    jingle->addChild(statistics);
    auto reasonElement = XMPPElement::elementWithName("reason");
    // A reason outside 0..16 has no name and leaves an empty reason element, which
    // changeReasonForJingle reads as XMPPCallReasonNone.
    if (auto name = jingleReason2String(reason)) reasonElement->addChild(XMPPElement::elementWithName(*name));
    jingle->addChild(reasonElement);
    iq->addChild(jingle);
    return iq;
}

XMPPIQPtr jingleSessionInfoIQ(const std::string& to, const std::string& elementID, const std::string& ownJid,
                              const std::string& sid, XMPPJingleSessionInfoType type,
                              const XMPPElementPtr& statistics) {
    static constexpr const char* kNames[] = {"mute", "unmute", "videoPause", "videoResume"};
    auto iq = setIQ(to, elementID, std::nullopt);
    auto jingle = jingleElementWithAction(XMPPJingleActionSessionInfo, ownJid, std::nullopt, sid);
    jingle->addChild(statistics);
    // Guards the index into kNames. With another type the IQ is still built, only without an info
    // child.
    if (type >= 0 && type <= 3)
        jingle->addChild(XMPPElement::elementWithName(kNames[type], XMPPJingleRTPInfoNamespace));
    iq->addChild(jingle);
    return iq;
}

// The username child names the callee, while the caller is known from the IQ's "from".
XMPPIQPtr relayJoinIQ(const std::string& sid, const std::string& ownJid, const std::string& serviceDomain,
                      std::int64_t mediaType, const std::string& calleeUsername) {
    auto extension = conferenceExtension();
    extension->addChild(XMPPElement::elementWithNameStringValue(
        "action", mediaType == 1 ? "join-p2p-video" : "join-p2p-voice"));
    extension->addChild(XMPPElement::elementWithNameStringValue("username", calleeUsername));
    return relayIQ(sid, ownJid, serviceDomain, extension);
}

// Needs the conference id besides the sid, since the sid is only the id of the IQ and does not
// appear in the query.
XMPPIQPtr relayRemoveIQ(const std::string& sid, const std::string& ownJid, const std::string& serviceDomain,
                        const std::string& conferenceId) {
    auto extension = conferenceExtension();
    extension->addChild(XMPPElement::elementWithNameStringValue("action", "remove-p2p"));
    extension->addChild(XMPPElement::elementWithNameStringValue("conferenceId", conferenceId));
    return relayIQ(sid, ownJid, serviceDomain, extension);
}
