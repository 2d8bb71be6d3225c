// The REST client against the local messaging service whose host list names https hosts
// reached by IP, with a certificate that names only the service's domain: every request,
// with or without headers of its own, is verified against the host's name. And the one
// token refresh after HTTP 401, with a stale token the service refuses.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "peers/messaging/MessagingService.h"
#include "platform/net/HTTPRequest.h"
#include "support/TempHome.h"

using platform::Value;
using platform::net::HTTPRequest;

namespace {

// Method codes handed to the REST client as plain integers; the values are not consecutive, so
// don't renumber them.
constexpr std::int64_t kGet = 0, kPut = 1, kPost = 3;

// One service runs for the whole suite, while the client's configuration and manager are shared
// objects that outlive each test. SetUp therefore sets everything a test depends on, and TearDown
// puts the settings back for whatever runs next.
class HttpsHostsPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peers::MessagingServiceOptions options;
        options.httpsHosts = true;
        service = new peers::MessagingService(options);
        // A fatal failure here only leaves this function; SetUp checks the service again, so the
        // tests then fail instead of using one that is not running.
        ASSERT_TRUE(service->start()) << service->lastError();
        ASSERT_TRUE(service->createAccount("acme#chat_alice", "secret"));
    }
    static void TearDownTestSuite() {
        delete service;
        // Cleared so that the null check in SetUp holds after the service is gone.
        service = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        // The client has to trust the service's own CA, or even a request with the right name
        // would fail verification.
        HTTPRequest::setTrustedCertificatesFile(service->caFile().string());
        config->setEnableIPAccess(true);
        config->setUsingHttps(true);
        // The configured resolver is plain http; the document it gives names https hosts.
        config->setDnsAddress("127.0.0.1:" + std::to_string(service->httpPort()));
        config->setDnsServerId("tessavo");
        manager->setAppkey("acme#chat");
        manager->setLoginInfo(Value{{"username", "alice"}, {"password", "secret"}});
        manager->setLoginInfoStore(nullptr);
        manager->cleanAllServersHosts();
    }
    void TearDown() override {
        HTTPRequest::setTrustedCertificatesFile("");
        config->setEnableIPAccess(false);
        config->setUsingHttps(false);
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
    }
    // Built from the running service's port; serves both as request target and as the expected
    // host path.
    std::string httpsAddress() const { return "127.0.0.1:" + std::to_string(service->httpsPort()); }

    static peers::MessagingService* service;
    // Members are built in declaration order, so the temporary home is in place before this
    // fixture asks for the shared objects below.
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<XDHttpManager> http = XDHttpManager::shareManager();
};

peers::MessagingService* HttpsHostsPeer::service = nullptr;

