/*
 * Holds the client's identity and login state for the process and obtains the REST token that goes
 * with it. Getters take mutex_ and return copies, so a caller's value does not follow later
 * changes. Both fetch methods build a request body and pass it to grantToken, which sends it with
 * no lock held, merges the token into loginInfo_ and hands a snapshot to the store. loginToken and
 * restToken then read the token back from loginInfo_.
 */
#include "Utility/DNS/KQConfigManager.h"

#include <algorithm>

#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/NeverDestroyed.h"

namespace {
// Counts the grant requests in progress on the current thread. It is per thread, so a grant on one
// thread does not affect what isGrantingTokenOnThisThread answers on another.
thread_local int tGrantDepth = 0;
}  // namespace

std::shared_ptr<KQConfigManager> KQConfigManager::shareManager() {
    static platform::NeverDestroyed<std::shared_ptr<KQConfigManager>> instance(
        std::make_shared<KQConfigManager>());  // queued work may still use it at exit
    return *instance;
}

KQConfigManager::KQConfigManager()
    : resolverServerModel_(KQServerHostsModel::initWithServerType(kServerTypeResolver)),
      imServerModel_(KQServerHostsModel::initWithServerType(kServerTypeIM)),
      apiServerModel_(KQServerHostsModel::initWithServerType(kServerTypeRest)),
      sdkConfig_(KQSDKConfigModel::shareSDKConfig()) {}

void KQConfigManager::setAppkey(const std::string& appkey) {
    {
        // The inner scope releases mutex_ before dnsLock_ is taken, because the two locks are
        // never held together. The key and the host lists therefore change in two steps.
        platform::MutexLock lock(mutex_);
        appkey_ = appkey;
        // Emptying the cached form makes the next urlAppkey() call rebuild it from the new key.
        urlAppkey_.clear();
    }
    platform::MutexLock lock(dnsLock_);
    resolverServerModel_->setAppkey(appkey);
    imServerModel_->setAppkey(appkey);
    apiServerModel_->setAppkey(appkey);
}

std::string KQConfigManager::appkey() const {
    platform::MutexLock lock(mutex_);
    return appkey_;
}

std::string KQConfigManager::urlAppkey() {
    platform::MutexLock lock(mutex_);
    // An empty string marks the cache as not built. A key "org#app" is stored here as "org/app",
    // while appkey_ keeps the "#".
    if (urlAppkey_.empty()) {
        urlAppkey_ = appkey_;
        std::replace(urlAppkey_.begin(), urlAppkey_.end(), '#', '/');
    }
    return urlAppkey_;
}

std::string KQConfigManager::apnsCertName() const {
    platform::MutexLock lock(mutex_);
    return apnsCertName_;
}

void KQConfigManager::setApnsCertName(std::string name) {
    platform::MutexLock lock(mutex_);
    apnsCertName_ = std::move(name);
}

std::shared_ptr<KQSDKConfigModel> KQConfigManager::sdkConfig() const {
    platform::MutexLock lock(mutex_);
    return sdkConfig_;
}

void KQConfigManager::setSdkConfig(std::shared_ptr<KQSDKConfigModel> config) {
    platform::MutexLock lock(mutex_);
    sdkConfig_ = std::move(config);
}

void KQConfigManager::setLoginInfoStore(std::shared_ptr<IKQLoginInfoStore> store) {
    platform::MutexLock lock(mutex_);
    loginInfoStore_ = std::move(store);
}

platform::Value KQConfigManager::loginInfo() const {
    platform::MutexLock lock(mutex_);
    return loginInfo_;
}

void KQConfigManager::setLoginInfo(platform::Value info) {
    platform::MutexLock lock(mutex_);
    // Anything but an object, null included, becomes an empty object. The lookups and keyed writes
    // on loginInfo_ elsewhere rely on it being an object.
    loginInfo_ = info.is_object() ? std::move(info) : platform::Value::object();
}

void KQConfigManager::setLoginInfoValue(const std::string& key, platform::Value value) {
    platform::MutexLock lock(mutex_);
    loginInfo_[key] = std::move(value);
}

void KQConfigManager::removeLoginInfoValue(const std::string& key) {
    platform::MutexLock lock(mutex_);
    loginInfo_.erase(key);
}

