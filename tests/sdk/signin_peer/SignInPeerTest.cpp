// Sign-in and sign-off of the chat manager against the local messaging service, with small
// in-test fakes for what the service does not do on demand (a closed or silent IM port).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/ClockWait.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/UIApplication.h"
#include "support/FakeHTTPServer.h"
#include "support/LoginEventRecorder.h"
#include "support/LoopbackServer.h"
#include "support/MessagingServiceConfig.h"
#include "support/ProcessNetwork.h"
#include "support/Signal.h"
#include "support/TempHome.h"
#include "xmpp/XMPPStream.h"

using platform::Value;

namespace {

using Error = std::shared_ptr<KQError>;

// Runs until the condition holds, bounded by a real-time safety limit.
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

// A loopback port that accepts TCP connections (into its backlog) and never answers.
class SilentPort {
public:
    int port() const { return listener_.port(); }

private:
    kqtest::LoopbackListener listener_;
};

// A loopback port that accepts every connection and closes it at once, noting the time of the
// one clock at each.
class ClosingPort {
public:
    ClosingPort() {
        thread_ = std::thread([this] {
            for (;;) {
                const int client = listener_.accept(std::chrono::minutes(10));
                if (client < 0) return;
                {
                    std::lock_guard lock(mutex_);
                    times_.push_back(platform::Clock::current()->secondsSince1970());
                }
                ::close(client);
            }
        });
    }
    ~ClosingPort() {
        listener_.shutdown();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return listener_.port(); }
    std::vector<double> times() const {
        std::lock_guard lock(mutex_);
        return times_;
    }

private:
    kqtest::LoopbackListener listener_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<double> times_;
};

// A REST server whose token grant holds every request until the test opens the gate, then
// answers with a token of its own.
class HeldTokenGrant {
public:
    HeldTokenGrant() {
        fake_.server().Post(R"(.*/token)", [this](const httplib::Request&, httplib::Response& res) {
            requests_.increment();
            gate_.pass();
            res.set_content(R"({"access_token":"held-token","expires_in":3600})", "application/json");
        });
        fake_.start();
    }
    ~HeldTokenGrant() {
        gate_.open();
        fake_.stop();
    }
    std::string hostPort() const { return fake_.hostPort(); }
    bool waitForRequest() { return requests_.waitFor(1); }
    void release() { gate_.open(); }

private:
    kqtest::FakeHTTPServer fake_;
    kqtest::Counter requests_;
    kqtest::Gate gate_;
};

class SignInPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        ASSERT_TRUE(service->createAccount("acme#chat_alice", "secret"));
        ASSERT_TRUE(service->createAccount("acme#chat_bob", "Secret2"));
    }
    static void TearDownTestSuite() {
        delete service;
        service = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        http = kqtest::useMessagingService(*config, *service);
        facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerSDKWithAppKey("acme#chat"));
        chat = facade->chatManager();
        chat->loadSDKOptionsFromDatabase();  // the fresh home's defaults
        manager->setLoginInfo(Value::object());
        manager->cleanAllServersHosts();
        chat->addDelegate(recorder, queue);
    }

    void TearDown() override {
        chat->removeDelegate(recorder.get());
        KQLoginWaits::setFactor(1);
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        config->setEnableIPAccess(false);
        manager->cleanAllServersHosts();
        DXDBManager::closeTessavoDatabase();
    }

    void flush() { queue->sync([] {}); }

    // Starts alice's sign-in against the held grant; true once the grant holds its request.
    // The outcome lands in `info` and `error`, then `done` counts.
    bool signInHeldAtTheToken(HeldTokenGrant& grant, kqtest::Counter& done, std::optional<Value>& info,
                              Error& error) {
        config->setApiAddress(grant.hostPort());
        chat->asyncLoginWithUsername("alice", "secret", [&](const std::optional<Value>& i, Error e) {
            info = i, error = e;
            done.increment();
        }, queue);
        return grant.waitForRequest();
    }

    static peers::MessagingService* service;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQSDKConfigModel> config = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<KQConfigManager> manager = KQConfigManager::shareManager();
    std::shared_ptr<TessaVo> facade;
    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<kqtest::LoginEventRecorder> recorder = std::make_shared<kqtest::LoginEventRecorder>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("signin_test");
    std::string http;
};

peers::MessagingService* SignInPeer::service = nullptr;

std::string text(const std::optional<Value>& info, const char* key) {
    if (!info || !info->contains(key) || !(*info)[key].is_string()) return std::string();
    return (*info)[key].get<std::string>();
}

