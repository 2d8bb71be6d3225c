#include <algorithm>
#include <mutex>
#include <utility>

#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/chat/ChatFixture.h"

using platform::Value;

namespace {

// Account registration and the data load after sign-in against the local messaging service.
class ChatPeer : public chattest::ChatTest {
protected:
    static void SetUpTestSuite() {
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ChatTest::SetUp();
        ASSERT_TRUE(service && service->isRunning());
        auto sdk = KQSDKConfigModel::shareSDKConfig();
        sdk->setEnableIPAccess(false);
        sdk->setUsingHttps(false);
        sdk->setApiAddress("127.0.0.1:" + std::to_string(service->httpPort()));
        config->setAppkey("acme#chat");
        config->setLoginInfo(Value::object());
        config->setLoginInfoStore(nullptr);
    }
    void TearDown() override {
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        config->setApnsCertName("");
        config->setLoginInfo(Value::object());
        DXDBManager::closeTessavoDatabase();
    }
    // Whether the service grants a token for the name and password (and keeps the login info).
    bool canSignIn(const std::string& username, const std::string& password) {
        config->setLoginInfo(Value{{"username", username}, {"password", password}});
        std::shared_ptr<KQError> error;
        return config->fetchTokenFromServerWithError(&error).has_value() && !error;
    }

    static peers::MessagingService* service;
    std::shared_ptr<KQConfigManager> config = KQConfigManager::shareManager();
};

peers::MessagingService* ChatPeer::service = nullptr;

TEST_F(ChatPeer, RegistrationCreatesLowerCasedAccountsAndMapsRefusals) {
    struct Case {
        const char* name;
        const char* username;
        const char* password;
        std::int64_t code;  // 0: created
    };
    const Case cases[] = {
        {"created, lower-cased and trimmed", "  NewMember ", " pw1 ", 0},
        {"the same name again", "newmember", "other", KQErrorDuplicatedAccount},
        {"the same name in capitals", "NEWMEMBER", "other", KQErrorDuplicatedAccount},
        {"a name the server refuses", "bad@name", "pw", KQErrorInvalidUsername},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<KQError> error;
        const bool created = chat->registerNewAccount(c.username, c.password, &error);
        if (c.code == 0) {
            EXPECT_TRUE(created);
            EXPECT_FALSE(error) << error->description();
        } else {
            EXPECT_FALSE(created);
            ASSERT_TRUE(error);
            EXPECT_EQ(error->errorCode(), c.code);
        }
    }
    // The account exists with the trimmed password; the refused attempts changed nothing.
    EXPECT_TRUE(canSignIn("newmember", "pw1"));
    EXPECT_FALSE(canSignIn("newmember", "other"));
}

TEST_F(ChatPeer, DataLoadsAfterTheAccountDatabaseOpens) {
    ASSERT_TRUE(chat->registerNewAccount("loader", "pw", nullptr));
    ASSERT_TRUE(canSignIn("loader", "pw"));
    ASSERT_TRUE(chat->loginInfo().has_value());

    // What an earlier session left in the account database.
    ASSERT_FALSE(DXDBManager::openTessavoDatabaseWithAccount(std::string("loader")));
    auto db = DXDBManager::sharedInstance();
    auto conversation = std::make_shared<KQConversation>();
    conversation->setInternal(KQConversationInternal::initWithChatter("friend", KQConversationTypeChat));
    ASSERT_TRUE(db->insertConversation(conversation, "loader"));
    auto group = KQGroup::groupWithId("1400000000001");
    ASSERT_TRUE(group);
    ASSERT_TRUE(db->insertGroup(group));
    db->updateIgnoredGroupIds({"1400000000001"}, "loader");
    DXDBManager::closeTessavoDatabase();
    chat->_clearMemoryInfo();
    KQPushManager::sharedInstance()->clearPushManager();

    EXPECT_FALSE(chat->loadDataFromDatabase());
    EXPECT_EQ(db->loginAccount(), "loader");
    EXPECT_NE(chat->conversationForChatter("friend"), nullptr);
    EXPECT_EQ(chat->loginGroups().count("1400000000001"), 1u);
    EXPECT_EQ(KQPushManager::sharedInstance()->ignoredGroupIds(), std::vector<std::string>{"1400000000001"});

    // Without its token the login info does not count: nothing is loaded.
    chat->_clearMemoryInfo();
    config->removeLoginInfoValue("token");
    auto error = chat->loadDataFromDatabase();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);
    EXPECT_TRUE(chat->conversations().empty());
    chat->_clearMemoryInfo();
}

