/*
 * Turns dates into millisecond values and Chinese relative-time texts, and compares, shifts and
 * splits them. Two kinds of reckoning run side by side: fixed lengths in seconds for shifts and
 * elapsed times, and calendar components for questions such as "same day" or "same month". The
 * texts that speak of today or yesterday first reduce both dates to a day, by formatter or by
 * calendar, so that the time of day does not blur the answer. The tests against now read the clock
 * on each call, so two calls around midnight can differ.
 */
#include "Utility/Category/NSDate+KQCategory.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "Utility/Category/NSDateFormatter+KQCategory.h"

using platform::Calendar;
using platform::CalendarUnit;
using platform::Date;
using platform::DateComponents;

namespace {

// The dividing line between the two units that kq_dateWithTimeIntervalInMilliSecondSince1970
// accepts; the value itself still counts as seconds.
constexpr double kMillisecondThreshold = 140'000'000'000.0;

// Cuts toward zero to a signed integer; NaN gives 0, values beyond the range saturate.
long cutTowardZero(double value) {
    // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(value)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<long>::min());
    // With a 64-bit long the maximum rounds up to 2^63 as a double, one more than a long holds.
    // The test below must therefore be >=, or exactly 2^63 would reach the cast.
    constexpr double hi = static_cast<double>(std::numeric_limits<long>::max());
    if (value <= lo) return std::numeric_limits<long>::min();
    if (value >= hi) return std::numeric_limits<long>::max();
    return static_cast<long>(value);
}

// printf's "%.f": nearest whole number, an exact half to the even neighbour.
std::string wholeNumberText(const char* format, double value) {
    // The format must take exactly one double; text beyond 63 bytes would be cut off.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::string formatted(Date date, const std::string& pattern) {
    return kq_dateFormatterWithFormat(pattern).stringFromDate(date);
}

// Seconds from the midnight of one "yyyy-MM-dd" day text to another's, as the device's
// formatter reads them back; nullopt when either does not parse.
std::optional<double> secondsBetweenDays(const platform::DateFormatter& dayFormatter,
                                         const std::string& fromDay, const std::string& toDay) {
    auto from = dayFormatter.dateFromString(fromDay);
    auto to = dayFormatter.dateFromString(toDay);
    if (!from || !to) return std::nullopt;
    return to->timeIntervalSinceDate(*from);
}

// The units that identify a calendar day. Without the year, the same day of two different years
// would compare equal.
constexpr CalendarUnit kDateUnits = CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day;

// Whether the locale's hour pattern ("j") holds the pattern letter "a" outside quoted text.
bool usesTwelveHourClock() {
    // The template "j" asks for the locale's preferred hour form: a pattern like "h a" means a
    // 12-hour clock, "HH" a 24-hour one. No pattern counts as 24-hour.
    auto pattern = platform::DateFormatter::dateFormatFromTemplate("j", platform::Locale::current());
    if (!pattern) return false;
    bool quoted = false;
    for (char c : *pattern) {
        // A doubled quote, which stands for a literal one, toggles twice and so leaves the state
        // as it was.
        if (c == '\'') quoted = !quoted;
        else if (c == 'a' && !quoted) return true;
    }
    return false;
}

long component(CalendarUnit unit, Date date) {
    return Calendar::currentCalendar().component(unit, date);
}

}  // namespace

// --- Milliseconds ---

double kq_timeIntervalSince1970InMilliSecond(Date date) { return date.secondsSince1970 * 1000.0; }

double kq_timeIntervalSince1970InMilliSecond() { return kq_timeIntervalSince1970InMilliSecond(Date::now()); }

Date kq_dateWithTimeIntervalInMilliSecondSince1970(double interval) {
    // For example, 1,700,000,000,000 is divided down to 1,700,000,000 seconds, while 1,700,000,000
    // is taken as it is.
    return Date(interval > kMillisecondThreshold ? interval / 1000.0 : interval);
}

// --- Relative-time texts ---