TEST_F(SignInPeer, SignInThenSignOff) {
    Error error;
    auto info = chat->loginWithUsername("  Alice \n", " secret\t", &error);
    ASSERT_TRUE(info) << (error ? error->description() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ(text(info, "username"), "alice");  // trimmed and lower-cased
    EXPECT_EQ(text(info, "password"), "secret");  // trimmed
    const std::string token = text(info, "token");
    EXPECT_FALSE(token.empty());
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
    EXPECT_TRUE(chat->isLoggedIn());
    EXPECT_TRUE(chat->isConnected());
    EXPECT_EQ(chat->loginInfo(), (Value{{"username", "alice"}, {"password", "secret"}, {"token", token}}));
    auto stored = chat->loadLastLoginInfo();
    EXPECT_EQ(stored.value("username", ""), "alice");
    EXPECT_EQ(stored.value("token", ""), token);
    EXPECT_EQ(DXDBManager::sharedInstance()->loginAccount().value_or(""), "alice");
    EXPECT_FALSE(manager->chatLoginBeginDate());

    // Signed in: the facade can get a new REST token.
    EXPECT_FALSE(facade->fetchTokenFromServer());
    EXPECT_FALSE(manager->loginToken().empty());
    EXPECT_NE(manager->loginToken(), token);

    // Signed in: a second sign-in is refused and changes nothing.
    Error again;
    EXPECT_FALSE(chat->loginWithUsername("bob", "Secret2", &again));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->errorCode(), KQErrorTooManyOperations);
    EXPECT_EQ(again->description(), KQError::localizedDescriptionForKey("KQErrorTooManyOperations_LoggedIn"));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
    EXPECT_EQ(manager->loginAccount(), "alice");

    Error offError;
    auto off = chat->logoffWithUnbindDeviceToken(false, &offError);
    EXPECT_FALSE(offError) << offError->description();
    EXPECT_EQ(text(off, "username"), "alice");
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_FALSE(chat->isLoggedIn());
    EXPECT_TRUE(chat->loadLastLoginInfo().empty());
    EXPECT_FALSE(DXDBManager::sharedInstance()->loginAccount());
    EXPECT_FALSE(chat->isAutoLoginEnabled());
    EXPECT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
}

// The granted token's write to the settings file does not hold up the sign-in: held here, the
// sign-in still gets to signed in; released, the write stores the token the sign-in returns,
// before it returns.
TEST_F(SignInPeer, TheGrantedTokenIsStoredBesideTheSignIn) {
    struct HeldStore : IKQLoginInfoStore {
        kqtest::Gate gate;
        kqtest::Counter entered;
        std::mutex mutex;
        std::vector<std::string> events;
        std::string token;
        void updateLoginInfo(const Value& info) override {
            entered.increment();
            gate.pass();
            std::lock_guard lock(mutex);
            token = info.value("token", "");
            events.push_back("stored");
        }
        std::string loadRosterVersionForLoginAccount(const std::string&) override { return std::string(); }
        void updateRosterVersion(const std::string&, const std::string&) override {}
    };
    auto store = std::make_shared<HeldStore>();
    manager->setLoginInfoStore(store);
    struct Restore {
        ~Restore() { KQConfigManager::shareManager()->setLoginInfoStore(DXDBManager::loginInfoStore()); }
    } restore;

    std::optional<Value> info;
    Error error;
    std::thread signIn([&] {
        info = chat->loginWithUsername("alice", "secret", &error);
        std::lock_guard lock(store->mutex);
        store->events.push_back("returned");
    });
    // Signed in on the XMPP side while the write is still held.
    const bool held = store->entered.waitFor(1) &&
                      eventually([&] { return chat->loginState() == KQChatManager::kLoginStateLoggedIn; });
    store->gate.open();
    signIn.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(info) << (error ? error->description() : "");
    EXPECT_EQ(store->events, (std::vector<std::string>{"stored", "returned"}));
    EXPECT_EQ(store->token, text(info, "token"));
    EXPECT_FALSE(store->token.empty());
}

