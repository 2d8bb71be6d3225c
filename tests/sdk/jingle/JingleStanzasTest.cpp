// The Jingle and relay IQs as written and read: byte-exact trees, the reason, info and error
// maps, the sid, the relay reply, and the media description in both of its forms.
#include <gtest/gtest.h>

#include "CallService/KQCallManager/internal/KQSDP.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPElement+Jingle.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPIQ+Jingle.h"
#include "platform/Clock.h"

namespace {

// Checks the Jingle and relay stanzas in both directions without a connection. Outgoing IQs are
// built by the library's functions and compared as whole strings, so order of attributes and
// children counts. Incoming ones are written as XML, parsed by the first helper and given to the
// reading functions, whose numbers are compared with tables. The media description is taken
// through its JSON form and its element form and back again.
XMPPIQPtr iqFrom(const std::string& xml) {
    auto iq = XMPPIQ::iqFromElement(XMPPElement::elementWithXMLString(xml));
    EXPECT_TRUE(iq) << xml;
    return iq;
}

// Two host candidates, RTP components 1 and 2 on ports 4000 and 4001, and no video. kAudioContent
// holds the same values as elements, so a change here has to be made there as well.
const char* kVoiceContent =
    R"({"ufrag":"uF","pwd":"pW","candidates":[)"
    R"({"component":1,"foundation":"1","generation":"0","id":1,"ip":"10.0.0.1","network":"0","port":4000,"priority":2130706431,"protocol":"udp","type":"host"},)"
    R"({"component":2,"foundation":"1","generation":"0","id":2,"ip":"10.0.0.1","network":"0","port":4001,"priority":2130706430,"protocol":"udp","type":"host"}]})";

// Leaves the last member, the start time of the call, unset. The duration in an element comes from
// the second argument of jingleStatisticsElement, not from here.
XMPPJingleStatisticsInfo::Values stats(const char* identity) { return {"WIFI", "ios,3.1.4", identity, "audio", {}}; }

KQSDPPtr voiceSDP() {
    auto sdp = std::make_shared<KQSDP>();
    sdp->setCandidatesJsonString(kVoiceContent);
    return sdp;
}

// The JSON as it looks inside an XML attribute. Only the quotes need replacing, because
// kVoiceContent has no ampersand or angle bracket.
std::string escapedContent() {
    std::string out;
    for (char c : std::string(kVoiceContent)) out += c == '"' ? std::string("&quot;") : std::string(1, c);
    return out;
}

// The attribute order differs from the JSON's order of keys: "network" comes before "ip" here and
// after it there. The comparison is by bytes, so the order must stay as it is written.
const std::string kAudioContent =
    R"(<content creator="initiator" name="audio"><description xmlns="urn:xmpp:jingle:apps:rtp:1" media="audio"/>)"
    R"(<transport xmlns="urn:xmpp:jingle:transports:ice-udp:1" pwd="pW" ufrag="uF">)"
    R"(<candidate component="1" foundation="1" generation="0" id="1" network="0" ip="10.0.0.1" port="4000" priority="2130706431" protocol="udp" type="host"/>)"
    R"(<candidate component="2" foundation="1" generation="0" id="2" network="0" ip="10.0.0.1" port="4001" priority="2130706430" protocol="udp" type="host"/>)"
    R"(</transport></content>)";

// The stanzas look alike but differ in details that must hold. Only session-initiate and
// session-terminate carry "from" among the Jingle ones, only session-initiate has "sdp_version",
// and session-accept names its sender as "responder" where call-accept names it as "initiator".
// The relay IQs use the sid as their id.
TEST(JingleStanzas, IQTreesAreWrittenByteForByte) {
    const std::string alice = "k_alice@t.test/mobile";
    const std::string bob = "k_bob@t.test/mobile";
    struct Case {
        const char* what;
        XMPPIQPtr iq;
        std::string xml;
    } cases[] = {
        {"session-initiate",
         jingleSessionInitiateIQ(bob, "id1", alice, "9abc247b", voiceSDP(), jingleStatisticsElement(stats("caller"), {})),
         R"(<iq type="set" to="k_bob@t.test/mobile" id="id1" from="k_alice@t.test/mobile">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-initiate" initiator="k_alice@t.test/mobile" sid="9abc247b" sdp_json_string=")" +
             escapedContent() + R"(" sdp_version="1">)"
             R"(<statistics network="WIFI" version="ios,3.1.4" identity="caller" type="audio"/>)" +
             kAudioContent + "</jingle></iq>"},
        {"session-accept",
         jingleSessionAcceptIQ(alice, "id2", bob, "9abc247b", voiceSDP(), jingleStatisticsElement(stats("callee"), {})),
         R"(<iq type="set" to="k_alice@t.test/mobile" id="id2">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-accept" responder="k_bob@t.test/mobile" sid="9abc247b" sdp_json_string=")" +
             escapedContent() + R"(">)"
             R"(<statistics network="WIFI" version="ios,3.1.4" identity="callee" type="audio"/>)" +
             kAudioContent + "</jingle></iq>"},
        {"call-accept", jingleCallAcceptIQ(alice, "id3", bob, "9abc247b", jingleStatisticsElement(stats("callee"), {})),
         R"(<iq type="set" to="k_alice@t.test/mobile" id="id3">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="call-accept" initiator="k_bob@t.test/mobile" sid="9abc247b">)"
         R"(<statistics network="WIFI" version="ios,3.1.4" identity="callee" type="audio"/></jingle></iq>)"},
        {"session-terminate",
         jingleSessionTerminateIQ(bob, "id4", alice, "9abc247b", XMPPJingleReasonDecline,
                                  jingleStatisticsElement(stats("caller"), "12")),
         R"(<iq type="set" to="k_bob@t.test/mobile" id="id4" from="k_alice@t.test/mobile">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-terminate" initiator="k_alice@t.test/mobile" sid="9abc247b">)"
         R"(<statistics network="WIFI" version="ios,3.1.4" identity="caller" type="audio" duration="12"/>)"
         R"(<reason><decline/></reason></jingle></iq>)"},
        {"session-info videoPause",
         jingleSessionInfoIQ(bob, "id5", alice, "9abc247b", XMPPJingleSessionInfoVideoPause,
                             jingleStatisticsElement(stats("caller"), {})),
         R"(<iq type="set" to="k_bob@t.test/mobile" id="id5">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-info" initiator="k_alice@t.test/mobile" sid="9abc247b">)"
         R"(<statistics network="WIFI" version="ios,3.1.4" identity="caller" type="audio"/>)"
         R"(<videoPause xmlns="urn:xmpp:jingle:apps:rtp:info:1"/></jingle></iq>)"},
        {"session-info of no type",
         jingleSessionInfoIQ(bob, "id6", alice, "9abc247b", 4, jingleStatisticsElement(stats("caller"), {})),
         R"(<iq type="set" to="k_bob@t.test/mobile" id="id6">)"
         R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-info" initiator="k_alice@t.test/mobile" sid="9abc247b">)"
         R"(<statistics network="WIFI" version="ios,3.1.4" identity="caller" type="audio"/></jingle></iq>)"},
        {"relay join, video", relayJoinIQ("9abc247b", alice, "t.test", 1, "bob"),
         R"(<iq type="set" to="t.test" id="9abc247b" from="k_alice@t.test/mobile">)"
         R"(<query xmlns="urn:xmpp:media-conference"><ConferencePacketExtension xmlns="urn:xmpp:media-conference">)"
         R"(<action>join-p2p-video</action><username>bob</username></ConferencePacketExtension></query></iq>)"},
        {"relay join, any other type is voice", relayJoinIQ("9abc247b", alice, "t.test", 2, "bob"),
         R"(<iq type="set" to="t.test" id="9abc247b" from="k_alice@t.test/mobile">)"
         R"(<query xmlns="urn:xmpp:media-conference"><ConferencePacketExtension xmlns="urn:xmpp:media-conference">)"
         R"(<action>join-p2p-voice</action><username>bob</username></ConferencePacketExtension></query></iq>)"},
        {"relay free", relayRemoveIQ("9abc247b", alice, "t.test", "c-17"),
         R"(<iq type="set" to="t.test" id="9abc247b" from="k_alice@t.test/mobile">)"
         R"(<query xmlns="urn:xmpp:media-conference"><ConferencePacketExtension xmlns="urn:xmpp:media-conference">)"
         R"(<action>remove-p2p</action><conferenceId>c-17</conferenceId></ConferencePacketExtension></query></iq>)"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.iq->compactXMLString(), c.xml) << c.what;
}