std::string kq_timeIntervalDescription(Date date) {
    // Positive for past dates. A future date gives a negative value and so falls into the first
    // text.
    double ago = Date::now().timeIntervalSinceDate(date);
    if (ago < KQ_D_MINUTE) return "1分钟内";
    // The quotient is rounded, not cut: 90 s is 1.5 minutes and prints 2, and 150 s is 2.5 and
    // also prints 2.
    if (ago < KQ_D_HOUR) return wholeNumberText("%.f分钟前", ago / KQ_D_MINUTE);
    if (ago < KQ_D_DAY) return wholeNumberText("%.f小时前", ago / KQ_D_HOUR);
    if (ago < KQ_D_MONTH) return wholeNumberText("%.f天前", ago / KQ_D_DAY);
    if (ago < KQ_D_YEAR) return formatted(date, "M月d日");
    return wholeNumberText("%.f年前", ago / KQ_D_YEAR);
}

std::string kq_minuteDescription(Date date) {
    Date now = Date::now();
    auto dayFormatter = kq_dateFormatterWithFormat("yyyy-MM-dd");
    std::string dateDay = dayFormatter.stringFromDate(date);
    std::string today = dayFormatter.stringFromDate(now);
    if (dateDay == today) return formatted(date, "ah:mm");
    // Measured from midnight to midnight, not between the two instants. At 00:10, a date of 23:50
    // the evening before is only 20 minutes old, yet the days lie 86,400 s apart and the text says
    // yesterday.
    auto between = secondsBetweenDays(dayFormatter, dateDay, today);
    if (!between) return formatted(date, "yyyy-MM-dd ah:mm");
    if (*between == KQ_D_DAY) return "昨天 " + formatted(date, "ah:mm");
    // Six days back is 518,400 s and still shows the weekday; seven days is 604,800 s and shows
    // the full date, since the weekday name would be today's own.
    if (*between < KQ_D_WEEK) return formatted(date, "EEEE ah:mm");
    return formatted(date, "yyyy-MM-dd ah:mm");
}

std::string kq_formattedTime(Date date) {
    // Today's components are taken in the Gregorian calendar too, so that a locale with
    // another calendar still finds today's midnight.
    Calendar gregorian = Calendar::gregorianCalendar();
    DateComponents today = gregorian.components(kDateUnits, Date::now());
    auto midnight = gregorian.dateFromComponents(today);
    if (!midnight) return formatted(date, "yyyy-MM-dd");
    // Hours relative to today's midnight choose the pattern: 14:30 today gives 14 and the
    // afternoon word, 20:00 yesterday gives -4 and the yesterday pattern. Values outside -24 to 24
    // keep the plain date.
    long hours = kq_hoursAfterDate(date, *midnight);
    bool twelveHour = usesTwelveHourClock();
    const char* pattern = "yyyy-MM-dd";
    // "hh" runs from 1 to 12 and the pattern has no am/pm letter, so the period word is what tells
    // morning from evening.
    if (hours >= 0 && hours <= 6) pattern = twelveHour ? "凌晨hh:mm" : "HH:mm";
    else if (hours >= 7 && hours <= 11) pattern = twelveHour ? "上午hh:mm" : "HH:mm";
    else if (hours >= 12 && hours <= 17) pattern = twelveHour ? "下午hh:mm" : "HH:mm";
    else if (hours >= 18 && hours <= 24) pattern = twelveHour ? "晚上hh:mm" : "HH:mm";
    else if (hours >= -24 && hours <= -1) pattern = "昨天HH:mm";
    return formatted(date, pattern);
}

