#include "chatkit/util/NSDate+Category.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "chatkit/util/NSDateFormatter+Category.h"
#include "platform/foundation/Bundle.h"
#include "platform/i18n/Locale.h"

using platform::Calendar;
using platform::CalendarUnit;

namespace chatkit {

namespace {

constexpr double kDay = 86400, kHour = 3600, kMinute = 60, kWeek = 604800;

std::string text(int n) {
    return platform::Bundle::mainBundle()->localizedStringForKey("NSDateCategory.text" + std::to_string(n), "", "");
}

// The table text with its "%@" filled.
std::string fill(const std::string& format, const std::string& value) {
    const auto at = format.find("%@");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

// A number with at most one decimal, without a trailing ".0".
std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    std::string s = buf;
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

std::string format(Date date, const std::string& pattern) { return dateFormatterWithFormat(pattern).stringFromDate(date); }

bool uses12HourClock() {
    const auto pattern = platform::DateFormatter::dateFormatFromTemplate("j", platform::Locale::current());
    return pattern && pattern->find('a') != std::string::npos;
}

long component(CalendarUnit unit, Date date) { return Calendar::currentCalendar().component(unit, date); }

// The seconds between the midnights of two days' "yyyy-MM-dd" texts, or NaN.
double midnightGap(const std::string& from, const std::string& to) {
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const auto a = day.dateFromString(from), b = day.dateFromString(to);
    if (!a || !b) return std::nan("");
    return b->timeIntervalSinceDate(*a);
}

}  // namespace

std::string formattedTime(Date date) {
    const Calendar gregorian = Calendar::gregorianCalendar();
    const auto today = gregorian.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day, Date::now());
    const auto start = gregorian.dateFromComponents(today).value_or(Date::now());
    const long h = static_cast<long>(std::trunc(date.timeIntervalSinceDate(start) / kHour));
    const bool twelve = uses12HourClock();
    std::string pattern;
    if (h >= 0 && h <= 24) {
        if (!twelve)
            pattern = "HH:mm";
        else
            pattern = text(h <= 6 ? 9 : h <= 11 ? 10 : h <= 17 ? 11 : 12);
    } else if (h >= -24 && h <= -1) {
        pattern = text(twelve ? 13 : 8);
    } else {
        pattern = "yyyy-MM-dd HH:mm";
    }
    return format(date, pattern);
}

std::string timeIntervalDescription(Date date) {
    const double t = date.timeIntervalSinceNow();
    if (t > -60) return text(1);
    if (t > -3600) return fill(text(2), number(-t / 60));
    if (t > -86400) return fill(text(3), number(-t / 3600));
    if (t > -2592000) return fill(text(4), number(-t / 86400));
    if (t > -31536000) return format(date, text(5));
    return fill(text(6), number(-t / 31536000));
}

std::string minuteDescription(Date date) {
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const std::string then = day.stringFromDate(date), now = day.stringFromDate(Date::now());
    if (then == now) return format(date, "ah:mm");
    const double gap = midnightGap(then, now);
    if (gap == kDay) return fill(text(7), format(date, "ah:mm"));
    if (gap < kWeek) return format(date, "EEEE ah:mm");
    return format(date, "yyyy-MM-dd ah:mm");
}

std::string formattedDateDescription(Date date) {
    const long d = static_cast<long>(std::trunc(Date::now().timeIntervalSinceDate(date)));
    if (d <= 59) return text(1);
    if (d < 3600) return fill(text(2), std::to_string(d / 60));
    if (d < 21600) return fill(text(3), std::to_string(d / 3600));
    const auto day = dateFormatterWithFormat("yyyy-MM-dd");
    const std::string then = day.stringFromDate(date), now = day.stringFromDate(Date::now());
    if (then == now) return fill(text(14), format(date, "HH:mm"));
    if (midnightGap(then, now) == kDay) return fill(text(7), format(date, "HH:mm"));
    return format(date, "yyyy-MM-dd HH:mm");
}

double timeIntervalSince1970InMilliSecond(Date date) { return date.timeIntervalSince1970() * 1000; }

Date dateWithTimeIntervalInMilliSecondSince1970(double value) {
    return Date(value > 140000000000.0 ? value / 1000 : value);
}

std::string formattedTimeFromTimeInterval(std::int64_t messageTime) {
    return formattedTime(dateWithTimeIntervalInMilliSecondSince1970(static_cast<double>(messageTime)));
}

Date dateWithDaysFromNow(long days) { return dateByAddingDays(Date::now(), days); }
Date dateWithDaysBeforeNow(long days) { return dateBySubtractingDays(Date::now(), days); }
Date dateTomorrow() { return dateWithDaysFromNow(1); }
Date dateYesterday() { return dateWithDaysBeforeNow(1); }
Date dateWithHoursFromNow(long hours) { return dateByAddingHours(Date::now(), hours); }
Date dateWithHoursBeforeNow(long hours) { return dateBySubtractingHours(Date::now(), hours); }
Date dateWithMinutesFromNow(long minutes) { return dateByAddingMinutes(Date::now(), minutes); }
Date dateWithMinutesBeforeNow(long minutes) { return dateBySubtractingMinutes(Date::now(), minutes); }

bool isEqualToDateIgnoringTime(Date date, Date other) {
    return year(date) == year(other) && month(date) == month(other) && day(date) == day(other);
}
bool isToday(Date date) { return isEqualToDateIgnoringTime(date, Date::now()); }
bool isTomorrow(Date date) { return isEqualToDateIgnoringTime(date, dateTomorrow()); }
bool isYesterday(Date date) { return isEqualToDateIgnoringTime(date, dateYesterday()); }
bool isSameWeekAsDate(Date date, Date other) {
    return week(date) == week(other) && std::fabs(date.timeIntervalSinceDate(other)) < kWeek;
}
bool isThisWeek(Date date) { return isSameWeekAsDate(date, Date::now()); }
bool isNextWeek(Date date) { return isSameWeekAsDate(date, Date::now().dateByAddingTimeInterval(kWeek)); }
bool isLastWeek(Date date) { return isSameWeekAsDate(date, Date::now().dateByAddingTimeInterval(-kWeek)); }
bool isSameMonthAsDate(Date date, Date other) { return month(date) == month(other) && year(date) == year(other); }
bool isThisMonth(Date date) { return isSameMonthAsDate(date, Date::now()); }
bool isSameYearAsDate(Date date, Date other) { return year(date) == year(other); }
bool isThisYear(Date date) { return isSameYearAsDate(date, Date::now()); }
bool isNextYear(Date date) { return year(date) == year(Date::now()) + 1; }
bool isLastYear(Date date) { return year(Date::now()) == year(date) + 1; }
bool isEarlierThanDate(Date date, Date other) { return date < other; }
bool isLaterThanDate(Date date, Date other) { return date > other; }
bool isInFuture(Date date) { return isLaterThanDate(date, Date::now()); }
bool isInPast(Date date) { return isEarlierThanDate(date, Date::now()); }
bool isTypicallyWeekend(Date date) {
    const long w = weekday(date);
    return w == 1 || w == 7;
}
bool isTypicallyWorkday(Date date) { return !isTypicallyWeekend(date); }

Date dateByAddingDays(Date date, long days) { return date.dateByAddingTimeInterval(kDay * days); }
Date dateByAddingHours(Date date, long hours) { return date.dateByAddingTimeInterval(kHour * hours); }
Date dateByAddingMinutes(Date date, long minutes) { return date.dateByAddingTimeInterval(kMinute * minutes); }
Date dateBySubtractingDays(Date date, long days) { return dateByAddingDays(date, -days); }
Date dateBySubtractingHours(Date date, long hours) { return dateByAddingHours(date, -hours); }
Date dateBySubtractingMinutes(Date date, long minutes) { return dateByAddingMinutes(date, -minutes); }

Date dateAtStartOfDay(Date date) {
    const Calendar calendar = Calendar::currentCalendar();
    auto c = calendar.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day, date);
    c.hour = 0;
    c.minute = 0;
    c.second = 0;
    return calendar.dateFromComponents(c).value_or(date);
}

