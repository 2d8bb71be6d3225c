/*
 * Implements the SDK's single entry object, which wires the managers together, takes the app's
 * configuration and passes application events on. Construction connects the shared services first
 * and then creates the managers, whose pointers are cached under one lock. Registration checks the
 * app key, copies options into the shared configuration, restarts logging and imports settings
 * from an older database once. The launch hook may then sign the last user in, while the
 * background and foreground hooks share an atomic flag and a background task id.
 */
#include "TessaVo.h"

#include <sys/utsname.h>

#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingle.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQDeviceManager/KQDeviceManager.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/Category/NSString+eCatagory.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/DXAdvancedDebugManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/KQOldDBManager.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQLogServer.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/NeverDestroyed.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/Port.h"

namespace {


// Treats a missing key, a null value and a container that is no object alike, as a null pointer.
// The pointer returned refers into the dictionary, so it is valid only while that dictionary lives
// unchanged.
const platform::Value* entry(const platform::Value& dict, const char* key) {
    if (!dict.is_object()) return nullptr;
    auto it = dict.find(key);
    return it == dict.end() || it->is_null() ? nullptr : &*it;
}

// A text parameter; a number is taken as its text.
std::optional<std::string> textOrNumber(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Booleans are tested before numbers and become "1" or "0" rather than "true" or "false".
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    if (v->is_number_integer()) return v->dump();
    if (v->is_number()) {
        double d = v->get<double>();
        // A floating value without a fraction loses its decimal part: 5222.0 gives "5222", while
        // 1.5 keeps its own text.
        if (d == static_cast<double>(static_cast<std::int64_t>(d))) return std::to_string(static_cast<std::int64_t>(d));
        return v->dump();
    }
    return std::nullopt;
}

// Stricter than textOrNumber: a number or boolean counts as absent here, so the caller's current
// setting stays.
std::optional<std::string> textOnly(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A boolean option (boolean or number); nullopt when absent or of another kind.
std::optional<bool> boolOption(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    // Any number other than zero is true, so 0.5 is true as well; a text such as "1" falls through
    // to nullopt.
    if (v->is_number()) return v->get<double>() != 0;
    return std::nullopt;
}

// Reads an integer from several kinds of value: true gives 1, 2.9 is cut to 2 and the text "30"
// gives 30. Lists and objects give nullopt.
std::optional<std::int64_t> integerOption(const platform::Value& dict, const char* key) {
    const platform::Value* v = entry(dict, key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number()) return static_cast<std::int64_t>(v->get<double>());
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        try {
            // stoll skips leading blanks and stops at the first character that is no digit, so
            // "30s" gives 30. It throws when no number can be read or the value does not fit, and
            // the catch turns both into nullopt.
            return std::stoll(s);
        } catch (...) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::shared_ptr<KQError> invalidAppkey() {
    return KQError::errorWithCodeAndKey(KQErrorConfigInvalidAppKey, "KQErrorConfigInvalidAppKey");
}

}  // namespace

std::shared_ptr<TessaVo> TessaVo::sharedInstance() {
    // Made once, by the first caller (the others wait for it); never destroyed: queued work may
    // still use it at exit.
    static platform::NeverDestroyed<std::shared_ptr<TessaVo>> instance(new TessaVo());
    return *instance;
}

// Runs inside the initialisation of the static in sharedInstance, so nothing called from here may
// ask for sharedInstance again on this thread. That is also why the last callback below captures
// this instead of looking the object up.
TessaVo::TessaVo() {
    // The login info persists in the settings file, the message model reads the signed-in
    // account from it, and logging follows the SDK configuration.
    auto manager = KQConfigManager::shareManager();
    manager->setLoginInfoStore(DXDBManager::loginInfoStore());
    // The sources are functions rather than values, so each question is answered with the account
    // or the ignored groups of that moment, not those at startup.
    KQModelSetSignedInAccountSource([] { return KQConfigManager::shareManager()->loginAccount(); });
    KQGroupInternal::setIgnoredGroupIdsSource([] { return KQPushManager::sharedInstance()->ignoredGroupIds(); });
    KQLogServer::setConsoleLoggerEnabled(KQSDKConfigModel::shareSDKConfig()->enableConsoleLogger());
    // Every stream the session manager sets up carries the call signalling module.
    XMPPJingle::registerWithSessionManager();
    // These callbacks look the chat manager up when they are called. Installing them therefore
    // does not create it ahead of the device manager. The account callback answers with an empty
    // string when there is no login info or its username is not text.
    KQCallManager::setAccountSource({
        [] {
            auto info = KQChatManager::sharedInstance()->loginInfo();
            if (!info || !info->contains("username") || !(*info)["username"].is_string()) return std::string();
            return (*info)["username"].get<std::string>();
        },
        [] { return KQChatManager::sharedInstance()->isLoggedIn(); },
        [] { return KQChatManager::sharedInstance()->isLockedScreen(); },
        [](bool locked) { KQChatManager::sharedInstance()->setIsLockedScreen(locked); },
        // The facade lives for the whole process.
        [this] { return !inBackground_.load(); },
    });

    // The chat manager registers with the device manager's network monitor: device first.
    deviceManager();
    // The results are dropped on purpose: the calls create the managers now and fill the cached
    // pointers.
    pushManager();
    chatManager();
}

// Lets callers of the hooks pass a null application, which is replaced by the process's shared
// one.
TessaVo::App TessaVo::orShared(const App& application) {
    return application ? application : platform::UIApplication::sharedApplication();
}

std::shared_ptr<KQCallManager> TessaVo::callManager() {
    // Kept by the call manager's own process-wide slot after the first call.
    return KQCallManager::sharedInstance();
}

// Looks at the cached pointer under the lock, fetches the manager without it, then locks again to
// store. Holding the lock while fetching could deadlock if creating the manager led back to one of
// these accessors. When two threads race, the first pointer stored is the one both return. The
// device and push accessors follow the same pattern.
std::shared_ptr<KQChatManager> TessaVo::chatManager() {
    {
        platform::MutexLock lock(managersLock_);
        if (chatManager_) return chatManager_;
    }
    auto manager = KQChatManager::sharedInstance();  // made, on first use, outside the lock
    platform::MutexLock lock(managersLock_);
    if (!chatManager_) chatManager_ = std::move(manager);
    return chatManager_;
}

std::shared_ptr<KQDeviceManager> TessaVo::deviceManager() {
    {
        platform::MutexLock lock(managersLock_);
        if (deviceManager_) return deviceManager_;
    }
    auto manager = KQDeviceManager::sharedInstance();  // made, on first use, outside the lock
    platform::MutexLock lock(managersLock_);
    if (!deviceManager_) deviceManager_ = std::move(manager);
    return deviceManager_;
}

std::shared_ptr<KQPushManager> TessaVo::pushManager() {
    {
        platform::MutexLock lock(managersLock_);
        if (pushManager_) return pushManager_;
    }
    auto manager = KQPushManager::sharedInstance();  // made, on first use, outside the lock
    platform::MutexLock lock(managersLock_);
    if (!pushManager_) pushManager_ = std::move(manager);
    return pushManager_;
}

bool TessaVo::isValidAppkey(const std::string& appkey) { return kq_isAppkey(appkey); }

std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey) {
    return registerSDKWithAppKey(appkey, std::string(), platform::Value());
}

std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName) {
    return registerSDKWithAppKey(appkey, apnsCertName, platform::Value());
}

