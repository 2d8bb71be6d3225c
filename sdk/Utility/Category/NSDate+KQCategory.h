#pragma once
// Date utilities of the messaging client: millisecond times, relative-time texts, dates from
// now, calendar tests, arithmetic and components. "Now" is the one clock's wall time;
// calendar work uses the device's current calendar and time zone unless a line says
// Gregorian. Stateless; safe on any thread.
#include <string>

#include "platform/i18n/Calendar.h"
#include "platform/i18n/Date.h"

inline constexpr double KQ_D_MINUTE = 60;
inline constexpr double KQ_D_HOUR = 3'600;
inline constexpr double KQ_D_DAY = 86'400;
inline constexpr double KQ_D_WEEK = 604'800;
inline constexpr double KQ_D_MONTH = 2'592'000;  // 30 days
inline constexpr double KQ_D_YEAR = 31'536'000;  // 365 days

// --- Milliseconds ---

// Seconds since 1970 times 1000, fraction kept: of the date, or of now.
double kq_timeIntervalSince1970InMilliSecond(platform::Date date);
double kq_timeIntervalSince1970InMilliSecond();
// A value above 140,000,000,000 is milliseconds, any other value seconds since 1970.
platform::Date kq_dateWithTimeIntervalInMilliSecondSince1970(double interval);

// --- Relative-time texts (against now) ---

// "1分钟内", "%.f分钟前", "%.f小时前", "%.f天前", "M月d日" or "%.f年前" by the time passed.
std::string kq_timeIntervalDescription(platform::Date date);
// "ah:mm" today, "昨天 ah:mm" yesterday, "EEEE ah:mm" within a week, else "yyyy-MM-dd ah:mm".
std::string kq_minuteDescription(platform::Date date);
// The time of day with a Chinese period word on a 12-hour clock ("HH:mm" on a 24-hour one),
// "昨天HH:mm" for yesterday, else "yyyy-MM-dd".
std::string kq_formattedTime(platform::Date date);
// "1分钟内", "%d分钟前", "%d小时前" up to 6 hours, then "今天 HH:mm", "昨天 HH:mm" or
// "yyyy-MM-dd HH:mm".
std::string kq_formattedDateDescription(platform::Date date);

// --- Dates from now (fixed lengths) ---

platform::Date kq_dateWithDaysFromNow(long days);
platform::Date kq_dateWithDaysBeforeNow(long days);
platform::Date kq_dateTomorrow();
platform::Date kq_dateYesterday();
platform::Date kq_dateWithHoursFromNow(long hours);
platform::Date kq_dateWithHoursBeforeNow(long hours);
platform::Date kq_dateWithMinutesFromNow(long minutes);
platform::Date kq_dateWithMinutesBeforeNow(long minutes);

// --- Tests ---

// Year, month and day are equal.
bool kq_isEqualToDateIgnoringTime(platform::Date date, platform::Date other);
bool kq_isToday(platform::Date date);
bool kq_isTomorrow(platform::Date date);
bool kq_isYesterday(platform::Date date);
// Equal week-of-year numbers and less than one week apart either way.
bool kq_isSameWeekAsDate(platform::Date date, platform::Date other);
bool kq_isThisWeek(platform::Date date);
bool kq_isNextWeek(platform::Date date);
bool kq_isLastWeek(platform::Date date);
bool kq_isSameMonthAsDate(platform::Date date, platform::Date other);
bool kq_isThisMonth(platform::Date date);
bool kq_isSameYearAsDate(platform::Date date, platform::Date other);
bool kq_isThisYear(platform::Date date);
bool kq_isNextYear(platform::Date date);
bool kq_isLastYear(platform::Date date);
// Strictly before / after; equal dates give false both ways.
bool kq_isEarlierThanDate(platform::Date date, platform::Date other);
bool kq_isLaterThanDate(platform::Date date, platform::Date other);
bool kq_isInFuture(platform::Date date);
bool kq_isInPast(platform::Date date);
// Weekday 1 (Sunday) or 7 (Saturday).
bool kq_isTypicallyWeekend(platform::Date date);
bool kq_isTypicallyWorkday(platform::Date date);

// --- Arithmetic ---

// Fixed lengths: no calendar, daylight-saving changes are not looked at.
platform::Date kq_dateByAddingDays(platform::Date date, long days);
platform::Date kq_dateBySubtractingDays(platform::Date date, long days);
platform::Date kq_dateByAddingHours(platform::Date date, long hours);
platform::Date kq_dateBySubtractingHours(platform::Date date, long hours);
platform::Date kq_dateByAddingMinutes(platform::Date date, long minutes);
platform::Date kq_dateBySubtractingMinutes(platform::Date date, long minutes);
// The first instant of the date's calendar day.
platform::Date kq_dateAtStartOfDay(platform::Date date);
// The calendar difference from `other` to `date` in year, month, day, hour, minute, second,
// week, weekday and weekday-ordinal components.
platform::DateComponents kq_componentsWithOffsetFromDate(platform::Date date, platform::Date other);
// Whole minutes / hours / days of (date - other) (After) or (other - date) (Before), cut
// toward zero.
long kq_minutesAfterDate(platform::Date date, platform::Date other);
long kq_minutesBeforeDate(platform::Date date, platform::Date other);
long kq_hoursAfterDate(platform::Date date, platform::Date other);
long kq_hoursBeforeDate(platform::Date date, platform::Date other);
long kq_daysAfterDate(platform::Date date, platform::Date other);
long kq_daysBeforeDate(platform::Date date, platform::Date other);
// Days of the Gregorian calendar difference from `date` to `other`.
long kq_distanceInDaysToDate(platform::Date date, platform::Date other);

// --- Components (current calendar) ---

// The hour of now plus 30 minutes; the date is not looked at.
long nearestHour(platform::Date date);
long hour(platform::Date date);
long minute(platform::Date date);
long seconds(platform::Date date);
long day(platform::Date date);
long month(platform::Date date);
// Week of the year.
long week(platform::Date date);
// 1 Sunday ... 7 Saturday.
long weekday(platform::Date date);
// Which occurrence of its weekday in the month.
long nthWeekday(platform::Date date);
long year(platform::Date date);