// The token grant of a sign-in takes the credentials it was given, whatever the login info
// holds; they end up in the login info, with the token or (for a later automatic retry)
// without one.
TEST_F(SignInPeer, TokenGrantUsesTheGivenCredentialsNotTheLoginInfo) {
    const int closedPort = peers::freeLoopbackPorts(1).at(0);
    struct Case {
        const char* name;
        Value loginInfo;
        std::string password;
        std::int64_t code;  // 0: signed in
        bool restDown = false;
    } cases[] = {
        {"another account with a wrong password in the login info", {{"username", "bob"}, {"password", "wrong"}},
         "secret", 0},
        {"the right password in the login info, a wrong one given", {{"username", "alice"}, {"password", "secret"}},
         "nope", KQErrorAuthenticationFailure},
        {"REST server down", {{"username", "bob"}, {"password", "Secret2"}}, "secret", KQErrorServerTimeout, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config->setApiAddress(c.restDown ? "127.0.0.1:" + std::to_string(closedPort) : http);
        manager->setLoginInfo(c.loginInfo);
        Error error;
        auto info = chat->loginWithUsername("alice", c.password, &error);
        EXPECT_EQ(error ? error->errorCode() : 0, c.code) << (error ? error->description() : "");
        if (c.code == 0) {
            ASSERT_TRUE(info);
            EXPECT_EQ(text(info, "username"), "alice");
            EXPECT_EQ(text(info, "password"), "secret");
            EXPECT_FALSE(text(info, "token").empty());
            EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
        } else {
            EXPECT_FALSE(info);
            EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
        }
        if (c.restDown) {
            const Value now = manager->loginInfo();
            EXPECT_EQ(now.value("username", ""), "alice");
            EXPECT_EQ(now.value("password", ""), c.password);
            EXPECT_FALSE(now.contains("token"));
        }
        chat->logoffWithUnbindDeviceToken(false, nullptr);
        ASSERT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
        DXDBManager::closeTessavoDatabase();
    }
}

TEST_F(SignInPeer, AsynchronousFormsReport) {
    kqtest::Counter done;
    std::optional<Value> completedInfo;
    Error completedError;
    chat->asyncLoginWithUsername("bob", "Secret2", [&](const std::optional<Value>& info, Error e) {
        completedInfo = info, completedError = e;
        done.increment();
    }, queue);
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(completedError);
    EXPECT_EQ(text(completedInfo, "username"), "bob");
    EXPECT_TRUE(recorder->named("didLogin").empty());  // the completion form sends no event

    // The completion of a sign-off gets no info, also on success.
    chat->asyncLogoffWithUnbindDeviceToken(false, [&](const std::optional<Value>& info, Error e) {
        completedInfo = info, completedError = e;
        done.increment();
    }, queue);
    ASSERT_TRUE(done.waitFor(2));
    EXPECT_FALSE(completedInfo);
    EXPECT_FALSE(completedError);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);

    chat->asyncLoginWithUsername("bob", "Secret2");
    ASSERT_TRUE(recorder->waitFor("didLogin"));
    EXPECT_EQ(text(recorder->named("didLogin")[0].info, "username"), "bob");
    chat->asyncLogoffWithUnbindDeviceToken(false);
    ASSERT_TRUE(recorder->waitFor("didLogoff"));
    EXPECT_FALSE(recorder->named("didLogoff")[0].hasError);
    flush();  // the last completion has returned before its counter goes
}

TEST_F(SignInPeer, AutomaticSignInOnTheNextLaunch) {
    Error error;
    ASSERT_TRUE(chat->loginWithUsername("alice", "secret", &error)) << error->description();
    chat->setIsAutoLoginEnabled(true);
    const std::string token = manager->loginToken();

    // The process ends: memory is cleared and the session goes with it.
    facade->applicationWillTerminate(nullptr);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    XMPPManager::sharedInstance()->logoff();
    ASSERT_TRUE(eventually([] { return XMPPManager::sharedInstance()->loginState() == 0; }));
    manager->setLoginInfo(Value::object());
    recorder->clear();

    EXPECT_TRUE(facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
    ASSERT_TRUE(recorder->waitFor("didAutoLogin"));
    auto names = recorder->names();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "willAutoLogin");
    auto will = recorder->named("willAutoLogin")[0];
    EXPECT_FALSE(will.hasError);
    EXPECT_EQ(text(will.info, "username"), "alice");
    auto did = recorder->named("didAutoLogin")[0];
    EXPECT_FALSE(did.hasError);
    EXPECT_EQ(text(did.info, "username"), "alice");
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
    // The stored token was used: no new grant.
    EXPECT_EQ(manager->loginToken(), token);

    // After a sign-off the next launch signs nobody in.
    ASSERT_TRUE(chat->logoffWithUnbindDeviceToken(false, &error));
    recorder->clear();
    EXPECT_TRUE(facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt));
    flush();
    EXPECT_TRUE(recorder->named("willAutoLogin").empty());
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
}

TEST_F(SignInPeer, SecondSignInAndSignOffWhileWaitingForTheXMPPResult) {
    SilentPort silent;
    ASSERT_NE(silent.port(), 0);
    config->setImPort(silent.port());
    kqtest::Counter done;
    std::optional<Value> firstInfo;
    Error firstError;
    chat->asyncLoginWithUsername("alice", "secret", [&](const std::optional<Value>& info, Error e) {
        firstInfo = info, firstError = e;
        done.increment();
    }, queue);
    ASSERT_TRUE(eventually([&] { return chat->loginState() == KQChatManager::kLoginStateLoggingInXMPP; }));

    Error second;
    EXPECT_FALSE(chat->loginWithUsername("bob", "Secret2", &second));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->errorCode(), KQErrorTooManyOperations);
    EXPECT_EQ(second->description(), KQError::localizedDescriptionForKey("KQErrorTooManyOperations_LoggingIn"));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggingInXMPP);

    // The sign-off stops the waiting sign-in at once: no result and no error.
    Error offError;
    chat->logoffWithUnbindDeviceToken(false, &offError);
    EXPECT_FALSE(offError) << offError->description();
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(firstInfo);
    EXPECT_FALSE(firstError);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_TRUE(chat->loadLastLoginInfo().empty());
    flush();  // the last completion has returned before its counter goes
}