// 17 lies beyond the named actions, so the "action" attribute is left out entirely and not written
// empty; 16 is still named. Initiator and responder are left out in the same way when they are not
// given.
TEST(JingleStanzas, JingleElementWritesOnlyNamedActionsAndGivenAttributes) {
    EXPECT_EQ(jingleElementWithAction(17, std::nullopt, std::nullopt, "s")->compactXMLString(),
              R"(<jingle xmlns="urn:xmpp:jingle:1" sid="s"/>)");
    EXPECT_EQ(jingleElementWithAction(16, "a@b/c", "d@e/f", "s")->compactXMLString(),
              R"(<jingle xmlns="urn:xmpp:jingle:1" action="transport-replace" initiator="a@b/c" responder="d@e/f" sid="s"/>)");
    EXPECT_EQ(jingleContentWithCreator("initiator", "session", "audio", "both")->compactXMLString(),
              R"(<content creator="initiator" disposition="session" name="audio" senders="both"/>)");
    // The manual clock takes seconds, so the milliseconds are divided by 1000. The extra half
    // keeps the value off the edge of a whole millisecond, where a rounding error could turn the
    // final 7b into 7a.
    auto clock = std::make_shared<platform::ManualClock>((0x1519abc247bLL + 0.5) / 1000.0);
    platform::Clock::install(clock);
    auto element = jingleElementWithAction(1, std::nullopt, std::nullopt, std::nullopt);
    // Takes the manual clock out again once the element is built, so that later tests do not run
    // at this fixed moment. Without a sid of its own the element got one made from the time.
    platform::Clock::install(nullptr);
    EXPECT_EQ(element->attributeStringValueForName("sid"), "9abc247b");
}

