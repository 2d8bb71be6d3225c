/*
 * Turns a date into display text by measuring how far it lies from now, and forwards the other
 * date questions to the kq_ functions and the global getters. Each describing function picks a
 * branch by distance, then takes a numbered table text, which is either a template for fill or a
 * pattern for format, so the two kinds must not be swapped in the table. Message times first pass
 * through the millisecond conversion and then take the formattedTime path. No state is kept
 * between calls, so the same date can read differently a minute later or under another locale.
 */
#include "chatkit/util/NSDate+Category.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "chatkit/util/NSDateFormatter+Category.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "platform/foundation/Bundle.h"
#include "platform/i18n/Locale.h"

using platform::Calendar;
using platform::CalendarUnit;

namespace chatkit {

namespace {

// Lengths in seconds, the unit in which date differences come back.
constexpr double kDay = 86400, kHour = 3600, kWeek = 604800;

// Builds the key from the number, so text(7) reads "NSDateCategory.text7"; renumbering a table
// entry means changing the calls here too.
std::string text(int n) {
    return platform::Bundle::mainBundle()->localizedStringForKey("NSDateCategory.text" + std::to_string(n), "", "");
}

// The table text with its "%@" filled.
std::string fill(const std::string& format, const std::string& value) {
    // The first placeholder is replaced and the value is not scanned again. A format without one
    // comes back unchanged and the value is dropped.
    const auto at = format.find("%@");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

// A number with at most one decimal, without a trailing ".0".
std::string number(double v) {
    // Rounding happens before the trim: 2.04 prints as "2.0" and becomes "2", while 1.5 stays
    // "1.5".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

std::string format(Date date, const std::string& pattern) { return dateFormatterWithFormat(pattern).stringFromDate(date); }

// The template "j" asks for the hour style the locale prefers; an 'a' (the AM/PM field) in the
// resulting pattern means a 12-hour clock. No pattern counts as 24-hour.
bool uses12HourClock() {
    const auto pattern = platform::DateFormatter::dateFormatFromTemplate("j", platform::Locale::current());
    return pattern && pattern->find('a') != std::string::npos;
}

// The seconds between the midnights of two days' "yyyy-MM-dd" texts, or NaN.
double midnightGap(const std::string& from, const std::string& to) {
    // Both texts are parsed with the same day-only pattern, so the times of day drop out: 23:50
    // and 00:10 on the following day are one day apart, not twenty minutes. Every comparison with
    // NaN is false, which sends callers to their last, full-date branch.
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const auto a = day.dateFromString(from), b = day.dateFromString(to);
    if (!a || !b) return std::nan("");
    return b->timeIntervalSinceDate(*a);
}

}  // namespace

// Classifies the date by whole hours from today's midnight, then formats it with the pattern of
// that class.
std::string formattedTime(Date date) {
    const Calendar gregorian = Calendar::gregorianCalendar();
    const auto today = gregorian.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day, Date::now());
    // With just year, month and day set, the components resolve to the start of today.
    const auto start = gregorian.dateFromComponents(today).value_or(Date::now());
    const long h = static_cast<long>(std::trunc(date.timeIntervalSinceDate(start) / kHour));
    const bool twelve = uses12HourClock();
    std::string pattern;
    // 15:30 today is 15.5 hours after midnight, so h is 15. A 12-hour locale then splits the day
    // at 6, 11 and 17 and takes text 11, since each part of the day has its own pattern.
    if (h >= 0 && h <= 24) {
        if (!twelve)
            pattern = "HH:mm";
        else
            pattern = text(h <= 6 ? 9 : h <= 11 ? 10 : h <= 17 ? 11 : 12);
    } else if (h >= -24 && h <= -1) {
        // Negative hours count back from midnight: 19:00 on the day before gives -5.
        pattern = text(twelve ? 13 : 8);
    } else {
        pattern = "yyyy-MM-dd HH:mm";
    }
    return format(date, pattern);
}

// t is negative for the past, and the tests run from nearest to farthest, so each needs just its
// lower bound; reordering them would let a wide test swallow the narrow ones. Ninety minutes ago
// is t = -5400, which passes the -86400 test and gives 5400 / 3600 = "1.5". A future date has a
// positive t and gets text 1.
std::string timeIntervalDescription(Date date) {
    const double t = date.timeIntervalSinceNow();
    if (t > -60) return text(1);
    if (t > -3600) return fill(text(2), number(-t / 60));
    if (t > -86400) return fill(text(3), number(-t / 3600));
    // The limit is 30 days; the next one, 31536000, is 365 days.
    if (t > -2592000) return fill(text(4), number(-t / 86400));
    // Text 5 is a date pattern here, not a template to fill.
    if (t > -31536000) return format(date, text(5));
    return fill(text(6), number(-t / 31536000));
}

// Compares calendar days rather than elapsed time, by way of their day texts.
std::string minuteDescription(Date date) {
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const std::string then = day.stringFromDate(date), now = day.stringFromDate(Date::now());
    if (then == now) return format(date, "ah:mm");
    const double gap = midnightGap(then, now);
    // The time is formatted first and then placed inside the table text, so letters in that text
    // are not read as pattern fields.
    if (gap == kDay) return fill(text(7), format(date, "ah:mm"));
    if (gap < kWeek) return format(date, "EEEE ah:mm");
    return format(date, "yyyy-MM-dd ah:mm");
}

// Elapsed time is tested before the calendar day, so at 01:00 a date from 23:00 the evening before
// reads as two hours ago, not as the previous day.
std::string formattedDateDescription(Date date) {
    const long d = static_cast<long>(std::trunc(Date::now().timeIntervalSinceDate(date)));
    // A future date gives a zero or negative d and ends here as well.
    if (d <= 59) return text(1);
    if (d < 3600) return fill(text(2), std::to_string(d / 60));
    // Integer division drops the remainder: d = 7500 gives 2 hours. From six hours (21600) on, the
    // day decides.
    if (d < 21600) return fill(text(3), std::to_string(d / 3600));
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const std::string then = day.stringFromDate(date), now = day.stringFromDate(Date::now());
    if (then == now) return fill(text(14), format(date, "HH:mm"));
    if (midnightGap(then, now) == kDay) return fill(text(7), format(date, "HH:mm"));
    return format(date, "yyyy-MM-dd HH:mm");
}

// The result is a double, so fractions of a millisecond survive.
double timeIntervalSince1970InMilliSecond(Date date) { return date.timeIntervalSince1970() * 1000; }

// The size of the value tells its unit: 1700000000000 is divided down to 1700000000 seconds, while
// 1700000000 is taken as it is. A millisecond time at or below the limit, which falls in 1974,
// would be read as seconds.
Date dateWithTimeIntervalInMilliSecondSince1970(double value) {
    return Date(value > 140000000000.0 ? value / 1000 : value);
}

// Accepts either unit, since the conversion sorts them out by size.
std::string formattedTimeFromTimeInterval(std::int64_t messageTime) {
    return formattedTime(dateWithTimeIntervalInMilliSecondSince1970(static_cast<double>(messageTime)));
}

// The calendar helpers are the sdk's own; the kit names them without its prefix.
Date dateWithDaysFromNow(long days) { return kq_dateWithDaysFromNow(days); }
Date dateWithDaysBeforeNow(long days) { return kq_dateWithDaysBeforeNow(days); }
Date dateTomorrow() { return kq_dateTomorrow(); }
Date dateYesterday() { return kq_dateYesterday(); }
Date dateWithHoursFromNow(long hours) { return kq_dateWithHoursFromNow(hours); }
Date dateWithHoursBeforeNow(long hours) { return kq_dateWithHoursBeforeNow(hours); }
Date dateWithMinutesFromNow(long minutes) { return kq_dateWithMinutesFromNow(minutes); }
Date dateWithMinutesBeforeNow(long minutes) { return kq_dateWithMinutesBeforeNow(minutes); }

bool isEqualToDateIgnoringTime(Date date, Date other) { return kq_isEqualToDateIgnoringTime(date, other); }
bool isToday(Date date) { return kq_isToday(date); }
bool isTomorrow(Date date) { return kq_isTomorrow(date); }
bool isYesterday(Date date) { return kq_isYesterday(date); }
bool isSameWeekAsDate(Date date, Date other) { return kq_isSameWeekAsDate(date, other); }
bool isThisWeek(Date date) { return kq_isThisWeek(date); }
bool isNextWeek(Date date) { return kq_isNextWeek(date); }
bool isLastWeek(Date date) { return kq_isLastWeek(date); }
bool isSameMonthAsDate(Date date, Date other) { return kq_isSameMonthAsDate(date, other); }
bool isThisMonth(Date date) { return kq_isThisMonth(date); }
bool isSameYearAsDate(Date date, Date other) { return kq_isSameYearAsDate(date, other); }
bool isThisYear(Date date) { return kq_isThisYear(date); }
bool isNextYear(Date date) { return kq_isNextYear(date); }
bool isLastYear(Date date) { return kq_isLastYear(date); }
bool isEarlierThanDate(Date date, Date other) { return kq_isEarlierThanDate(date, other); }
bool isLaterThanDate(Date date, Date other) { return kq_isLaterThanDate(date, other); }
bool isInFuture(Date date) { return kq_isInFuture(date); }
bool isInPast(Date date) { return kq_isInPast(date); }
bool isTypicallyWeekend(Date date) { return kq_isTypicallyWeekend(date); }
bool isTypicallyWorkday(Date date) { return kq_isTypicallyWorkday(date); }

Date dateByAddingDays(Date date, long days) { return kq_dateByAddingDays(date, days); }
Date dateByAddingHours(Date date, long hours) { return kq_dateByAddingHours(date, hours); }
Date dateByAddingMinutes(Date date, long minutes) { return kq_dateByAddingMinutes(date, minutes); }
Date dateBySubtractingDays(Date date, long days) { return kq_dateBySubtractingDays(date, days); }
Date dateBySubtractingHours(Date date, long hours) { return kq_dateBySubtractingHours(date, hours); }
Date dateBySubtractingMinutes(Date date, long minutes) { return kq_dateBySubtractingMinutes(date, minutes); }
Date dateAtStartOfDay(Date date) { return kq_dateAtStartOfDay(date); }
platform::DateComponents componentsWithOffsetFromDate(Date date, Date other) {
    return kq_componentsWithOffsetFromDate(date, other);
}

long minutesAfterDate(Date date, Date other) { return kq_minutesAfterDate(date, other); }
long minutesBeforeDate(Date date, Date other) { return kq_minutesBeforeDate(date, other); }
long hoursAfterDate(Date date, Date other) { return kq_hoursAfterDate(date, other); }
long hoursBeforeDate(Date date, Date other) { return kq_hoursBeforeDate(date, other); }
long daysAfterDate(Date date, Date other) { return kq_daysAfterDate(date, other); }
long daysBeforeDate(Date date, Date other) { return kq_daysBeforeDate(date, other); }
long distanceInDaysToDate(Date date, Date other) { return kq_distanceInDaysToDate(date, other); }
// The leading :: is essential in this group: inside the namespace a plain nearestHour(date) would
// find this very function and recurse without end.
long nearestHour(Date date) { return ::nearestHour(date); }
long hour(Date date) { return ::hour(date); }
long minute(Date date) { return ::minute(date); }
long seconds(Date date) { return ::seconds(date); }
long day(Date date) { return ::day(date); }
long month(Date date) { return ::month(date); }
long week(Date date) { return ::week(date); }
long weekday(Date date) { return ::weekday(date); }
long nthWeekday(Date date) { return ::nthWeekday(date); }
long year(Date date) { return ::year(date); }

}  // namespace chatkit
