/*
 * Keeps one process-wide dictionary of settings in memory and mirrors it to a property-list file
 * whose path follows the home root and bundle id. Each access locks mutex_ and calls ensureLoaded,
 * which rereads the file when that path has changed. Changes go through write while the lock is
 * still held, and the typed readers convert a copy obtained from objectForKey. The bundle id has
 * its own mutex, taken inside mutex_ and never the other way round here, which rules out a
 * deadlock between the two.
 */
#include "platform/foundation/UserDefaults.h"

#include <filesystem>
#include <strings.h>

#include "platform/foundation/Home.h"
#include "platform/foundation/LenientNumber.h"
#include "platform/foundation/PropertyList.h"
#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

// Queued work may still read the defaults while the process exits: none of this is destroyed.
std::mutex gIdentifierMutex;
NeverDestroyed<std::string> gIdentifier("com.tessavo.app");

std::string currentFilePath() {
    // Built anew on each call, which is how ensureLoaded notices a new home or bundle id.
    return (std::filesystem::path(Home::root()) / "Library" / "Preferences" / (UserDefaults::bundleIdentifier() + ".plist"))
        .string();
}

}  // namespace

UserDefaults& UserDefaults::standardUserDefaults() {
    // Never destroyed, like the identifier above (its constructor is private, hence no NeverDestroyed).
    static UserDefaults* const defaults = new UserDefaults();
    return *defaults;
}

void UserDefaults::resetStandardUserDefaults() {
    // The object itself stays, so references to it remain valid; only its contents are emptied,
    // and nothing is written.
    UserDefaults& d = standardUserDefaults();
    std::lock_guard lock(d.mutex_);
    d.loaded_ = false;
    d.path_.clear();
    d.values_ = Value::object();
}

std::string UserDefaults::bundleIdentifier() {
    std::lock_guard lock(gIdentifierMutex);
    return *gIdentifier;
}

void UserDefaults::setBundleIdentifier(const std::string& identifier) {
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end at it and
    // leave only the slash.
    if (identifier.empty() || identifier == "." || identifier == ".." ||
        identifier.find_first_of(std::string("/\0", 2)) != std::string::npos)
        return;
    std::lock_guard lock(gIdentifierMutex);
    *gIdentifier = identifier;
}

void UserDefaults::ensureLoaded() {
    const std::string path = currentFilePath();
    if (loaded_ && path == path_) return;
    path_ = path;
    // Set whatever the read below gives: a missing or unreadable file, or one whose root is not a
    // dictionary, counts as empty defaults and is not tried again until the path changes or a
    // reset.
    loaded_ = true;
    auto stored = PropertyList::readFile(path_);
    values_ = stored && stored->is_object() ? std::move(*stored) : Value::object();
}

bool UserDefaults::write() {
    // With an error code a failure does not throw; writeFile then reports whether the file could
    // be written.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    return PropertyList::writeFile(path_, values_, PropertyList::Format::xml);
}

std::optional<Value> UserDefaults::objectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returned as a copy, because a reference into values_ could change once the lock is released.
    return *it;
}

bool UserDefaults::setObject(const std::string& key, const Value& value) {
    // Handled before locking, since removeObjectForKey takes mutex_ itself and a std::mutex cannot
    // be locked twice by one thread.
    if (value.is_null()) {
        removeObjectForKey(key);
        return true;
    }
    // The key is checked separately because isPropertyList is given only the value.
    if (key.find('\0') != std::string::npos || !PropertyList::isPropertyList(value)) return false;
    std::lock_guard lock(mutex_);
    ensureLoaded();
    values_[key] = value;
    // The result is not passed on: true means the value was accepted in memory, and synchronize is
    // the call that reports on the file.
    write();
    return true;
}

void UserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    // Removing an absent key leaves the file untouched.
    if (values_.erase(key) > 0) write();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return std::string(v->get<bool>() ? "1" : "0");
    if (v->is_number()) return v->dump();
    return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    // Reals come before the general number test because the integer conversion would truncate 0.5
    // to 0 and read it as false.
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_number()) return v->get<std::int64_t>() != 0;
    if (v->is_string()) {
        const std::string& s = v->get_ref<const std::string&>();
        // The whole text must match, ignoring case; any other text is judged by its leading
        // integer.
        if (::strcasecmp(s.c_str(), "yes") == 0 || ::strcasecmp(s.c_str(), "true") == 0) return true;
        return leadingInteger(s) != 0;
    }
    return false;
}

std::int64_t UserDefaults::integerForKey(const std::string& key) {
    auto v = objectForKey(key);
    return v ? lenientInteger(*v) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) {
    auto v = objectForKey(key);
    return v ? lenientDouble(*v) : 0;
}

std::optional<Value> UserDefaults::dictionaryForKey(const std::string& key) {
    auto v = objectForKey(key);
    // No conversion here: a value of another type reads as absent, as in the array and data
    // readers.
    if (!v || !v->is_object()) return std::nullopt;
    return v;
}

std::optional<Value> UserDefaults::arrayForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v || !v->is_array()) return std::nullopt;
    return v;
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) {
    auto v = objectForKey(key);
    if (!v || !v->is_binary()) return std::nullopt;
    const auto& bytes = v->get_binary();
    // The bytes belong to the local v, so they are copied out before it goes.
    return Data(bytes.begin(), bytes.end());
}

Value UserDefaults::dictionaryRepresentation() {
    std::lock_guard lock(mutex_);
    ensureLoaded();
    return values_;
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    // Loading first matters: writing without it would have no path and could replace stored values
    // with an empty dictionary.
    ensureLoaded();
    return write();
}

std::string UserDefaults::filePath() {
    std::lock_guard lock(mutex_);
    // Sets path_ for the current home and bundle id, so asking for the path may also read the
    // file.
    ensureLoaded();
    return path_;
}

}  // namespace platform