TEST(JingleStanzas, SidIsTheLastEightHexDigitsOfTheMilliseconds) {
    struct Case {
        long long ms;
        const char* sid;
    } cases[] = {{0x1519abc247bLL, "9abc247b"}, {0x15100000001LL, "00000001"}, {0xabcLL, "00000abc"}};
    // Of 1519abc247b the first three digits fall away and 9abc247b is left. Zeros are kept, so
    // 15100000001 gives 00000001, and a short value is filled up on the left, abc to 00000abc.
    for (const auto& c : cases) EXPECT_EQ(jingleSIDForMilliseconds(c.ms), c.sid) << c.ms;
}

TEST(JingleStanzas, ActionsAreReadByName) {
    struct Case {
        const char* action;
        XMPPJingleActionType type;
    } cases[] = {{"session-initiate", 1}, {"session-accept", 2},  {"call-accept", 3},    {"session-terminate", 4},
                 {"session-info", 5},     {"content-accept", 0}, {"transport-info", 0}, {"", 0}};
    // The five names with a number of their own are read back as 1 to 5. Others, such as
    // "transport-info", are 0, the same as an empty action or, below, none at all.
    for (const auto& c : cases) {
        auto iq = iqFrom(std::string(R"(<iq type="set"><jingle xmlns="urn:xmpp:jingle:1" action=")") + c.action +
                         R"(" sid="s1"/></iq>)");
        EXPECT_EQ(jingleActionForIQ(iq), c.type) << c.action;
    }
    EXPECT_EQ(jingleActionForIQ(iqFrom(R"(<iq type="set"><jingle xmlns="urn:xmpp:jingle:1" sid="s1"/></iq>)")), 0);
    // The element must be in the Jingle namespace.
    auto foreign = iqFrom(R"(<iq type="set"><jingle xmlns="urn:other" action="session-initiate" sid="s1"/></iq>)");
    EXPECT_FALSE(isJingleIQ(foreign));
    EXPECT_EQ(jingleActionForIQ(foreign), 0);
    // An element called "jingle" in another namespace is treated as if it were absent: its sid is
    // not read either, although it has one.
    EXPECT_EQ(sessionIdForJingleIq(foreign), "");
    EXPECT_FALSE(toJingleItem(foreign));
    EXPECT_FALSE(isJingleIQ(nullptr));
    // 0 and 17 are the first numbers outside the named range on either side, and they give no name
    // instead of an empty one.
    EXPECT_EQ(actionType2String(0), std::nullopt);
    EXPECT_EQ(actionType2String(17), std::nullopt);
}

