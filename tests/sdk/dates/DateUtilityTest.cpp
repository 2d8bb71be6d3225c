// Millisecond times, dates from now, calendar tests, arithmetic and components.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "DateTestSupport.h"
#include "Utility/Category/NSDate+KQCategory.h"
#include "Utility/Category/NSDateFormatter+KQCategory.h"

using datetest::ShanghaiTest;
using datetest::wall;
using platform::Date;

// Checks the date helpers against values worked out by hand, mostly in tables of cases run through
// one loop. Adding and counting days, hours or minutes works on elapsed seconds, with 86,400 to a
// day, whereas the day, week, month and year tests compare calendar fields in the device's zone
// and locale. Tests on ShanghaiTest have zone, locale and clock fixed, and those that need another
// "now" call setNow before the helper reads it. The plain TEST cases set their own zone or depend
// on elapsed seconds alone.
TEST_F(ShanghaiTest, MillisecondTimes) {
    setNow(Date(1'700'000'000.125));
    // 0.125 is an exact binary fraction, so the product with 1000 carries no rounding error.
    EXPECT_DOUBLE_EQ(kq_timeIntervalSince1970InMilliSecond(), 1'700'000'000'125.0);
    // Fractions of a millisecond survive the conversion: 12.0005 s gives 12,000.5, not 12,000 or
    // 12,001.
    EXPECT_DOUBLE_EQ(kq_timeIntervalSince1970InMilliSecond(Date(12.0005)), 12'000.5);

    // The unit of interval is told from its size alone: above 140,000,000,000 it is divided by
    // 1000, otherwise it is kept as seconds, negative values included. A millisecond time from
    // before about mid-1974 therefore falls under the limit and is read as seconds.
    struct Case {
        double interval;
        double seconds;
    };
    const Case cases[] = {
        {0, 0},
        {1'700'000'000, 1'700'000'000},
        {140'000'000'000, 140'000'000'000},    // the boundary itself is seconds
        {140'000'000'001, 140'000'000.001},    // above it: milliseconds
        {1'700'000'000'125, 1'700'000'000.125},
        {-5, -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        EXPECT_DOUBLE_EQ(kq_dateWithTimeIntervalInMilliSecondSince1970(c.interval).secondsSince1970, c.seconds);
    }
}

TEST_F(ShanghaiTest, DatesFromNowUseFixedLengths) {
    struct Case {
        const char* name;
        std::function<Date()> make;
        double offset;
    };
    const Case cases[] = {
        {"days from now", [] { return kq_dateWithDaysFromNow(3); }, 3 * 86'400.0},
        {"days before now", [] { return kq_dateWithDaysBeforeNow(3); }, -3 * 86'400.0},
        {"negative days from now", [] { return kq_dateWithDaysFromNow(-2); }, -2 * 86'400.0},
        {"tomorrow", [] { return kq_dateTomorrow(); }, 86'400.0},
        {"yesterday", [] { return kq_dateYesterday(); }, -86'400.0},
        {"hours from now", [] { return kq_dateWithHoursFromNow(5); }, 5 * 3'600.0},
        {"hours before now", [] { return kq_dateWithHoursBeforeNow(5); }, -5 * 3'600.0},
        {"minutes from now", [] { return kq_dateWithMinutesFromNow(7); }, 7 * 60.0},
        {"minutes before now", [] { return kq_dateWithMinutesBeforeNow(7); }, -7 * 60.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The manual clock stands still between making the date and comparing it, so the offset
        // can be checked without allowing for time passed.
        EXPECT_DOUBLE_EQ(c.make().timeIntervalSinceDate(defaultNow()), c.offset);
    }
}

TEST(DateArithmetic, AddingDaysIgnoresDaylightSavingTime) {
    platform::ScopedTimeZone zone("America/New_York");
    platform::ScopedLocale locale("en_US");
    // Noon at UTC-5 is 17:00 UTC. Adding 86,400 seconds gives 17:00 UTC on Sunday, which at UTC-4
    // is 13:00, so the wall time shifts although the length is exact.
    Date saturdayNoon = wall(2024, 3, 9, 12, 0, 0, -5);
    Date added = kq_dateByAddingDays(saturdayNoon, 1);
    EXPECT_DOUBLE_EQ(added.timeIntervalSinceDate(saturdayNoon), 86'400);
    EXPECT_EQ(hour(added), 13);  // the clocks went forward an hour in between
    EXPECT_EQ(kq_dateBySubtractingDays(added, 1), saturdayNoon);
    EXPECT_DOUBLE_EQ(kq_dateByAddingHours(saturdayNoon, -2).timeIntervalSinceDate(saturdayNoon), -7'200);
    EXPECT_DOUBLE_EQ(kq_dateBySubtractingHours(saturdayNoon, 2).timeIntervalSinceDate(saturdayNoon), -7'200);
    EXPECT_DOUBLE_EQ(kq_dateByAddingMinutes(saturdayNoon, 90).timeIntervalSinceDate(saturdayNoon), 5'400);
    EXPECT_DOUBLE_EQ(kq_dateBySubtractingMinutes(saturdayNoon, 90).timeIntervalSinceDate(saturdayNoon), -5'400);
}

TEST(DateArithmetic, WholeUnitsBetweenDatesCutTowardZero) {
    Date base(1'700'000'000);
    // The deltas sit just below or on a whole unit. -7,199 s is -119.98 minutes and gives -119,
    // where rounding down would give -120; 172,799 s is one second short of two days and gives 47
    // hours and 1 day.
    struct Case {
        double delta;  // date minus other
        long minutesAfter, minutesBefore, hoursAfter, daysAfter;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {59.9, 0, 0, 0, 0},
        {119, 1, -1, 0, 0},
        {-119, -1, 1, 0, 0},
        {120, 2, -2, 0, 0},
        {7'199, 119, -119, 1, 0},
        {-7'199, -119, 119, -1, 0},
        {172'799, 2'879, -2'879, 47, 1},
        {-172'799, -2'879, 2'879, -47, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.delta);
        Date date = base.dateByAddingTimeInterval(c.delta);
        EXPECT_EQ(kq_minutesAfterDate(date, base), c.minutesAfter);
        EXPECT_EQ(kq_minutesBeforeDate(date, base), c.minutesBefore);
        EXPECT_EQ(kq_hoursAfterDate(date, base), c.hoursAfter);
        // Swapping the dates only flips the sign, because cutting toward zero is symmetric;
        // rounding down would break this for partial units.
        EXPECT_EQ(kq_hoursBeforeDate(date, base), -c.hoursAfter);
        EXPECT_EQ(kq_daysAfterDate(date, base), c.daysAfter);
        EXPECT_EQ(kq_daysBeforeDate(date, base), -c.daysAfter);
    }
}

TEST(DateArithmetic, EarlierAndLaterAreStrict) {
    Date a(1'700'000'000.5);
    EXPECT_FALSE(kq_isEarlierThanDate(a, a));
    EXPECT_FALSE(kq_isLaterThanDate(a, a));
    // Near 1.7 billion seconds a double still resolves well under a microsecond, so a millisecond
    // is a real difference here.
    Date b = a.dateByAddingTimeInterval(0.001);
    EXPECT_TRUE(kq_isEarlierThanDate(a, b));
    EXPECT_FALSE(kq_isLaterThanDate(a, b));
    EXPECT_TRUE(kq_isLaterThanDate(b, a));
    EXPECT_FALSE(kq_isEarlierThanDate(b, a));
}

TEST_F(ShanghaiTest, PastAndFutureAgainstNow) {
    Date now = Date::now();
    EXPECT_FALSE(kq_isInFuture(now));
    EXPECT_FALSE(kq_isInPast(now));
    EXPECT_TRUE(kq_isInFuture(now.dateByAddingTimeInterval(0.5)));
    EXPECT_TRUE(kq_isInPast(now.dateByAddingTimeInterval(-0.5)));
    // The same date turns from present to past once the clock moves, so the helper has to read the
    // clock at each call.
    clock_->advanceSeconds(1);
    EXPECT_TRUE(kq_isInPast(now));
}

TEST_F(ShanghaiTest, DayTestsFollowCalendarDaysNotTwentyFourHours) {
    // Ten minutes past midnight separates calendar days from 24-hour spans: 14 May 00:00 is over
    // 24 hours ago yet still yesterday, and 16 May 00:00 is under 24 hours ahead yet already
    // tomorrow.
    setNow(wall(2024, 5, 15, 0, 10));
    struct Case {
        Date date;
        bool today, tomorrow, yesterday;
    };
    const Case cases[] = {
        {wall(2024, 5, 15, 0, 0), true, false, false},
        {wall(2024, 5, 15, 23, 59, 59), true, false, false},
        {wall(2024, 5, 14, 23, 50), false, false, true},  // only 20 minutes ago
        {wall(2024, 5, 14, 0, 0), false, false, true},
        {wall(2024, 5, 16, 0, 0), false, true, false},
        {wall(2024, 5, 13, 23, 59), false, false, false},
        {wall(2023, 5, 15, 12, 0), false, false, false},  // same month and day, other year
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kq_defaultDateFormatter().stringFromDate(c.date));
        EXPECT_EQ(kq_isToday(c.date), c.today);
        EXPECT_EQ(kq_isTomorrow(c.date), c.tomorrow);
        EXPECT_EQ(kq_isYesterday(c.date), c.yesterday);
    }
    EXPECT_TRUE(kq_isEqualToDateIgnoringTime(wall(2024, 1, 2, 0, 0), wall(2024, 1, 2, 23, 59)));
    // Both fall on 2024-01-01 in UTC but on two days in Shanghai: the device's zone decides.
    EXPECT_FALSE(kq_isEqualToDateIgnoringTime(wall(2024, 1, 1, 23, 0), wall(2024, 1, 2, 1, 0)));
}

// zh_CN weeks start on Monday.
TEST_F(ShanghaiTest, WeekTests) {
    // The two flags are kept apart because week numbers repeat every year: 15 May 2024 and 10 May
    // 2023 are both in week 20 but 53 weeks apart, so an equal number alone must not count as the
    // same week.
    struct Case {
        Date a, b;
        bool sameWeekNumber, sameWeek;
    };
    const Case cases[] = {
        {wall(2024, 5, 13, 0, 0), wall(2024, 5, 19, 23, 59), true, true},    // Monday and Sunday
        {wall(2024, 5, 12, 23, 59), wall(2024, 5, 13, 0, 0), false, false},  // Sunday, then Monday
        {wall(2024, 5, 15, 12, 0), wall(2023, 5, 10, 12, 0), true, false},   // a year apart
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kq_defaultDateFormatter().stringFromDate(c.a));
        EXPECT_EQ(week(c.a) == week(c.b), c.sameWeekNumber);
        EXPECT_EQ(kq_isSameWeekAsDate(c.a, c.b), c.sameWeek);
        // The answer must not depend on which date comes first.
        EXPECT_EQ(kq_isSameWeekAsDate(c.b, c.a), c.sameWeek);
    }

    // Now: Wednesday 2024-05-15.
    EXPECT_TRUE(kq_isThisWeek(wall(2024, 5, 19, 20, 0)));
    // Monday 00:00 is the first instant of the next week, so it leaves this week and enters the
    // next with no gap or overlap.
    EXPECT_FALSE(kq_isThisWeek(wall(2024, 5, 20, 0, 0)));
    EXPECT_TRUE(kq_isNextWeek(wall(2024, 5, 20, 0, 0)));
    EXPECT_FALSE(kq_isNextWeek(wall(2024, 5, 19, 20, 0)));
    EXPECT_TRUE(kq_isLastWeek(wall(2024, 5, 6, 0, 0)));
    EXPECT_FALSE(kq_isLastWeek(wall(2024, 5, 13, 0, 0)));
}

TEST_F(ShanghaiTest, MonthAndYearTests) {
    EXPECT_TRUE(kq_isSameMonthAsDate(wall(2024, 5, 1, 0, 0), wall(2024, 5, 31, 23, 59)));
    // The year is part of the comparison: May 2024 and May 2023 are different months.
    EXPECT_FALSE(kq_isSameMonthAsDate(wall(2024, 5, 1, 0, 0), wall(2023, 5, 1, 0, 0)));
    EXPECT_TRUE(kq_isThisMonth(wall(2024, 5, 1, 0, 0)));
    EXPECT_FALSE(kq_isThisMonth(wall(2024, 4, 30, 23, 59)));
    EXPECT_TRUE(kq_isSameYearAsDate(wall(2024, 1, 1, 0, 0), wall(2024, 12, 31, 23, 59)));
    EXPECT_TRUE(kq_isThisYear(wall(2024, 1, 1, 0, 0)));
    EXPECT_FALSE(kq_isThisYear(wall(2023, 12, 31, 23, 59)));
    EXPECT_TRUE(kq_isNextYear(wall(2025, 1, 1, 0, 0)));
    // Next year means exactly one year ahead, not any later year.
    EXPECT_FALSE(kq_isNextYear(wall(2026, 1, 1, 0, 0)));
    EXPECT_TRUE(kq_isLastYear(wall(2023, 12, 31, 23, 59)));
    EXPECT_FALSE(kq_isLastYear(wall(2024, 1, 1, 0, 0)));
}

TEST_F(ShanghaiTest, WeekendsAndWorkdays) {
    struct Case {
        Date date;
        bool weekend;
    };
    // The cases lie on both sides of the weekend: Friday 23:59 is still a workday and Saturday
    // begins at 00:00.
    const Case cases[] = {
        {wall(2024, 5, 17, 23, 59), false},  // Friday
        {wall(2024, 5, 18, 0, 0), true},     // Saturday
        {wall(2024, 5, 19, 12, 0), true},    // Sunday
        {wall(2024, 5, 20, 0, 0), false},    // Monday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(weekday(c.date));
        EXPECT_EQ(kq_isTypicallyWeekend(c.date), c.weekend);
        EXPECT_EQ(kq_isTypicallyWorkday(c.date), !c.weekend);
    }
}

TEST_F(ShanghaiTest, ComponentsOfADate) {
    Date date = wall(2024, 5, 15, 14, 30, 45.75);
    EXPECT_EQ(year(date), 2024);
    EXPECT_EQ(month(date), 5);
    EXPECT_EQ(day(date), 15);
    EXPECT_EQ(hour(date), 14);
    EXPECT_EQ(minute(date), 30);
    // The fraction is dropped, not rounded: 45.75 gives 45.
    EXPECT_EQ(seconds(date), 45);
    // Weekdays count from Sunday as 1, even though weeks in this locale start on Monday.
    EXPECT_EQ(weekday(date), 4);     // Wednesday
    EXPECT_EQ(nthWeekday(date), 3);  // after May 1 and 8
    // 1 January 2024 is a Monday and opens week 1. 15 May comes 135 days later, which is 19 full
    // weeks and 2 days, so it falls in week 20.
    EXPECT_EQ(week(date), 20);
    // The Wednesdays of that month are 1, 8, 15, 22 and 29 May, so an ordinal of 5 is possible.
    EXPECT_EQ(nthWeekday(wall(2024, 5, 29, 0, 0)), 5);
}

TEST_F(ShanghaiTest, NearestHourLooksOnlyAtNow) {
    struct Case {
        Date now;
        long hour;
    };
    // From half past, the hour rounds up, and 23:30 wraps round to 0 instead of giving 24.
    const Case cases[] = {
        {wall(2024, 5, 15, 10, 29, 59.9), 10},
        {wall(2024, 5, 15, 10, 30), 11},
        {wall(2024, 5, 15, 23, 30), 0},
    };
    // The argument must not affect the result: with the clock at 10:30, passing 22:00 still gives
    // 11.
    const Date others[] = {Date(0), wall(2001, 9, 9, 3, 0), wall(2024, 5, 15, 22, 0)};
    for (const auto& c : cases) {
        setNow(c.now);
        for (Date other : others) {
            SCOPED_TRACE(kq_defaultDateFormatter().stringFromDate(c.now));
            EXPECT_EQ(nearestHour(other), c.hour);
        }
    }
}

TEST_F(ShanghaiTest, StartOfDay) {
    EXPECT_EQ(kq_dateAtStartOfDay(wall(2024, 5, 15, 14, 30, 45.5)), wall(2024, 5, 15, 0, 0));
    // A date already at the start of its day comes back unchanged.
    EXPECT_EQ(kq_dateAtStartOfDay(wall(2024, 5, 15, 0, 0)), wall(2024, 5, 15, 0, 0));
}

// Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04: that day starts at 01:00.
TEST(DateArithmetic, StartOfDayWhenMidnightIsSkipped) {
    platform::ScopedTimeZone zone("America/Sao_Paulo");
    platform::ScopedLocale locale("pt_BR");
    // The day starts at 01:00 at UTC-2, which is 03:00 UTC. Taking twelve hours off noon would
    // land on 23:00 of 3 November instead.
    EXPECT_EQ(kq_dateAtStartOfDay(wall(2018, 11, 4, 12, 0, 0, -2)), wall(2018, 11, 4, 1, 0, 0, -2));
    EXPECT_EQ(kq_dateAtStartOfDay(wall(2018, 11, 3, 12, 0, 0, -3)), wall(2018, 11, 3, 0, 0, 0, -3));
}

TEST_F(ShanghaiTest, CalendarDifferences) {
    // Two months lead from 1 January to 1 March. The 19 days left to 20 March split into 2 weeks
    // and 5 days, so day holds only what the weeks leave over, and the time of day gives 10:05:30.
    Date start = wall(2024, 1, 1, 0, 0);
    Date later = wall(2024, 3, 20, 10, 5, 30);
    platform::DateComponents forward = kq_componentsWithOffsetFromDate(later, start);
    platform::DateComponents expected;
    expected.year = 0;
    expected.month = 2;
    expected.weekOfYear = 2;
    expected.day = 5;
    expected.weekday = 0;
    expected.weekdayOrdinal = 0;
    expected.hour = 10;
    expected.minute = 5;
    expected.second = 30;
    EXPECT_EQ(forward, expected);

    // Going back, each unit is negative: two months before 20 March is 20 January, two weeks
    // earlier is 6 January, five days earlier is 1 January, and the time of day then brings it to
    // 00:00.
    platform::DateComponents backward = kq_componentsWithOffsetFromDate(start, later);
    EXPECT_EQ(backward.month, -2);
    EXPECT_EQ(backward.weekOfYear, -2);
    EXPECT_EQ(backward.day, -5);
    EXPECT_EQ(backward.hour, -10);
    EXPECT_EQ(backward.second, -30);

    EXPECT_EQ(kq_distanceInDaysToDate(start, later), 79);  // January 31 + February 29 + 19
    // The gap is 79 days and about 10 hours, and the part day is dropped in both directions, so
    // the result is -79 and not -80.
    EXPECT_EQ(kq_distanceInDaysToDate(later, start), -79);
    EXPECT_EQ(kq_distanceInDaysToDate(start, wall(2024, 1, 1, 23, 59)), 0);
}
