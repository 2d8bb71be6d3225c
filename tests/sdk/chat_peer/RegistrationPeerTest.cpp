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

    // The device token is registered once; unbinding empties it on the record.
    EXPECT_TRUE(push->registerDeviceToken("feed0001", &error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(push->hasRegisteredDevice());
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

TEST_F(ChatPeer, SignedInTheTokenIsBoundRetriedAndUnbound) {
    auto sdk = KQSDKConfigModel::shareSDKConfig();
    sdk->setImAddress("127.0.0.1");
    sdk->setImPort(service->c2sPort());
    sdk->setChatDomain(service->domain());
    sdk->setGroupDomain(service->mucDomain());
    XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
    config->setApnsCertName("tessavo-push");
    platform::UserDefaults::standardUserDefaults().setObject(KQPushManager::kDeviceTokenDefaultsKey, "feed0002");
    auto push = KQPushManager::sharedInstance();
    push->clearPushManager();
    ASSERT_TRUE(chat->registerNewAccount("binder", "pw", nullptr));
    chat->loadSDKOptionsFromDatabase();
    chat->setApnsNickname(std::string("Binder"));

    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername("binder", "pw", &error)) << error->description();
    ASSERT_TRUE(chat->isLoggedIn());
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
    EXPECT_EQ(bound.value("nickname", ""), "Binder");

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

}  // namespace
