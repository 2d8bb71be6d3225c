#pragma once
// The app's user defaults: a dictionary of property-list values kept in the home as
// Library/Preferences/<bundle id>.plist.
//
// Loaded on first use and again whenever the home root or the bundle id changes (each home
// has its own defaults). Every change is written to the file at once (the phone persists
// changes without being asked too); synchronize() writes again and reports whether the file
// could be written. The file is readable by its owner only (it may hold session keys).
// All members are thread-safe.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform {

class UserDefaults {
public:
    static UserDefaults& standardUserDefaults();
    // Drops the values held in memory; the next use reads the file again.
    static void resetStandardUserDefaults();

    // The bundle id that names the file; default "com.tessavo.app". An id that is not a plain
    // file name ("", ".", "..", containing "/" or NUL) is refused and the old one kept.
    static std::string bundleIdentifier();
    static void setBundleIdentifier(const std::string& identifier);

    std::optional<Value> objectForKey(const std::string& key);
    // Stores a copy of the value; a null value removes the key (storing no object). A value
    // that has no property-list form (a null inside, NUL in a text) changes nothing and
    // gives false.
    bool setObject(const std::string& key, const Value& value);
    void removeObjectForKey(const std::string& key);

    // Typed readers, converting as the phone does.
    // Text of a string, or of a number ("12", "1.5"; a boolean reads "1" / "0").
    std::optional<std::string> stringForKey(const std::string& key);
    // Booleans; numbers other than 0; texts "YES" / "true" (any case) or of a non-zero integer.
    bool boolForKey(const std::string& key);
    // Numbers (reals truncated, saturated to the int64 range), booleans as 0 / 1, texts by
    // their leading integer; 0 otherwise.
    std::int64_t integerForKey(const std::string& key);
    // Numbers, booleans as 0 / 1, texts by their leading number; 0 otherwise.
    double doubleForKey(const std::string& key);
    std::optional<Value> dictionaryForKey(const std::string& key);
    std::optional<Value> arrayForKey(const std::string& key);
    std::optional<Data> dataForKey(const std::string& key);

    // A copy of every value, in insertion order.
    Value dictionaryRepresentation();

    // Writes the values to the file atomically; false when it cannot be written.
    bool synchronize();

    // The file the values are kept in (for the home and bundle id in force).
    std::string filePath();

private:
    UserDefaults() = default;

    void ensureLoaded();  // the caller holds mutex_
    bool write();         // the caller holds mutex_

    std::mutex mutex_;
    bool loaded_ = false;
    std::string path_;
    Value values_ = Value::object();
};

}  // namespace platform
