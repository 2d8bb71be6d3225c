// Client options kept in the settings file or in memory, and the chat robots of the REST API.
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XDHttpManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQSDKConfigModel.h"

using platform::Value;

namespace {
// Falls back when the key is missing, null or of another type such as a string. Numbers count as
// true unless they are zero, so 1, -3 and 0.5 all read as true.
bool storedBool(const Value& settings, const char* key, bool fallback) {
    auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number_integer()) return it->get<std::int64_t>() != 0;
    if (it->is_number()) return it->get<double>() != 0;
    return fallback;
}
}  // namespace

// Ignored while signed out; memory and database change together or not at all.
// saveAutoLoginEnabledToDB is the way round both checks.
void KQChatManager::setIsAutoLoginEnabled(bool enabled) {
    if (!isLoggedIn() || isAutoLoginEnabled_ == enabled) return;
    isAutoLoginEnabled_ = enabled;
    DXDBManager::updateAotoLogin(enabled);
}

// Works signed out too, but then changes memory only: the next loadSDKOptionsFromDatabase replaces
// the value unless saveSDKOptionsToDB has stored it before.
void KQChatManager::setIsAutoAcceptGroupInvitation(bool accept) {
    if (isAutoAcceptGroupInvitation_ == accept) return;
    if (isLoggedIn()) DXDBManager::updateAutoAcceptGroupInvitation(accept);
    isAutoAcceptGroupInvitation_ = accept;
}

// Stored whether or not an account is signed in. saveSDKOptionsToDB leaves this option out, so the
// write here is the one that keeps it.
void KQChatManager::setIsAutoFetchBuddyList(bool fetch) {
    if (isAutoFetchBuddyList_ == fetch) return;
    DXDBManager::updateAutoFetchBuddyList(fetch);
    isAutoFetchBuddyList_ = fetch;
}

// The config manager's own configuration wins and the shared one is only the fallback; with
// neither, the answer is false.
bool KQChatManager::isUseIp() const {
    auto config = KQConfigManager::shareManager()->sdkConfig();
    if (!config) config = KQSDKConfigModel::shareSDKConfig();
    return config && config->enableIPAccess();
}

void KQChatManager::setIsUseIp(bool useIp) { KQConfigManager::shareManager()->setIsUseIp(useIp); }

void KQChatManager::setIsAutoLeaveChatroomWhenLogin(bool leave) {
    if (isAutoLeaveChatroomWhenLogin_ == leave) return;
    isAutoLeaveChatroomWhenLogin_ = leave;
    DXDBManager::updateAutoLeaveChatroomWhenLogin(leave);
}

// Returns a copy made under the lock, so a caller never holds a reference to a string that
// setApnsNickname is replacing on another thread.
std::optional<std::string> KQChatManager::apnsNickname() const {
    platform::MutexLock lock(optionsLock_);
    return apnsNickname_;
}

// Signed in, the server is asked first and the caller waits for updatePushOptions; signed out,
// only memory changes. An unchanged nickname returns early, but nullopt always goes through, even
// when none is set. The database gets the nickname from saveSDKOptionsToDB, not from here.
void KQChatManager::setApnsNickname(const std::optional<std::string>& nickname) {
    if (nickname && apnsNickname() == nickname) return;
    if (isLoggedIn()) {
        auto options = std::make_shared<KQPushNotificationOptions>();
        options->setNickname(nickname);
        ErrorPtr error;
        auto inForce = updatePushOptions(options, &error);
        // The old nickname stays when the server did not take the new one.
        if (!inForce || error) return;
    }
    // Locked only once the server call is over, so readers of the nickname never wait for the
    // network.
    platform::MutexLock lock(optionsLock_);
    apnsNickname_ = nickname;
}