// The two tables are not the reverse of each other. Reason 0 goes out as "cancel" and comes back
// as 4, and "timeout" is read as 2 although 2 is sent as "cancel". Changing one side must not be
// taken as changing both.
TEST(JingleStanzas, ChangeReasonsGoOutAndComeBackAsTheTablesSay) {
    struct Out {
        std::int64_t change;
        const char* element;
    } out[] = {{3, "success"}, {4, "decline"}, {5, "busy"}, {6, "failed-transport"},
               {0, "cancel"},  {1, "cancel"},  {2, "cancel"}, {7, "cancel"}};
    for (const auto& c : out) {
        auto iq = jingleSessionTerminateIQ("b@t/m", "i", "a@t/m", "s", jingleReasonForChangeReason(c.change),
                                           jingleStatisticsElement({}, "0"));
        auto reason = iq->elementForName("jingle", XMPPJingleNamespace)->elementForName("reason");
        // Fatal, because the next line takes the first child without asking whether there is one.
        ASSERT_EQ(reason->childCount(), 1u);
        EXPECT_EQ(reason->childAtIndex(0)->name(), c.element) << c.change;
    }
    struct In {
        const char* reason;
        std::int64_t change;
    } in[] = {{"<reason><success/></reason>", 3}, {"<reason><busy/></reason>", 5},
              {"<reason><timeout/></reason>", 2}, {"<reason><failed-transport/></reason>", 6},
              {"<reason><cancel/></reason>", 4},  {"<reason><decline/></reason>", 4},
              {"<reason><expired/></reason>", 0}, {"<reason/>", 0},
              {"", 0},                            {"<reason><busy/><success/></reason>", 5}};
    // A reason with an unknown child, an empty reason and no reason at all each give 0. With both
    // busy and success inside, the result is 5, the number for busy.
    for (const auto& c : in) {
        auto jingle = XMPPElement::elementWithXMLString(std::string(R"(<jingle xmlns="urn:xmpp:jingle:1">)") +
                                                        c.reason + "</jingle>");
        EXPECT_EQ(changeReasonForJingle(*jingle), c.change) << c.reason;
    }
}

// Mute and videoPause give status 3, their opposites 5. The numbers of the types are 0 to 3 in
// that order of pairs, and 4 stands for nothing recognised, which also gives status 5.
TEST(JingleStanzas, SessionInfoIsReadInItsOrder) {
    struct Case {
        const char* children;
        std::int64_t status, type;
    } cases[] = {
        {R"(<mute xmlns="urn:xmpp:jingle:apps:rtp:info:1"/>)", 3, 0},
        {R"(<unmute xmlns="urn:xmpp:jingle:apps:rtp:info:1"/>)", 5, 1},
        {R"(<videoPause xmlns="urn:xmpp:jingle:apps:rtp:info:1"/>)", 3, 2},
        {R"(<videoResume xmlns="urn:xmpp:jingle:apps:rtp:info:1"/>)", 5, 3},
        {R"(<unmute xmlns="urn:xmpp:jingle:apps:rtp:info:1"/><mute xmlns="urn:xmpp:jingle:apps:rtp:info:1"/>)", 3, 0},
        {R"(<mute xmlns="urn:other"/>)", 5, 4},
        {"", 5, 4},
    };
    // The case with unmute before mute still reads as mute, so the order of the checks decides and
    // not the order in the stanza. A mute in a foreign namespace is passed over.
    for (const auto& c : cases) {
        auto jingle = XMPPElement::elementWithXMLString(std::string(R"(<jingle xmlns="urn:xmpp:jingle:1">)") +
                                                        c.children + "</jingle>");
        auto report = sessionInfoReportForJingle(*jingle);
        EXPECT_EQ(report.status, c.status) << c.children;
        EXPECT_EQ(report.type, c.type) << c.children;
    }
}

