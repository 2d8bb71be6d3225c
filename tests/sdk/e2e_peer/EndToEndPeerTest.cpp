// Two members' chat engines talking through the local messaging service: A is the chat engine
// of this process, B the one of a member process (the chat engine is one per process).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace {

constexpr const char* kAppkey = "acme#e2e";

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        for (const char* name : {"alice", "bob"})
            ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + name, std::string(name) + "-pw"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        auto facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(*service, kAppkey)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        ASSERT_TRUE(bob.start(peers::MemberProcess::argumentsFor(*service, kAppkey, home.path() + "/member-bob")));
    }

    void TearDown() override {
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
    }

    bool signInAlice() {
        std::shared_ptr<KQError> error;
        return chat->loginWithUsername("alice", "alice-pw", &error).has_value() && !error;
    }
    bool signInBob() { return bob.call("login bob bob-pw", "login") == "login ok"; }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    peers::MemberProcess bob;
};

peers::MessagingService* EndToEnd::service = nullptr;

TEST_F(EndToEnd, BothMembersSignIn) {
    ASSERT_TRUE(signInAlice());
    ASSERT_TRUE(signInBob());
    EXPECT_TRUE(chat->isConnected());
}

}  // namespace