std::string kq_formattedDateDescription(Date date) {
    Date now = Date::now();
    auto dayFormatter = kq_dateFormatterWithFormat("yyyy-MM-dd");
    std::string dateDay = dayFormatter.stringFromDate(date);
    std::string today = dayFormatter.stringFromDate(now);
    // Whole seconds, so the integer limits below leave no gaps. A future date is negative and gets
    // the first text.
    long ago = cutTowardZero(now.timeIntervalSinceDate(date));
    if (ago <= 59) return "1分钟内";
    // Integer division cuts: 119 s gives 1 minute, and 3,599 s gives 59.
    if (ago <= 3'599) return std::to_string(ago / 60) + "分钟前";
    if (ago <= 21'599) return std::to_string(ago / 3'600) + "小时前";
    // Reached only from six hours on, so elapsed time wins over the day: at 01:00 a date of 23:00
    // reads as 2 hours ago, not as yesterday.
    if (dateDay == today) return "今天 " + formatted(date, "HH:mm");
    auto between = secondsBetweenDays(dayFormatter, dateDay, today);
    if (between && *between == KQ_D_DAY) return "昨天 " + formatted(date, "HH:mm");
    return formatted(date, "yyyy-MM-dd HH:mm");
}

// --- Dates from now ---

Date kq_dateWithDaysFromNow(long days) { return kq_dateByAddingDays(Date::now(), days); }
Date kq_dateWithDaysBeforeNow(long days) { return kq_dateBySubtractingDays(Date::now(), days); }
// Exactly 86,400 s ahead with the time of day carried along, not the next midnight; kq_isTomorrow
// uses only its calendar day.
Date kq_dateTomorrow() { return kq_dateWithDaysFromNow(1); }
Date kq_dateYesterday() { return kq_dateWithDaysBeforeNow(1); }
Date kq_dateWithHoursFromNow(long hours) { return kq_dateByAddingHours(Date::now(), hours); }
Date kq_dateWithHoursBeforeNow(long hours) { return kq_dateBySubtractingHours(Date::now(), hours); }
Date kq_dateWithMinutesFromNow(long minutes) { return kq_dateByAddingMinutes(Date::now(), minutes); }
Date kq_dateWithMinutesBeforeNow(long minutes) { return kq_dateBySubtractingMinutes(Date::now(), minutes); }

// --- Tests ---

bool kq_isEqualToDateIgnoringTime(Date date, Date other) {
    Calendar calendar = Calendar::currentCalendar();
    // Both sides use the same calendar and units, which makes the component sets comparable.
    return calendar.components(kDateUnits, date) == calendar.components(kDateUnits, other);
}

bool kq_isToday(Date date) { return kq_isEqualToDateIgnoringTime(date, Date::now()); }
bool kq_isTomorrow(Date date) { return kq_isEqualToDateIgnoringTime(date, kq_dateTomorrow()); }
bool kq_isYesterday(Date date) { return kq_isEqualToDateIgnoringTime(date, kq_dateYesterday()); }

bool kq_isSameWeekAsDate(Date date, Date other) {
    if (week(date) != week(other)) return false;
    // Week numbers repeat every year, so equal numbers alone would match week 10 of two different
    // years. The distance check rules that out.
    return std::fabs(date.timeIntervalSinceDate(other)) < KQ_D_WEEK;
}

bool kq_isThisWeek(Date date) { return kq_isSameWeekAsDate(date, Date::now()); }
bool kq_isNextWeek(Date date) { return kq_isSameWeekAsDate(date, Date::now().dateByAddingTimeInterval(KQ_D_WEEK)); }
bool kq_isLastWeek(Date date) { return kq_isSameWeekAsDate(date, Date::now().dateByAddingTimeInterval(-KQ_D_WEEK)); }

bool kq_isSameMonthAsDate(Date date, Date other) {
    // The year is included so that May of one year does not match May of the next.
    constexpr CalendarUnit units = CalendarUnit::Year | CalendarUnit::Month;
    Calendar calendar = Calendar::currentCalendar();
    return calendar.components(units, date) == calendar.components(units, other);
}

bool kq_isThisMonth(Date date) { return kq_isSameMonthAsDate(date, Date::now()); }
bool kq_isSameYearAsDate(Date date, Date other) { return year(date) == year(other); }
bool kq_isThisYear(Date date) { return kq_isSameYearAsDate(date, Date::now()); }
bool kq_isNextYear(Date date) { return year(date) == year(Date::now()) + 1; }
bool kq_isLastYear(Date date) { return year(date) == year(Date::now()) - 1; }

bool kq_isEarlierThanDate(Date date, Date other) { return date < other; }
bool kq_isLaterThanDate(Date date, Date other) { return date > other; }
bool kq_isInFuture(Date date) { return kq_isLaterThanDate(date, Date::now()); }
bool kq_isInPast(Date date) { return kq_isEarlierThanDate(date, Date::now()); }

bool kq_isTypicallyWeekend(Date date) {
    // Saturday and Sunday are fixed here, whatever weekend the locale has.
    long dayOfWeek = weekday(date);
    return dayOfWeek == 1 || dayOfWeek == 7;
}

bool kq_isTypicallyWorkday(Date date) { return !kq_isTypicallyWeekend(date); }

// --- Arithmetic ---

Date kq_dateByAddingDays(Date date, long days) { return date.dateByAddingTimeInterval(KQ_D_DAY * days); }
// The count is negated, so it must not be the smallest long; the hour and minute versions share
// this rule.
Date kq_dateBySubtractingDays(Date date, long days) { return kq_dateByAddingDays(date, -days); }
Date kq_dateByAddingHours(Date date, long hours) { return date.dateByAddingTimeInterval(KQ_D_HOUR * hours); }
Date kq_dateBySubtractingHours(Date date, long hours) { return kq_dateByAddingHours(date, -hours); }
Date kq_dateByAddingMinutes(Date date, long minutes) { return date.dateByAddingTimeInterval(KQ_D_MINUTE * minutes); }
Date kq_dateBySubtractingMinutes(Date date, long minutes) { return kq_dateByAddingMinutes(date, -minutes); }

Date kq_dateAtStartOfDay(Date date) {
    Calendar calendar = Calendar::currentCalendar();
    DateComponents components = calendar.components(kDateUnits, date);
    components.hour = 0;
    components.minute = 0;
    components.second = 0;
    // If the calendar cannot build the midnight, the date comes back unchanged, time of day
    // included.
    return calendar.dateFromComponents(components).value_or(date);
}

DateComponents kq_componentsWithOffsetFromDate(Date date, Date other) {
    constexpr CalendarUnit units = CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day |
                                   CalendarUnit::Hour | CalendarUnit::Minute | CalendarUnit::Second |
                                   CalendarUnit::WeekOfYear | CalendarUnit::Weekday |
                                   CalendarUnit::WeekdayOrdinal;
    // The start comes first and the end second, so a `date` later than `other` gives positive
    // differences.
    return Calendar::currentCalendar().components(units, other, date);
}

// Cutting toward zero treats both directions alike: 90 s after gives 1, and 90 s before gives -1.
long kq_minutesAfterDate(Date date, Date other) { return cutTowardZero(date.timeIntervalSinceDate(other) / KQ_D_MINUTE); }
long kq_minutesBeforeDate(Date date, Date other) { return cutTowardZero(other.timeIntervalSinceDate(date) / KQ_D_MINUTE); }
long kq_hoursAfterDate(Date date, Date other) { return cutTowardZero(date.timeIntervalSinceDate(other) / KQ_D_HOUR); }
long kq_hoursBeforeDate(Date date, Date other) { return cutTowardZero(other.timeIntervalSinceDate(date) / KQ_D_HOUR); }
long kq_daysAfterDate(Date date, Date other) { return cutTowardZero(date.timeIntervalSinceDate(other) / KQ_D_DAY); }
long kq_daysBeforeDate(Date date, Date other) { return cutTowardZero(other.timeIntervalSinceDate(date) / KQ_D_DAY); }

long kq_distanceInDaysToDate(Date date, Date other) {
    // Only days are requested, so months are not split off: 1 March to 10 April is 40, not 9. An
    // absent day component counts as 0.
    return Calendar::gregorianCalendar().components(CalendarUnit::Day, date, other).day.value_or(0);
}

// --- Components ---

long nearestHour(Date) { return hour(Date::now().dateByAddingTimeInterval(30 * KQ_D_MINUTE)); }
long hour(Date date) { return component(CalendarUnit::Hour, date); }
long minute(Date date) { return component(CalendarUnit::Minute, date); }
long seconds(Date date) { return component(CalendarUnit::Second, date); }
long day(Date date) { return component(CalendarUnit::Day, date); }
long month(Date date) { return component(CalendarUnit::Month, date); }
long week(Date date) { return component(CalendarUnit::WeekOfYear, date); }
long weekday(Date date) { return component(CalendarUnit::Weekday, date); }
// Depends on the day of the month alone: the 8th to the 14th all give 2.
long nthWeekday(Date date) { return component(CalendarUnit::WeekdayOrdinal, date); }
long year(Date date) { return component(CalendarUnit::Year, date); }