// With no settings stored, auto-login and the buddy list fetch are off, while accepting group
// invitations and leaving chatrooms at login are on.
void KQChatManager::loadSDKOptionsFromDatabase() {
    const Value settings = DXDBManager::loadSDKSettingInfo();
    isAutoLoginEnabled_ = storedBool(settings, "AutoLogin", false);
    isAutoAcceptGroupInvitation_ = storedBool(settings, "AutoAcceptGroupInvitation", true);
    isAutoFetchBuddyList_ = storedBool(settings, "AutoFetchBuddyList", false);
    isAutoLeaveChatroomWhenLogin_ = storedBool(settings, "AutoLeaveChatroomWhenLogin", true);
    {
        platform::MutexLock lock(optionsLock_);
        // Cleared first, so that settings without a nickname don't leave the previous one in
        // memory.
        apnsNickname_.reset();
        if (auto it = settings.find("PushNickname"); it != settings.end() && it->is_string())
            apnsNickname_ = it->get<std::string>();
    }
    // Not read from the settings: every load sets it back to true, whatever it was before.
    isAutoDeleteConversationWhenLeaveGroup_ = true;
}

// Writes the invitation, auto-login and nickname options only; the other two stored options are
// written by their setters. Without a nickname its key is left out instead of being written as
// null.
bool KQChatManager::saveSDKOptionsToDB() {
    Value settings = Value::object();
    settings["AutoAcceptGroupInvitation"] = isAutoAcceptGroupInvitation();
    settings["AutoLogin"] = isAutoLoginEnabled();
    if (auto nick = apnsNickname()) settings["PushNickname"] = *nick;
    DXDBManager::updateSettingInfo(settings);
    return true;
}

// Unlike setIsAutoLoginEnabled, needs no sign-in and writes even when the value is unchanged.
void KQChatManager::saveAutoLoginEnabledToDB(bool enabled) {
    isAutoLoginEnabled_ = enabled;
    DXDBManager::updateAotoLogin(enabled);
}

// ---- robots ---------------------------------------------------------------------------------

KQChatManager::RobotList KQChatManager::robotList() const {
    platform::MutexLock lock(robotListLock_);
    return robotList_;
}

// Blocks for the request. Any failure returns nullopt and leaves the cached list as it was; an
// empty "entities" array is a success and empties the cache. Of three entries, one a plain string
// and one without a user name, a single robot can remain.
std::optional<KQChatManager::RobotList> KQChatManager::fetchRobotsFromServerWithError(ErrorPtr* error) {
    auto failed = [error](ErrorPtr e) {
        if (error) *error = std::move(e);
        return std::optional<RobotList>();
    };
    if (!isLoggedIn()) return failed(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin"));
    constexpr std::int64_t kHttpGet = 0;
    constexpr double kRobotsTimeout = 40;
    const Value headers = {{"Authorization", KQConfigManager::shareManager()->restToken()}};
    ErrorPtr restError;
    const auto answer = XDHttpManager::shareManager()->httpWithApiAfterAppkey("robots", kHttpGet, headers, Value::object(),
                                                                             kRobotsTimeout, 1, &restError);
    if (restError) return failed(restError);
    // A missing answer or key becomes a null value here, so the array check below handles it
    // together with a wrongly typed one.
    const Value entities = answer ? safeObjectForKey(*answer, "entities").value_or(Value()) : Value();
    if (!entities.is_array()) return failed(KQError::errorWithCodeAndKey(KQErrorFailure, "KQErrorFailure"));
    RobotList robots;
    for (const auto& entry : entities) {
        auto robot = entry.is_object() ? KQRobot::robotWithDictionary(entry) : nullptr;
        // An entry without a user name names no account.
        if (robot && !robot->username().empty()) robots.push_back(std::move(robot));
    }
    {
        // The list is built before locking, so robotList() waits for one assignment at most, not
        // for the request.
        platform::MutexLock lock(robotListLock_);
        robotList_ = robots;
    }
    return robots;
}

void KQChatManager::asyncFetchRobotsFromServerWithCompletion(
    const std::function<void(const std::optional<RobotList>&, ErrorPtr)>& completion) {
    // The captured pointer keeps the manager alive until the fetch ends; shared_from_this needs a
    // manager already owned by a shared_ptr.
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self](ErrorPtr* e) { return self->fetchRobotsFromServerWithError(e); }), completion, nullptr);
}
