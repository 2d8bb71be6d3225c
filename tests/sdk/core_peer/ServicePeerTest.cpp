/*
 * Runs the shared configuration manager against a messaging service on the loopback address,
 * fetching host lists and login tokens over HTTP. One service is started for the whole suite,
 * while SetUp points the shared configuration at its port and clears hosts and login data before
 * each test. The configuration and manager are process-wide objects, so what one test sets stays
 * until SetUp or TearDown changes it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "peers/messaging/MessagingService.h"
#include "platform/foundation/FileIO.h"
#include "support/TempHome.h"

using platform::Value;

namespace {

// The client core against the local messaging service: its host-list document and its token
// grant over the XMPP accounts.
class ServicePeer : public ::testing::Test {
protected:
    // If the start fails, the assertion leaves a non-null pointer behind, which is why SetUp
    // checks isRunning as well as the pointer.
    static void SetUpTestSuite() {
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        // The account name is the appkey, an underscore and the user name, so a login as "alice"
        // under the appkey set in SetUp refers to this account.
        ASSERT_TRUE(service->createAccount("acme#chat_alice", "secret"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        http = "127.0.0.1:" + std::to_string(service->httpPort());
        config->setEnableIPAccess(true);
        config->setUsingHttps(false);
        config->setDnsAddress(http);
        config->setDnsServerId("tessavo");
        config->setApiAddress(http);
        manager->setAppkey("acme#chat");
        manager->setLoginInfo(Value::object());
        manager->setLoginInfoStore(nullptr);
        // Cleared after the addresses are set, so that the next host request does not use lists
        // fetched for an earlier test.
        manager->cleanAllServersHosts();
    }
    // Runs while the temporary home still exists, since the fixture's members are destroyed after
    // TearDown.
    void TearDown() override {
        config->setEnableIPAccess(false);
        manager->cleanAllServersHosts();
    }

    static peers::MessagingService* service;
    // Declared ahead of the two shared objects: members are initialised in order, so the temporary
    // home is in force before this fixture asks for them.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::string http;
};

peers::MessagingService* ServicePeer::service = nullptr;

TEST_F(ServicePeer, HostListPointsAtTheRunningService) {
    std::shared_ptr<KQError> e;
    auto im = manager->getHostWithType(KQConfigManager::kServerTypeIM, &e);
    ASSERT_TRUE(im) << (e ? e->description() : "no host");
    EXPECT_EQ(im->ip(), "127.0.0.1");
    EXPECT_EQ(im->port(), std::to_string(service->c2sPort()));
    EXPECT_EQ(im->domain(), service->domain());
    auto rest = manager->getHostWithType(KQConfigManager::kServerTypeRest, &e);
    ASSERT_TRUE(rest);
    // The appkey "acme#chat" is split at the "#" into two path segments, giving "/acme/chat".
    EXPECT_EQ(rest->serverAppkeyPath(), "http://" + http + "/acme/chat");
    EXPECT_EQ(manager->xmlVersion(), "1");
    EXPECT_GT(std::stoll(manager->xmlOutTime()), 0);
    // The fetched document is also cached on disk, enciphered; it has to be deciphered before its
    // "<orv>" element can be found.
    auto cached = platform::readFileData(KQConfigManager::sdkDnsPath());
    ASSERT_TRUE(cached);
    auto plain = KQAES256Decrypt(*cached);
    ASSERT_TRUE(plain);
    EXPECT_NE(platform::stringFromData(*plain).find("<orv>"), std::string::npos);

    // A server id the service does not know is not found; the lists stay as they were.
    EXPECT_EQ(manager->fetchHostsFromServer(std::nullopt, "unknown")->errorCode(), KQErrorFailure);
    EXPECT_EQ(manager->getHostWithType(KQConfigManager::kServerTypeIM, &e)->ip(), "127.0.0.1");
}

TEST_F(ServicePeer, ACachedFileVersionNeverBlocksRefreshing) {
    // Cached documents that have expired, whose version goes back in the refresh request.
    const std::string hosts = "<hosts><host><ip>" + http + "</ip></host></hosts>";
    const std::string oversized(100000, '9');
    // The first version is full of characters with a meaning of their own in a URL query, and the
    // second is 100,000 digits long. Neither may keep the refresh from succeeding.
    for (const std::string& version : {std::string("a b&c=d#e\t"), oversized}) {
        SCOPED_TRACE(version.substr(0, 12));
        // Without this the second round would start from the hosts the first round fetched.
        manager->cleanAllServersHosts();
        // Only the first version has a space at index 1, so the test picks its XML-escaped
        // spelling, where "&amp;" parses back to "&". The digits need no escaping.
        const std::string doc = "<orv><file_version>" + (version[1] == ' ' ? "a b&amp;c=d#e\t" : version) +
                                "</file_version><valid_before>1</valid_before><resolver>" + hosts +
                                "</resolver><im>" + hosts + "</im><rest>" + hosts + "</rest></orv>";
        auto enciphered = KQAES256Encrypt(platform::dataFromString(doc));
        ASSERT_TRUE(enciphered);
        ASSERT_FALSE(KQConfigManager::_dbDirectoryPath().empty());
        ASSERT_TRUE(platform::writeFileAtomically(KQConfigManager::sdkDnsPath(), *enciphered));

        std::shared_ptr<KQError> e;
        auto im = manager->getHostWithType(KQConfigManager::kServerTypeIM, &e);
        ASSERT_TRUE(im);
        // The service's own document replaced the cached one.
        EXPECT_EQ(manager->xmlVersion(), "1");
        // The cached document gave the HTTP address for each host, so the client port can only
        // have come from the service's own document.
        EXPECT_EQ(im->port(), std::to_string(service->c2sPort()));
        // A null result means success; this fetch starts from the version just received instead of
        // the awkward one.
        EXPECT_EQ(manager->fetchHostsFromServer(), nullptr);
    }
}

// The granted case runs first, so the empty loginToken expected in the later rows also shows that
// an earlier token does not survive a failed login. An unknown user and a wrong password must give
// different codes.
TEST_F(ServicePeer, TokenGrantAgainstTheAccounts) {
    struct Case {
        const char* name;
        Value login;
        std::int64_t code;  // 0: granted
    };
    const Case cases[] = {
        {"right password", {{"username", "alice"}, {"password", "secret"}}, 0},
        {"wrong password", {{"username", "alice"}, {"password", "nope"}}, KQErrorAuthenticationFailure},
        {"unknown user", {{"username", "nobody"}, {"password", "secret"}}, KQErrorNotFound},
        {"no password", {{"username", "alice"}}, KQErrorAuthenticationFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setLoginInfo(c.login);
        std::shared_ptr<KQError> e;
        auto reply = manager->fetchTokenFromServerWithError(&e);
        if (c.code == 0) {
            ASSERT_TRUE(reply) << (e ? e->description() : "");
            EXPECT_FALSE(e);
            EXPECT_FALSE(manager->loginToken().empty());
            // The REST token is the granted access token with "Bearer " in front, ready for an
            // authorization header.
            EXPECT_EQ(manager->restToken(), "Bearer " + (*reply)["access_token"].get<std::string>());
        } else {
            EXPECT_FALSE(reply);
            ASSERT_TRUE(e);
            EXPECT_EQ(e->errorCode(), c.code);
            EXPECT_EQ(manager->loginToken(), "");
        }
    }
}

}  // namespace