TEST_F(ChatPeer, PushSettingsDeviceAndUnbindingOnTheService) {
    ASSERT_TRUE(chat->registerNewAccount("pusher", "pw", nullptr));
    ASSERT_TRUE(canSignIn("pusher", "pw"));
    auto push = KQPushManager::sharedInstance();
    push->clearPushManager();

    // Options written to the user record come back as the options in force.
    auto options = std::make_shared<KQPushNotificationOptions>();
    options->setNickname("Pusher");
    options->setNoDisturbStatus(1);
    options->setNoDisturbingStartH(22);
    options->setNoDisturbingEndH(7);
    std::shared_ptr<KQError> error;
    auto inForce = push->updateServerPushNotification(options, &error);
    ASSERT_TRUE(inForce) << error->description();
    EXPECT_EQ(inForce, push->pushNotificationOptions());
    EXPECT_EQ(inForce->nickname(), "Pusher");
    EXPECT_EQ(inForce->noDisturbStatus(), 1);
    EXPECT_EQ(inForce->noDisturbingStartH(), 22u);
    EXPECT_EQ(inForce->noDisturbingEndH(), 7u);

    // A group ignored on the server shows in the record read back.
    XDHttpManager::shareManager()->httpWithApiAfterAppkey(
        "users/pusher", 1, Value{{"Authorization", config->restToken()}},
        Value{{"notification_ignore_1400000000009", true}, {"notification_ignore_1400000000010", false}},
        XDHttpManager::kDefaultTimeout, 1, &error);
    ASSERT_FALSE(error) << error->description();
    EXPECT_EQ(push->fetchIgnoreGroupIdsWithError(&error), std::vector<std::string>{"1400000000009"});
    EXPECT_FALSE(error);

    // A write carries only what is set: the period stays on the record.
    auto nicknameOnly = std::make_shared<KQPushNotificationOptions>();
    nicknameOnly->setNickname("Renamed");
    inForce = push->updateServerPushNotification(nicknameOnly, &error);
    ASSERT_TRUE(inForce) << error->description();
    EXPECT_EQ(inForce->nickname(), "Renamed");
    EXPECT_EQ(inForce->noDisturbStatus(), 1);
    EXPECT_EQ(inForce->noDisturbingStartH(), 22u);

    // Ignoring groups through the user record.
    // (The service keeps the record's keys in no particular order.)
    auto ignored = push->ignoreGroupPushNotification("1400000000011", true, &error).value_or(std::vector<std::string>{});
    std::sort(ignored.begin(), ignored.end());
    EXPECT_EQ(ignored, (std::vector<std::string>{"1400000000009", "1400000000011"}));
    EXPECT_FALSE(error);
    EXPECT_TRUE(push->hasFetchedPushConfigFromServer());
    EXPECT_EQ(push->ignoreGroupPushNotification("1400000000009", false, &error),
              std::vector<std::string>{"1400000000011"});
    EXPECT_EQ(push->ignoredGroupIds(), std::vector<std::string>{"1400000000011"});

    // A device the service knows already counts as registered; once registered, a process
    // registers no more.
    XDHttpManager::shareManager()->httpWithApiAfterAppkey("devices", 3, Value::object(), Value{{"token", "feed0001"}},
                                                          XDHttpManager::kDefaultTimeout, 1, &error);
    ASSERT_FALSE(error);
    EXPECT_TRUE(push->registerDeviceToken("feed0001", &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(push->hasRegisteredDevice());
    EXPECT_FALSE(push->registerDeviceToken("feed0003", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorTooManyOperations);
    EXPECT_EQ(push->deviceToken(), "feed0001");
    EXPECT_TRUE(push->unbindDeviceWithError(&error));
    EXPECT_FALSE(error);
    EXPECT_FALSE(push->isBindDevice());
}

// Runs until the condition holds, bounded by a real-time safety limit.
bool eventually(const std::function<bool()>& condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::yield();
    }
    return true;
}

// Signs a new account in over XMPP with a saved device token and a certificate name, so that
// the sign-in binds the device.
void signInWithDeviceToken(peers::MessagingService& service, const std::string& name, const std::string& token) {
    auto sdk = KQSDKConfigModel::shareSDKConfig();
    sdk->setImAddress("127.0.0.1");
    sdk->setImPort(service.c2sPort());
    sdk->setChatDomain(service.domain());
    sdk->setGroupDomain(service.mucDomain());
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    KQConfigManager::shareManager()->setApnsCertName("tessavo-push");
    platform::UserDefaults::standardUserDefaults().setObject(KQPushManager::kDeviceTokenDefaultsKey, token);
    KQPushManager::sharedInstance()->clearPushManager();
    auto chat = KQChatManager::sharedInstance();
    ASSERT_TRUE(chat->registerNewAccount(name, "pw", nullptr));
    chat->loadSDKOptionsFromDatabase();
    chat->setApnsNickname(name);

    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername(name, "pw", &error)) << error->description();
    ASSERT_TRUE(chat->isLoggedIn());
}

TEST_F(ChatPeer, SignedInTheTokenIsBoundRetriedAndUnbound) {
    ASSERT_NO_FATAL_FAILURE(signInWithDeviceToken(*service, "binder", "feed0002"));
    auto sdk = KQSDKConfigModel::shareSDKConfig();
    auto push = KQPushManager::sharedInstance();
    std::shared_ptr<KQError> error;
    auto record = [&] {
        std::shared_ptr<KQError> e;
        auto reply = XDHttpManager::shareManager()->httpWithApiAfterAppkey(
            "users/binder", 0, Value{{"Authorization", config->restToken()}}, Value::object(),
            XDHttpManager::kDefaultTimeout, 1, &e);
        return reply && !e ? reply->at("entities").back() : Value();
    };
    // After sign-in the saved token is bound to the account with the push nickname.
    ASSERT_TRUE(eventually([&] { return push->isBindDevice(); }));
    EXPECT_TRUE(push->hasFetchedPushConfigFromServer());
    Value bound = record();
    EXPECT_EQ(bound.value("device_token", ""), "feed0002");
    EXPECT_EQ(bound.value("notifier_name", ""), "tessavo-push");
    EXPECT_EQ(bound.value("nickname", ""), "binder");

    // A token the system delivers while signed in is bound as well.
    push->setIsBindDevice(false);
    push->applicationDidRegisterForRemoteNotificationsWithDeviceToken(platform::UIApplication::sharedApplication(),
                                                                      {0xfe, 0xed, 0x00, 0x02});
    EXPECT_TRUE(push->isDeviceTokenReady());
    ASSERT_TRUE(eventually([&] { return push->isBindDevice(); }));
    EXPECT_EQ(record().value("device_token", ""), "feed0002");

    // Signed in, options reach the settings file and the nickname goes through the server.
    chat->enableAutoLogin();
    EXPECT_TRUE(chat->isAutoLoginEnabled());
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo().value("AutoLogin", false), true);
    chat->setNickname(std::string("Renamed"));
    EXPECT_EQ(chat->nickname(), "Renamed");
    EXPECT_EQ(record().value("nickname", ""), "Renamed");
    // Without a reachable server the old nickname stays.
    const std::string api = "127.0.0.1:" + std::to_string(service->httpPort());
    sdk->setApiAddress("127.0.0.1:1");
    chat->setNickname(std::string("Unsent"));
    EXPECT_EQ(chat->nickname(), "Renamed");

    // A failed bind arms a retry; once the server answers again the retry binds.
    {
        platform::ScopedManualClock clock;
        push->setIsBindDevice(false);
        EXPECT_FALSE(push->bindDeviceWithError(nullptr));  // off push_queue
        push->pushQueue()->sync([] {});
        EXPECT_TRUE(push->hasRebindTimer());
        EXPECT_FALSE(push->isBindDevice());
        sdk->setApiAddress(api);
        clock->advanceSeconds(6);  // the first retry comes within 1 to 6 s
        EXPECT_TRUE(eventually([&] { return push->isBindDevice(); }));
        EXPECT_TRUE(eventually([&] { return !push->hasRebindTimer(); }));
    }

    // Signing off with unbinding empties the token on the account.
    ASSERT_TRUE(chat->logoffWithUnbindDeviceToken(true, &error)) << error->description();
    EXPECT_FALSE(push->isBindDevice());
    ASSERT_TRUE(canSignIn("binder", "pw"));
    Value after = record();
    EXPECT_EQ(after.value("device_token", "?"), "");
    EXPECT_EQ(after.value("notifier_name", "?"), "");
}

