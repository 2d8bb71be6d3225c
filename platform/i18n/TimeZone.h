#pragma once
// Time zones by their database name ("Asia/Shanghai") and the device's current zone setting.
#include <optional>
#include <string>

#include "platform/i18n/Date.h"

namespace platform {

class TimeZone {
public:
    // The zone of a known database name or "GMT"; nullopt for an unknown name.
    static std::optional<TimeZone> timeZoneWithName(const std::string& name);
    static TimeZone gmt();

    // The device's zone: the one set with setDefault, else the system's.
    static TimeZone defaultTimeZone();
    // The host's zone (TZ, else /etc/localtime), read once.
    static TimeZone systemTimeZone();
    // Overrides the device's zone; nullopt returns to the system's. An unknown name changes
    // nothing and gives false.
    static bool setDefault(std::optional<std::string> name);

    const std::string& name() const { return name_; }
    // Offset from GMT in force at the date, daylight-saving time included.
    int secondsFromGMT(Date date) const;
    bool isDaylightSavingTime(Date date) const;

    friend bool operator==(const TimeZone&, const TimeZone&) = default;

private:
    explicit TimeZone(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

// Sets the device's zone for the life of the guard and restores the previous setting.
// An unknown name leaves the setting as it was.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& name);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

}  // namespace platform
