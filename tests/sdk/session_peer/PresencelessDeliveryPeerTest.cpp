// The session manager sends no presence, yet the messaging service hands its session what was
// stored for the account while it was away (as offline records) and chats to its bare JID.
#include <gtest/gtest.h>

#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "support/ProcessNetwork.h"
#include "support/SharedMessagingService.h"
#include "support/TempHome.h"
#include "support/XMPPDelegateRecorder.h"
#include "support/XMPPManagerWait.h"

namespace {

// One recorder follows the manager through several sessions of one test, so its counts add up
// across them. The helpers therefore wait for one more event than they found, not for a fixed
// number.
class PresencelessSession : public ::testing::Test {
protected:
    void SetUp() override {
        kqtest::processNetwork();
        KQDeviceManager::sharedInstance();
        // The manager must see a reachable network before the first sign-in, whatever state an
        // earlier test left the process's fake network in.
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        ASSERT_TRUE(service.isRunning()) << service.lastError();
        config->setImAddress(service.host());
        config->setImPort(service.c2sPort());
        config->setEnableIPAccess(false);
        config->setUsingSSL(true);
        config->setChatDomain(service.domain());
        KQConfigManager::shareManager()->setLoginInfo(platform::Value::object());
        manager->setTrustedCAFile(service.caFile().string());
        manager->addDelegate(recorder, recorder->queue);
    }
    // Only the listener is removed here. Signing off is the test body's job, so a test added to
    // this fixture has to end with signOff().
    void TearDown() override { manager->removeDelegate(recorder.get()); }

    // The test's own account for a user name, unique on the program's shared service.
    std::string account(const std::string& user) const { return user + suffix; }
    std::string jid(const std::string& user) const { return account(user) + "@" + service.domain(); }

    void signIn(const std::string& user) {
        std::shared_ptr<KQError> error;
        // The test signs in twice with the same recorder. For the second account this is 1 and the
        // wait is for 2; a plain wait would be satisfied by the first sign-in.
        const int before = recorder->count("login");
        ASSERT_TRUE(manager->loginWithJid(jid(user), "pw", &error)) << (error ? error->description() : "");
        ASSERT_TRUE(recorder->waitFor("login", before + 1));
        ASSERT_FALSE(recorder->lastLogin().error);
    }
    void signOff() {
        const int before = recorder->count("logoff");
        manager->logoff();
        ASSERT_TRUE(recorder->waitFor("logoff", before + 1));
        // The state is waited for as well as the event, so that the next signIn() starts from a
        // manager that is fully signed off.
        ASSERT_TRUE(kqtest::eventually(*manager, [&] { return manager->loginState() == 0; }));
    }
    // Sends a chat record and waits for the service's answer to it.
    void send(const std::string& to, const std::string& id, const std::string& text) {
        auto c = std::make_shared<XMPPChatdata>();
        c->setToJid(to);
        c->setChatId(id);
        c->setRawMessage(text);
        // Waiting for the answer to each record before going on keeps the records in order, and
        // ensures that the service has taken them before the sender signs off.
        const int answers = recorder->count("sendSuccess");
        ASSERT_TRUE(manager->sendMessage(c));
        ASSERT_TRUE(recorder->waitFor("sendSuccess", answers + 1));
    }

    kqtest::ScopedTempHome home;
    peers::MessagingService& service = kqtest::sharedMessagingService();
    // The service is shared by the program, so the suffix keeps accounts of other tests, and
    // records stored for them, apart from this test's.
    const std::string suffix = kqtest::uniqueName("-");
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<XMPPManager> manager = XMPPManager::sharedInstance();
    std::shared_ptr<kqtest::XMPPDelegateRecorder> recorder = std::make_shared<kqtest::XMPPDelegateRecorder>();
};

TEST_F(PresencelessSession, ReceivesStoredMessagesAsOfflineRecordsAndChatsToItsBareJid) {
    ASSERT_TRUE(service.createAccount(account("sender"), "pw"));
    ASSERT_TRUE(service.createAccount(account("reader"), "pw"));
    signIn("sender");
    // The reader has an account but no session yet, so the service has to store both records.
    send(jid("reader"), "m-1", "{\"n\":1}");
    send(jid("reader"), "m-2", "{\"n\":2}");
    signOff();

    signIn("reader");
    // The sender's session received no chats, so the recorder's message count is still zero here
    // and the first two messages are the stored ones.
    ASSERT_TRUE(recorder->waitFor("message", 2));
    auto messages = recorder->messages();
    ASSERT_EQ(messages.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Index 0 must hold {"n":1} and index 1 {"n":2}, which checks that stored records are
        // handed out in the order they were sent.
        EXPECT_EQ(messages[i]->rawMessage(), "{\"n\":" + std::to_string(i + 1) + "}") << "in the order sent";
        EXPECT_EQ(messages[i]->fromJid(), jid("sender"));
        EXPECT_TRUE(messages[i]->isOfflineMessage());
    }

    // A chat to the account's bare JID (here its own) reaches the session live.
    send(jid("reader"), "m-3", "{\"n\":3}");
    // The recorder still holds the two stored records, so the live chat is the third message, at
    // index 2.
    ASSERT_TRUE(recorder->waitFor("message", 3));
    messages = recorder->messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[2]->rawMessage(), "{\"n\":3}");
    EXPECT_FALSE(messages[2]->isOfflineMessage());
    signOff();
}

}  // namespace