// The shorter overloads end here with an empty certificate name or a null configuration. A null
// result means success, and a rejected key returns before any setting is touched.
std::shared_ptr<KQError> TessaVo::registerSDKWithAppKey(const std::string& appkey, const std::string& apnsCertName,
                                                        const platform::Value& otherConfig) {
    if (!isValidAppkey(appkey)) return invalidAppkey();
    auto config = KQSDKConfigModel::shareSDKConfig();

    std::string chosen = appkey;
    // A non-empty key already in the SDK configuration wins over the argument: with A configured
    // and B passed, A is used. The argument still has to pass the check above.
    if (auto configured = config->appkey(); configured && !configured->empty() && *configured != appkey)
        chosen = *configured;

    // Each option is written only when it is present and of a usable kind, so the others keep
    // their configured values. IP access is the exception: any non-empty configuration object
    // switches it on.
    if (otherConfig.is_object() && !otherConfig.empty()) {
        if (auto v = boolOption(otherConfig, kConfigEnableConsoleLogger)) config->setEnableConsoleLogger(*v);
        if (auto v = boolOption(otherConfig, kConfigUseHttps)) config->setUsingHttps(*v);
        if (auto v = textOnly(otherConfig, kConfigDnsAddress)) config->setDnsAddress(*v);
        if (auto v = textOnly(otherConfig, kConfigDnsServerId)) config->setDnsServerId(*v);
        config->setEnableIPAccess(true);
    }

    // Logging starts after the options are applied, so a console setting passed in this call
    // already takes effect.
    _startConsoleLogger();
    auto manager = KQConfigManager::shareManager();
    manager->setAppkey(chosen);
    manager->setApnsCertName(apnsCertName);
    _importConfigInfoToSqlite();
    return nullptr;
}