// Only 503 and 501 have client errors of their own; another code, a missing code and a missing
// error element all end in 1036. 4294967799 is 2^32 + 503: cut to 32 bits it would pass for 503
// and give 1034.
TEST(JingleStanzas, ErrorCodesMapToClientErrors) {
    struct Case {
        const char* error;
        std::int64_t code;
    } cases[] = {{R"(<error code="503" type="cancel"/>)", 1034},
                 {R"(<error code="501" type="cancel"/>)", 1041},
                 {R"(<error code="404" type="cancel"/>)", 1036},
                 {R"(<error type="cancel"/>)", 1036},
                 {R"(<error code="4294967799"/>)", 1036},
                 {"", 1036}};
    for (const auto& c : cases) {
        auto iq = iqFrom(std::string(R"(<iq type="error" id="x">)") + c.error + "</iq>");
        auto error = jingleErrorForIQ(*iq);
        ASSERT_TRUE(error) << c.error;
        EXPECT_EQ(error->errorCode(), c.code) << c.error;
    }
    // The type of the IQ comes first. A "result" is no error, even with an error element and a
    // known code inside.
    EXPECT_FALSE(jingleErrorForIQ(*iqFrom(R"(<iq type="result" id="x"><error code="503"/></iq>)")));
}

TEST(JingleStanzas, StatisticsDurationCountsWholeSecondsSinceTheAnswer) {
    XMPPJingleStatisticsInfo::Values values{"", "", "", "", {}};
    EXPECT_EQ(jingleCallDuration(values, 1000.0), "0");
    values.callStartTime = 1000.0;
    EXPECT_EQ(jingleCallDuration(values, 1012.9), "12");
    // Never-set values are written as empty attributes.
    EXPECT_EQ(jingleStatisticsElement({}, std::nullopt)->compactXMLString(),
              R"(<statistics network="" version="" identity="" type=""/>)");
}

TEST(JingleStanzas, RelayReplyIsReadIntoServersAndAllocations) {
    // The first turnServer is empty and must be skipped. The second allocation has only a name and
    // a conference id, which tests that fields it lacks are left out rather than filled in.
    auto iq = iqFrom(
        R"(<iq type="result" id="9abc247b" from="t.test"><query xmlns="urn:xmpp:media-conference">)"
        R"(<turnServerList><turnServer></turnServer><turnServer>127.0.0.1:3478</turnServer></turnServerList>)"
        R"(<ConferencePacketExtension><username>Alice</username><conferenceId>c1</conferenceId><serverIp>127.0.0.1</serverIp>)"
        R"(<serverPort>9000</serverPort><rcode>r1</rcode><channelId>11</channelId><vchannelId>12</vchannelId></ConferencePacketExtension>)"
        R"(<ConferencePacketExtension><username>bob</username><conferenceId>c2</conferenceId></ConferencePacketExtension>)"
        R"(</query></iq>)");
    // The reply says "Alice" and the caller passes "alice": the names are compared without regard
    // to case, otherwise her allocation would not be found as "local".
    auto reply = readRelayReply(*iq, "alice");
    ASSERT_TRUE(reply.turnServers);
    EXPECT_EQ(*reply.turnServers, std::vector<std::string>{"127.0.0.1:3478"});
    ASSERT_TRUE(reply.relayPairs.count("local"));
    EXPECT_EQ(reply.relayPairs["local"]->candidateId(), "c1");
    EXPECT_EQ(reply.relayPairs["local"]->type(), "relayMS");
    EXPECT_EQ(reply.relayPairs["remote"]->candidateId(), "c2");
    // The ports and channels become numbers, while the conference id and "rcode" stay text. The
    // username serves only to sort the allocations and is not passed on.
    EXPECT_EQ(reply.relaySet.dump(),
              R"({"caller":{"conferenceId":"c1","serverIp":"127.0.0.1","serverPort":9000,"rcode":"r1","channelId":11,"vchannelId":12},)"
              R"("callee":{"conferenceId":"c2"}})");
    EXPECT_FALSE(relayReplyIsAcknowledgement(*iq));

    auto bare = readRelayReply(*iqFrom(R"(<iq type="result" id="s"><query xmlns="urn:xmpp:media-conference"/></iq>)"), "a");
    // No server list in the reply leaves turnServers unset, which differs from an empty list. The
    // caller has to test it before use.
    EXPECT_FALSE(bare.turnServers);
    EXPECT_TRUE(bare.relayPairs.empty());
    EXPECT_TRUE(relayReplyIsAcknowledgement(*iqFrom(
        R"(<iq type="result" id="s"><query xmlns="urn:xmpp:media-conference"><ConferencePacketExtension><result/></ConferencePacketExtension></query></iq>)")));
}