platform::DateComponents componentsWithOffsetFromDate(Date date, Date other) {
    const auto all = CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Hour |
                     CalendarUnit::Minute | CalendarUnit::Second | CalendarUnit::WeekOfYear | CalendarUnit::Weekday |
                     CalendarUnit::WeekdayOrdinal;
    return Calendar::currentCalendar().components(all, other, date);
}

long minutesAfterDate(Date date, Date other) { return static_cast<long>(std::trunc(date.timeIntervalSinceDate(other) / kMinute)); }
long minutesBeforeDate(Date date, Date other) { return minutesAfterDate(other, date); }
long hoursAfterDate(Date date, Date other) { return static_cast<long>(std::trunc(date.timeIntervalSinceDate(other) / kHour)); }
long hoursBeforeDate(Date date, Date other) { return hoursAfterDate(other, date); }
long daysAfterDate(Date date, Date other) { return static_cast<long>(std::trunc(date.timeIntervalSinceDate(other) / kDay)); }
long daysBeforeDate(Date date, Date other) { return daysAfterDate(other, date); }
long distanceInDaysToDate(Date date, Date other) {
    return Calendar::gregorianCalendar().components(CalendarUnit::Day, date, other).day.value_or(0);
}
long nearestHour(Date) { return hour(Date::now().dateByAddingTimeInterval(1800)); }
long hour(Date date) { return component(CalendarUnit::Hour, date); }
long minute(Date date) { return component(CalendarUnit::Minute, date); }
long seconds(Date date) { return component(CalendarUnit::Second, date); }
long day(Date date) { return component(CalendarUnit::Day, date); }
long month(Date date) { return component(CalendarUnit::Month, date); }
long week(Date date) { return component(CalendarUnit::WeekOfYear, date); }
long weekday(Date date) { return component(CalendarUnit::Weekday, date); }
long nthWeekday(Date date) { return component(CalendarUnit::WeekdayOrdinal, date); }
long year(Date date) { return component(CalendarUnit::Year, date); }

}  // namespace chatkit