// Registers against a server whose addresses come from the parameters. Unlike the app key
// overloads, it uses the key passed here even if the configuration holds another one. Parameters
// that are empty or no object change nothing and return null, just as success does.
std::shared_ptr<KQError> TessaVo::registerPrivateServerWithParams(const platform::Value& params) {
    if (!params.is_object() || params.empty()) return nullptr;
    // The key may be given as a number; a missing one goes into the check as an empty string.
    std::string appkey = textOrNumber(params, kAppkey).value_or("");
    if (!isValidAppkey(appkey)) return invalidAppkey();

    auto manager = KQConfigManager::shareManager();
    manager->setAppkey(appkey);
    manager->setApnsCertName(textOrNumber(params, kApnsCertName).value_or(""));

    auto config = KQSDKConfigModel::shareSDKConfig();
    // Empty texts count as absent, so passing "" for an address leaves the configured address in
    // place.
    auto nonEmpty = [&](const char* key) -> std::optional<std::string> {
        auto v = textOrNumber(params, key);
        return v && !v->empty() ? v : std::nullopt;
    };
    if (auto v = nonEmpty(kApiAddress)) config->setApiAddress(*v);
    if (auto v = nonEmpty(kImAddress)) config->setImAddress(*v);
    if (auto v = nonEmpty(kGroupDomain)) config->setGroupDomain(*v);
    if (auto v = nonEmpty(kChatDomain)) config->setChatDomain(*v);
    // A port given as a number is taken as well; a text that is not a number, or a number
    // that is no port (1 to 65535), is ignored.
    if (const platform::Value* port = entry(params, kImPort);
        port && !(port->is_string() && port->get_ref<const std::string&>().empty())) {
        // Both steps must succeed: "5222" becomes 5222 and is stored, while 70000 converts but is
        // no port, so the old port stays.
        if (auto value = integerOption(params, kImPort); value && platform::net::portFromNumber(*value))
            config->setImPort(*value);
    }
    if (auto v = boolOption(params, kConfigEnableConsoleLogger)) config->setEnableConsoleLogger(*v);
    if (auto v = boolOption(params, kConfigUseHttps)) config->setUsingHttps(*v);
    // Written on every call, unlike the options around it: leaving the key out switches IP access
    // off instead of keeping the earlier value.
    config->setEnableIPAccess(boolOption(params, kEnableIPAccess).value_or(false));
    if (auto v = integerOption(params, kPingIntervalWIFI)) config->setPingIntervalWIFI(*v);
    if (auto v = integerOption(params, kPingIntervalWWAN)) config->setPingIntervalWWAN(*v);
    if (auto v = textOnly(params, kConfigDnsAddress)) config->setDnsAddress(*v);
    if (auto v = textOnly(params, kConfigDnsServerId)) config->setDnsServerId(*v);

    _startConsoleLogger();
    _importConfigInfoToSqlite();
    return nullptr;
}

