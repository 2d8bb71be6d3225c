/*
 * Checks time zone names against ICU, works out offsets from them and keeps one process-wide
 * override of the device's zone. A TimeZone holds just its name, so the offset methods look up the
 * ICU zone again on each call. The override sits behind a mutex: defaultTimeZone reads it and
 * falls back to the host's zone, while setDefault and ScopedTimeZone write it.
 */
#include "platform/i18n/TimeZone.h"

#include <mutex>
#include <utility>

#include "platform/i18n/IcuBridge.h"
#include "platform/NeverDestroyed.h"

namespace platform {

namespace {

struct ZoneSetting {
    std::mutex mutex;
    std::optional<std::string> name;
};

ZoneSetting& setting() {
    static NeverDestroyed<ZoneSetting> s;  // read by threads at exit
    return *s;
}

}  // namespace

std::optional<TimeZone> TimeZone::timeZoneWithName(const std::string& name) {
    if (name.empty() || !icu_bridge::toIcuZone(name)) return std::nullopt;
    return TimeZone(name);
}

TimeZone TimeZone::gmt() { return TimeZone("GMT"); }

TimeZone TimeZone::systemTimeZone() {
    // Initialised once even when several threads call first, so a later change of the host's zone
    // goes unseen.
    static const std::string name = [] {
        std::unique_ptr<icu::TimeZone> host(icu::TimeZone::detectHostTimeZone());
        icu::UnicodeString id;
        if (host) host->getID(id);
        std::string utf8 = icu_bridge::toUTF8(id);
        return icu_bridge::toIcuZone(utf8) ? utf8 : std::string("GMT");
    }();
    return TimeZone(name);
}

TimeZone TimeZone::defaultTimeZone() {
    auto& s = setting();
    {
        std::lock_guard lock(s.mutex);
        if (s.name) return TimeZone(*s.name);
    }
    return systemTimeZone();
}

bool TimeZone::setDefault(std::optional<std::string> name) {
    if (name && !timeZoneWithName(*name)) return false;
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    s.name = std::move(name);
    return true;
}

int TimeZone::secondsFromGMT(Date date) const {
    auto zone = icu_bridge::toIcuZone(name_);
    if (!zone) return 0;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    // The false says the date is GMT, not local wall time. Both parts come in milliseconds: New
    // York in summer gives (-18000000 + 3600000) / 1000 = -14400.
    zone->getOffset(icu_bridge::toUDate(date), false, raw, dst, status);
    return U_SUCCESS(status) ? (raw + dst) / 1000 : 0;
}

bool TimeZone::isDaylightSavingTime(Date date) const {
    auto zone = icu_bridge::toIcuZone(name_);
    if (!zone) return false;
    UErrorCode status = U_ZERO_ERROR;
    int32_t raw = 0, dst = 0;
    zone->getOffset(icu_bridge::toUDate(date), false, raw, dst, status);
    return U_SUCCESS(status) && dst != 0;
}

// Writes the setting itself, because setDefault would lock the same non-recursive mutex again.
// Nested guards must end in reverse order to restore the right setting.
ScopedTimeZone::ScopedTimeZone(const std::string& name) {
    auto& s = setting();
    std::lock_guard lock(s.mutex);
    previous_ = s.name;
    if (TimeZone::timeZoneWithName(name)) s.name = name;
}

ScopedTimeZone::~ScopedTimeZone() { TimeZone::setDefault(std::move(previous_)); }

}  // namespace platform
