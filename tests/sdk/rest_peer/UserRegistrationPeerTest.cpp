// Account registration through the REST client against the local messaging service: the
// error texts the registration reads from the client's error description.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

constexpr std::int64_t kPost = 3;

// One service runs for the whole suite, while SetUp points the process-wide config and manager
// objects at it again before each test. Accounts made by one test are not taken back here, so the
// tests keep to names of their own: grace.h-2 in one, heidi in the other.
class UserRegistrationPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A failed start only leaves this function. The pointer stays set, so the suite's teardown
        // still deletes the object, and SetUp asks isRunning() before each test.
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        const std::string http = "127.0.0.1:" + std::to_string(service->httpPort());
        config->setEnableIPAccess(true);
        config->setUsingHttps(false);
        config->setDnsAddress(http);
        config->setDnsServerId("tessavo");
        config->setApiAddress(http);
        manager->setAppkey("acme#chat");
        // The manager outlives the test, and the account test leaves credentials in it, so they
        // are emptied here.
        manager->setLoginInfo(Value::object());
        manager->setLoginInfoStore(nullptr);
        manager->cleanAllServersHosts();
    }
    void TearDown() override {
        config->setEnableIPAccess(false);
        manager->cleanAllServersHosts();
    }

    // The registration request as the chat manager sends it. Only the error tells the outcome
    // (a failure may come with the reply's body).
    std::optional<Value> registerUser(const Value& body, std::shared_ptr<KQError>* error) {
        return http->httpWithApiAfterAppkey("users", kPost, Value::object(), body, 40, 1, error);
    }

    static peers::MessagingService* service;
    // Declared ahead of the three shared objects, so it is constructed before the share calls run
    // and destroyed after these pointers are released.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<XDHttpManager> http = XDHttpManager::shareManager();
};

peers::MessagingService* UserRegistrationPeer::service = nullptr;

TEST_F(UserRegistrationPeer, NewAccountSignsInWithItsPasswordAndTheNameIsThenTaken) {
    std::shared_ptr<KQError> error;
    auto reply = registerUser({{"username", "grace.h-2"}, {"password", "pw grace"}}, &error);
    ASSERT_TRUE(reply) << (error ? error->description() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ((*reply)["entities"][0]["username"], "grace.h-2");

    // The account is the one the token grant and the XMPP sign-in use.
    manager->setLoginInfo({{"username", "grace.h-2"}, {"password", "pw grace"}});
    std::shared_ptr<KQError> grantError;
    EXPECT_TRUE(manager->fetchTokenFromServerWithError(&grantError)) << (grantError ? grantError->description() : "");
    // A wrong password has to fail, or the successful grant at the end would not show which
    // password the account holds.
    manager->setLoginInfo({{"username", "grace.h-2"}, {"password", "another"}});
    EXPECT_FALSE(manager->fetchTokenFromServerWithError(&grantError));

    // Taken, also in other capitals; the first password stays.
    for (const char* name : {"grace.h-2", "Grace.H-2"}) {
        SCOPED_TRACE(name);
        // Cleared each round, or the error from the first spelling would satisfy the check for the
        // second.
        error.reset();
        // The password differs from the registered one: had a refused request stored it, the last
        // grant of this test would fail.
        registerUser({{"username", name}, {"password", "other"}}, &error);
        ASSERT_TRUE(error);
        // Illegal arguments get this same general code, so only the description tells the two
        // failures apart.
        EXPECT_EQ(error->errorCode(), KQErrorFailure);
        EXPECT_EQ(error->description(), "duplicate_unique_property_exists");
    }
    manager->setLoginInfo({{"username", "grace.h-2"}, {"password", "pw grace"}});
    EXPECT_TRUE(manager->fetchTokenFromServerWithError(&grantError));
}

TEST_F(UserRegistrationPeer, IllegalNamesAndMissingFieldsAreIllegalArguments) {
    struct Case {
        const char* what;
        Value body;
    };
    // Several cases carry heidi as the name or inside it, so one that made the account, even after
    // trimming the name, would collide with the registration at the end. The long name shows that
    // 65 letters are refused, not where the limit lies.
    const Case cases[] = {
        {"space in the name", {{"username", "bad name"}, {"password", "pw"}}},
        {"address characters", {{"username", "heidi@tessavo.test"}, {"password", "pw"}}},
        {"path characters", {{"username", "../heidi"}, {"password", "pw"}}},
        {"empty name", {{"username", ""}, {"password", "pw"}}},
        {"name too long", {{"username", std::string(65, 'h')}, {"password", "pw"}}},
        {"no name", {{"password", "pw"}}},
        {"no password", {{"username", "heidi"}}},
        {"empty password", {{"username", "heidi"}, {"password", ""}}},
        {"name not a text", {{"username", 42}, {"password", "pw"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<KQError> error;
        registerUser(c.body, &error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), KQErrorFailure);
        EXPECT_EQ(error->description(), "illegal_argument");
    }
    // None of them made an account: a legal registration of that name still works.
    std::shared_ptr<KQError> error;
    registerUser({{"username", "heidi"}, {"password", "pw"}}, &error);
    // The streamed text is evaluated only when the expectation fails, which is when error is set,
    // so a null pointer is not followed here.
    EXPECT_FALSE(error) << error->description();
}

}  // namespace