// Follows one description through its forms: JSON text to candidates, candidates to content
// elements, elements back to JSON. Components count through both media in the JSON but start at 1
// for each medium in the objects, so each crossing has to renumber them.
TEST(JingleStanzas, ContentJsonSplitsMediaAndContentsRebuildIt) {
    auto sdp = std::make_shared<KQSDP>();
    const std::string json =
        R"({"ufrag":"u","pwd":"p","relayMS":{"caller":{"conferenceId":"c1"},"callee":null},"candidates":[)"
        R"({"component":1,"id":1,"ip":"1.1.1.1","port":1,"type":"host"},{"component":2,"id":2,"ip":"1.1.1.1","port":2,"type":"host"},)"
        R"({"component":3,"id":3,"ip":"1.1.1.1","port":3,"type":"host"},{"component":4,"id":4,"ip":"1.1.1.1","port":4,"type":"host"}]})";
    sdp->setCandidatesJsonString(json);
    // The text given is kept as it is and not written anew from the parsed candidates, so it can
    // be sent on byte for byte.
    EXPECT_EQ(sdp->candidatesJsonString(), json);
    EXPECT_EQ(sdp->candidatesStrLen(), static_cast<int>(json.size()));
    ASSERT_EQ(sdp->audioCandidates().size(), 2u);
    ASSERT_EQ(sdp->videoCandidates().size(), 2u);
    // Components 3 and 4 are the video ones and are stored as 1 and 2. The ports stay with their
    // candidates, so the second video candidate still has port 4.
    EXPECT_EQ(sdp->videoCandidates()[0]->component(), "1");
    EXPECT_EQ(sdp->videoCandidates()[1]->component(), "2");
    EXPECT_EQ(sdp->videoCandidates()[1]->port(), "4");
    EXPECT_TRUE(sdp->relayCandidates().empty()) << "a null callee counts as absent";

    // Without the attribute, the contents give the candidates and the JSON lists video first,
    // raised above the audio components.
    sdp->setMediaType(1);
    // Media type 1 has just been set, which makes the contents include the video part; the jingle
    // element itself gets no "sdp_json_string", so the reader has only the contents to go by.
    auto jingle = jingleElementWithAction(1, std::nullopt, std::nullopt, "s");
    for (const auto& content : sdp->toContentElements()) jingle->addChild(content);
    KQSDP read;
    read.constructFromJingleNode(*jingle);
    EXPECT_EQ(read.mediaType(), 1);
    auto rebuilt = platform::parseJSON(read.candidatesJsonString());
    ASSERT_TRUE(rebuilt);
    std::vector<int> components;
    for (const auto& c : (*rebuilt)["candidates"]) components.push_back(c["component"].get<int>());
    // The highest audio component is 2, so the video components 1 and 2 become 3 and 4. They stand
    // first in the list, followed by the audio ones unchanged.
    EXPECT_EQ(components, (std::vector<int>{3, 4, 1, 2}));
    EXPECT_EQ((*rebuilt)["pwd"], "p");
    EXPECT_EQ(read.candidatesStrLen(), static_cast<int>(read.candidatesJsonString().size()));

    // The attribute wins over the contents; the contents still tell the media.
    jingle->addAttributeWithName("sdp_json_string", kVoiceContent);
    KQSDP fromAttribute;
    fromAttribute.constructFromJingleNode(*jingle);
    EXPECT_EQ(fromAttribute.candidatesJsonString(), kVoiceContent);
    // The attribute describes audio only, but the contents of the element still have a video part,
    // and the media type is taken from them. The type can therefore be 1 while there is no video
    // candidate.
    EXPECT_EQ(fromAttribute.mediaType(), 1);
    EXPECT_EQ(fromAttribute.audioCandidates().size(), 2u);
    EXPECT_TRUE(fromAttribute.videoCandidates().empty());
    // A video description without video candidates has no contents at all.
    EXPECT_TRUE(fromAttribute.toContentElements().empty());

    // A peer's audio component at the top of the range: raising the video component above it
    // does not wrap; the dictionary's number stops at the largest int.
    auto huge = XMPPElement::elementWithXMLString(
        R"(<jingle xmlns="urn:xmpp:jingle:1" action="session-initiate" sid="s"><content name="audio">)"
        R"(<transport xmlns="urn:xmpp:jingle:transports:ice-udp:1" pwd="p" ufrag="u">)"
        R"(<candidate component="99999999999" id="4" ip="1.1.1.1" port="2"/></transport></content>)"
        R"(<content name="video"><description xmlns="urn:xmpp:jingle:apps:rtp:1" media="video"/>)"
        R"(<transport xmlns="urn:xmpp:jingle:transports:ice-udp:1"><candidate component="2" id="5" ip="1.1.1.1" port="3"/>)"
        R"(</transport></content></jingle>)");
    ASSERT_TRUE(huge);
    KQSDP overflowing;
    overflowing.constructFromJingleNode(*huge);
    auto raised = platform::parseJSON(overflowing.candidatesJsonString());
    ASSERT_TRUE(raised);
    // Index 0 is the video candidate, as video is listed first. Its component 2 raised by
    // 99999999999 is beyond an int and stops at 2147483647.
    EXPECT_EQ((*raised)["candidates"][0]["component"].dump(), "2147483647");
}

