// The four relative-time texts against a manual clock in Shanghai.
#include <string>

#include <gtest/gtest.h>

#include "DateTestSupport.h"
#include "Utility/Category/NSDate+KQCategory.h"

using datetest::ShanghaiTest;
using datetest::wall;
using platform::Date;

namespace {

struct AgoCase {
    double secondsAgo;
    const char* text;
};

struct DateCase {
    Date date;
    const char* text;
};

}  // namespace

TEST_F(ShanghaiTest, TimeIntervalDescriptionByTimePassed) {
    const AgoCase cases[] = {
        {0, "1分钟内"},
        {59, "1分钟内"},
        {59.9, "1分钟内"},
        {-1, "1分钟内"},              // future
        {-400'000, "1分钟内"},        // far future
        {60, "1分钟前"},
        {90, "2分钟前"},              // 1.5 rounds up to the even 2
        {150, "2分钟前"},             // 2.5 rounds down to the even 2
        {210, "4分钟前"},             // 3.5 rounds up to the even 4
        {3'599, "60分钟前"},          // 59.98 prints as 60
        {3'600, "1小时前"},
        {9'000, "2小时前"},           // 2.5 hours
        {86'399, "24小时前"},
        {86'400, "1天前"},
        {216'000, "2天前"},           // 2.5 days
        {2'591'999, "30天前"},
        {2'592'000, "4月15日"},       // exactly 30 days: the date itself
        {31'535'999, "5月16日"},
        {31'536'000, "1年前"},
        {47'304'000, "2年前"},        // 1.5 years
        {78'840'000, "2年前"},        // 2.5 years
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(kq_timeIntervalDescription(secondsAgo(c.secondsAgo)), c.text);
    }
}

TEST_F(ShanghaiTest, FormattedDateDescriptionByTimePassed) {
    const AgoCase cases[] = {
        {-3'600, "1分钟内"},
        {0, "1分钟内"},
        {59.9, "1分钟内"},       // cut to 59
        {60, "1分钟前"},
        {119.9, "1分钟前"},
        {3'599, "59分钟前"},
        {3'600, "1小时前"},
        {21'599, "5小时前"},
        {21'600, "今天 08:30"},
        {52'200, "今天 00:00"},  // today's midnight
        {52'201, "昨天 23:59"},
        {138'600, "昨天 00:00"},
        {138'601, "2024-05-13 23:59"},
        {31'536'000 * 2.0, "2022-05-16 14:30"},  // 730 days span a leap day
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        EXPECT_EQ(kq_formattedDateDescription(secondsAgo(c.secondsAgo)), c.text);
    }
}

TEST_F(ShanghaiTest, MinuteDescriptionByDay) {
    const DateCase cases[] = {
        {wall(2024, 5, 15, 9, 5), "上午9:05"},
        {wall(2024, 5, 15, 14, 29), "下午2:29"},
        {wall(2024, 5, 15, 23, 59), "下午11:59"},       // later today
        {wall(2024, 5, 14, 20, 15), "昨天 下午8:15"},
        {wall(2024, 5, 14, 0, 0), "昨天 上午12:00"},
        {wall(2024, 5, 12, 8, 0), "星期日 上午8:00"},
        {wall(2024, 5, 9, 8, 0), "星期四 上午8:00"},    // six days back
        {wall(2024, 5, 8, 8, 0), "2024-05-08 上午8:00"},  // exactly a week back
        {wall(2023, 5, 15, 8, 0), "2023-05-15 上午8:00"},
        {wall(2024, 5, 16, 9, 0), "星期四 上午9:00"},   // a later day counts as within the week
        {wall(2024, 6, 20, 9, 0), "星期四 上午9:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kq_minuteDescription(c.date), c.text);
    }
}

// Across a change of daylight-saving time the two midnights are 23 or 25 hours apart, so the
// day before is not called yesterday; a plain day next to it is.
TEST(DaylightSavingTexts, NeighbourDaysAcrossAChangeAreNotYesterday) {
    platform::ScopedTimeZone zone("America/New_York");
    platform::ScopedLocale locale("zh_CN");
    struct Case {
        Date now;
        Date date;
        const char* minuteText;
        const char* dateText;
    };
    const Case cases[] = {
        // Spring forward on Sunday 2024-03-10: that day has 23 hours.
        {wall(2024, 3, 11, 9, 0, 0, -4), wall(2024, 3, 10, 15, 0, 0, -4), "星期日 下午3:00", "2024-03-10 15:00"},
        // Fall back on Sunday 2024-11-03: that day has 25 hours.
        {wall(2024, 11, 4, 9, 0, 0, -5), wall(2024, 11, 3, 15, 0, 0, -5), "星期日 下午3:00", "2024-11-03 15:00"},
        // A plain pair of days in the same zone.
        {wall(2024, 3, 12, 9, 0, 0, -4), wall(2024, 3, 11, 15, 0, 0, -4), "昨天 下午3:00", "昨天 15:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dateText);
        platform::ScopedManualClock clock(c.now.secondsSince1970);
        EXPECT_EQ(kq_minuteDescription(c.date), c.minuteText);
        EXPECT_EQ(kq_formattedDateDescription(c.date), c.dateText);
    }
}

TEST_F(ShanghaiTest, FormattedTimeOnTwelveAndTwentyFourHourClocks) {
    struct Case {
        Date date;
        const char* twelveHour;    // en_US
        const char* twentyFour;    // en_GB, de_DE, zh_CN
    };
    const Case cases[] = {
        {wall(2024, 5, 15, 0, 0), "凌晨12:00", "00:00"},
        {wall(2024, 5, 15, 6, 59), "凌晨06:59", "06:59"},
        {wall(2024, 5, 15, 7, 0), "上午07:00", "07:00"},
        {wall(2024, 5, 15, 11, 59), "上午11:59", "11:59"},
        {wall(2024, 5, 15, 12, 0), "下午12:00", "12:00"},
        {wall(2024, 5, 15, 17, 59), "下午05:59", "17:59"},
        {wall(2024, 5, 15, 18, 0), "晚上06:00", "18:00"},
        {wall(2024, 5, 16, 0, 30), "晚上12:30", "00:30"},       // hours 24
        {wall(2024, 5, 16, 1, 0), "2024-05-16", "2024-05-16"},  // hours 25
        {wall(2024, 5, 14, 23, 30), "凌晨11:30", "23:30"},      // -0.5 hours cut to 0
        {wall(2024, 5, 14, 23, 0), "昨天23:00", "昨天23:00"},
        {wall(2024, 5, 14, 22, 0), "昨天22:00", "昨天22:00"},
        {wall(2024, 5, 14, 0, 0), "昨天00:00", "昨天00:00"},
        {wall(2024, 5, 13, 10, 0), "2024-05-13", "2024-05-13"},
    };
    struct LocaleCase {
        const char* locale;
        bool twelveHour;
    };
    const LocaleCase locales[] = {{"en_US", true}, {"en_GB", false}, {"de_DE", false}, {"zh_CN", false}};
    for (const auto& l : locales) {
        platform::ScopedLocale locale(l.locale);
        for (const auto& c : cases) {
            const char* expected = l.twelveHour ? c.twelveHour : c.twentyFour;
            SCOPED_TRACE(std::string(l.locale) + " " + expected);
            EXPECT_EQ(kq_formattedTime(c.date), expected);
        }
    }
}
