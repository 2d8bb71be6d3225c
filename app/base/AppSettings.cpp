/*
 * Finds the settings file, reads it and keeps the parsed result for later callers. current() gets
 * the path from filePath(), reads again when nothing is loaded or the path differs, and builds an
 * immutable AppSettings. The constructor checks the entries once, so the getters just return
 * stored fields. One mutex guards both the chosen path and the kept result.
 */
#include "base/AppSettings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/NeverDestroyed.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/PropertyList.h"

namespace {

struct State {
    std::mutex mutex;
    std::string path;  // set by setFilePath
    std::shared_ptr<const AppSettings> loaded;
    std::string loadedFrom;
};

State& state() {
    static platform::NeverDestroyed<State> s;
    return *s;
}

std::string lowered(std::string s) {
    // tolower() is undefined for negative values other than EOF, hence the unsigned char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string AppSettings::filePath() {
    {
        std::lock_guard lock(state().mutex);
        if (!state().path.empty()) return state().path;
    }
    // A variable that is set but empty counts as not set.
    if (const char* env = std::getenv(kEnvironmentVariable); env && *env) return env;
    return platform::Home::libraryPath() + "/AppSettings.plist";
}

void AppSettings::setFilePath(const std::string& path) {
    std::lock_guard lock(state().mutex);
    state().path = path;
    // Drops only this reference; callers holding the earlier settings keep them.
    state().loaded.reset();
}

std::shared_ptr<const AppSettings> AppSettings::current() {
    // Has to come before the lock: filePath() takes the same mutex, which is not recursive.
    const std::string path = filePath();
    std::lock_guard lock(state().mutex);
    if (!state().loaded || state().loadedFrom != path) {
        auto values = platform::PropertyList::readFile(path);
        // A failed read is kept as empty settings too, so it is not retried until setFilePath() or
        // a change of path.
        state().loaded = std::make_shared<const AppSettings>(values && values->is_object() ? std::move(*values)
                                                                                             : platform::Value::object());
        state().loadedFrom = path;
    }
    return state().loaded;
}

AppSettings::AppSettings(platform::Value values) : values_(std::move(values)) {
    if (!values_.is_object()) values_ = platform::Value::object();
    if (auto root = text("appServerRoot"); root && isAcceptableServerRoot(*root)) serverRoot_ = *root;
    const auto store = values_.find("storeId");
    if (store != values_.end() && store->is_string()) storeId_ = store->get<std::string>();
    else if (store != values_.end() && store->is_number_integer()) storeId_ = std::to_string(store->get<long long>());
    const auto perm = values_.find("signingPermutation");
    const auto cut = values_.find("signingCut");
    if (perm != values_.end() && perm->is_string() && cut != values_.end() && cut->is_number_integer()) {
        // Ten distinct digits always sort to "0123456789": "3120456789" passes, while "0012345678"
        // fails for its second 0.
        std::string sorted = perm->get<std::string>();
        std::sort(sorted.begin(), sorted.end());
        const long long cutValue = cut->get<long long>();
        // The range, 0 to 1048576, is checked on the long long, before the cast to int could lose
        // bits.
        if (sorted == "0123456789" && cutValue >= 0 && cutValue <= 1 << 20) {
            permutation_ = perm->get<std::string>();
            cut_ = static_cast<int>(cutValue);
            signingConfigured_ = true;
        }
    }
}

std::optional<std::string> AppSettings::text(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<platform::Value> AppSettings::dictionary(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || !found->is_object()) return std::nullopt;
    return *found;
}

bool AppSettings::isAcceptableServerRoot(const std::string& root) {
    if (root.empty() || root.back() != '/') return false;
    const std::string lower = lowered(root);
    std::string rest;
    if (lower.rfind("https://", 0) == 0) rest = lower.substr(8);
    else if (lower.rfind("http://", 0) == 0) rest = lower.substr(7);
    else return false;
    const std::string authority = rest.substr(0, rest.find('/'));
    // With user info allowed, "localhost:80@other" would be cut at its first colon below and pass
    // as localhost.
    if (authority.empty() || authority.find('@') != std::string::npos) return false;
    if (lower.rfind("https://", 0) == 0) return true;
    // Plain http only to this machine.
    std::string host = authority;
    // An IPv6 host has colons of its own, so it is cut after the bracket: "[::1]:8080" gives
    // "[::1]". Without a "]" the host becomes empty and is refused.
    if (host.front() == '[') host = host.substr(0, host.find(']') + 1);
    else host = host.substr(0, host.find(':'));
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}
