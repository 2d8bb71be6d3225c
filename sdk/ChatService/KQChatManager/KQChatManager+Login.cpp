// Sign-in and sign-off of KQChatManager: the state machine 0-8, the REST token, the account
// database and the XMPP steps, automatic sign-in with its retries, and the session's
// sign-in, sign-off, other-device and removed events.
#include "ChatService/KQChatManager/KQChatManager+Login.h"

#include <algorithm>
#include <atomic>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQConfigManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/Clock.h"

namespace {

std::atomic<double> gWaitFactor{1.0};
// Bumped by every XMPP step: a delayed retry or a failover belongs to the step it was
// scheduled in and is dropped once that step is over.
std::atomic<std::uint64_t> gXMPPStepGeneration{0};
// Set while a refused sign-in whose failover found no usable host is handled again.
thread_local bool tFailoverAnswered = false;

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

}  // namespace

void KQLoginWaits::setFactor(double factor) { gWaitFactor = factor > 0 ? factor : 1.0; }
double KQLoginWaits::factor() { return gWaitFactor; }

// ---- sign-in --------------------------------------------------------------------------------

std::optional<platform::Value> KQChatManager::loginWithUsername(const std::string& usernameIn,
                                                                const std::string& passwordIn, ErrorPtr* error) {
    const std::string username = KQModelJSON::lowercased(KQModelJSON::trimmed(usernameIn));
    const std::string password = KQModelJSON::trimmed(passwordIn);
    auto manager = KQConfigManager::shareManager();

    // Moves the state on unless a sign-off has set 7 meanwhile.
    auto advance = [this](std::int64_t from, std::int64_t to) {
        return loginState_.compare_exchange_strong(from, to);
    };

    ErrorPtr loginError;
    bool refused = false;
    bool ranBody = false;
    std::int64_t state = loginState_;
    if (state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed) {
        loginError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggedIn");
        refused = true;
    } else if (isSigningIn(state)) {
        loginError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingIn");
        refused = true;
    } else if (state == kLoginStateLoggingOff) {
        loginError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingOff");
        refused = true;
    } else if (KQDeviceManager::currentConnectionType() == 0) {
        loginError = errorWith(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    } else {
        std::unique_lock lock(loginOrOffLock_);
        // Two sign-ins may pass the checks above together; the one that gets the lock second
        // never takes an account that is signed in (or being signed off) back through the
        // sign-in states.
        state = loginState_;
        if (state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed) {
            loginError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggedIn");
            refused = true;
        } else if (state == kLoginStateLoggingOff) {
            loginError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingOff");
            refused = true;
        }
        if (!refused) {
            ranBody = true;
            manager->setChatLoginBeginDate(platform::Clock::current()->secondsSince1970());
            if (manager->sdkConfig()->enableIPAccess() && !isAutoLoginEnabled_) loginError = manager->fetchHostsFromServer();
        }
        if (!refused && !loginError && advance(kLoginStateIdle, kLoginStateCheckingInput)) {
            {
                std::lock_guard fields(loginFieldsLock_);
                errorLogin_ = nullptr;
            }
            hasFetchedMyGroupsFromServer_ = false;
            if (username.empty() || password.empty())
                loginError = errorWith(KQErrorAuthenticationFailure, "KQErrorAuthenticationFailure");
            else if (kq_isChinese(username))
                loginError = errorWith(KQErrorInvalidUsernameChinese, "KQErrorInvalidUsernameChinese");

            if (!loginError && advance(kLoginStateCheckingInput, kLoginStateCheckingAppkey)) {
                if (!kq_isAppkey(manager->appkey()))
                    loginError = errorWith(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");
                if (!loginError && advance(kLoginStateCheckingAppkey, kLoginStateGettingToken)) {
                    loginError = _loginUsergrid(username, password);
                    if (!loginError && advance(kLoginStateGettingToken, kLoginStateOpeningDatabase)) {
                        loginError = DXDBManager::openTessavoDatabaseWithAccount(username);
                        if (!loginError && loginState_ == kLoginStateOpeningDatabase) {
                            KQPushManager::sharedInstance()->fetchIgnoreGroupIdsWithError(nullptr);
                            if (advance(kLoginStateOpeningDatabase, kLoginStateLoggingInXMPP)) {
                                loginError = _loginXMPP(username, password);
                                if (!loginError) advance(kLoginStateLoggingInXMPP, kLoginStateLoggedIn);
                            }
                        }
                    }
                }
            }
        }
    }

    auto result = _loginFinishedWithUsername(username, loginError);
    if (refused) {
        if (error) *error = loginError;
        return std::nullopt;
    }
    if (loginState_ == kLoginStateLoggingOff) return std::nullopt;
    if (loginError && ranBody) {
        std::int64_t current = loginState_;
        while (current != kLoginStateLoggingOff && !loginState_.compare_exchange_weak(current, kLoginStateIdle)) {
        }
    }
    manager->setChatLoginBeginDate(std::nullopt);
    if (error) *error = loginError;
    return loginError ? std::nullopt : result;
}

std::shared_ptr<KQError> KQChatManager::_loginUsergrid(const std::string& username, const std::string& password) {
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
    if (!username.empty()) manager->setLoginInfoValue("username", username);
    if (!password.empty()) manager->setLoginInfoValue("password", password);
    ErrorPtr error;
    manager->fetchTokenFromServerWithError(&error);
    return error;
}

std::shared_ptr<KQError> KQChatManager::_loginXMPP(const std::string& username, const std::string& password) {
    const std::string jid = usernameConverter_->username2Key(username, nullptr);
    platform::DispatchSemaphore semaphore(0);
    {
        std::lock_guard fields(loginFieldsLock_);
        semLogin_ = semaphore;
    }
    ++gXMPPStepGeneration;

    ErrorPtr refused;
    if (!XMPPManager::sharedInstance()->loginWithJid(jid, password, &refused)) {
        std::lock_guard fields(loginFieldsLock_);
        errorLogin_ = refused ? refused : errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable");
        return errorLogin_;
    }
    bool signalled = semaphore.wait(platform::seconds(KQLoginWaits::kXMPPLoginWait * KQLoginWaits::factor()));
    // The step is over: late retries and failovers of it are dropped.
    ++gXMPPStepGeneration;
    std::lock_guard fields(loginFieldsLock_);
    if (!signalled) errorLogin_ = errorWith(KQErrorServerTimeout, "KQErrorServerTimeout");
    return errorLogin_;
}

void KQChatManager::xmppDidLoginWithInfo(XMPPManager& xmpp, const platform::Value& info, const ErrorPtr& error) {
    auto manager = KQConfigManager::shareManager();
    {
        std::lock_guard fields(loginFieldsLock_);
        errorLogin_ = error;
    }
    if (!error) {
        const std::string jid = textEntry(info, "jid");
        if (!jid.empty()) manager->setLoginInfoValue("username", usernameConverter_->key2Username(jid, nullptr));
        if (info.is_object() && info.contains("password")) manager->setLoginInfoValue("password", info["password"]);
        retryLoginCount_ = 0;
    } else {
        // Failover and retries serve a sign-in that is still waiting for this outcome.
        const bool waiting = loginState_ == kLoginStateLoggingInXMPP;
        const std::uint64_t generation = gXMPPStepGeneration;
        const std::int64_t code = error->errorCode();
        auto jidAndPassword = [&] {
            platform::Value login = manager->loginInfo();
            return std::make_pair(usernameConverter_->username2Key(textEntry(login, "username"), nullptr),
                                  textEntry(login, "password"));
        };
        if (waiting && code == KQErrorRequestRefused && manager->sdkConfig()->enableIPAccess() &&
            !tFailoverAnswered) {
            // The next host may need a host-list fetch: it comes back on chat_queue. Without a
            // host, or when its sign-in cannot start, the outcome is handled as it came.
            std::weak_ptr<KQChatManager> weak = weak_from_this();
            std::weak_ptr<XMPPManager> weakXMPP = xmpp.weak_from_this();
            manager->asyncGetNextHostWithType(
                KQConfigManager::kServerTypeIM, chat_queue_,
                [weak, weakXMPP, info, error, generation](std::shared_ptr<KQHostModel> host, ErrorPtr) {
                    auto self = weak.lock();
                    auto xmppManager = weakXMPP.lock();
                    if (!self || !xmppManager || gXMPPStepGeneration != generation ||
                        self->loginState_ != kLoginStateLoggingInXMPP)
                        return;
                    ErrorPtr outcome = error;
                    if (host) {
                        const platform::Value login = KQConfigManager::shareManager()->loginInfo();
                        const std::string jid =
                            self->usernameConverter_->username2Key(textEntry(login, "username"), nullptr);
                        const std::string password = textEntry(login, "password");
                        const std::uint16_t port = host->portNumber().value_or(0);
                        KQLog("IM host refused the connection, trying %s:%d", host->hostName().c_str(), port);
                        ErrorPtr refused;
                        if (xmppManager->loginWithJid(jid, password, host->hostName(), port, &refused)) return;
                        if (refused) outcome = refused;
                    }
                    tFailoverAnswered = true;
                    self->xmppDidLoginWithInfo(*xmppManager, info, outcome);
                    tFailoverAnswered = false;
                });
            return;
        }
        if (code != KQErrorAuthenticationFailure && isAutoLoginEnabled_ && waiting) {
            std::int32_t previous = retryLoginCount_;
            if (previous < KQLoginWaits::kMaxRetries) {
                retryLoginCount_ = previous + 1;
                double delay = std::min(10.0 * previous + 5, KQLoginWaits::kMaxRetryDelay);
                auto [retryJid, retryPassword] = jidAndPassword();
                std::weak_ptr<KQChatManager> weak = weak_from_this();
                platform::DispatchQueue::global()->after(
                    platform::seconds(delay), [weak, jid = retryJid, password = retryPassword, generation] {
                        auto self = weak.lock();
                        if (!self || gXMPPStepGeneration != generation ||
                            self->loginState_ != kLoginStateLoggingInXMPP)
                            return;
                        ErrorPtr refused;
                        if (XMPPManager::sharedInstance()->loginWithJid(jid, password, &refused)) return;
                        std::lock_guard fields(self->loginFieldsLock_);
                        self->errorLogin_ = refused;
                        if (self->semLogin_) self->semLogin_->signal();
                    });
                return;
            }
            retryLoginCount_ = 0;
            std::lock_guard fields(loginFieldsLock_);
            errorLogin_ = errorWith(KQErrorServerMaxCountExceeded, "KQErrorServerMaxCountExceeded");
        } else if (code == KQErrorAuthenticationFailure && isLoggedIn()) {
            delegates_->invoke([](KQChatManagerDelegate& d) { d.didRemovedFromServer(); });
        }
    }
    std::lock_guard fields(loginFieldsLock_);
    if (errorLogin_) KQLog("xmpp login failed, error:%lld", static_cast<long long>(errorLogin_->errorCode()));
    if (semLogin_) semLogin_->signal();
}

std::optional<platform::Value> KQChatManager::_loginFinishedWithUsername(const std::string& username,
                                                                         const ErrorPtr& error) {
    (void)username;
    if (!error && loginState_ != kLoginStateLoggingOff) {
        saveSDKOptionsToDB();
        _bindAndRegisterDevice();
        loadAllBuddiesFromDatabase();
        // The buddy-list fetch (when isAutoFetchBuddyList) and the leaving of joined chatrooms
        // (when isAutoLeaveChatroomWhenLogin) come with the groups and contacts subsystem.
        return KQConfigManager::shareManager()->loginInfo();
    }
    const std::int64_t code = error ? error->errorCode() : 0;
    switch (code) {
        case KQErrorServerMaxCountExceeded:
        case KQErrorServerNotReachable:
        case KQErrorServerTimeout:
        case KQErrorNetworkNotConnected:
            if (isAutoLoginEnabled_)
                isNeedRetryAutoLogin_ = true;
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

void KQChatManager::asyncLoginWithUsername(const std::string& username, const std::string& password) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, username, password] {
        ErrorPtr error;
        auto info = self->loginWithUsername(username, password, &error);
        self->delegates_->invoke([info, error](KQChatManagerDelegate& d) { d.didLoginWithInfo(info, error); });
    });
}

void KQChatManager::asyncLoginWithUsername(const std::string& username, const std::string& password,
                                           LoginCompletion completion, Queue queue) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, username, password, completion, queue] {
        ErrorPtr error;
        auto info = self->loginWithUsername(username, password, &error);
        if (!completion) return;
        (queue ? queue : platform::DispatchQueue::main())->async([completion, info, error] { completion(info, error); });
    });
}

