/*
 * Checks the value functions behind an XMPP session with literal inputs and no connection.
 * Outgoing stanzas are compared as compact XML text, so attribute order, child order and left-out
 * children all count. Incoming ones start as XML text, are parsed into an element or message, and
 * go to the function that classifies them. The cases share no state, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/IMCommon/XMPPManager/XMPPSessionStanzas.h"

namespace {

TEST(SessionValues, VersionKeepAliveAndBackOff) {
    // The first dot stays and later ones are dropped: 3.10.4 becomes 3.104. With one dot or none
    // the text is unchanged.
    const std::pair<const char*, const char*> versions[] = {
        {"2.2.6", "2.26"}, {"3.10.4", "3.104"}, {"7", "7"}, {"1.0", "1.0"}, {"1.2.3.4", "1.234"}};
    for (const auto& [in, out] : versions) EXPECT_EQ(XMPPVersionText(in), out) << in;

    // With the first two arguments fixed, the network type alone moves the result; no network
    // gives the same interval as Wi-Fi.
    EXPECT_EQ(XMPPKeepAliveInterval(30, 60, 2), 100);  // Wi-Fi
    EXPECT_EQ(XMPPKeepAliveInterval(30, 60, 4), 220);  // 3G
    EXPECT_EQ(XMPPKeepAliveInterval(30, 60, 1), 220);  // mobile data of unknown generation
    EXPECT_EQ(XMPPKeepAliveInterval(30, 60, 0), 100);  // no network

    double delay = 2;
    std::vector<double> waits;
    for (int i = 0; i < 9; ++i) {
        // The delay is stored before the next one is computed, so the list begins with the
        // starting value 2. At the top, 27 + 5 = 32 is cut to 30, which then maps to itself.
        waits.push_back(delay);
        delay = XMPPNextReconnectDelay(delay);
    }
    EXPECT_EQ(waits, (std::vector<double>{2, 7, 12, 17, 22, 27, 30, 30, 30}));
}

TEST(SessionValues, VersionIQ) {
    // The domain is lower-cased and the version goes through the same shortening.
    EXPECT_EQ(XMPPVersionIQ("Chat.Example", "2.2.6")->compactXMLString(),
              R"(<iq type="result" to="chat.example"><query xmlns="jabber:iq:version"><name>tessavo</name>)"
              R"(<version>2.26</version><os>ios</os></query></iq>)");
}

TEST(SessionValues, TimeStatisticsPresence) {
    // A chat login time of 0 leaves its element out.
    EXPECT_EQ(XMPPTimeStatisticsPresence("U1", 1234.4, 0, "2.2.6")->compactXMLString(),
              R"(<presence type="time_statistics" id="U1"><im_login_time>1234</im_login_time>)"
              R"(<version>2.26</version><os>ios</os></presence>)");
    // 10.6 gives 11, so the time is rounded, not truncated.
    EXPECT_EQ(XMPPTimeStatisticsPresence("U2", 10.6, 20, "3.10.4")->compactXMLString(),
              R"(<presence type="time_statistics" id="U2"><im_login_time>11</im_login_time>)"
              R"(<chat_login_time>20</chat_login_time><version>3.104</version><os>ios</os></presence>)");
}

TEST(SessionValues, ErrorFromMessage) {
    auto parse = [](const char* xml) {
        return XMPPMessage::messageFromElement(XMPPElement::elementWithXMLString(xml));
    };
    // Both parts are needed: an error child in a chat message is ignored, and type error without
    // that child yields null too.
    EXPECT_EQ(XMPPErrorWithXMPPMessage(*parse(R"(<message type="chat"><error code="406"/></message>)")), nullptr);
    EXPECT_EQ(XMPPErrorWithXMPPMessage(*parse(R"(<message type="error"/>)")), nullptr);
    auto bare = XMPPErrorWithXMPPMessage(*parse(R"(<message type="error"><error code="406"/></message>)"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->errorCode(), 406);
    EXPECT_EQ(bare->description(), "");
    auto withText = XMPPErrorWithXMPPMessage(
        *parse(R"(<message type="error"><error code="503"><text xmlns="urn:ietf:params:xml:ns:xmpp-stanzas">gone</text></error></message>)"));
    ASSERT_TRUE(withText);
    EXPECT_EQ(withText->errorCode(), 503);
    EXPECT_EQ(withText->description(), "gone");
}

TEST(SessionValues, StreamErrors) {
    // Two outcomes share the conflict condition, so its text decides, and a conflict from another
    // namespace counts for neither. A plain error element is enough for a conflict, whereas a
    // shutdown needs the stream:error name.
    struct Case {
        const char* xml;
        bool otherDevice, removed, shutdown;
    } cases[] = {
        {R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><conflict xmlns="urn:ietf:params:xml:ns:xmpp-streams"/><text xmlns="urn:ietf:params:xml:ns:xmpp-streams">Replaced by new connection</text></stream:error>)",
         true, false, false},
        {R"(<error><conflict xmlns="urn:ietf:params:xml:ns:xmpp-streams"/><text xmlns="urn:ietf:params:xml:ns:xmpp-streams">replaced by NEW connection</text></error>)",
         true, false, false},
        {R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><conflict xmlns="urn:ietf:params:xml:ns:xmpp-streams"/><text xmlns="urn:ietf:params:xml:ns:xmpp-streams">User removed</text></stream:error>)",
         false, true, false},
        {R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><conflict xmlns="urn:ietf:params:xml:ns:xmpp-streams"/><text xmlns="urn:ietf:params:xml:ns:xmpp-streams">Something else</text></stream:error>)",
         false, false, false},
        {R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><conflict xmlns="other"/><text xmlns="urn:ietf:params:xml:ns:xmpp-streams">User removed</text></stream:error>)",
         false, false, false},
        {R"(<stream:error xmlns:stream="http://etherx.jabber.org/streams"><system-shutdown xmlns="urn:ietf:params:xml:ns:xmpp-streams"/></stream:error>)",
         false, false, true},
        {R"(<error><system-shutdown xmlns="urn:ietf:params:xml:ns:xmpp-streams"/></error>)", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml);
        auto element = XMPPElement::elementWithXMLString(c.xml);
        ASSERT_TRUE(element);
        EXPECT_EQ(XMPPIsLoginFromOtherDevice(*element), c.otherDevice);
        EXPECT_EQ(XMPPIsRemovedFromServer(*element), c.removed);
        EXPECT_EQ(XMPPIsServerShutdown(*element), c.shutdown);
    }
}

}  // namespace
