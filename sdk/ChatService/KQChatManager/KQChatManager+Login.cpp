// Sign-in and sign-off of KQChatManager: the state machine 0-8, the REST token, the account
// database and the XMPP steps, automatic sign-in with its retries, and the session's
// sign-in, sign-off, other-device and removed events.
#include "ChatService/KQChatManager/KQChatManager+Login.h"

#include <algorithm>
#include <atomic>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/internal/KQSignInMachine.h"
#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

namespace {

std::atomic<double> gWaitFactor{1.0};

using ErrorPtr = std::shared_ptr<KQError>;

ErrorPtr errorWith(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

std::string textEntry(const platform::Value& info, const char* key) {
    if (!info.is_object()) return std::string();
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool isSigningIn(std::int64_t state) {
    return state >= KQChatManager::kLoginStateCheckingInput && state <= KQChatManager::kLoginStateLoggingInXMPP;
}

constexpr std::uint64_t word(std::uint64_t attempt, std::int64_t state) { return KQSignInMachine::word(attempt, state); }
constexpr std::int64_t stateOf(std::uint64_t w) { return KQSignInMachine::stateOf(w); }
constexpr std::uint64_t attemptOf(std::uint64_t w) { return KQSignInMachine::attemptOf(w); }

// The 1009 refusal for a sign-in that finds the state taken.
ErrorPtr tooManyOperations(std::int64_t state) {
    if (state == KQChatManager::kLoginStateLoggingOff)
        return errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingOff");
    if (isSigningIn(state)) return errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingIn");
    return errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggedIn");
}

}  // namespace

void KQLoginWaits::setFactor(double factor) { gWaitFactor = factor > 0 ? factor : 1.0; }
double KQLoginWaits::factor() { return gWaitFactor; }

std::int64_t KQChatManager::loginState() const { return signIn_->state(); }

void KQChatManager::_setLoginState(std::int64_t state) { signIn_->setState(state); }

// ---- sign-in --------------------------------------------------------------------------------

std::optional<platform::Value> KQChatManager::loginWithUsername(const std::string& usernameIn,
                                                                const std::string& passwordIn, ErrorPtr* error) {
    const std::string username = KQModelJSON::lowercased(KQModelJSON::trimmed(usernameIn));
    const std::string password = KQModelJSON::trimmed(passwordIn);

    // Claim the state, 0 -> 1, under a new attempt number. In any other state the sign-in is
    // refused with 1009 and changes nothing.
    std::int64_t found = kLoginStateIdle;
    auto attempt = signIn_->claim(kLoginStateCheckingInput, &found);
    if (!attempt) {
        if (error) *error = tooManyOperations(found);
        return std::nullopt;
    }

    auto manager = KQConfigManager::shareManager();
    platform::MutexLock lock(signIn_->bodyLock());
    manager->setChatLoginBeginDate(platform::Clock::current()->secondsSince1970());
    const ErrorPtr loginError = _loginSteps(attempt, username, password);

    // The one exit. A sign-off that interrupted the attempt (even one that ran to its end while
    // this sign-in waited for the lock) does the clearing itself: no result and no error.
    const std::uint64_t now = signIn_->currentWord();
    if (attempt->interrupted || attemptOf(now) != attempt->number || stateOf(now) == kLoginStateLoggingOff) {
        manager->setChatLoginBeginDate(std::nullopt);
        return std::nullopt;
    }
    auto result = _loginFinishedWithUsername(username, loginError);
    if (loginError) {
        // Back to 0 unless a sign-off took the state meanwhile.
        signIn_->release(attempt->number, kLoginStateLoggingOff);
    }
    manager->setChatLoginBeginDate(std::nullopt);
    if (error) *error = loginError;
    return loginError ? std::nullopt : result;
}

// The steps of an attempt in states 1 to 5, each entered by moving the state on from the one
// before; a move that fails (a sign-off set 7) ends the steps without an error.
std::shared_ptr<KQError> KQChatManager::_loginSteps(const AttemptPtr& attempt, const std::string& username,
                                                   const std::string& password) {
    auto manager = KQConfigManager::shareManager();
    const std::uint64_t n = attempt->number;
    auto advance = [this, n](std::int64_t from, std::int64_t to) { return signIn_->advance(n, from, to); };
    auto still = [this, n](std::int64_t state) { return signIn_->is(n, state); };

    if (!still(kLoginStateCheckingInput)) return nullptr;
    if (KQDeviceManager::currentConnectionType() == 0) return errorWith(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    // With host lists, the IM host is known without a request only once they are fetched.
    bool imHostKnown = !manager->sdkConfig()->enableIPAccess();
    if (manager->sdkConfig()->enableIPAccess() && !isAutoLoginEnabled_) {
        if (auto hostsError = manager->fetchHostsFromServer()) return hostsError;
        imHostKnown = true;
    }
    if (!still(kLoginStateCheckingInput)) return nullptr;
    hasFetchedMyGroupsFromServer_ = false;
    if (username.empty() || password.empty())
        return errorWith(KQErrorAuthenticationFailure, "KQErrorAuthenticationFailure");
    if (kq_isChinese(username)) return errorWith(KQErrorInvalidUsernameChinese, "KQErrorInvalidUsernameChinese");

    if (!advance(kLoginStateCheckingInput, kLoginStateCheckingAppkey)) return nullptr;
    if (!kq_isAppkey(manager->appkey())) return errorWith(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");

    if (!advance(kLoginStateCheckingAppkey, kLoginStateGettingToken)) return nullptr;
    // The XMPP connection (TCP, TLS, compression) is set up and opens on another thread while
    // the token is requested and the database opens; it authenticates only in the XMPP step,
    // once stored messages can be kept. An attempt that ends before taking it over closes it.
    struct EarlyConnection {
        std::shared_ptr<XMPPManager> xmpp;
        platform::DispatchGroup opening;
        ~EarlyConnection() {
            opening.waitForever();
            if (xmpp) xmpp->abandonPreparedConnection();
        }
    } early;
    if (imHostKnown) {
        early.xmpp = XMPPManager::sharedInstance();
        early.opening.async(platform::DispatchQueue::global(),
                            [xmpp = early.xmpp, jid = usernameConverter_->username2Key(username, nullptr),
                             password] { xmpp->prepareConnection(jid, password); });
    }
    // The granted token's write to the settings file (synced: milliseconds) runs beside the
    // database's opening and the XMPP sign-in. The steps end only once it has, however they
    // end, so the stored login info changes again only after it.
    platform::DispatchGroup tokenWrite;
    struct JoinWrite {
        platform::DispatchGroup& group;
        ~JoinWrite() { group.waitForever(); }
    } joinWrite{tokenWrite};
    std::function<void()> persist;
    if (auto tokenError = _loginUsergrid(username, password, &persist)) return tokenError;
    if (persist) tokenWrite.async(platform::DispatchQueue::global(), std::move(persist));

    if (!advance(kLoginStateGettingToken, kLoginStateOpeningDatabase)) return nullptr;
    if (auto databaseError = DXDBManager::openTessavoDatabaseWithAccount(username)) return databaseError;
    if (!still(kLoginStateOpeningDatabase)) return nullptr;
    // The push options' request needs only the token: it runs beside the XMPP sign-in, and the
    // sign-in returns (whichever way) once it has ended.
    platform::DispatchGroup pushOptions;
    pushOptions.async(platform::DispatchQueue::global(),
                      [] { KQPushManager::sharedInstance()->fetchIgnoreGroupIdsWithError(nullptr); });
    struct Join {
        platform::DispatchGroup& group;
        ~Join() { group.waitForever(); }
    } join{pushOptions};
    _collectLeftoverSends(username);

    early.opening.waitForever();
    if (!advance(kLoginStateOpeningDatabase, kLoginStateLoggingInXMPP)) return nullptr;
    if (auto xmppError = _loginXMPP(attempt, username, password)) return xmppError;
    if (advance(kLoginStateLoggingInXMPP, kLoginStateLoggedIn)) _awaitLeftoverAnswers();
    return nullptr;
}

std::shared_ptr<KQError> KQChatManager::_loginUsergrid(const std::string& username, const std::string& password,
                                                      std::function<void()>* persist) {
    auto manager = KQConfigManager::shareManager();
    platform::Value stored = DXDBManager::loadSDKLoginInfo();
    const std::string storedToken = textEntry(stored, "token");
    if (username == textEntry(stored, "username") && password == textEntry(stored, "password") &&
        !storedToken.empty()) {
        platform::Value info = manager->loginInfo();
        info["username"] = username;
        info["password"] = password;
        info["token"] = storedToken;
        manager->setLoginInfo(std::move(info));
        return nullptr;
    }
    // A token of another account never travels with this one's grant or requests.
    manager->removeLoginInfoValue("token");
    // The grant takes this sign-in's credentials as arguments and stores them with the token.
    // Without a token they are stored all the same: an automatic sign-in retried after a
    // network change reads them from the login info.
    ErrorPtr error;
    manager->fetchTokenWithUsername(username, password, &error, persist);
    if (error) {
        if (!username.empty()) manager->setLoginInfoValue("username", username);
        if (!password.empty()) manager->setLoginInfoValue("password", password);
    }
    return error;
}

bool KQChatManager::_isWaitingForXMPP(const LoginAttempt& attempt) const {
    return !attempt.isFinished() && signIn_->is(attempt.number, kLoginStateLoggingInXMPP);
}

std::shared_ptr<KQError> KQChatManager::_loginXMPP(const AttemptPtr& attempt, const std::string& username,
                                                   const std::string& password) {
    attempt->jid = usernameConverter_->username2Key(username, nullptr);
    attempt->password = password;
    ErrorPtr refused;
    if (!_startXMPPLogin(attempt, nullptr, &refused)) {
        // Refused at once (or a sign-off ended the attempt: then the result is nil).
        attempt->finish(refused ? refused : errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
        return attempt->result();
    }
    if (!attempt->semLogin.wait(platform::seconds(KQLoginWaits::kXMPPLoginWait * KQLoginWaits::factor())) &&
        attempt->finish(errorWith(KQErrorServerTimeout, "KQErrorServerTimeout"))) {
        // Timed out: the XMPP sign-in still under way must not sign in behind the failure.
        platform::MutexLock step(signIn_->xmppStepLock());
        XMPPManager::sharedInstance()->logoff();
    }
    return attempt->result();
}

bool KQChatManager::_startXMPPLogin(const AttemptPtr& attempt, const std::shared_ptr<KQHostModel>& host,
                                    ErrorPtr* refused) {
    std::weak_ptr<KQChatManager> weak = weak_from_this();
    auto queue = loginQueue_;
    // The session hands its outcomes to this attempt, on login_queue.
    auto observer = [weak, attempt, queue](const platform::Value& info, const ErrorPtr& error) {
        queue->async([weak, attempt, info, error] {
            if (auto self = weak.lock()) self->_xmppLoginResult(attempt, info, error);
        });
    };
    platform::MutexLock step(signIn_->xmppStepLock());
    if (!_isWaitingForXMPP(*attempt)) return false;
    auto xmpp = XMPPManager::sharedInstance();
    if (host)
        return xmpp->loginWithJid(attempt->jid, attempt->password, host->hostName(),
                                  host->portNumber().value_or(0), observer, refused);
    return xmpp->loginWithJid(attempt->jid, attempt->password, observer, refused);
}

// The XMPP sign-in result of an attempt's session: its sign-in's outcome, with a failover to
// the next IM host or a delayed retry, or a later refused authentication while reconnecting.
void KQChatManager::_xmppLoginResult(const AttemptPtr& attempt, const platform::Value& info, const ErrorPtr& error) {
    auto manager = KQConfigManager::shareManager();
    if (!_isWaitingForXMPP(*attempt)) {
        if (error && error->errorCode() == KQErrorAuthenticationFailure && isLoggedIn() &&
            attemptOf(signIn_->currentWord()) == attempt->number)
            delegates_->invoke([](KQChatManagerDelegate& d) { d.didRemovedFromServer(); });
        if (error) KQLog("xmpp login failed, error:%lld", static_cast<long long>(error->errorCode()));
        return;
    }
    if (!error) {
        const std::string jid = textEntry(info, "jid");
        if (!jid.empty()) manager->setLoginInfoValue("username", usernameConverter_->key2Username(jid, nullptr));
        if (info.is_object() && info.contains("password")) manager->setLoginInfoValue("password", info["password"]);
        signIn_->retryCount = 0;
        attempt->finish(nullptr);
        return;
    }
    if (error->errorCode() == KQErrorRequestRefused && manager->sdkConfig()->enableIPAccess()) {
        // The next host may need a host-list fetch: it comes back on login_queue. Without a
        // host, or when its sign-in cannot start, the refusal goes on as it came.
        std::weak_ptr<KQChatManager> weak = weak_from_this();
        manager->asyncGetNextHostWithType(
            KQConfigManager::kServerTypeIM, loginQueue_,
            [weak, attempt, error](std::shared_ptr<KQHostModel> host, ErrorPtr) {
                auto self = weak.lock();
                if (!self || !self->_isWaitingForXMPP(*attempt)) return;
                ErrorPtr outcome = error;
                if (host) {
                    KQLog("IM host refused the connection, trying %s:%s", host->hostName().c_str(),
                          host->port().c_str());
                    ErrorPtr refused;
                    if (self->_startXMPPLogin(attempt, host, &refused)) return;
                    if (refused) outcome = refused;
                }
                self->_xmppLoginFailed(attempt, outcome);
            });
        return;
    }
    _xmppLoginFailed(attempt, error);
}

// A failed XMPP sign-in of an attempt still waiting: a delayed retry when automatic sign-in
// is on, else (or after the last retry) the attempt's result.
void KQChatManager::_xmppLoginFailed(const AttemptPtr& attempt, const ErrorPtr& error) {
    ErrorPtr result = error;
    if (error->errorCode() != KQErrorAuthenticationFailure && isAutoLoginEnabled_) {
        const std::int32_t previous = signIn_->retryCount;
        if (previous < KQLoginWaits::kMaxRetries) {
            signIn_->retryCount = previous + 1;
            const double delay = std::min(10.0 * previous + 5, KQLoginWaits::kMaxRetryDelay);
            std::weak_ptr<KQChatManager> weak = weak_from_this();
            loginQueue_->after(platform::seconds(delay), [weak, attempt] {
                auto self = weak.lock();
                if (!self) return;
                ErrorPtr refused;
                if (!self->_startXMPPLogin(attempt, nullptr, &refused) && refused) attempt->finish(refused);
            });
            return;
        }
        signIn_->retryCount = 0;
        result = errorWith(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded");
    }
    KQLog("xmpp login failed, error:%lld", static_cast<long long>(result->errorCode()));
    attempt->finish(result);
}

std::optional<platform::Value> KQChatManager::_loginFinishedWithUsername(const std::string& username,
                                                                         const ErrorPtr& error) {
    (void)username;
    if (!error && loginState() != kLoginStateLoggingOff) {
        saveSDKOptionsToDB();
        _bindAndRegisterDevice();
        loadAllBuddiesFromDatabase();
        if (isAutoFetchBuddyList_) asyncFetchBuddyList();
        if (isAutoLeaveChatroomWhenLogin_) leaveAllJoinedChatrooms();
        return KQConfigManager::shareManager()->loginInfo();
    }
    const std::int64_t code = error ? error->errorCode() : 0;
    switch (code) {
        case KQErrorServerMaxCountExceeded:
        case KQErrorServerNotReachable:
        case KQErrorServerTimeout:
        case KQErrorNetworkNotConnected:
            if (isAutoLoginEnabled_)
                signIn_->needsRetry = true;
            else
                DXDBManager::closeTessavoDatabase();
            return std::nullopt;
        case KQErrorTooManyOperations:
            return std::nullopt;
        default:
            saveAutoLoginEnabledToDB(false);
            DXDBManager::deleteLoginInfo();
            DXDBManager::closeTessavoDatabase();
            return std::nullopt;
    }
}

void KQChatManager::_bindAndRegisterDevice() {
    auto push = KQPushManager::sharedInstance();
    if (!push->hasRegisteredDevice()) push->asyncRegisterDeviceToken(push->deviceToken());
    if (!push->isBindDevice()) {
        auto nickname = apnsNickname();
        if (nickname && !nickname->empty()) push->pushNotificationOptions()->setNickname(*nickname);
        push->asyncBindDevice();
    }
}

namespace {
// The synchronous sign-in as the work of an asynchronous form.
auto loginWork(std::shared_ptr<KQChatManager> self, std::string username, std::string password) {
    return [self = std::move(self), username = std::move(username), password = std::move(password)] {
        ErrorPtr error;
        auto info = self->loginWithUsername(username, password, &error);
        return std::tuple(info, error);
    };
}
}  // namespace

void KQChatManager::asyncLoginWithUsername(const std::string& username, const std::string& password) {
    kqforms::asyncWithDelegates(delegates_, loginWork(shared_from_this(), username, password),
                                [](KQChatManagerDelegate& d, const auto& info, const auto& error) {
                                    d.didLoginWithInfo(info, error);
                                });
}

void KQChatManager::asyncLoginWithUsername(const std::string& username, const std::string& password,
                                           LoginCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(loginWork(shared_from_this(), username, password), std::move(completion),
                                 std::move(queue));
}

void KQChatManager::asyncAutoLoginWithUsername(const std::string& username, const std::string& password) {
    kqforms::asyncWithDelegates(
        delegates_,
        [self = shared_from_this(), work = loginWork(shared_from_this(), username, password)] {
            if (KQDeviceManager::currentConnectionType() == 0) self->signIn_->needsRetry = true;
            return work();
        },
        [](KQChatManagerDelegate& d, const auto& info, const auto& error) { d.didAutoLoginWithInfo(info, error); });
}

// ---- network ----------------------------------------------------------------------------------

void KQChatManager::didConnectionChanged(std::int64_t newType, std::int64_t oldType) {
    (void)oldType;
    if (newType == 0) {
        delegates_->invoke([](KQChatManagerDelegate& d) { d.didConnectionStateChanged(1); });
        return;
    }
    if (signIn_->needsRetry && !isLoggedIn() && loginState() != kLoginStateLoggingOff) {
        signIn_->needsRetry = false;
        platform::Value info = KQConfigManager::shareManager()->loginInfo();
        const std::string username = textEntry(info, "username");
        const std::string password = textEntry(info, "password");
        ErrorPtr databaseError = DXDBManager::openTessavoDatabaseWithAccount(username);
        std::optional<platform::Value> copy = info;
        delegates_->invoke(
            [copy, databaseError](KQChatManagerDelegate& d) { d.willAutoLoginWithInfo(copy, databaseError); });
        if (databaseError)
            saveAutoLoginEnabledToDB(false);
        else
            asyncAutoLoginWithUsername(username, password);
    }
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didConnectionStateChanged(0); });
}

// ---- sign-off -------------------------------------------------------------------------------

std::optional<platform::Value> KQChatManager::logoffWithUnbindDeviceToken(bool unbind, ErrorPtr* error) {
    auto manager = KQConfigManager::shareManager();
    ErrorPtr logoffError;
    std::optional<platform::Value> result;
    // Decided on the state as it is when the sign-off takes it (-> 7): when a sign-in started
    // or ended while the checks ran, they run again on the new state.
    std::uint64_t current = signIn_->currentWord();
    bool unbound = false;
    bool endSession = false;
    for (;;) {
        const std::int64_t state = stateOf(current);
        if (state == kLoginStateLoggingOff) {
            logoffError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingOff");
            break;
        }
        if (state != kLoginStateIdle && unbind && KQDeviceManager::currentConnectionType() == 0) {
            logoffError = errorWith(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
            break;
        }
        endSession = state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed || isSigningIn(state) ||
                     signIn_->needsRetry;
        if (endSession && unbind && !unbound) {
            ErrorPtr unbindError;
            if (!KQPushManager::sharedInstance()->unbindDeviceWithError(&unbindError)) {
                logoffError = unbindError ? unbindError : errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable");
                break;
            }
            unbound = true;
        }
        if (signIn_->exchange(current, word(attemptOf(current), kLoginStateLoggingOff))) break;
    }
    if (!logoffError) {
        signIn_->needsRetry = false;
        if (isSigningIn(stateOf(current))) {
            // A sign-in waiting for the XMPP result stops at once.
            signIn_->interrupt(attemptOf(current));
        }
        platform::MutexLock lock(signIn_->bodyLock());
        result = manager->loginInfo();
        if (endSession) {
            if (isAutoLeaveChatroomWhenLogin_) leaveAllJoinedChatrooms();
            platform::DispatchSemaphore ended(0);
            std::weak_ptr<KQChatManager> weak = weak_from_this();
            {
                platform::MutexLock step(signIn_->xmppStepLock());
                XMPPManager::sharedInstance()->logoff([weak, ended]() mutable {
                    if (auto self = weak.lock()) self->signIn_->retryCount = 0;
                    ended.signal();
                });
            }
            if (!ended.wait(platform::seconds(KQLoginWaits::kLogoffWait * KQLoginWaits::factor())))
                logoffError = errorWith(KQErrorServerTimeout, "KQErrorServerTimeout");
        }
        if (!logoffError) {
            saveAutoLoginEnabledToDB(false);
            KQPushManager::sharedInstance()->clearPushManager();
            manager->cleanAllServersHosts();
            _clearForLogoff();  // state 0
        } else {
            _setLoginState(kLoginStateLogoffFailed);
        }
    }
    if (logoffError) KQLog("logoff failed, error:%lld", static_cast<long long>(logoffError->errorCode()));
    if (error) *error = logoffError;
    return result;
}

std::optional<platform::Value> KQChatManager::logoffWithError(ErrorPtr* error) {
    return logoffWithUnbindDeviceToken(true, error);
}

namespace {
// The synchronous sign-off as the work of an asynchronous form: (no info, error).
auto logoffWork(std::shared_ptr<KQChatManager> self, bool unbind) {
    return [self = std::move(self), unbind] {
        ErrorPtr error;
        self->logoffWithUnbindDeviceToken(unbind, &error);
        return std::tuple(std::optional<platform::Value>(), error);
    };
}
}  // namespace

void KQChatManager::asyncLogoffWithUnbindDeviceToken(bool unbind) {
    kqforms::asyncWithDelegates(delegates_, logoffWork(shared_from_this(), unbind),
                                [](KQChatManagerDelegate& d, const auto&, const auto& error) { d.didLogoffWithError(error); });
}

void KQChatManager::asyncLogoffWithUnbindDeviceToken(bool unbind, LoginCompletion completion, Queue queue) {
    kqforms::asyncWithCompletion(logoffWork(shared_from_this(), unbind), std::move(completion), std::move(queue));
}

void KQChatManager::asyncLogoff() { asyncLogoffWithUnbindDeviceToken(true); }

void KQChatManager::asyncLogoffWithCompletion(LoginCompletion completion, Queue queue) {
    asyncLogoffWithUnbindDeviceToken(true, std::move(completion), std::move(queue));
}

void KQChatManager::xmppDidLoginFromOtherDevice() {
    KQPushManager::sharedInstance()->setIsBindDevice(false);
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didLoginFromOtherDevice(); });
}

void KQChatManager::xmppDidRemovedFromServer() {
    KQPushManager::sharedInstance()->setIsBindDevice(false);
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didRemovedFromServer(); });
}

namespace {
// Signs off with unbinding; when that fails, blanks the stored login info and signs off
// without unbinding.
void forcedLogoff(KQChatManager& chat) {
    std::shared_ptr<KQError> error;
    chat.logoffWithUnbindDeviceToken(true, &error);
    if (!error) return;
    KQLog("logoff failed, error:%i", static_cast<int>(error->errorCode()));
    DXDBManager::deleteLoginInfo();
    chat.logoffWithUnbindDeviceToken(false, nullptr);
}
}  // namespace

void KQChatManager::serversAddressChanged() {
    forcedLogoff(*this);
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didServersChanged(); });
}

void KQChatManager::sdkAppkeyChanged() {
    forcedLogoff(*this);
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didAppkeyChanged(); });
}

// ---- state ------------------------------------------------------------------------------------

std::optional<platform::Value> KQChatManager::loginInfo() const {
    platform::Value info = KQConfigManager::shareManager()->loginInfo();
    platform::Value result = platform::Value::object();
    for (const char* key : {"username", "password", "token"}) {
        auto it = info.find(key);
        if (it == info.end() || it->is_null()) return std::nullopt;
        result[key] = *it;
    }
    return result;
}

platform::Value KQChatManager::loadLastLoginInfo() const { return DXDBManager::loadSDKLoginInfo(); }

bool KQChatManager::isLoggedIn() const {
    const std::int64_t state = loginState();
    return state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed;
}

bool KQChatManager::isConnected() const { return XMPPManager::sharedInstance()->isConnected(); }
