#pragma once
// Time texts and date arithmetic of the kit (NSDate(Category)) as free functions on
// platform::Date. The texts come from the main bundle's default string table, keys
// "NSDateCategory.text1" to "NSDateCategory.text14": plain texts, formats with one "%@"
// (filled with a number, shown with at most one decimal, or with a time of day) and date
// patterns. "Now" is the one clock's. Calendar tests use the current calendar, formattedTime
// and distanceInDaysToDate the Gregorian one, both in the device's zone. Any thread.
#include <cstdint>
#include <string>

#include "platform/i18n/Calendar.h"
#include "platform/i18n/Date.h"

using platform::Date;

// In a namespace of the kit: the messaging client has a date category of its own.
namespace chatkit {

// Clock-style text: today's hours by the 12- or 24-hour patterns, the day before with its own
// pattern, anything else "yyyy-MM-dd HH:mm".
std::string formattedTime(Date date);
// Relative text: a moment, minutes, hours, days ago (quotients with their fractions), a date
// within the year, years ago.
std::string timeIntervalDescription(Date date);
// Day-relative text with a 12-hour clock.
std::string minuteDescription(Date date);
// Relative text for the last six hours (whole minutes and hours), clock text otherwise.
std::string formattedDateDescription(Date date);
// Seconds since 1970 × 1000.
double timeIntervalSince1970InMilliSecond(Date date);

// A value above 140000000000 is milliseconds, any other seconds, since 1970.
Date dateWithTimeIntervalInMilliSecondSince1970(double value);
// formattedTime of a message time.
std::string formattedTimeFromTimeInterval(std::int64_t messageTime);

Date dateWithDaysFromNow(long days);
Date dateWithDaysBeforeNow(long days);
Date dateTomorrow();
Date dateYesterday();
Date dateWithHoursFromNow(long hours);
Date dateWithHoursBeforeNow(long hours);
Date dateWithMinutesFromNow(long minutes);
Date dateWithMinutesBeforeNow(long minutes);

bool isEqualToDateIgnoringTime(Date date, Date other);
bool isToday(Date date);
bool isTomorrow(Date date);
bool isYesterday(Date date);
bool isSameWeekAsDate(Date date, Date other);
bool isThisWeek(Date date);
bool isNextWeek(Date date);
bool isLastWeek(Date date);
bool isSameMonthAsDate(Date date, Date other);
bool isThisMonth(Date date);
bool isSameYearAsDate(Date date, Date other);
bool isThisYear(Date date);
bool isNextYear(Date date);
bool isLastYear(Date date);
bool isEarlierThanDate(Date date, Date other);
bool isLaterThanDate(Date date, Date other);
bool isInFuture(Date date);
bool isInPast(Date date);
bool isTypicallyWeekend(Date date);
bool isTypicallyWorkday(Date date);

// Fixed lengths: a day is 86400 s, an hour 3600 s.
Date dateByAddingDays(Date date, long days);
Date dateByAddingHours(Date date, long hours);
Date dateByAddingMinutes(Date date, long minutes);
Date dateBySubtractingDays(Date date, long days);
Date dateBySubtractingHours(Date date, long hours);
Date dateBySubtractingMinutes(Date date, long minutes);
Date dateAtStartOfDay(Date date);
// The components of the span from `other` to `date`.
platform::DateComponents componentsWithOffsetFromDate(Date date, Date other);
long minutesAfterDate(Date date, Date other);
long minutesBeforeDate(Date date, Date other);
long hoursAfterDate(Date date, Date other);
long hoursBeforeDate(Date date, Date other);
long daysAfterDate(Date date, Date other);
long daysBeforeDate(Date date, Date other);
long distanceInDaysToDate(Date date, Date other);
// The hour of now + 30 minutes (the date is not used).
long nearestHour(Date date);
long hour(Date date);
long minute(Date date);
long seconds(Date date);
long day(Date date);
long month(Date date);
long week(Date date);
long weekday(Date date);
long nthWeekday(Date date);
long year(Date date);

}  // namespace chatkit
