/*
 * Drives the facade through launch, background, foreground and network changes, and checks what
 * the chat manager then announces. Events travel from the chat manager over a serial queue to a
 * recorder, where a test either waits for a named event or flushes the queue to show that none
 * came. The facade, the managers, the configuration and the process-wide network state are shared
 * between tests, so each set-up brings the network up and registers again. The REST address points
 * at a dead port, so an automatic sign-in gets as far as its announcement and then fails.
 */
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "FacadeFixture.h"
#include "TessaVo.h"
#include "Utility/database/DXDBManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "support/LoginEventRecorder.h"

using platform::Value;

namespace {

class ApplicationHooks : public kqtest::FacadeTest {
protected:
    void SetUp() override {
        kqtest::FacadeTest::SetUp();
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        facade = TessaVo::sharedInstance();
        chat = facade->chatManager();
        config->setEnableIPAccess(false);
        config->setApiAddress("127.0.0.1:1");  // nothing answers there
        // A configured key would win over the one given to registration, so it is cleared first.
        config->setAppkey(std::nullopt);
        ASSERT_FALSE(facade->registerSDKWithAppKey("acme#chat"));
        chat->addDelegate(recorder, queue);
    }
    void TearDown() override {
        // The recorder goes first, so that switching the network back on for the next test is not
        // delivered to it.
        chat->removeDelegate(recorder.get());
        kqtest::setProcessNetwork(true);
        kqtest::FacadeTest::TearDown();
    }
    // Every event queued for the recorder so far has reached it.
    void flush() { queue->sync([] {}); }

