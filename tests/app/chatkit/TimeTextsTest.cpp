// Relative time texts in a fixed zone and locale, with "now" on the manual clock.
#include <gtest/gtest.h>

#include "KitFixtures.h"
#include "chatkit/util/NSDate+Category.h"
#include "chatkit/util/NSDateFormatter+Category.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"

using namespace chatkit;

namespace {

// 2024-03-10 (a Sunday) 12:00:00 in Shanghai; the day starts 12 hours earlier.
constexpr double kNoon = 1710043200;
// Midnight at the start of the fixed day in Shanghai: 1710043200 - 43200 = 1710000000. The cases
// are written as offsets from it because the texts depend on the hours since midnight.
constexpr double kStart = kNoon - 12 * 3600;
constexpr double H = 3600;

struct Case {
    // Seconds since 1970, not milliseconds.
    double at;
    std::string text;
};

}  // namespace

// The hour h is counted from today's midnight and truncated toward zero, and it picks the pattern.
// The cases sit on both sides of each limit.
TEST(TimeTexts, FormattedTimeByHourOnA24HourClock) {
    kit::KitApp app;
    app.app().clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("en_GB");
    // The limits are wider than the calendar day. An offset of 24.5 hours gives h = 24 and prints
    // a bare "00:30" although it is tomorrow, and -24.5 gives -24 and reads "Yesterday" although
    // it falls on 8 March.
    const std::vector<Case> cases{
        {kStart + 9 * H, "09:00"},
        {kStart - 0.5 * H, "23:30"},            // h truncates to 0: a today pattern
        {kStart - 2 * H, "Yesterday 22:00"},    // the day before
        {kStart - 24.5 * H, "Yesterday 23:30"}, // h = −24 still the day before
        {kStart - 25 * H, "2024-03-08 23:00"},  // h = −25
        {kStart + 24.5 * H, "00:30"},           // h = 24
        {kStart + 25 * H, "2024-03-11 01:00"},  // h = 25
    };
    for (const auto& c : cases) EXPECT_EQ(formattedTime(Date(c.at)), c.text) << std::fixed << c.at;
}

