#pragma once
// Calendar arithmetic on dates: the components of a date in a zone, the date of given
// components, and the difference between two dates counted in calendar units.
#include <memory>
#include <optional>

#include "platform/i18n/Date.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"

namespace platform {

enum class CalendarUnit : unsigned {
    Year = 1u << 0,
    Month = 1u << 1,
    Day = 1u << 2,
    Hour = 1u << 3,
    Minute = 1u << 4,
    Second = 1u << 5,
    WeekOfYear = 1u << 6,
    Weekday = 1u << 7,         // 1 Sunday ... 7 Saturday
    WeekdayOrdinal = 1u << 8,  // which occurrence of its weekday in the month
};

constexpr CalendarUnit operator|(CalendarUnit a, CalendarUnit b) {
    return static_cast<CalendarUnit>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool hasUnit(CalendarUnit set, CalendarUnit unit) {
    return (static_cast<unsigned>(set) & static_cast<unsigned>(unit)) != 0;
}

// Components of a date or of a difference; a unit that was not asked for stays empty.
// Months count from 1.
struct DateComponents {
    std::optional<long> year = std::nullopt;
    std::optional<long> month = std::nullopt;
    std::optional<long> day = std::nullopt;
    std::optional<long> hour = std::nullopt;
    std::optional<long> minute = std::nullopt;
    std::optional<long> second = std::nullopt;
    std::optional<long> weekOfYear = std::nullopt;
    std::optional<long> weekday = std::nullopt;
    std::optional<long> weekdayOrdinal = std::nullopt;

    friend bool operator==(const DateComponents&, const DateComponents&) = default;
};

class Calendar {
public:
    // The current locale's calendar in the device's time zone.
    static Calendar currentCalendar();
    // The Gregorian calendar in the device's time zone (week rules of the current locale).
    static Calendar gregorianCalendar();

    ~Calendar();
    Calendar(const Calendar& other);
    Calendar& operator=(const Calendar& other);

    TimeZone timeZone() const;
    void setTimeZone(TimeZone zone);

    DateComponents components(CalendarUnit units, Date date) const;
    // One component of the date (see CalendarUnit); 0 when the calendar cannot tell.
    long component(CalendarUnit unit, Date date) const;
    // The date of the given components; missing ones take their smallest value (year 1970,
    // month 1, day 1, 00:00:00). Out-of-range values roll over into the next unit. A wall
    // time that daylight-saving time skips is taken with the offset before the change.
    std::optional<Date> dateFromComponents(const DateComponents& components) const;
    // The difference from one date to another in the given units, larger units first
    // (year, month, week of year, day, weekday, weekday ordinal, hour, minute, second): each
    // unit counts what the larger ones left. Negative when `to` is earlier.
    DateComponents components(CalendarUnit units, Date from, Date to) const;

private:
    struct Impl;
    explicit Calendar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