namespace {
// A missing entry and one that is not a string both give "", so callers cannot tell them apart. It
// takes no lock itself; the callers hold mutex_ while it reads loginInfo_.
std::string textEntry(const platform::Value& info, const char* key) {
    auto it = info.find(key);
    return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string KQConfigManager::loginAccount() const {
    platform::MutexLock lock(mutex_);
    return loginInfo_.empty() ? std::string() : textEntry(loginInfo_, "username");
}

std::string KQConfigManager::loginToken() const {
    platform::MutexLock lock(mutex_);
    return textEntry(loginInfo_, "token");
}

std::string KQConfigManager::restToken() const {
    // loginToken() locks mutex_ itself, so no lock is taken here.
    std::string token = loginToken();
    return token.empty() ? std::string() : "Bearer " + token;
}

std::string KQConfigManager::serverName() const {
    return sdkConfig()->dnsServerId().value_or("");
}

std::string KQConfigManager::rosterVersion() {
    std::shared_ptr<IKQLoginInfoStore> store;
    {
        // Only the pointer is copied under the lock. The store is then called without it, since
        // loginAccount() takes mutex_ again and the store may do slow work. The copy also keeps
        // the store alive if setLoginInfoStore replaces it meanwhile.
        platform::MutexLock lock(mutex_);
        store = loginInfoStore_;
    }
    return store ? store->loadRosterVersionForLoginAccount(loginAccount()) : std::string();
}

void KQConfigManager::setRosterVersion(const std::string& version) {
    std::shared_ptr<IKQLoginInfoStore> store;
    {
        platform::MutexLock lock(mutex_);
        store = loginInfoStore_;
    }
    if (store) store->updateRosterVersion(version, loginAccount());
}

std::optional<double> KQConfigManager::chatLoginBeginDate() const {
    platform::MutexLock lock(mutex_);
    return chatLoginBeginDate_;
}
void KQConfigManager::setChatLoginBeginDate(std::optional<double> v) {
    platform::MutexLock lock(mutex_);
    chatLoginBeginDate_ = v;
}
std::optional<double> KQConfigManager::imLoginBeginDate() const {
    platform::MutexLock lock(mutex_);
    return imLoginBeginDate_;
}
void KQConfigManager::setImLoginBeginDate(std::optional<double> v) {
    platform::MutexLock lock(mutex_);
    imLoginBeginDate_ = v;
}

bool KQConfigManager::isGrantingTokenOnThisThread() { return tGrantDepth > 0; }

std::optional<platform::Value> KQConfigManager::fetchTokenFromServerWithError(
    std::shared_ptr<KQError>* error) {
    platform::Value body = platform::Value::object();
    body["grant_type"] = "password";
    {
        // The credentials are copied into the body under the lock, which ends before the request
        // so that other threads can use the login info during it. A password is sent only along
        // with a user name.
        platform::MutexLock lock(mutex_);
        auto user = loginInfo_.find("username");
        if (user != loginInfo_.end() && !user->is_null()) {
            body["username"] = *user;
            auto password = loginInfo_.find("password");
            if (password != loginInfo_.end() && !password->is_null()) body["password"] = *password;
        }
    }
    // The credentials came from the login info, so only the token needs to be written back.
    return grantToken(body, false, error);
}

std::optional<platform::Value> KQConfigManager::fetchTokenWithUsername(const std::string& username,
                                                                       const std::string& password,
                                                                       std::shared_ptr<KQError>* error,
                                                                       std::function<void()>* persist) {
    platform::Value body = platform::Value::object();
    body["grant_type"] = "password";
    // An empty user name leaves out the password as well, and the body then carries the grant type
    // alone.
    if (!username.empty()) {
        body["username"] = username;
        if (!password.empty()) body["password"] = password;
    }
    return grantToken(body, true, error, persist);
}

std::optional<platform::Value> KQConfigManager::grantToken(const platform::Value& body, bool storeCredentials,
                                                           std::shared_ptr<KQError>* error,
                                                           std::function<void()>* persist) {
    std::shared_ptr<KQError> restError;
    // The count is raised around the blocking call only, so code the call runs on this thread sees
    // a grant in progress. A counter, unlike a flag, stays above zero until the outermost of
    // nested grants returns.
    ++tGrantDepth;
    auto reply = XDHttpManager::shareManager()->synchronousWithApiAfterAppkey(
        "token", 3, platform::Value::object(), body, 40, 3, &restError, nullptr);
    --tGrantDepth;

    // Success is judged by the absence of an error. A reply without a non-empty string
    // "access_token" leaves the login info and the store untouched and is still returned.
    if (!restError) {
        if (reply && reply->is_object()) {
            auto token = reply->find("access_token");
            if (token != reply->end() && token->is_string() && !token->get<std::string>().empty()) {
                platform::Value copy;
                std::shared_ptr<IKQLoginInfoStore> store;
                {
                    platform::MutexLock lock(mutex_);
                    if (storeCredentials) {
                        for (const char* key : {"username", "password"}) {
                            // Only keys present in the body are copied; an absent one leaves the
                            // stored entry as it was.
                            if (auto it = body.find(key); it != body.end()) loginInfo_[key] = *it;
                        }
                    }
                    loginInfo_["token"] = *token;
                    // The snapshot is taken under the same lock as the token write, so it holds
                    // the credentials and token of this grant together. The store gets the
                    // snapshot after the lock is released.
                    copy = loginInfo_;
                    store = loginInfoStore_;
                }
                // The closure owns the store and the snapshot, so it can run later on any thread
                // and writes the state as of this grant. Without a store or a new token, *persist
                // is not assigned.
                if (store && persist)
                    *persist = [store, copy = std::move(copy)] { store->updateLoginInfo(copy); };
                else if (store)
                    store->updateLoginInfo(copy);
            }
        }
        if (error) *error = nullptr;
        return reply;
    }

    std::int64_t code;
    const char* key;
    // Request errors are reduced to four client errors. For example, 404 becomes KQErrorNotFound
    // and 0 becomes KQErrorServerTimeout, while 401 or 503 falls to the default,
    // KQErrorServerNotReachable.
    switch (restError->errorCode()) {
        case 404: code = KQErrorNotFound; key = "KQErrorNotFound_User"; break;
        case 400: code = KQErrorAuthenticationFailure; key = "KQErrorAuthenticationFailure"; break;
        case 0: code = KQErrorServerTimeout; key = "KQErrorServerTimeout"; break;
        default: code = KQErrorServerNotReachable; key = "KQErrorServerNotReachable"; break;
    }
    auto mapped = KQError::errorWithCodeAndKey(code, key);
    KQLog("error: %s", mapped->description().c_str());
    if (error) *error = mapped;
    return std::nullopt;
}