// The claim of the state comes before the sign-in lock: a second sign-in is refused at once
// (it used to wait for the whole first sign-in, then report success with nobody signed in when
// its own 0 -> 1 change failed), and the first goes on undisturbed.
TEST_F(SignInPeer, DepartureSecondSignInIsRefusedAtOnceWhileTheFirstWaitsForItsToken) {
    HeldTokenGrant grant;
    kqtest::Counter done;
    std::optional<Value> firstInfo;
    Error firstError;
    ASSERT_TRUE(signInHeldAtTheToken(grant, done, firstInfo, firstError));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateGettingToken);

    auto second = std::async(std::launch::async, [&] {
        Error e;
        auto info = chat->loginWithUsername("bob", "Secret2", &e);
        return std::make_pair(info, e);
    });
    const bool refusedAtOnce = second.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    grant.release();
    ASSERT_TRUE(refusedAtOnce) << "the second sign-in waited for the first";
    auto [secondInfo, secondError] = second.get();
    EXPECT_FALSE(secondInfo);
    ASSERT_TRUE(secondError);
    EXPECT_EQ(secondError->errorCode(), KQErrorTooManyOperations);
    EXPECT_EQ(secondError->description(), KQError::localizedDescriptionForKey("KQErrorTooManyOperations_LoggingIn"));

    ASSERT_TRUE(done.waitFor(1));
    EXPECT_FALSE(firstError) << firstError->description();
    EXPECT_EQ(text(firstInfo, "username"), "alice");
    EXPECT_EQ(text(firstInfo, "token"), "held-token");
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
    flush();  // the last completion has returned before its counter goes
}

// Why the sign-in lock is held across its steps: a sign-off that interrupts the token step
// waits until the grant has returned (and written the token) before it blanks the login info.
TEST_F(SignInPeer, SignOffDuringTheTokenStepClearsWhatTheGrantWrites) {
    HeldTokenGrant grant;
    kqtest::Counter done;
    std::optional<Value> signInInfo;
    Error signInError;
    ASSERT_TRUE(signInHeldAtTheToken(grant, done, signInInfo, signInError));

    kqtest::Counter off;
    Error offError;
    chat->asyncLogoffWithUnbindDeviceToken(false, [&](const std::optional<Value>&, Error e) {
        offError = e;
        off.increment();
    }, queue);
    ASSERT_TRUE(eventually([&] { return chat->loginState() == KQChatManager::kLoginStateLoggingOff; }));
    grant.release();

    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(off.waitFor(1));
    EXPECT_FALSE(signInInfo);
    EXPECT_FALSE(signInError);
    EXPECT_FALSE(offError);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_TRUE(chat->loadLastLoginInfo().empty());  // the grant's token was written, then blanked
    EXPECT_FALSE(DXDBManager::sharedInstance()->loginAccount());
    EXPECT_EQ(XMPPManager::sharedInstance()->loginState(), XMPPManager::kLoginStateIdle);
    flush();
}

// The XMPP connection opens while the token is requested but authenticates only once the
// database is open; the sign-in takes that stream over. An attempt that ends before its XMPP
// step (a sign-off, a refused grant) leaves no connection open.
TEST_F(SignInPeer, ConnectionOpensBesideTheTokenRequestAndClosesWithTheAttempt) {
    auto xmpp = XMPPManager::sharedInstance();
    auto negotiated = [&] {
        auto stream = xmpp->xmppStream();
        return stream && stream->isConnected() && !stream->isAuthenticated() ? stream : nullptr;
    };
    {
        HeldTokenGrant grant;
        kqtest::Counter done;
        std::optional<Value> info;
        Error error;
        ASSERT_TRUE(signInHeldAtTheToken(grant, done, info, error));
        ASSERT_TRUE(eventually([&] { return negotiated() != nullptr; }));
        auto early = negotiated();
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateGettingToken);
        EXPECT_EQ(xmpp->loginState(), XMPPManager::kLoginStateIdle);
        EXPECT_FALSE(DXDBManager::sharedInstance()->loginAccount());
        grant.release();
        ASSERT_TRUE(done.waitFor(1));
        EXPECT_FALSE(error) << error->description();
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
        EXPECT_EQ(xmpp->xmppStream(), early);
        EXPECT_TRUE(early->isAuthenticated());
        flush();
    }
    Error offError;
    chat->logoffWithUnbindDeviceToken(false, &offError);
    ASSERT_FALSE(offError) << offError->description();
    ASSERT_TRUE(xmpp->isDisconnected());

    {
        HeldTokenGrant grant;
        kqtest::Counter done;
        std::optional<Value> info;
        Error error;
        ASSERT_TRUE(signInHeldAtTheToken(grant, done, info, error));
        ASSERT_TRUE(eventually([&] { return negotiated() != nullptr; }));
        kqtest::Counter off;
        chat->asyncLogoffWithUnbindDeviceToken(false, [&](const std::optional<Value>&, Error) { off.increment(); },
                                               queue);
        ASSERT_TRUE(eventually([&] { return chat->loginState() == KQChatManager::kLoginStateLoggingOff; }));
        grant.release();
        ASSERT_TRUE(done.waitFor(1));
        ASSERT_TRUE(off.waitFor(1));
        EXPECT_FALSE(info);
        EXPECT_TRUE(xmpp->isDisconnected());
        EXPECT_EQ(xmpp->loginState(), XMPPManager::kLoginStateIdle);
        flush();
    }

    // The service's grant refuses the password: the connection opened for it is closed.
    config->setApiAddress(http);
    Error refused;
    EXPECT_FALSE(chat->loginWithUsername("alice", "nope", &refused));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCode(), KQErrorAuthenticationFailure);
    EXPECT_TRUE(xmpp->isDisconnected());
    EXPECT_EQ(xmpp->loginState(), XMPPManager::kLoginStateIdle);
}