// Reads the console flag once, so the logger setting and the header agree. The logger is started
// even when console output is off; only the header depends on the flag.
void TessaVo::_startConsoleLogger() {
    bool console = KQSDKConfigModel::shareSDKConfig()->enableConsoleLogger();
    KQLogServer::setConsoleLoggerEnabled(console);
    KQLogServer::sharedInstance()->startLogger();
    if (console) _logHeader();
}

void TessaVo::_logHeader() {
    std::string system = "unknown";
    struct utsname name {};
    // uname returns 0 on success; on failure the header still appears, with "unknown" as the
    // system.
    if (uname(&name) == 0) system = std::string(name.sysname) + " " + name.release;
    KQLog("TessaVo SDK %s, system %s", sdkVersion().c_str(), system.c_str());
}

// Copies login info and settings from the old database into the current one. It is called at each
// successful registration, so a flag in the user defaults keeps a finished import from running
// again and overwriting newer data.
void TessaVo::_importConfigInfoToSqlite() {
    if (!KQOldDBManager::existsOldDB()) return;
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    platform::Value bookkeeping =
        defaults.objectForKey(KQOldDBManager::kImportDefaultsKey).value_or(platform::Value::object());
    // A stored value of another kind is replaced by an empty object, because the lookup and the
    // keyed write below need one.
    if (!bookkeeping.is_object()) bookkeeping = platform::Value::object();
    if (auto done = bookkeeping.find(KQOldDBManager::kInfoImportedKey);
        done != bookkeeping.end() && ((done->is_boolean() && done->get<bool>()) ||
                                      (done->is_number() && done->get<double>() != 0)))
        return;
    auto old = KQOldDBManager::sharedInstance();
    if (auto info = old->loadLoginInfo(); info && !info->empty()) DXDBManager::updateLoginInfo(*info);
    if (auto settings = old->loadConfigInfo(); settings && !settings->empty()) DXDBManager::updateSettingInfo(*settings);
    // The flag is set after both copies, so an import cut short by a process exit runs again at
    // the next registration. Other entries in the same bookkeeping object are kept, because the
    // whole object is read, changed and written back.
    bookkeeping[KQOldDBManager::kInfoImportedKey] = true;
    defaults.setObject(KQOldDBManager::kImportDefaultsKey, bookkeeping);
}

// Returns the not-logged-in error without a request when nobody is signed in. Otherwise the
// pointer stays null unless the fetch fills it in.
std::shared_ptr<KQError> TessaVo::fetchTokenFromServer() {
    if (!chatManager()->isLoggedIn()) return KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin");
    std::shared_ptr<KQError> error;
    KQConfigManager::shareManager()->fetchTokenFromServerWithError(&error);
    return error;
}

std::string TessaVo::sdkVersion() const {
    return KQSDKConfigModel::shareSDKConfig()->sdkVersion().value_or(KQSDKConfigModel::kSDKVersion);
}

void TessaVo::asyncUploadLogToServerWithCompletion(std::function<void(const std::shared_ptr<KQError>&)> completion) {
    DXAdvancedDebugManager::shareManager()->asyncUploadLogToServerWithCompletion(std::move(completion));
}

void TessaVo::enableUncaughtExceptionHandler() { KQLogServer::sharedInstance()->enableUncaughtExceptionHandler(); }

// ---- application hooks ----------------------------------------------------------------------

void TessaVo::applicationDidFinishLaunching(const App& application) {
    pushManager()->applicationDidFinishLaunching(orShared(application));
}