TEST_F(ChatPeer, FailedBindsRetryAfterGrowingRandomDelays) {
    ASSERT_NO_FATAL_FAILURE(signInWithDeviceToken(*service, "retrier", "feed0004"));
    auto push = KQPushManager::sharedInstance();
    ASSERT_TRUE(eventually([&] { return push->isBindDevice(); }));

    // Refusals send nothing and arm no retry.
    struct Refusal {
        const char* name;
        std::string certificate, token, key;
    };
    const Refusal refusals[] = {
        {"no certificate name", "", "feed0004", "KQErrorAPNSRegistrationFailure_Invalid"},
        {"no saved token", "tessavo-push", "", "KQErrorAPNSRegistrationFailure_Token"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        config->setApnsCertName(r.certificate);
        platform::UserDefaults::standardUserDefaults().setObject(KQPushManager::kDeviceTokenDefaultsKey, r.token);
        push->setIsBindDevice(false);
        std::shared_ptr<KQError> error;
        EXPECT_FALSE(push->bindDeviceWithError(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), KQErrorAPNSRegistrationFailure);
        EXPECT_EQ(error->description(), KQError::localizedDescriptionForKey(r.key));
        push->pushQueue()->sync([] {});
        EXPECT_FALSE(push->hasRebindTimer());
    }
    config->setApnsCertName("tessavo-push");
    platform::UserDefaults::standardUserDefaults().setObject(KQPushManager::kDeviceTokenDefaultsKey, "feed0004");

    // The source records each range and gives its lowest value.
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> draws;
    auto drawn = [&] {
        std::lock_guard lock(mutex);
        return draws.size();
    };
    auto lastDelay = [&] {
        std::lock_guard lock(mutex);
        return static_cast<double>(draws.back().first);
    };
    push->setRandomSource([&](std::uint64_t low, std::uint64_t high) {
        std::lock_guard lock(mutex);
        draws.emplace_back(low, high);
        return low;
    });
    auto sdk = KQSDKConfigModel::shareSDKConfig();
    const std::string api = sdk->apiAddress().value_or("");
    platform::ScopedManualClock clock;
    sdk->setApiAddress("127.0.0.1:1");
    push->setIsBindDevice(false);
    push->asyncBindDevice();
    ASSERT_TRUE(eventually([&] { return drawn() == 1 && push->hasRebindTimer(); }));

    // Each retry comes exactly after the delay drawn before it, and draws from the next range.
    for (std::size_t retry = 1; retry <= 3; ++retry) {
        SCOPED_TRACE(retry);
        clock->advanceSeconds(lastDelay() - 1);
        push->pushQueue()->sync([] {});
        EXPECT_EQ(drawn(), retry);
        clock->advanceSeconds(1);
        ASSERT_TRUE(eventually([&] { return drawn() == retry + 1; }));
        push->pushQueue()->sync([] {});  // the timer is re-armed before the clock moves on
    }
    // Once the service answers again, the next retry binds and the timer ends.
    sdk->setApiAddress(api);
    clock->advanceSeconds(lastDelay());
    ASSERT_TRUE(eventually([&] { return push->isBindDevice() && !push->hasRebindTimer(); }));

    // An explicit bind starts the delays over.
    sdk->setApiAddress("127.0.0.1:1");
    push->setIsBindDevice(false);
    push->asyncBindDevice();
    ASSERT_TRUE(eventually([&] { return drawn() == 5 && push->hasRebindTimer(); }));
    push->setRandomSource(nullptr);
    sdk->setApiAddress(api);
    push->cancelRebinding();
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> want = {{1, 6}, {6, 60}, {60, 600}, {60, 600}, {1, 6}};
    std::lock_guard lock(mutex);
    EXPECT_EQ(draws, want);
}

}  // namespace