// The session's outcomes reach the sign-in that asked for them directly, not through
// chat_queue: with chat_queue busy (the receive path), a refused attempt still fails at once
// with its own error, and the next one signs in; neither waits for chat_queue nor takes the
// other's result.
TEST_F(SignInPeer, DepartureResultsReachTheirOwnAttemptWhileChatQueueIsBusy) {
    KQLoginWaits::setFactor(0.05);  // 9 s: a wait for chat_queue would end in 1004
    // Shared with the block: it may still be leaving pass() when the test ends.
    auto busy = std::make_shared<kqtest::Gate>();
    chat->chatQueue()->async([busy] { busy->pass(); });

    config->setImPort(peers::freeLoopbackPorts(1).at(0));
    Error first;
    EXPECT_FALSE(chat->loginWithUsername("alice", "secret", &first));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->errorCode(), KQErrorRequestRefused) << first->description();
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);

    config->setImPort(service->c2sPort());
    Error second;
    auto info = chat->loginWithUsername("alice", "secret", &second);
    EXPECT_TRUE(info) << (second ? second->description() : "");
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);

    // A sign-off while chat_queue is still busy ends the session without a time-out.
    Error offError;
    chat->logoffWithUnbindDeviceToken(false, &offError);
    EXPECT_FALSE(offError) << offError->description();
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    busy->open();
}

// A forced sign-off runs where the remote command arrives, on chat_queue: its wait for the end
// of the session must not need chat_queue (it used to time out twice and leave state 8).
TEST_F(SignInPeer, DepartureForcedSignOffStartedOnChatQueueCompletes) {
    Error error;
    ASSERT_TRUE(chat->loginWithUsername("alice", "secret", &error)) << error->description();
    KQLoginWaits::setFactor(0.1);  // 2 s sign-off waits
    chat->chatQueue()->async([chat = chat] { chat->serversAddressChanged(); });
    ASSERT_TRUE(recorder->waitFor("didServersChanged"));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_TRUE(chat->loadLastLoginInfo().empty());
    EXPECT_TRUE(eventually([] { return XMPPManager::sharedInstance()->loginState() == 0; }));
}

TEST_F(SignInPeer, FailoverToTheNextIMHostInsideOneWait) {
    config->setEnableIPAccess(true);
    chat->saveAutoLoginEnabledToDB(true);  // the cached host lists are used as they are
    ASSERT_FALSE(manager->fetchHostsFromServer());
    std::shared_ptr<KQHostModel> good;
    auto closed = std::make_shared<KQHostModel>();
    {
        auto imList = manager->imServerModel();
        platform::MutexLock lock(manager->dnsLock());
        good = imList->currentActivityHost();
        ASSERT_TRUE(good);
        *closed = *good;
        closed->setPort(std::to_string(peers::freeLoopbackPorts(1).at(0)));
        imList->setHosts({closed, good});
        imList->setActivityHostLose();
    }
    Error error;
    ASSERT_EQ(manager->getHostWithType(KQConfigManager::kServerTypeIM, &error), closed);

    auto info = chat->loginWithUsername("alice", "secret", &error);
    ASSERT_TRUE(info) << error->description();
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
    EXPECT_EQ(manager->getHostWithType(KQConfigManager::kServerTypeIM, &error)->port(),
              std::to_string(service->c2sPort()));
}

