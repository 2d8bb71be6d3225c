// Removing an account ends every live session of it with the service's "User removed"
// conflict, and leaves other accounts' sessions alone.
#include <gtest/gtest.h>

#include "RawXmppClient.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"

namespace {

using peers::MessagingService;
using peertest::Element;
using peertest::RawXmppClient;

// Namespace of the children of a stream error; the error element itself is in the streams
// namespace, so the two are checked apart.
constexpr const char* kStreamErrors = "urn:ietf:params:xml:ns:xmpp-streams";

TEST(AccountRemoval, EndsEachSessionOfTheAccountWithUserRemoved) {
    MessagingService& service = kqtest::sharedMessagingService();
    ASSERT_TRUE(service.isRunning()) << service.lastError();
    // The service is shared with other tests, so fixed names could meet accounts that already
    // exist.
    const std::string carol = kqtest::uniqueName("carol"), dave = kqtest::uniqueName("dave");
    ASSERT_TRUE(service.createAccount(carol, "pw-c"));
    ASSERT_TRUE(service.createAccount(dave, "pw-d"));
    // Two sessions of carol under different resources, so both are live at once, and one of dave
    // as the control.
    RawXmppClient phone(service), tablet(service), other(service);
    ASSERT_TRUE(phone.signIn(carol, "pw-c", false, "phone"));
    ASSERT_TRUE(tablet.signIn(carol, "pw-c", true, "tablet"));
    ASSERT_TRUE(other.signIn(dave, "pw-d", false, "phone"));
    // Reads away what signing in left behind, so that what follows comes from the removal.
    phone.drain();
    tablet.drain();
    other.drain();

    ASSERT_TRUE(service.removeAccount(carol)) << service.lastError();

    for (RawXmppClient* session : {&phone, &tablet}) {
        SCOPED_TRACE(session->fullJid());
        const auto error = session->next("error");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->xmlns, "http://etherx.jabber.org/streams");
        // Compares the whole list, so an extra child or another order fails too.
        EXPECT_EQ(error->childNames(), (std::vector<std::string>{"conflict", "text"}));
        EXPECT_TRUE(error->child("conflict", kStreamErrors));
        ASSERT_TRUE(error->child("text", kStreamErrors));
        EXPECT_EQ(error->child("text", kStreamErrors)->text, "User removed");
        // The error alone is not enough: the service must also close the connection after it.
        EXPECT_TRUE(session->waitForClose());
    }
    // Another account's session goes on.
    other.send("<iq type='get' id='still-here' to='" + service.domain() + "'><ping xmlns='urn:xmpp:ping'/></iq>");
    // An answer to a ping proves that the session still works both ways, which the mere lack of an
    // error would not.
    const auto pong = other.next("iq");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->attr("id"), "still-here");
    EXPECT_EQ(pong->attr("type"), "result");
}

}  // namespace