// A candidate can come from an element, an ICE dictionary or a relay dictionary, and its values
// are held as text. Turning them into a dictionary makes them numbers again, with limits on what
// passes.
TEST(JingleStanzas, CandidatesReadEveryFormAndWriteTheirDictionaries) {
    auto relayNode = XMPPElement::elementWithXMLString(
        R"(<candidate conferenceId="c9" serverIp="10.1.1.1" serverPort="7000" rcode="rc" channelId="5" vchannelId="6" type="host"/>)");
    // The conference id marks this element as a relay one and serves as the candidate's id. Its
    // "type" attribute is not taken over, so "host" does not appear.
    auto relay = KQCandidate::initWithCandidateNode(*relayNode);
    EXPECT_EQ(relay->candidateId(), "c9");
    EXPECT_EQ(relay->ip(), "10.1.1.1");
    EXPECT_EQ(relay->type(), "") << "a relay element carries no type";
    auto fromDictionary = KQCandidate::initWithRelayDictionary(platform::Value{{"conferenceId", "c9"}, {"ip", "x"}});
    EXPECT_EQ(fromDictionary->type(), "relayMS");
    // "ip" is accepted on the way in and written as "serverIp" on the way out. The type "relayMS"
    // is for use inside the client and is not written.
    EXPECT_EQ(fromDictionary->candidateToDictionary().dump(), R"({"conferenceId":"c9","serverIp":"x"})");
    auto ice = KQCandidate::initWithIceDictionary(
        platform::Value{{"id", 7}, {"port", "not a number"}, {"priority", 4294967295LL}, {"type", nullptr}});
    // A port that is no number turns into 0, and 4294967295 is held at the largest int. The null
    // type reads as an empty text and is left out of the dictionary.
    EXPECT_EQ(ice->candidateId(), "7");
    EXPECT_EQ(ice->type(), "");
    EXPECT_EQ(ice->candidateToDictionary().dump(), R"({"id":7,"port":0,"priority":2147483647})");
    // Numbers from a peer's element go on only when the text is wholly an integer: the ICE
    // library refuses the zero and negative ones, never a prefix read as a port.
    auto loose = KQCandidate::initWithCandidateNode(*XMPPElement::elementWithXMLString(
        R"(<candidate component="1x" id="8" ip="1.1.1.1" port="5000.5" priority=" 12" rel-port="-3" type="srflx"/>)"));
    // "1x", "5000.5" and " 12" with its leading space are not wholly integers and become 0. "-3"
    // is one, so it passes with its sign.
    EXPECT_EQ(loose->candidateToDictionary().dump(),
              R"({"component":0,"id":8,"ip":"1.1.1.1","port":0,"priority":0,"rel-port":-3,"type":"srflx"})");
}

}  // namespace