TEST_F(SignInPeer, ErrorOfEachFailurePath) {
    enum Effect { Blank, KeepClosed, KeepOpen };
    struct Case {
        const char* name;
        std::string username, password;
        std::int64_t code;
        Effect effect;
        std::function<void()> arrange = [] {};
    };
    SilentPort silent;
    const int closedPort = peers::freeLoopbackPorts(1).at(0);
    const Case cases[] = {
        {"empty user name", " ", "secret", KQErrorAuthenticationFailure, Blank},
        {"empty password", "alice", "\n", KQErrorAuthenticationFailure, Blank},
        {"Chinese user name", "张三", "secret", KQErrorInvalidUsernameChinese, Blank},
        {"malformed key", "alice", "secret", KQErrorConfigInvalidAppKey, Blank, [&] { manager->setAppkey("acmechat"); }},
        {"wrong password", "alice", "nope", KQErrorAuthenticationFailure, Blank},
        {"unknown user", "nobody", "secret", KQErrorNotFound, Blank},
        // IP access on and automatic sign-in off: the host lists are refreshed first, and the
        // resolver's failure is not one of the retried codes.
        {"resolver down", "alice", "secret", KQErrorFailure, Blank,
         [&] {
             config->setEnableIPAccess(true);
             config->setDnsAddress("127.0.0.1:" + std::to_string(closedPort));
         }},
        {"no network", "alice", "secret", KQErrorNetworkNotConnected, KeepClosed,
         [] { ASSERT_TRUE(kqtest::setProcessNetwork(false)); }},
        // Nothing answers: the token grant reports a time-out.
        {"REST server down", "alice", "secret", KQErrorServerTimeout, KeepClosed,
         [&] { config->setApiAddress("127.0.0.1:" + std::to_string(closedPort)); }},
        {"REST server down, automatic sign-in on", "alice", "secret", KQErrorServerTimeout, KeepOpen,
         [&] {
             config->setApiAddress("127.0.0.1:" + std::to_string(closedPort));
             chat->saveAutoLoginEnabledToDB(true);
         }},
        {"IM host refuses the connection", "alice", "secret", KQErrorRequestRefused, Blank,
         [&] { config->setImPort(closedPort); }},
        {"XMPP refuses the password of a stored token", "alice", "nope", KQErrorAuthenticationFailure, Blank,
         [] { DXDBManager::updateLoginInfo(Value{{"username", "alice"}, {"password", "nope"}, {"token", "t"}}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setAppkey("acme#chat");
        config->setEnableIPAccess(false);
        config->setDnsAddress(http);
        manager->cleanAllServersHosts();
        config->setApiAddress(http);
        config->setImPort(service->c2sPort());
        chat->saveAutoLoginEnabledToDB(false);
        DXDBManager::updateLoginInfo(Value{{"username", "carol"}, {"password", "pw"}, {"token", "t0"}});
        ASSERT_FALSE(DXDBManager::openTessavoDatabaseWithAccount("carol"));
        c.arrange();
        const bool autoLogin = chat->isAutoLoginEnabled();

        Error error;
        EXPECT_FALSE(chat->loginWithUsername(c.username, c.password, &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCode(), c.code) << error->description();
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
        EXPECT_FALSE(manager->chatLoginBeginDate());
        const bool stored = !chat->loadLastLoginInfo().empty();
        const bool open = DXDBManager::sharedInstance()->loginAccount().has_value();
        switch (c.effect) {
            case Blank:
                EXPECT_FALSE(chat->isAutoLoginEnabled());
                EXPECT_FALSE(stored);
                EXPECT_FALSE(open);
                break;
            case KeepClosed:
                EXPECT_EQ(chat->isAutoLoginEnabled(), autoLogin);
                EXPECT_TRUE(stored);
                EXPECT_FALSE(open);
                break;
            case KeepOpen:
                EXPECT_TRUE(chat->isAutoLoginEnabled());
                EXPECT_TRUE(stored);
                EXPECT_TRUE(open);
                break;
        }
        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        DXDBManager::closeTessavoDatabase();
        // A failed automatic sign-in stays marked for a retry: clear it.
        chat->logoffWithUnbindDeviceToken(false, nullptr);
        ASSERT_TRUE(eventually([] { return !XMPPManager::sharedInstance()->isConnected(); }));
    }
}

TEST_F(SignInPeer, NoXMPPResultWithinTheWait) {
    SilentPort silent;
    config->setImPort(silent.port());
    // A tenth of the wait: 18 s of the manual clock, well before the connection's own 40 s.
    KQLoginWaits::setFactor(0.1);
    platform::ScopedManualClock clock;
    kqtest::Counter done;
    Error failure;
    const auto waitersBefore = platform::clockWaiterCount();
    chat->asyncLoginWithUsername("alice", "secret", [&](const std::optional<Value>&, Error e) {
        failure = e;
        done.increment();
    }, queue);
    ASSERT_TRUE(eventually([&] { return chat->loginState() == KQChatManager::kLoginStateLoggingInXMPP; }));
    // The wait may begin a moment after the state shows: the clock moves once it sleeps on it.
    ASSERT_TRUE(eventually([&] { return platform::clockWaiterCount() > waitersBefore; }));
    clock->advanceSeconds(17.9);
    queue->sync([] {});
    EXPECT_EQ(done.value(), 0);
    clock->advanceSeconds(0.1);
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->errorCode(), KQErrorServerTimeout);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_FALSE(DXDBManager::sharedInstance()->loginAccount());
    // The XMPP sign-in still under way is ended, so it cannot sign in behind the failure.
    auto xmpp = XMPPManager::sharedInstance();
    for (int i = 0; i < 50 && xmpp->loginState() != XMPPManager::kLoginStateIdle; ++i) {
        clock->advanceSeconds(0.1);
        eventually([&] { return xmpp->loginState() == XMPPManager::kLoginStateIdle; }, std::chrono::milliseconds(20));
    }
    EXPECT_EQ(xmpp->loginState(), XMPPManager::kLoginStateIdle);
    EXPECT_TRUE(eventually([&] { return !xmpp->isConnecting(); }));
    flush();  // the last completion has returned before its counter goes
}

TEST_F(SignInPeer, ForcedSignOffAfterAServerOrKeyChange) {
    struct Case {
        const char* name;
        void (KQChatManager::*change)();
        const char* event;
    };
    const Case cases[] = {
        {"servers", &KQChatManager::serversAddressChanged, "didServersChanged"},
        {"application key", &KQChatManager::sdkAppkeyChanged, "didAppkeyChanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        ASSERT_TRUE(chat->loginWithUsername("alice", "secret", &error)) << error->description();
        ((*chat).*c.change)();
        ASSERT_TRUE(recorder->waitFor(c.event));
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
        EXPECT_TRUE(chat->loadLastLoginInfo().empty());
        ASSERT_TRUE(eventually([] { return XMPPManager::sharedInstance()->loginState() == 0; }));
    }
}

TEST_F(SignInPeer, AutomaticRetriesThenGiveUpAndWaitForTheNetwork) {
    ClosingPort closing;
    ASSERT_NE(closing.port(), 0);
    config->setImPort(closing.port());
    chat->saveAutoLoginEnabledToDB(true);
    platform::ScopedManualClock clock;
    const double start = clock->secondsSince1970();
    kqtest::Counter done;
    Error failure;
    chat->asyncLoginWithUsername("alice", "secret", [&](const std::optional<Value>&, Error e) {
        failure = e;
        done.increment();
    }, queue);

    // Every attempt fails at once with a closed connection; the retries come 5, 15 and 25 s
    // after the failures, and the fourth failure ends the sign-in long before its 180 s wait.
    // A retry's timer fires on an advance and its connection follows in real time: each step
    // gives it a quarter second (a loaded machine is slow to get there) before moving on.
    int advanced = 0;
    while (advanced < 120 && done.value() == 0) {
        const std::size_t seen = closing.times().size();
        eventually([&] { return done.value() > 0 || closing.times().size() > seen; }, std::chrono::milliseconds(250));
        clock->advanceSeconds(1);
        ++advanced;
    }
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->errorCode(), KQErrorServerMaxCountExceeded);
    auto times = closing.times();
    ASSERT_EQ(times.size(), 4u);
    const double gaps[] = {5, 15, 25};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(times[i + 1] - times[i], gaps[i]);
        EXPECT_LE(times[i + 1] - times[i], gaps[i] + 2);  // the clock steps past a failure seen late
    }
    EXPECT_LT(times.back() - start, 60);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    // Marked for a retry: the database stays open and the stored login info is kept.
    EXPECT_EQ(DXDBManager::sharedInstance()->loginAccount().value_or(""), "alice");
    EXPECT_FALSE(chat->loadLastLoginInfo().empty());

    // The network comes back: a new automatic sign-in, announced first.
    recorder->clear();
    ASSERT_TRUE(kqtest::setProcessNetwork(false));
    ASSERT_TRUE(kqtest::setProcessNetwork(true));
    ASSERT_TRUE(recorder->waitFor("willAutoLogin"));
    auto will = recorder->named("willAutoLogin")[0];
    EXPECT_FALSE(will.hasError);
    EXPECT_EQ(text(will.info, "username"), "alice");
    ASSERT_TRUE(eventually([&] { return closing.times().size() == 5; }));

    // Signing off stops it; the sign-off's own waits run on the manual clock too.
    kqtest::Counter off;
    chat->asyncLogoffWithUnbindDeviceToken(false, [&](const std::optional<Value>&, Error) { off.increment(); }, queue);
    for (int i = 0; i < 100 && off.value() == 0; ++i) {
        clock->advanceSeconds(0.1);
        eventually([&] { return off.value() > 0; }, std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(recorder->waitFor("didAutoLogin"));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    flush();  // the last completion has returned before its counter goes
}

TEST_F(SignInPeer, SessionTakenElsewhereOrAccountRemoved) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        std::function<void()> act;
        const char* event;
    };
    auto other = XMPPStream::stream();
    struct Events : XMPPStreamDelegate {
        std::atomic<bool> connected{false}, authenticated{false};
        void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
        void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    };
    auto events = std::make_shared<Events>();
    const Case cases[] = {
        {"the same resource signs in on another device", "alice", "secret",
         [&] {
             // The session's own JID, resource included.
             auto jid = manager->loginInfo().value("jid", "") + "/" + manager->loginInfo().value("resource", "");
             other->setHostName(service->host());
             other->setHostPort(static_cast<std::uint16_t>(service->c2sPort()));
             other->setMyJID(XMPPJID::jidWithString(jid));
             other->setTrustedCAFile(service->caFile().string());
             other->addDelegate(events, platform::DispatchQueue::global());
             ASSERT_TRUE(other->connectWithTimeout(30));
             ASSERT_TRUE(eventually([&] { return events->connected.load(); }));
             ASSERT_TRUE(other->authenticateWithPassword("secret"));
             ASSERT_TRUE(eventually([&] { return events->authenticated.load(); }));
         },
         "didLoginFromOtherDevice"},
        {"the account is removed on the server", "bob", "Secret2",
         [&] { ASSERT_TRUE(service->removeAccount("acme#chat_bob")); }, "didRemovedFromServer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        ASSERT_TRUE(chat->loginWithUsername(c.user, c.password, &error)) << error->description();
        KQPushManager::sharedInstance()->setIsBindDevice(true);
        c.act();
        ASSERT_TRUE(recorder->waitFor(c.event));
        // The client does not sign off by itself; the push token is no longer bound.
        EXPECT_TRUE(chat->isLoggedIn());
        EXPECT_FALSE(KQPushManager::sharedInstance()->isBindDevice());
        chat->logoffWithUnbindDeviceToken(false, &error);
        EXPECT_FALSE(error);
        EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    }
    other->disconnect();
    EXPECT_TRUE(service->createAccount("acme#chat_bob", "Secret2"));
}

TEST_F(SignInPeer, BackgroundExpiryThenForegroundReconnectsOneSecondLater) {
    Error error;
    ASSERT_TRUE(chat->loginWithUsername("alice", "secret", &error)) << error->description();
    auto xmpp = XMPPManager::sharedInstance();
    auto app = std::make_shared<platform::UIApplication>();
    // Today's date: the service's certificate is checked against the clock's wall time.
    platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970());

    // The background time runs out: the session is set to reconnect, without connecting.
    facade->applicationDidEnterBackground(app);
    app->expireBackgroundTasks();
    EXPECT_EQ(facade->backgroundTaskId(), platform::UIBackgroundTaskInvalid);
    EXPECT_EQ(xmpp->loginState(), XMPPManager::kLoginStateReconnecting);
    ASSERT_TRUE(eventually([&] { return !xmpp->isConnected(); }));
    EXPECT_TRUE(chat->isLoggedIn());

    // Back in the foreground: the reconnection is asked for one second later.
    facade->applicationWillEnterForeground(app);
    EXPECT_FALSE(xmpp->isConnected());
    clock->advanceSeconds(1);
    ASSERT_TRUE(eventually([&] { return xmpp->isConnected() && xmpp->loginState() == XMPPManager::kLoginStateLoggedIn; }));
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLoggedIn);
}

TEST_F(SignInPeer, SignOffThatTimesOutLeavesTheAccountSignedIn) {
    Error error;
    ASSERT_TRUE(chat->loginWithUsername("alice", "secret", &error)) << error->description();
    platform::ScopedManualClock clock(platform::SystemClock().secondsSince1970());
    // The sign-off waits 20 ms of the manual clock, less than the session takes to end (0.1 s).
    KQLoginWaits::setFactor(0.001);
    kqtest::Counter off;
    Error offError;
    auto signOff = [&] {
        const int before = off.value();
        chat->asyncLogoffWithUnbindDeviceToken(false, [&](const std::optional<Value>&, Error e) {
            offError = e;
            off.increment();
        }, queue);
        for (int i = 0; i < 300 && off.value() == before; ++i) {
            clock->advanceSeconds(0.01);
            eventually([&] { return off.value() > before; }, std::chrono::milliseconds(20));
        }
        return off.waitFor(before + 1);
    };
    ASSERT_TRUE(signOff());
    ASSERT_TRUE(offError);
    EXPECT_EQ(offError->errorCode(), KQErrorServerTimeout);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateLogoffFailed);
    EXPECT_TRUE(chat->isLoggedIn());
    EXPECT_EQ(chat->loadLastLoginInfo().value("username", ""), "alice");

    // Still counted as signed in: a sign-in is refused until a sign-off succeeds.
    Error again;
    EXPECT_FALSE(chat->loginWithUsername("bob", "Secret2", &again));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->description(), KQError::localizedDescriptionForKey("KQErrorTooManyOperations_LoggedIn"));

    KQLoginWaits::setFactor(1);
    ASSERT_TRUE(signOff());
    EXPECT_FALSE(offError);
    EXPECT_EQ(chat->loginState(), KQChatManager::kLoginStateIdle);
    EXPECT_TRUE(chat->loadLastLoginInfo().empty());
    flush();  // the last completion has returned before its counter goes
}

}  // namespace
