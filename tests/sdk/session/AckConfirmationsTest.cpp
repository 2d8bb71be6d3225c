// Acknowledgements count as written once the service answered a ping sent after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPAckConfirmations.h"
#include "xmpp/XMPPStream.h"

namespace {

using Ack = XMPPAckConfirmations::Ack;

// Keeps only each ack's chatId, in the order given, so one comparison covers both which acks came
// back and their order. The delivered flag is dropped here and needs a check of its own.
std::vector<std::string> ids(const std::vector<Ack>& acks) {
    std::vector<std::string> out;
    for (const auto& a : acks) out.push_back(a.chatId);
    return out;
}

// Copies the ping's id into a new stanza, since the id is what ties an answer to its ping. A null
// from leaves the attribute out altogether, and such an answer still counts as the service's.
XMPPIQPtr answer(const XMPPIQPtr& ping, const char* type, const char* from) {
    auto iq = XMPPIQ::iqWithType(type, std::nullopt, ping->elementID());
    if (from) iq->addAttributeWithName("from", from);
    return iq;
}

TEST(AckConfirmations, OnePingAtATimeProvesWhatWasWrittenBeforeIt) {
    auto stream = XMPPStream::stream();
    XMPPAckConfirmations confirmations;
    auto ping = confirmations.didWrite(*stream, {"a", true});
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->type(), "get");
    // Written while the ping is on its way: no second ping, proven by the next one.
    EXPECT_FALSE(confirmations.didWrite(*stream, {"b", false}));
    EXPECT_FALSE(confirmations.didWrite(*stream, {"c", true}));

    // Only "a" was written before this ping, so only "a" is proven. "b" and "c" are still waiting,
    // which is why the result also carries a next ping.
    auto first = confirmations.didReceiveIQ(*stream, *answer(ping, "result", nullptr), "example.com");
    ASSERT_TRUE(first);
    EXPECT_EQ(ids(first->proven), std::vector<std::string>{"a"});
    EXPECT_TRUE(first->proven[0].delivered);
    ASSERT_TRUE(first->nextPing);
    // The new id keeps a repeated answer to the first ping from proving "b" and "c".
    EXPECT_NE(first->nextPing->elementID(), ping->elementID());
    // An error answer proves as much: the service read the ping after them.
    auto second = confirmations.didReceiveIQ(*stream, *answer(first->nextPing, "error", "example.com"), "example.com");
    ASSERT_TRUE(second);
    EXPECT_EQ(ids(second->proven), (std::vector<std::string>{"b", "c"}));
    EXPECT_FALSE(second->nextPing);
    // Proven acks have left the list, so a disconnect does not hand them back a second time.
    EXPECT_TRUE(confirmations.didDisconnect(*stream).empty());
    // Nothing on its way again: the next ack sends a ping of its own.
    EXPECT_TRUE(confirmations.didWrite(*stream, {"d", true}));
}

// Each row differs from a valid answer in one property: the sender, the type, the id or the
// stream. A failing row therefore names the check that was lost.
TEST(AckConfirmations, OnlyTheServicesAnswerToThisStreamsPingProves) {
    auto stream = XMPPStream::stream();
    auto other = XMPPStream::stream();
    XMPPAckConfirmations confirmations;
    auto ping = confirmations.didWrite(*stream, {"a", true});
    ASSERT_TRUE(ping);
    struct Case {
        const char* what;
        XMPPIQPtr iq;
        // A plain pointer is enough, because both streams are declared before the table and
        // outlive it.
        const XMPPStream* on;
    };
    auto wrongId = XMPPIQ::iqWithType("result", std::nullopt, "not-the-ping");
    const Case cases[] = {
        {"from another peer", answer(ping, "result", "mallory@example.com/x"), stream.get()},
        {"from another domain", answer(ping, "result", "example.org"), stream.get()},
        {"a request with the ping's id", answer(ping, "get", nullptr), stream.get()},
        {"another id", wrongId, stream.get()},
        {"on another stream", answer(ping, "result", nullptr), other.get()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(confirmations.didReceiveIQ(*c.on, *c.iq, "example.com")) << c.what;
    // The five refused stanzas must leave the ping pending. If one of them had used it up, the
    // real answer would be turned away here.
    EXPECT_TRUE(confirmations.didReceiveIQ(*stream, *answer(ping, "result", "example.com"), "example.com"));
}

TEST(AckConfirmations, AConnectionThatEndsGivesBackEveryUnprovenAck) {
    auto stream = XMPPStream::stream();
    XMPPAckConfirmations confirmations;
    auto ping = confirmations.didWrite(*stream, {"a", true});
    confirmations.didWrite(*stream, {"b", false});
    // "a" was covered by the ping and "b" was written after it, but no answer came for either, so
    // both return in the order written.
    EXPECT_EQ(ids(confirmations.didDisconnect(*stream)), (std::vector<std::string>{"a", "b"}));
    // The answer of the ended connection proves nothing any more.
    EXPECT_FALSE(confirmations.didReceiveIQ(*stream, *answer(ping, "result", nullptr), "example.com"));
    // The acks are handed over once; a second disconnect finds nothing left.
    EXPECT_TRUE(confirmations.didDisconnect(*stream).empty());
}

TEST(AckConfirmations, TheAckAMessageCarries) {
    auto read = XMPPMessage::message();
    read->addAttributeWithName("id", "m1");
    read->addChild(XMPPElement::elementWithName("acked", "urn:xmpp:receipts"));
    auto delivered = XMPPMessage::message();
    delivered->addAttributeWithName("id", "m2");
    delivered->addChild(XMPPElement::elementWithName("delivery", "urn:xmpp:receipts"));
    auto chat = XMPPMessage::message();
    chat->addBody("hi");
    // The following lines dereference the result, so an empty one has to stop the test here.
    ASSERT_TRUE(XMPPAckConfirmations::ackOf(*read));
    EXPECT_EQ(XMPPAckConfirmations::ackOf(*read)->chatId, "m1");
    EXPECT_FALSE(XMPPAckConfirmations::ackOf(*read)->delivered);
    ASSERT_TRUE(XMPPAckConfirmations::ackOf(*delivered));
    EXPECT_TRUE(XMPPAckConfirmations::ackOf(*delivered)->delivered);
    EXPECT_FALSE(XMPPAckConfirmations::ackOf(*chat));
}

}  // namespace