bool TessaVo::applicationWillFinishLaunchingWithOptions(const App& application,
                                                        const std::optional<platform::Value>& launchOptions) {
    pushManager()->applicationWillFinishLaunchingWithOptions(orShared(application), launchOptions);
    return true;
}

// Prepares the push side, reports a missing connection, loads the saved options and, if auto login
// is enabled, signs in with the stored name and password. It returns true on every path; login
// trouble reaches the app through the delegates instead.
bool TessaVo::applicationDidFinishLaunchingWithOptions(const App& application,
                                                       const std::optional<platform::Value>& launchOptions) {
    auto chat = chatManager();
    chat->setIsLockedScreen(false);
    pushManager()->applicationDidFinishLaunchingWithOptions(orShared(application), launchOptions);
    auto monitor = deviceManager()->networkMonitor();
    // A missing monitor is handled like connection type 0, so listeners are told in both cases.
    if (!monitor || monitor->currentConnectionType() == 0)
        chat->delegates()->invoke([](KQChatManagerDelegate& d) { d.didConnectionStateChanged(1); });
    chat->loadSDKOptionsFromDatabase();
    if (!chat->isAutoLoginEnabled()) return true;

    auto manager = KQConfigManager::shareManager();
    // Clears the login info in memory first, so nothing from an earlier session is mixed into the
    // stored record merged below.
    manager->setLoginInfo(platform::Value::object());
    platform::Value stored = chat->loadLastLoginInfo();
    // Gives an empty string when the record is no object, the key is missing or its value is not
    // text, so one emptiness test below covers all these cases.
    auto text = [&](const char* key) {
        auto it = stored.is_object() ? stored.find(key) : stored.end();
        return stored.is_object() && it != stored.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string username = text("username");
    const std::string password = text("password");
    if (username.empty() || password.empty()) {
        auto error = KQError::errorWithCodeAndKey(KQErrorInvalidUsername, "KQErrorInvalidUsername");
        // Auto login is switched off before the listeners hear of the failure. The same error
        // stands for a missing name and a missing password.
        chat->saveAutoLoginEnabledToDB(false);
        chat->delegates()->invoke(
            [error](KQChatManagerDelegate& d) { d.willAutoLoginWithInfo(std::nullopt, error); });
        return true;
    }
    platform::Value info = manager->loginInfo();
    // The stored record is certainly an object here, since a non-empty username can only have come
    // from one. Its values replace those under equal keys.
    for (auto it = stored.begin(); it != stored.end(); ++it) info[it.key()] = it.value();
    manager->setLoginInfo(info);
    // The account's database is opened before the login starts; if that fails, listeners receive
    // the error and no login is attempted.
    auto databaseError = DXDBManager::openTessavoDatabaseWithAccount(username);
    std::optional<platform::Value> copy = manager->loginInfo();
    // The info and the error are captured by value, so the callback does not depend on this
    // function's locals. Listeners are notified before the login call is made.
    chat->delegates()->invoke(
        [copy, databaseError](KQChatManagerDelegate& d) { d.willAutoLoginWithInfo(copy, databaseError); });
    if (databaseError)
        chat->saveAutoLoginEnabledToDB(false);
    else
        chat->asyncAutoLoginWithUsername(username, password);
    return true;
}

void TessaVo::applicationDidBecomeActive(const App&) {
    inBackground_ = false;
    chatManager()->setIsLockedScreen(false);
}

void TessaVo::applicationDidEnterBackground(const App& application) {
    // Set before the push manager is told, so the foreground callback given to the call manager
    // already answers false during that call.
    inBackground_ = true;
    auto app = orShared(application);
    pushManager()->applicationDidEnterBackground(app);
    // The application receives the handler below, so a strong pointer in it could make the two
    // keep each other alive.
    std::weak_ptr<platform::UIApplication> weakApp = app;
    // The task's id is known once the begin returns; an expiry that comes before that leaves
    // the end to the begin's caller.
    struct Task {
        platform::Mutex lock;
        platform::UIBackgroundTaskIdentifier id GUARDED_BY(lock) = platform::UIBackgroundTaskInvalid;
        bool expired GUARDED_BY(lock) = false;
    };
    auto task = std::make_shared<Task>();
    // The facade lives for the whole process.
    const auto id = app->beginBackgroundTaskWithExpirationHandler([this, weakApp, task] {
        // The id is copied out under the lock and the task is ended after the lock is released. If
        // the handler runs before the begin call has returned, the id is still invalid; it then
        // only marks the expiry and schedules the reconnect.
        platform::UIBackgroundTaskIdentifier ending;
        {
            platform::MutexLock lock(task->lock);
            task->expired = true;
            ending = task->id;
        }
        if (ending != platform::UIBackgroundTaskInvalid) {
            if (auto strong = weakApp.lock()) strong->endBackgroundTask(ending);
            // A later entry to the background has its own task: only this one is forgotten.
            auto expected = ending;
            backgroundTaskId_.compare_exchange_strong(expected, platform::UIBackgroundTaskInvalid);
        }
        XMPPManager::sharedInstance()->scheduleReconnect();
    });
    bool expired;
    {
        platform::MutexLock lock(task->lock);
        task->id = id;
        expired = task->expired;
        // Published while the task lock is held, so a handler that sees the id also finds it
        // stored here and can clear it. Storing it after the unlock could leave an ended task's id
        // behind. An already expired task is not stored at all.
        if (!expired) backgroundTaskId_ = id;
    }
    // Covers the early expiry: the handler had no id to end the task with, so it is ended here,
    // outside the lock.
    if (expired && id != platform::UIBackgroundTaskInvalid) app->endBackgroundTask(id);
}

void TessaVo::applicationWillEnterForeground(const App& application) {
    inBackground_ = false;
    auto app = orShared(application);
    auto chat = chatManager();
    chat->setIsLockedScreen(false);
    pushManager()->applicationWillEnterForeground(app);
    // The exchange takes the id and clears it in one step, so a second foreground event finds the
    // invalid id and ends nothing.
    auto task = backgroundTaskId_.exchange(platform::UIBackgroundTaskInvalid);
    if (task != platform::UIBackgroundTaskInvalid) app->endBackgroundTask(task);
    // The login state is checked now, not when the delayed reconnect runs one second later.
    // Signed-out users get no reconnect attempt from here.
    if (chat->isLoggedIn()) {
        platform::DispatchQueue::global()->after(platform::seconds(1),
                                                 [] { XMPPManager::sharedInstance()->tryReconnect(); });
    }
}

void TessaVo::applicationWillTerminate(const App&) { chatManager()->_clearMemoryInfo(); }

void TessaVo::applicationDidRegisterForRemoteNotificationsWithDeviceToken(const App& application,
                                                                          const platform::Data& deviceToken) {
    pushManager()->applicationDidRegisterForRemoteNotificationsWithDeviceToken(orShared(application), deviceToken);
}

void TessaVo::applicationDidFailToRegisterForRemoteNotificationsWithError(const App& application,
                                                                          const platform::Error& error) {
    pushManager()->applicationDidFailToRegisterForRemoteNotificationsWithError(orShared(application), error);
}

void TessaVo::applicationDidReceiveRemoteNotification(const App& application, const platform::Value& userInfo) {
    pushManager()->applicationDidReceiveRemoteNotification(orShared(application), userInfo);
}

// The completion handler is passed on to the push manager; nothing in this method calls it.
void TessaVo::applicationDidReceiveRemoteNotification(const App& application, const platform::Value& userInfo,
                                                      const std::function<void(std::uint64_t)>& completionHandler) {
    pushManager()->applicationDidReceiveRemoteNotification(orShared(application), userInfo, completionHandler);
}