// In the Chinese table, where each part of the day has its own pattern.
TEST(TimeTexts, FormattedTimeByHourOnA12HourClock) {
    kit::KitApp app;
    // The language selects the table of patterns, while the en_US locale below gives the 12-hour
    // clock; the two are set separately.
    kit::ScopedLanguage chinese("zh-Hans");
    app.app().clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("en_US");
    // The part of the day changes at hours 7, 12 and 18, after truncation: 6.9 hours is 6:54 and
    // still counts as 6, and 17.9 is 5:54 in the afternoon pattern. Half an hour before midnight
    // truncates to 0, so 11:30 takes the pattern of the early hours.
    const std::vector<Case> cases{
        {kStart + 3 * H, "凌晨 3:00"},    {kStart + 6.9 * H, "凌晨 6:54"}, {kStart + 7 * H, "上午 7:00"},
        {kStart + 11.5 * H, "上午 11:30"},  {kStart + 12 * H, "下午 12:00"},   {kStart + 17.9 * H, "下午 5:54"},
        {kStart + 18 * H, "晚上 6:00"},    {kStart - 0.5 * H, "凌晨 11:30"}, {kStart - 2 * H, "昨天 PM10:00"},
        {kStart - 26 * H, "2024-03-08 22:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(formattedTime(Date(c.at)), c.text) << std::fixed << c.at;
}

// A value strictly above 140000000000 is divided by 1000; the bound itself is still taken as
// seconds. One more than the bound therefore becomes 140000000.001.
TEST(TimeTexts, MessageTimesAboveTheBoundAreMilliseconds) {
    kit::KitApp app;
    app.app().clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("en_GB");
    EXPECT_DOUBLE_EQ(dateWithTimeIntervalInMilliSecondSince1970(140000000000).timeIntervalSince1970(), 140000000000);
    EXPECT_DOUBLE_EQ(dateWithTimeIntervalInMilliSecondSince1970(140000000001).timeIntervalSince1970(), 140000000.001);
    EXPECT_DOUBLE_EQ(dateWithTimeIntervalInMilliSecondSince1970(1400000000000).timeIntervalSince1970(), 1400000000);
    // 1710032400000 lies above the bound and is divided, while the same moment in seconds,
    // 1710032400, lies below it and is kept. Both give the same text.
    EXPECT_EQ(formattedTimeFromTimeInterval(static_cast<std::int64_t>((kStart + 9 * H) * 1000)), "09:00");
    EXPECT_EQ(formattedTimeFromTimeInterval(static_cast<std::int64_t>(kStart + 9 * H)), "09:00");  // seconds
    EXPECT_DOUBLE_EQ(timeIntervalSince1970InMilliSecond(Date(1.5)), 1500);
}

// Compares three descriptions of a moment relative to the same noon; they differ in how they round
// and where they change to a date.
TEST(TimeTexts, RelativeDescriptions) {
    kit::KitApp app;
    app.app().clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("en_US");
    // A future time reads as "Just now". Minutes keep their fraction, so 90 seconds is 1.5, and a
    // year is 365 days of 86400 seconds, or 31536000. Forty days before 10 March 2024 is 30
    // January, as February has 29 days.
    const std::vector<Case> interval{
        {kNoon + 10, "Just now"},       {kNoon - 59, "Just now"},      {kNoon - 60, "1 min ago"},
        {kNoon - 90, "1.5 min ago"},    {kNoon - 3600, "1 h ago"},     {kNoon - 2 * 86400, "2 days ago"},
        {kNoon - 40 * 86400, "Jan 30"}, {kNoon - 2 * 31536000, "2 years ago"},
    };
    for (const auto& c : interval) EXPECT_EQ(timeIntervalDescription(Date(c.at)), c.text) << std::fixed << c.at;
    // Here minutes and hours are cut to whole numbers: 119 seconds is 1 minute and 21599 seconds
    // is 5 hours. From 21600 seconds, six hours, the text names the day and the clock time
    // instead.
    const std::vector<Case> described{
        {kNoon + 100, "Just now"},    {kNoon - 59, "Just now"},      {kNoon - 60, "1 min ago"},
        {kNoon - 119, "1 min ago"},   {kNoon - 21599, "5 h ago"},    {kNoon - 21600, "Today 06:00"},
        {kNoon - 86400, "Yesterday 12:00"}, {kNoon - 2 * 86400, "2024-03-08 12:00"},
    };
    for (const auto& c : described) EXPECT_EQ(formattedDateDescription(Date(c.at)), c.text) << std::fixed << c.at;
    // Days near today get a weekday name: three days before Sunday is Thursday, and tomorrow reads
    // "Monday". Ten days back is far enough for a full date.
    const std::vector<Case> minutes{
        {kNoon - 3600, "AM11:00"},        {kNoon - 86400, "Yesterday PM12:00"},
        {kNoon - 3 * 86400, "Thursday PM12:00"}, {kNoon - 10 * 86400, "2024-02-29 PM12:00"},
        {kNoon + 86400, "Monday PM12:00"},
    };
    for (const auto& c : minutes) EXPECT_EQ(minuteDescription(Date(c.at)), c.text) << std::fixed << c.at;
}

TEST(TimeTexts, AcrossADaylightSavingChangeTheDayBeforeIsNotOneDayAway) {
    kit::KitApp app;
    platform::ScopedTimeZone zone("America/New_York");
    platform::ScopedLocale locale("en_US");
    // 2024-03-10 12:00 EDT; the clocks went forward at 02:00 that morning, so that day's
    // midnight and the next one are 23 hours apart.
    const double noon = 1710086400;
    // Now is noon on 11 March. The 23 hours between the two midnights make no whole day, so 10
    // March does not read as yesterday: one text falls back to the weekday, the other to the full
    // date.
    app.app().clock().setSecondsSince1970(noon + 86400);
    EXPECT_EQ(minuteDescription(Date(noon)), "Sunday PM12:00");
    EXPECT_EQ(formattedDateDescription(Date(noon)), "2024-03-10 12:00");
    // The day before a normal day reads as yesterday.
    app.app().clock().setSecondsSince1970(noon + 3 * 86400);
    EXPECT_EQ(minuteDescription(Date(noon + 2 * 86400)), "Yesterday PM12:00");
    EXPECT_EQ(formattedDateDescription(Date(noon + 2 * 86400)), "Yesterday 12:00");
}

TEST(TimeTexts, CalendarTestsAndFixedLengthArithmetic) {
    kit::KitApp app;
    app.app().clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("en_US");
    const Date noon(kNoon);
    EXPECT_TRUE(isToday(Date(kStart)));
    // One second before midnight is the last moment of yesterday, as kStart is the first of today
    // and kStart + 86400 the first of tomorrow.
    EXPECT_TRUE(isYesterday(Date(kStart - 1)));
    EXPECT_TRUE(isTomorrow(Date(kStart + 86400)));
    EXPECT_TRUE(isTypicallyWeekend(noon));  // a Sunday
    EXPECT_TRUE(isTypicallyWorkday(dateByAddingDays(noon, 1)));
    // Weekdays are numbered from 1 for Sunday.
    EXPECT_EQ(weekday(noon), 1);
    EXPECT_EQ(hour(noon), 12);
    EXPECT_EQ(day(noon), 10);
    EXPECT_EQ(month(noon), 3);
    EXPECT_EQ(year(noon), 2024);
    // 10 March is the second Sunday of its month, after the 3rd.
    EXPECT_EQ(nthWeekday(noon), 2);
    EXPECT_EQ(nearestHour(Date(0)), 12);
    EXPECT_TRUE(isThisYear(noon));
    // The span includes 29 February 2024, so 366 days back lands on 10 March 2023.
    EXPECT_TRUE(isLastYear(dateBySubtractingDays(noon, 366)));
    EXPECT_TRUE(isSameMonthAsDate(noon, Date(kStart)));
    // The comparison is strict: a date is not earlier than itself.
    EXPECT_FALSE(isEarlierThanDate(noon, noon));
    EXPECT_TRUE(isInPast(Date(kNoon - 1)));
    EXPECT_TRUE(isInFuture(dateWithMinutesFromNow(1)));
    EXPECT_EQ(dateAtStartOfDay(noon).timeIntervalSince1970(), kStart);
    // 5399 seconds is 1 hour, 29 minutes and 59 seconds, and only whole hours count.
    EXPECT_EQ(hoursAfterDate(noon, Date(kNoon - 5399)), 1);
    EXPECT_EQ(hoursBeforeDate(Date(kNoon - 5399), noon), 1);
    // One second more than a day, counted backwards, gives -1 and not -2: the division truncates
    // toward zero.
    EXPECT_EQ(daysAfterDate(Date(kNoon - 86401), noon), -1);
    EXPECT_EQ(distanceInDaysToDate(noon, Date(kNoon + 3 * 86400)), 3);
    EXPECT_EQ(dateWithHoursBeforeNow(2).timeIntervalSince1970(), kNoon - 2 * H);
    EXPECT_EQ(defaultDateFormatter().stringFromDate(noon), "2024-03-10 12:00:00");
    // 90061 seconds is one day, one hour, one minute and one second, so the day part is 1.
    EXPECT_EQ(componentsWithOffsetFromDate(noon, Date(kNoon - 90061)).day, 1);
}

TEST(TimeTexts, TheShippedChineseTableFillsEveryKind) {
    ui::test::App app;
    app.clock().setSecondsSince1970(kNoon);
    platform::ScopedTimeZone zone("Asia/Shanghai");
    platform::ScopedLocale locale("zh_CN");
    // The preferred language is shared state outside this test, so it is kept here and put back on
    // the last line. The checks between are EXPECTs, which do not leave the test when they fail,
    // so the restore is still reached.
    const std::string language = platform::Bundle::preferredLanguage();
    platform::Bundle::setPreferredLanguage("zh-Hans");
    // With the 24-hour clock of zh_CN this reads 22:00, where the 12-hour case above has PM10:00.
    EXPECT_EQ(formattedTime(Date(kStart - 2 * H)), "昨天 22:00");
    EXPECT_EQ(formattedTime(Date(kStart + 9 * H)), "09:00");
    EXPECT_EQ(timeIntervalDescription(Date(kNoon - 10)), "刚刚");
    EXPECT_EQ(timeIntervalDescription(Date(kNoon - 90)), "1.5分钟前");
    EXPECT_EQ(formattedDateDescription(Date(kNoon - 7200)), "2小时前");
    EXPECT_EQ(formattedDateDescription(Date(kNoon - 86400)), "昨天 12:00");
    EXPECT_EQ(formattedDateDescription(Date(kNoon - 21600)), "今天 06:00");
    EXPECT_EQ(timeIntervalDescription(Date(kNoon - 40 * 86400)), "1月30日");
    platform::Bundle::setPreferredLanguage(language);
}