    std::shared_ptr<TessaVo> facade;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<kqtest::LoginEventRecorder> recorder = std::make_shared<kqtest::LoginEventRecorder>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("hooks_test");
};

TEST_F(ApplicationHooks, CreationMakesTheManagersOnce) {
    EXPECT_EQ(facade, TessaVo::sharedInstance());
    EXPECT_EQ(facade->chatManager(), KQChatManager::sharedInstance());
    EXPECT_EQ(facade->deviceManager(), KQDeviceManager::sharedInstance());
    EXPECT_TRUE(facade->pushManager());
    // The chat manager follows the device manager's network changes.
    recorder->clear();
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    ASSERT_TRUE(recorder->waitFor("connection"));
    // Code 1 on a connection event means disconnected, and 0 means connected.
    EXPECT_EQ(recorder->named("connection").at(0).code, 1);
}

TEST_F(ApplicationHooks, BackgroundTaskBegunEndedAndExpired) {
    auto app = std::make_shared<platform::UIApplication>();
    EXPECT_EQ(facade->backgroundTaskId(), platform::UIBackgroundTaskInvalid);

    facade->applicationDidEnterBackground(app);
    auto first = facade->backgroundTaskId();
    ASSERT_NE(first, platform::UIBackgroundTaskInvalid);
    EXPECT_TRUE(app->isBackgroundTaskRunning(first));
    facade->applicationWillEnterForeground(app);
    EXPECT_EQ(facade->backgroundTaskId(), platform::UIBackgroundTaskInvalid);
    EXPECT_FALSE(app->isBackgroundTaskRunning(first));

    // The platform's time runs out: the task ends and is forgotten.
    facade->applicationDidEnterBackground(app);
    auto second = facade->backgroundTaskId();
    ASSERT_NE(second, platform::UIBackgroundTaskInvalid);
    app->expireBackgroundTasks();
    EXPECT_EQ(facade->backgroundTaskId(), platform::UIBackgroundTaskInvalid);
    EXPECT_EQ(app->runningBackgroundTaskCount(), 0u);

    // A second entry without a foreground keeps the newer task; the expiry of the older one
    // does not forget it.
    facade->applicationDidEnterBackground(app);
    auto older = facade->backgroundTaskId();
    facade->applicationDidEnterBackground(app);
    auto newer = facade->backgroundTaskId();
    EXPECT_NE(older, newer);
    // Ends the newer task at the application only, so the facade still holds its id. The expiry
    // then runs for the older task alone, and its handler must compare ids: clearing without a
    // comparison would lose the newer one.
    app->endBackgroundTask(newer);  // only the older one is left to expire
    app->expireBackgroundTasks();
    EXPECT_EQ(facade->backgroundTaskId(), newer);
    facade->applicationWillEnterForeground(app);
    EXPECT_EQ(facade->backgroundTaskId(), platform::UIBackgroundTaskInvalid);
}

TEST_F(ApplicationHooks, LaunchThatCannotStartTheAutomaticSignInSwitchesItOff) {
    struct Case {
        const char* name;
        Value stored;
        std::int64_t code;
        bool withInfo;
    };
    // The two rows fail at different depths. Without a password the announcement carries only an
    // error; when the account database fails to open, it also carries the login information.
    const Case cases[] = {
        {"no stored password", Value{{"username", "alice"}}, KQErrorInvalidUsername, false},
        {"account database does not open", Value{{"username", "a/b"}, {"password", "secret"}},
         KQErrorOpenDatabaseFailed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->clear();
        // Switched on in each pass, because the pass before left it off.
        chat->saveAutoLoginEnabledToDB(true);
        DXDBManager::updateLoginInfo(c.stored);
        EXPECT_TRUE(facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
        ASSERT_TRUE(recorder->waitFor("willAutoLogin"));
        auto will = recorder->named("willAutoLogin").at(0);
        EXPECT_EQ(will.code, c.code);
        EXPECT_EQ(will.info.has_value(), c.withInfo);
        if (c.withInfo) {
            EXPECT_EQ((*will.info)["username"], "a/b");
        }
        EXPECT_FALSE(chat->isAutoLoginEnabled());
        // The fallback is true, so a missing setting would fail here; only a stored false passes.
        EXPECT_EQ(DXDBManager::loadSDKSettingInfo().value("AutoLogin", true), false);
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);

        // The next launch does not try again.
        EXPECT_TRUE(facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
        // A missing event cannot be waited for. The flush delivers what is queued, and the count
        // of 1 is then the first launch's event, as the recorder was not cleared in between.
        flush();
        EXPECT_EQ(recorder->named("willAutoLogin").size(), 1u);
        EXPECT_TRUE(recorder->named("didAutoLogin").empty());
    }
}

TEST_F(ApplicationHooks, LaunchWithoutNetworkRetriesWhenTheNetworkReturns) {
    chat->saveAutoLoginEnabledToDB(true);
    // No stored token: the sign-in asks the REST server for one.
    DXDBManager::updateLoginInfo(Value{{"username", "alice"}, {"password", "secret"}});
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    ASSERT_TRUE(recorder->waitFor("connection"));
    // Drops the event from switching the network off, so the first recorded name below belongs to
    // the launch itself.
    recorder->clear();

    EXPECT_TRUE(facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
    ASSERT_TRUE(recorder->waitFor("didAutoLogin"));
    auto names = recorder->names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "connection");  // disconnected, before anything else
    EXPECT_EQ(recorder->events()[0].code, 1);
    EXPECT_EQ(names[1], "willAutoLogin");
    auto will = recorder->named("willAutoLogin").at(0);
    EXPECT_FALSE(will.hasError);
    ASSERT_TRUE(will.info);
    EXPECT_EQ((*will.info)["username"], "alice");
    EXPECT_EQ(recorder->named("didAutoLogin").at(0).code, KQErrorNetworkNotConnected);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    // The account database stays open for the retry.
    EXPECT_EQ(DXDBManager::sharedInstance()->loginAccount().value_or(""), "alice");

    // The network returns: a new automatic sign-in, announced first. Nothing answers at the
    // REST address, so it fails with a retryable error and stays marked for the next return.
    ASSERT_TRUE(kqtest::setProcessNetwork(true));
    // Counts since the last clear: the first didAutoLogin came from the launch, the second comes
    // from the network's return.
    ASSERT_TRUE(recorder->waitFor("didAutoLogin", 2));
    EXPECT_EQ(recorder->named("willAutoLogin").size(), 2u);
    auto second = recorder->named("didAutoLogin").at(1).code;
    EXPECT_TRUE(second == KQErrorServerTimeout || second == KQErrorServerNotReachable) << second;
    EXPECT_EQ(DXDBManager::sharedInstance()->loginAccount().value_or(""), "alice");
    ASSERT_TRUE(recorder->waitFor("connection", 2));
    EXPECT_EQ(recorder->named("connection").back().code, 0);

    // Signing off clears the mark: the next return starts nothing.
    std::shared_ptr<KQError> error;
    chat->logoffWithUnbindDeviceToken(false, &error);
    EXPECT_FALSE(error) << error->description();
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    ASSERT_TRUE(kqtest::setProcessNetwork(true));
    // The four connection events are the launch's, the first return's, and the off and on just
    // above. Waiting for the fourth makes sure the last return was handled before the sign-ins are
    // counted.
    ASSERT_TRUE(recorder->waitFor("connection", 4));
    flush();
    EXPECT_EQ(recorder->named("willAutoLogin").size(), 2u);
}

TEST_F(ApplicationHooks, SignOffWhenIdleNeedsNoNetwork) {
    chat->saveAutoLoginEnabledToDB(true);
    DXDBManager::updateLoginInfo(Value{{"username", "alice"}, {"password", "secret"}, {"token", "t1"}});
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    std::shared_ptr<KQError> error;
    // Asks for the device token to be unbound while offline, with a token stored. It still
    // succeeds because no account is signed in, and it clears the stored login and the automatic
    // sign-in.
    chat->logoffWithUnbindDeviceToken(true, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_TRUE(DXDBManager::loadSDKLoginInfo().empty());
    EXPECT_FALSE(chat->isAutoLoginEnabled());
}

TEST_F(ApplicationHooks, TokenRefreshNeedsASignedInAccount) {
    auto error = facade->fetchTokenFromServer();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
}

}  // namespace
