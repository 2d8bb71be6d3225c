// The settings file "tessavoConfig.plist": login info of the last account (password and
// token enciphered), the options that survive a restart, and roster versions per account.
// Every writer reads the whole file, sets its keys and writes it back atomically (mode 0600);
// one lock keeps overlapping cycles from losing each other's keys.

#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/database/DXDBManager.h"
#include "platform/Mutex.h"
#include "platform/foundation/PropertyList.h"

using platform::PropertyList;
using platform::Value;

namespace {

// Serialises the settings file's read-modify-write cycles; the edits run under it are value
// changes only.
platform::Mutex gSettingsLock;

std::optional<std::string> settingsPath() { return DXDBManager::sharedInstance()->sdkSettingPlistPath(); }

// The file's root dictionary; nullopt for an empty or unreadable file or another root.
std::optional<Value> readSettings(const std::string& path) {
    auto root = PropertyList::readFile(path);
    if (!root || !root->is_object()) return std::nullopt;
    return root;
}

// One read-modify-write cycle. `fromEmpty` starts from an empty dictionary when the file
// holds none; otherwise nothing is written then. A change that leaves the file's dictionary
// as it was writes nothing (every sign-in saves its options again). Returns the write's
// success.
bool updateSettings(const std::function<void(Value&)>& change, bool fromEmpty = true) {
    auto path = settingsPath();
    if (!path) return false;
    platform::MutexLock lock(gSettingsLock);
    auto root = readSettings(*path);
    if (!root) {
        if (!fromEmpty) return false;
        root = Value::object();
    } else {
        const Value before = *root;
        change(*root);
        return *root == before || PropertyList::writeFile(*path, *root);
    }
    change(*root);
    return PropertyList::writeFile(*path, *root);
}

Value loadSettings() {
    auto path = settingsPath();
    if (!path) return Value::object();
    platform::MutexLock lock(gSettingsLock);
    return readSettings(*path).value_or(Value::object());
}

std::string storedText(const Value& root, const char* key) {
    auto it = root.find(key);
    return it != root.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class SettingsLoginInfoStore : public IKQLoginInfoStore {
public:
    void updateLoginInfo(const Value& loginInfo) override { DXDBManager::updateLoginInfo(loginInfo); }
    std::string loadRosterVersionForLoginAccount(const std::string& account) override {
        return DXDBManager::loadRosterVersionForLoginAccount(account);
    }
    void updateRosterVersion(const std::string& version, const std::string& account) override {
        DXDBManager::updateRosterVersion(version, account);
    }
};

}  // namespace

Value DXDBManager::loadSDKLoginInfo() {
    const Value root = loadSettings();
    Value info = Value::object();
    if (auto username = storedText(root, "username"); !username.empty()) info["username"] = username;
    // A stored text that does not decipher gives "" (copied); bytes that are not UTF-8 give
    // nothing (left out).
    for (const char* key : {"password", "token"}) {
        const std::string stored = storedText(root, key);
        if (stored.empty()) continue;
        if (auto plain = KQAES256Base64Decrypt(stored)) info[key] = std::move(*plain);
    }
    return info;
}

void DXDBManager::updateLoginInfo(const Value& loginInfo) {
    const std::string username = safeStringValueForKey(loginInfo, "username");
    const std::string password = safeStringValueForKey(loginInfo, "password");
    const std::string token = safeStringValueForKey(loginInfo, "token");
    updateSettings([&](Value& root) {
        if (!username.empty()) root["username"] = username;
        if (!password.empty()) root["password"] = KQAES256Base64Encrypt(password);
        if (!token.empty()) root["token"] = KQAES256Base64Encrypt(token);
    });
}

void DXDBManager::deleteLoginInfo() {
    updateSettings(
        [](Value& root) {
            root["username"] = "";
            root["password"] = "";
            root["token"] = "";
        },
        false);
}

Value DXDBManager::loadSDKSettingInfo() {
    const Value root = loadSettings();
    Value info = Value::object();
    for (const char* key : {"AutoLogin", "AutoAcceptGroupInvitation", "AutoFetchBuddyList", "AutoLeaveChatroomWhenLogin"}) {
        if (auto it = root.find(key); it != root.end()) info[key] = *it;
    }
    if (auto nick = storedText(root, "PushNickname"); !nick.empty()) info["PushNickname"] = nick;
    return info;
}

void DXDBManager::updateSettingInfo(const Value& settingInfo) {
    auto autoLogin = safeObjectForKey(settingInfo, "AutoLogin");
    auto autoAccept = safeObjectForKey(settingInfo, "AutoAcceptGroupInvitation");
    auto nick = safeObjectForKey(settingInfo, "PushNickname");
    updateSettings([&](Value& root) {
        if (autoLogin) root["AutoLogin"] = *autoLogin;
        if (autoAccept) root["AutoAcceptGroupInvitation"] = *autoAccept;
        if (nick && nick->is_string() && !nick->get<std::string>().empty()) root["PushNickname"] = *nick;
    });
}

void DXDBManager::updateAotoLogin(bool autoLogin) {
    updateSettings([&](Value& root) { root["AutoLogin"] = autoLogin; });
}

void DXDBManager::updateAutoAcceptGroupInvitation(bool autoAccept) {
    updateSettings([&](Value& root) { root["AutoAcceptGroupInvitation"] = autoAccept; });
}

void DXDBManager::updateAutoFetchBuddyList(bool autoFetch) {
    updateSettings([&](Value& root) { root["AutoFetchBuddyList"] = autoFetch; });
}

void DXDBManager::updateAutoLeaveChatroomWhenLogin(bool autoLeave) {
    updateSettings([&](Value& root) { root["AutoLeaveChatroomWhenLogin"] = autoLeave; });
}

void DXDBManager::updateNick(const std::string& nickname) {
    if (nickname.empty()) return;
    updateSettings([&](Value& root) { root["PushNickname"] = nickname; });
}

void DXDBManager::updateRosterVersion(const std::optional<std::string>& version, const std::string& account) {
    if (account.empty()) return;
    updateSettings([&](Value& root) { root["RosterVersion_" + account] = version.value_or(""); });
}

std::string DXDBManager::loadRosterVersionForLoginAccount(const std::string& account) {
    if (account.empty()) return std::string();
    return storedText(loadSettings(), ("RosterVersion_" + account).c_str());
}

std::shared_ptr<IKQLoginInfoStore> DXDBManager::loginInfoStore() { return std::make_shared<SettingsLoginInfoStore>(); }
