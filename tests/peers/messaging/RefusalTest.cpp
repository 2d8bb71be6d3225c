// Refusals ordered for a recipient: the sender gets the code and text under the server id,
// before the send-success answer naming that id, and the recipient gets nothing.
#include <gtest/gtest.h>

#include "RawXmppClient.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"

namespace {

using peers::MessagingService;
using peertest::Element;
using peertest::RawXmppClient;

// Checks what a sender and a recipient see when the service has been told to refuse or drop
// messages for that recipient. The fixture signs two new accounts in to a shared service over raw
// streams. Each test places its order under a bare JID, sends to a full JID, then reads both
// streams. Absence is shown with drain(), whose ping answer marks the end of what had to arrive.
constexpr const char* kReceipts = "urn:xmpp:receipts";

class Refusals : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can rely on two
    // signed-in clients with nothing left unread from sign-in.
    void SetUp() override {
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        ASSERT_TRUE(service.createAccount(aliceName, "pw-a"));
        ASSERT_TRUE(service.createAccount(bobName, "pw-b"));
        ASSERT_TRUE(alice.signIn(aliceName, "pw-a", false));
        ASSERT_TRUE(bob.signIn(bobName, "pw-b", false));
        alice.drain();
        bob.drain();
    }
    std::string bobBare() const { return bobName + "@" + service.domain(); }

    // Declared before the clients because members are initialised in this order and both
    // constructors take it. The service is shared, hence the unique account names.
    MessagingService& service = kqtest::sharedMessagingService();
    const std::string aliceName = kqtest::uniqueName("alice");
    const std::string bobName = kqtest::uniqueName("bob");
    RawXmppClient alice{service};
    RawXmppClient bob{service};
};

TEST_F(Refusals, EachCodeComesUnderTheServerIdBeforeTheAnswerAndNothingIsDelivered) {
    const int codes[] = {408, 406, 404, 500, 506};
    for (const int code : codes) {
        SCOPED_TRACE(code);
        const std::string text = "refused " + std::to_string(code);
        ASSERT_TRUE(service.orderRefusal(bobBare(), code, text));
        const std::string id = "r" + std::to_string(code);
        alice.send("<message type='chat' to='" + bob.fullJid() + "' id='" + id + "'><body>x</body></message>");

        // next() skips elements with other names but not messages, so an answer arriving ahead of
        // the error would be taken here and fail the type check.
        const auto error = alice.next("message");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->attr("type"), "error");
        EXPECT_EQ(error->attr("from"), bob.fullJid()) << "from the refusing side";
        ASSERT_TRUE(error->child("error"));
        EXPECT_EQ(error->child("error")->attr("code"), std::to_string(code));
        bool hasText = false;
        for (const auto& c : error->child("error")->children) hasText |= c.name == "text" && c.text == text;
        EXPECT_TRUE(hasText);
        const auto answer = alice.next("message");
        ASSERT_TRUE(answer);
        ASSERT_TRUE(answer->child("received", kReceipts));
        EXPECT_EQ(answer->child("received", kReceipts)->text, id);
        // For code 408 the answer's text is the client's id r408, while its mid repeats the id the
        // error came under.
        EXPECT_EQ(answer->child("received", kReceipts)->attr("mid"), error->attr("id"));
        EXPECT_NE(error->attr("id"), id) << "the server id, not the client's";

        for (const auto& e : bob.drain()) EXPECT_NE(e.name, "message") << "not delivered";
    }
}

TEST_F(Refusals, ADroppedMessageIsNeitherDeliveredNorAnswered) {
    ASSERT_TRUE(service.orderDrop(bobBare()));
    alice.send("<message type='chat' to='" + bob.fullJid() + "' id='d1'><body>x</body></message>");
    // Alice drains first: her ping follows the message on the same stream, so its answer shows the
    // message was handled before bob's stream is checked.
    for (const auto& e : alice.drain()) EXPECT_NE(e.name, "message") << "no answer, no refusal";
    for (const auto& e : bob.drain()) EXPECT_NE(e.name, "message") << "not delivered";
}

TEST_F(Refusals, CancelledOrOtherRecipientsAreDelivered) {
    const std::string carolName = kqtest::uniqueName("carol");
    ASSERT_TRUE(service.createAccount(carolName, "pw-c"));
    RawXmppClient carol{service};
    ASSERT_TRUE(carol.signIn(carolName, "pw-c", false));
    carol.drain();
    ASSERT_TRUE(service.orderRefusal(bobBare(), 506, "blacklisted"));
    alice.send("<message type='chat' to='" + carol.fullJid() + "' id='c1'><body>x</body></message>");
    EXPECT_TRUE(carol.next("message")) << "only the named recipient refuses";

    ASSERT_TRUE(service.cancelRefusal(bobBare()));
    // Takes the answer to c1 off the stream, so the last loop sees only what b1 caused.
    alice.drain();
    alice.send("<message type='chat' to='" + bob.fullJid() + "' id='b1'><body>x</body></message>");
    const auto delivered = bob.next("message");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->child("body")->text, "x");
    for (const auto& e : alice.drain()) EXPECT_NE(e.attr("type"), "error");
}

}  // namespace