void KQChatManager::asyncAutoLoginWithUsername(const std::string& username, const std::string& password) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, username, password] {
        if (KQDeviceManager::currentConnectionType() == 0) self->isNeedRetryAutoLogin_ = true;
        ErrorPtr error;
        auto info = self->loginWithUsername(username, password, &error);
        self->delegates_->invoke([info, error](KQChatManagerDelegate& d) { d.didAutoLoginWithInfo(info, error); });
    });
}

// ---- network ----------------------------------------------------------------------------------

void KQChatManager::didConnectionChanged(std::int64_t newType, std::int64_t oldType) {
    (void)oldType;
    if (newType == 0) {
        delegates_->invoke([](KQChatManagerDelegate& d) { d.didConnectionStateChanged(1); });
        return;
    }
    if (isNeedRetryAutoLogin_ && !isLoggedIn() && loginState_ != kLoginStateLoggingOff) {
        isNeedRetryAutoLogin_ = false;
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
    const std::int64_t state = loginState_;
    if (state == kLoginStateLoggingOff) {
        logoffError = errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_LoggingOff");
    } else if (state != kLoginStateIdle && unbind && KQDeviceManager::currentConnectionType() == 0) {
        logoffError = errorWith(KQErrorNetworkNotConnected, "KQErrorNetworkNotConnected");
    } else {
        const bool endSession = state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed ||
                                isSigningIn(state) || isNeedRetryAutoLogin_;
        bool stop = false;
        if (endSession && unbind) {
            ErrorPtr unbindError;
            if (!KQPushManager::sharedInstance()->unbindDeviceWithError(&unbindError)) {
                logoffError = unbindError ? unbindError : errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable");
                stop = true;
            }
        }
        if (!stop) {
            isNeedRetryAutoLogin_ = false;
            loginState_ = kLoginStateLoggingOff;
            if (isSigningIn(state)) {
                // A sign-in waiting for the XMPP result stops at once.
                std::lock_guard fields(loginFieldsLock_);
                if (semLogin_) semLogin_->signal();
            }
            std::unique_lock lock(loginOrOffLock_);
            result = manager->loginInfo();
            if (endSession) {
                // Leaving the joined chatrooms first (when isAutoLeaveChatroomWhenLogin) comes
                // with the groups and contacts subsystem.
                platform::DispatchSemaphore semaphore(0);
                {
                    std::lock_guard fields(loginFieldsLock_);
                    semLogoff_ = semaphore;
                }
                XMPPManager::sharedInstance()->logoff();
                if (!semaphore.wait(platform::seconds(KQLoginWaits::kLogoffWait * KQLoginWaits::factor())))
                    logoffError = errorWith(KQErrorServerTimeout, "KQErrorServerTimeout");
            }
            if (!logoffError) {
                loginState_ = kLoginStateIdle;
                saveAutoLoginEnabledToDB(false);
                KQPushManager::sharedInstance()->clearPushManager();
                _clearForLogoff();
            }
            lock.unlock();
            if (logoffError) loginState_ = kLoginStateLogoffFailed;
        }
    }
    if (!logoffError) {
        loginState_ = kLoginStateIdle;
        manager->cleanAllServersHosts();
    } else {
        KQLog("logoff failed, error:%lld", static_cast<long long>(logoffError->errorCode()));
    }
    if (error) *error = logoffError;
    return result;
}

std::optional<platform::Value> KQChatManager::logoffWithError(ErrorPtr* error) {
    return logoffWithUnbindDeviceToken(true, error);
}

void KQChatManager::asyncLogoffWithUnbindDeviceToken(bool unbind) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, unbind] {
        ErrorPtr error;
        self->logoffWithUnbindDeviceToken(unbind, &error);
        self->delegates_->invoke([error](KQChatManagerDelegate& d) { d.didLogoffWithError(error); });
    });
}

void KQChatManager::asyncLogoffWithUnbindDeviceToken(bool unbind, LoginCompletion completion, Queue queue) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, unbind, completion, queue] {
        ErrorPtr error;
        self->logoffWithUnbindDeviceToken(unbind, &error);
        if (!completion) return;
        (queue ? queue : platform::DispatchQueue::main())->async([completion, error] { completion(std::nullopt, error); });
    });
}

void KQChatManager::asyncLogoff() { asyncLogoffWithUnbindDeviceToken(true); }

void KQChatManager::asyncLogoffWithCompletion(LoginCompletion completion, Queue queue) {
    asyncLogoffWithUnbindDeviceToken(true, std::move(completion), std::move(queue));
}

void KQChatManager::xmppDidLogoff() {
    retryLoginCount_ = 0;
    std::lock_guard fields(loginFieldsLock_);
    if (semLogoff_) semLogoff_->signal();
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
    std::int64_t state = loginState_;
    return state == kLoginStateLoggedIn || state == kLoginStateLogoffFailed;
}

bool KQChatManager::isConnected() const { return XMPPManager::sharedInstance()->isConnected(); }