// Two raw requests first prove the premise that the name decides; then the host list is checked
// for carrying that name, and last each kind of request has to succeed with it.
TEST_F(HttpsHostsPeer, EveryRequestToAnHttpsHostByIpIsVerifiedAgainstItsName) {
    // The certificate does not name the address: only the host's name verifies.
    const std::string probe = "https://" + httpsAddress() + "/tessavo/server.xml?app_key=acme%23chat";
    // In the probe, %23 is an escaped '#'; written plainly it would start a fragment and cut the
    // key to "acme". Status 0 below means that no HTTP answer came at all.
    HTTPRequest byAddress(probe);
    byAddress.startSynchronous();
    EXPECT_EQ(byAddress.responseStatusCode(), 0);
    EXPECT_EQ(byAddress.errorDescription(), HTTPRequest::kConnectionFailureDescription);
    HTTPRequest byName(probe);
    // The only difference from the request above. A 200 here shows that the service and the CA are
    // in order, so the first failure came from the name.
    byName.setServerName(service->domain());
    byName.startSynchronous();
    EXPECT_EQ(byName.responseStatusCode(), 200) << byName.errorDescription();

    std::shared_ptr<KQError> e;
    auto rest = manager->getHostWithType(KQConfigManager::kServerTypeRest, &e);
    ASSERT_TRUE(rest) << (e ? e->description() : "no host");
    // The host keeps the address to connect to and the domain to verify against as separate
    // values; the requests below depend on both.
    EXPECT_EQ(rest->serverPath(), "https://" + httpsAddress());
    EXPECT_EQ(rest->domain(), service->domain());

    struct Case {
        const char* name;
        std::function<std::shared_ptr<KQError>()> call;
    };
    // Each entry returns its error, null for success, and uses a fresh pointer so no result leaks
    // into the next. The order matters: the entries that send an Authorization header read
    // restToken() when they are called, after the token grant at the top has run.
    const Case cases[] = {
        {"token grant", [&] {
             std::shared_ptr<KQError> error;
             manager->fetchTokenFromServerWithError(&error);
             return error;
         }},
        {"registration", [&] {
             std::shared_ptr<KQError> error;
             http->httpWithApiAfterAppkey("users", kPost, Value::object(),
                                          Value{{"username", "bob"}, {"password", "pw"}}, 40, 1, &error);
             return error;
         }},
        {"devices", [&] {
             std::shared_ptr<KQError> error;
             http->httpWithApiAfterAppkey("devices", kPost, Value::object(),
                                          Value{{"model", "ios"}, {"name", "dt1"}, {"token", "dt1"}}, 40, 1, &error);
             return error;
         }},
        {"with headers", [&] {
             std::shared_ptr<KQError> error;
             http->httpWithApiAfterAppkey("users/alice", kGet, Value{{"Authorization", manager->restToken()}},
                                          Value::object(), 40, 1, &error);
             return error;
         }},
        {"full address on the host", [&] {
             // The caller passes only an address here, no name, so the client itself has to find
             // the domain that belongs to it.
             std::shared_ptr<KQError> error;
             http->httpWithFullPath("https://" + httpsAddress() + "/acme/chat/users/alice", kGet,
                                    Value{{"Authorization", manager->restToken()}}, Value::object(), 40, 1, &error);
             return error;
         }},
        {"host-list fetch", [&] { return manager->fetchHostsFromServer(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = c.call();
        // A non-fatal check, so one failing entry does not hide the others. The message is
        // evaluated only on failure, when the error is not null.
        EXPECT_FALSE(error) << error->description();
    }
    // The fetch went to the document's https resolver host.
    auto resolverList = manager->resolverServerModel();
    // Held until the end of the test, while the active host is read from the list.
    platform::MutexLock lock(manager->dnsLock());
    EXPECT_EQ(resolverList->activityHost()->serverPath(), "https://" + httpsAddress());
}

// The stale token sits in two places, the stored login info and the header the caller passes. A
// call succeeds only if the client fetches a new token and also replaces the caller's header when
// it repeats the request.
TEST_F(HttpsHostsPeer, AStaleTokenIsRefreshedOnceInEachForm) {
    manager->setLoginInfoValue("token", "stale");
    const Value stale{{"Authorization", "Bearer stale"}};
    std::shared_ptr<KQError> e;
    auto got = http->httpWithApiAfterAppkey("users/alice", kGet, stale, Value::object(), 40, 1, &e);
    ASSERT_FALSE(e) << e->description();
    // The account's data proves that the repeated request was answered, not just that no error was
    // set.
    EXPECT_EQ((*got)["entities"][0]["username"], "alice");
    const std::string fresh = manager->restToken();
    // restToken() gives the full header value, so it is compared with the "Bearer " prefix
    // included.
    EXPECT_NE(fresh, "Bearer stale");

    // The first half left a fresh token stored; it is made stale again so that the second form
    // starts from the same state.
    manager->setLoginInfoValue("token", "stale");
    auto put = http->synchronousWithApiAfterAppkey("users/alice", kPut, stale, Value{{"nickname", "Al"}}, 40, 1, &e,
                                                   nullptr);
    ASSERT_FALSE(e) << e->description();
    // The new nickname in the answer shows that the body was sent again with the repeated request,
    // not only the headers.
    EXPECT_EQ((*put)["entities"][0]["nickname"], "Al");

    // A refused grant: the general form ends with the grant's error, the synchronous form
    // with the 401.
    manager->setLoginInfo(Value{{"username", "alice"}, {"password", "wrong"}, {"token", "stale"}});
    http->httpWithApiAfterAppkey("users/alice", kGet, stale, Value::object(), 40, 1, &e);
    // `e` was null after the successful put, so this error comes from the call just made.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), KQErrorAuthenticationFailure);
    http->synchronousWithApiAfterAppkey("users/alice", kPut, stale, Value{{"nickname", "B"}}, 40, 1, &e, nullptr);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->errorCode(), 401);
}

}  // namespace
