/*
 * Converts plain user and group names to full keys of the form appkey_name@domain and back, by
 * adding or stripping the two outer parts. Application key and domain are read anew from the
 * configuration manager on each call, so a key built under an earlier application key keeps that
 * prefix when converted back. The echo robot has a fixed pair of name and key that bypasses this
 * scheme.
 */
#include "Utility/IMCommon/KQUsernameConverter.h"

#include <cctype>

#include "Utility/DNS/KQConfigManager.h"

namespace {

// The cast is needed because tolower is undefined for negative values, which bytes of non-ASCII
// text can be where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Removes every occurrence of `needle`, compared without regard to (ASCII) case. An empty
// needle removes nothing.
std::string removeAllIgnoringCase(const std::string& text, const std::string& needle) {
    if (needle.empty()) return text;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // The length test comes first and keeps text[i + k] in range. The result is not scanned
        // again: removing "ab" from "aabb" leaves "ab".
        bool match = i + needle.size() <= text.size();
        for (std::size_t k = 0; match && k < needle.size(); ++k)
            match = lower(text[i + k]) == lower(needle[k]);
        if (match) {
            i += needle.size();
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace

KQUsernameConverter::KQUsernameConverter(std::shared_ptr<KQConfigManager> configManager)
    : configManager_(std::move(configManager)) {}

std::shared_ptr<KQConfigManager> KQUsernameConverter::manager() const {
    return configManager_ ? configManager_ : KQConfigManager::shareManager();
}

std::string KQUsernameConverter::username2Key(const std::string& username, Info) const {
    if (username.empty()) return {};
    if (username == kRobotEchoUsername) return kRobotEchoJID;
    auto m = manager();
    // With key org#app and domain chat, bob becomes org#app_bob@chat.
    return m->appkey() + "_" + username + "@" + m->sdkConfig()->chatDomain().value_or("");
}

std::string KQUsernameConverter::key2Username(const std::string& key, Info) const {
    if (key.empty()) return {};
    if (key == kRobotEchoJID) return kRobotEchoUsername;
    auto m = manager();
    // An unset domain or key removes nothing (rather than every "@" or "_").
    std::string domain = m->sdkConfig()->chatDomain().value_or("");
    std::string appkey = m->appkey();
    // Undoes username2Key in two steps: org#app_bob@chat becomes org#app_bob, then bob.
    std::string out = domain.empty() ? key : removeAllIgnoringCase(key, "@" + domain);
    return appkey.empty() ? out : removeAllIgnoringCase(out, appkey + "_");
}

std::string KQUsernameConverter::groupId2Key(const std::string& groupId, Info) const {
    if (groupId.empty()) return {};
    auto m = manager();
    return m->appkey() + "_" + groupId + "@" + m->sdkConfig()->groupDomain().value_or("");
}

std::string KQUsernameConverter::key2GroupId(const std::string& key, Info) const {
    if (key.empty()) return {};
    auto m = manager();
    std::string domain = m->sdkConfig()->groupDomain().value_or("");
    std::string appkey = m->appkey();
    std::string out = appkey.empty() ? key : removeAllIgnoringCase(key, appkey + "_");
    return domain.empty() ? out : removeAllIgnoringCase(out, "@" + domain);
}

std::string KQUsernameConverter::groupId2Key(const std::string& groupId, const std::string& nickname,
                                             Info) const {
    // An occupant key needs both parts: g1 and tom give org#app_g1@rooms/tom when the group domain
    // is rooms.
    if (groupId.empty() || nickname.empty()) return {};
    auto m = manager();
    return m->appkey() + "_" + groupId + "@" + m->sdkConfig()->groupDomain().value_or("") + "/" + nickname;
}

std::string KQUsernameConverter::key2Chatter(const std::string& key, Info info) const {
    std::string domain = manager()->sdkConfig()->groupDomain().value_or("");
    // An empty domain would match the end of any key, so without one each key is taken for a
    // user's. The size test keeps the subtraction from wrapping. With group domain rooms,
    // org#app_g1@rooms gives g1 through the group branch.
    bool room = !domain.empty() && key.size() >= domain.size() &&
                key.compare(key.size() - domain.size(), domain.size(), domain) == 0;
    return room ? key2GroupId(key, info) : key2Username(key, info);
}
