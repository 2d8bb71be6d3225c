// Locale and zone settings, the ICU-backed formatter and calendar.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/i18n/Calendar.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"

using platform::Calendar;
using platform::CalendarUnit;
using platform::Date;
using platform::DateComponents;
using platform::DateFormatter;

namespace {

// The instant of a wall time at a UTC offset in hours.
Date wall(int y, int mo, int d, int h, int mi, double s, double utcOffsetHours) {
    std::tm tm{};
    // The tm structure counts years from 1900 and months from 0.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    // timegm reads the fields as UTC, so the offset is taken off afterwards: 14:30 at +8 is 06:30
    // UTC. Seconds are added here rather than in the structure, whose whole-number field would
    // lose a fraction such as 5.9.
    return Date(static_cast<double>(timegm(&tm)) + s - utcOffsetHours * 3600);
}

// Sets LANG for one scope and puts the previous value back.
class ScopedLang {
public:
    explicit ScopedLang(const char* value) {
        // The old value is copied before the change, because setenv may invalidate the pointer
        // that getenv returned.
        if (const char* old = std::getenv("LANG")) previous_ = old;
        if (value) ::setenv("LANG", value, 1);
        else ::unsetenv("LANG");
    }
    ~ScopedLang() {
        // An unset variable is removed again rather than set to an empty text.
        if (previous_) ::setenv("LANG", previous_->c_str(), 1);
        else ::unsetenv("LANG");
    }

private:
    // Holds no value if LANG was unset, which differs from LANG being empty.
    std::optional<std::string> previous_;
};

}  // namespace

TEST(Locale, DefaultComesFromLangOrIsChinese) {
    struct Case {
        const char* lang;
        const char* identifier;
    };
    // The encoding after "." and the modifier after "@" are cut off. "C", "POSIX", an empty value
    // and an unset variable name no language, so they fall back to zh_CN.
    const Case cases[] = {
        {"en_US.UTF-8", "en_US"}, {"de_DE@euro", "de_DE"}, {"fr_FR", "fr_FR"}, {"C.UTF-8", "zh_CN"},
        {"POSIX", "zh_CN"},       {"", "zh_CN"},           {nullptr, "zh_CN"},
    };
    for (const auto& c : cases) {
        // A null pointer cannot be shown as text, so the unset case gets a label.
        SCOPED_TRACE(c.lang ? c.lang : "(unset)");
        ScopedLang lang(c.lang);
        EXPECT_EQ(platform::Locale::defaultIdentifier(), c.identifier);
        EXPECT_EQ(platform::Locale::current().identifier(), c.identifier);
        {
            // A locale set in the program takes precedence over LANG until the scope ends.
            platform::ScopedLocale set("ja_JP");
            EXPECT_EQ(platform::Locale::current().identifier(), "ja_JP");
        }
        EXPECT_EQ(platform::Locale::current().identifier(), c.identifier);
    }
}

TEST(TimeZone, KnownNamesOffsetsAndSetting) {
    EXPECT_FALSE(platform::TimeZone::timeZoneWithName("Mars/Olympus_Mons"));
    EXPECT_FALSE(platform::TimeZone::timeZoneWithName(""));
    auto newYork = platform::TimeZone::timeZoneWithName("America/New_York");
    ASSERT_TRUE(newYork);
    // The offset depends on the instant asked about, not on today: -18000 seconds in January and
    // -14400 in July, when daylight saving time applies.
    EXPECT_EQ(newYork->secondsFromGMT(wall(2024, 1, 15, 12, 0, 0, -5)), -5 * 3600);
    EXPECT_EQ(newYork->secondsFromGMT(wall(2024, 7, 15, 12, 0, 0, -4)), -4 * 3600);
    EXPECT_FALSE(newYork->isDaylightSavingTime(wall(2024, 1, 15, 12, 0, 0, -5)));
    EXPECT_TRUE(newYork->isDaylightSavingTime(wall(2024, 7, 15, 12, 0, 0, -4)));

    std::string before = platform::TimeZone::defaultTimeZone().name();
    {
        platform::ScopedTimeZone set("Asia/Shanghai");
        EXPECT_EQ(platform::TimeZone::defaultTimeZone().name(), "Asia/Shanghai");
        // An unknown name is reported as false and must leave the current default as it was.
        EXPECT_FALSE(platform::TimeZone::setDefault("Nowhere/Unknown"));
        EXPECT_EQ(platform::TimeZone::defaultTimeZone().name(), "Asia/Shanghai");
    }
    EXPECT_EQ(platform::TimeZone::defaultTimeZone().name(), before);
}

TEST(DateFormatter, ParsesOnlyWholeTexts) {
    platform::ScopedLocale locale("en_US");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd HH:mm");
    struct Case {
        const char* text;
        std::optional<Date> date;
    };
    // The pattern has to account for the whole text: anything left over fails, and so does a text
    // that ends before the pattern does.
    const Case cases[] = {
        {"2024-05-15 14:30", wall(2024, 5, 15, 14, 30, 0, 8)},
        {"2024-05-15 14:30 and more", std::nullopt},
        {"2024-05-15", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(formatter.dateFromString(c.text), c.date);
    }
    // A formatter that was never given a pattern parses nothing, even a plain date.
    DateFormatter noPattern;
    EXPECT_EQ(noPattern.dateFromString("2024-05-15"), std::nullopt);
}

// Sao Paulo moved its clocks from 00:00 to 01:00 on 2018-11-04.
TEST(DateFormatter, SkippedMidnightParsesToTheFirstInstantOfTheDay) {
    platform::ScopedTimeZone zone("America/Sao_Paulo");
    platform::ScopedLocale locale("pt_BR");
    DateFormatter formatter;
    formatter.setDateFormat("yyyy-MM-dd");
    // Midnight did not exist on this day. The result, 01:00 at -2, is 03:00 UTC, the very instant
    // at which 00:00 at -3 would have come. The day before is ordinary and starts at 00:00.
    EXPECT_EQ(formatter.dateFromString("2018-11-04"), wall(2018, 11, 4, 1, 0, 0, -2));
    EXPECT_EQ(formatter.dateFromString("2018-11-03"), wall(2018, 11, 3, 0, 0, 0, -3));
}

TEST(DateFormatter, HourTemplateTellsTheClock) {
    struct Case {
        const char* locale;
        bool twelveHour;
    };
    const Case cases[] = {{"en_US", true}, {"zh_TW", true}, {"en_GB", false}, {"de_DE", false}, {"zh_CN", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // In ICU templates "j" asks for the hour in the form the locale prefers. The returned
        // pattern contains the day-period letter "a" just when that is a 12-hour clock.
        auto pattern = DateFormatter::dateFormatFromTemplate("j", platform::Locale(c.locale));
        ASSERT_TRUE(pattern);
        EXPECT_EQ(pattern->find('a') != std::string::npos, c.twelveHour) << *pattern;
    }
}

TEST(DateFormatter, CopiesAreIndependentAndSharingIsSafe) {
    platform::ScopedLocale locale("en_US");
    platform::ScopedTimeZone zone("UTC");
    DateFormatter original;
    original.setDateFormat("yyyy-MM-dd HH:mm:ss");
    // Pattern and zone are changed on the copy after copying; if the two shared settings, the
    // original would print the short form too.
    DateFormatter copy = original;
    copy.setDateFormat("HH:mm");
    copy.setTimeZone(*platform::TimeZone::timeZoneWithName("Asia/Tokyo"));
    Date date(1'700'000'000);
    EXPECT_EQ(original.stringFromDate(date), "2023-11-14 22:13:20");
    // 22:13 UTC plus nine hours is 07:13 on the next day.
    EXPECT_EQ(copy.stringFromDate(date), "07:13");

    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread can fill its own element without a lock and
    // no element moves.
    std::vector<std::string> results(4);
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value, because the loop goes on changing its own copy
        // while the thread runs.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // 86,400 seconds are one day, so thread t expects the date November 14 + t with
                // the same time. A mix-up between threads would show as a wrong day.
                std::string text = original.stringFromDate(Date(1'700'000'000.0 + 86'400.0 * t));
                if (original.dateFromString(text) != Date(1'700'000'000.0 + 86'400.0 * t)) return;
                results[t] = text;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(results, (std::vector<std::string>{"2023-11-14 22:13:20", "2023-11-15 22:13:20",
                                                  "2023-11-16 22:13:20", "2023-11-17 22:13:20"}));
}

// Formatters with the same pattern share ICU's work but never each other's locale or zone,
// and separate formatters with the same settings may format at once on several threads.
TEST(DateFormatter, SamePatternKeepsEachLocaleAndZone) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* text;
    };
    const Case cases[] = {
        {"en_US", "UTC", "Tue 22:13"},
        {"en_US", "Asia/Tokyo", "Wed 07:13"},
        {"de_DE", "UTC", "Di. 22:13"},
        {"de_DE", "Asia/Tokyo", "Mi. 07:13"},
    };
    const Date date(1'700'000'000);
    // The second round runs after all four combinations have been used, so anything kept from
    // another locale or zone under the same pattern would show up there.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
            DateFormatter formatter;
            formatter.setLocale(platform::Locale(c.locale));
            formatter.setTimeZone(*platform::TimeZone::timeZoneWithName(c.zone));
            formatter.setDateFormat("EEE HH:mm");
            EXPECT_EQ(formatter.stringFromDate(date), c.text);
        }
    }

    platform::ScopedLocale locale("en_US");
    platform::ScopedTimeZone zone("UTC");
    std::vector<std::thread> threads;
    // One counter per thread, written by that thread alone and read after the join. A full count
    // of 200 means that each round trip through text gave back the same instant.
    std::vector<int> right(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Unlike the test above, where the threads share one formatter, each thread here has
            // its own with equal settings.
            DateFormatter own;
            own.setDateFormat("yyyy-MM-dd HH:mm:ss");
            const Date day(1'700'000'000.0 + 86'400.0 * t);
            for (int i = 0; i < 200; ++i)
                if (own.dateFromString(own.stringFromDate(day)) == day) ++right[t];
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(right, (std::vector<int>{200, 200, 200, 200}));
}

TEST(Calendar, DateFromComponentsRollsOverAndFillsMissingUnits) {
    platform::ScopedLocale locale("en_US");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    Calendar calendar = Calendar::gregorianCalendar();
    struct Case {
        DateComponents components;
        Date date;
    };
    DateComponents plain{.year = 2024, .month = 5, .day = 15, .hour = 14, .minute = 30, .second = 5};
    DateComponents month13{.year = 2024, .month = 13, .day = 1};
    DateComponents day0{.year = 2024, .month = 3, .day = 0};
    DateComponents yearOnly{.year = 2024};
    // Values out of range carry over: month 13 of 2024 is January 2025, and day 0 of March is the
    // last day of February, the 29th in a leap year. Units left out start at their lowest value,
    // so a year alone means January 1 at midnight.
    const Case cases[] = {
        {plain, wall(2024, 5, 15, 14, 30, 5, 8)},
        {month13, wall(2025, 1, 1, 0, 0, 0, 8)},
        {day0, wall(2024, 2, 29, 0, 0, 0, 8)},
        {yearOnly, wall(2024, 1, 1, 0, 0, 0, 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(calendar.dateFromComponents(c.components), c.date);
    }
    // Units that were not asked for stay unset, here hour and minute. The second 5.9 is cut to 5,
    // not rounded to 6.
    auto back = calendar.components(CalendarUnit::Year | CalendarUnit::Month | CalendarUnit::Day | CalendarUnit::Second,
                                    wall(2024, 5, 15, 14, 30, 5.9, 8));
    EXPECT_EQ(back, (DateComponents{.year = 2024, .month = 5, .day = 15, .second = 5}));
}

TEST(Calendar, CurrentCalendarFollowsTheLocale) {
    platform::ScopedTimeZone zone("Asia/Bangkok");
    platform::ScopedLocale locale("th_TH");
    Date date = wall(2024, 5, 15, 12, 0, 0, 7);
    // The Thai locale brings its own calendar, whose year is 543 ahead: 2024 + 543 = 2567. Code
    // that needs the common year has to ask for the Gregorian calendar by name.
    EXPECT_EQ(Calendar::currentCalendar().component(CalendarUnit::Year, date), 2567);  // Buddhist era
    EXPECT_EQ(Calendar::gregorianCalendar().component(CalendarUnit::Year, date), 2024);
}

TEST(Calendar, DifferencesCountLargerUnitsFirst) {
    platform::ScopedLocale locale("en_US");
    platform::ScopedTimeZone zone("UTC");
    Calendar calendar = Calendar::gregorianCalendar();
    Date from = wall(2024, 1, 31, 0, 0, 0, 0);
    Date to = wall(2024, 3, 10, 6, 0, 0, 0);
    EXPECT_EQ(calendar.components(CalendarUnit::Month | CalendarUnit::Day, from, to),
              (DateComponents{.month = 1, .day = 10}));  // January 31 + 1 month = February 29
    // The span is 39 days and 6 hours: 30 days to March 1 and 9 more to March 10. Weeks are taken
    // first, 39 = 5 * 7 + 4, then the days left, then the hours.
    EXPECT_EQ(calendar.components(CalendarUnit::WeekOfYear | CalendarUnit::Day | CalendarUnit::Hour, from, to),
              (DateComponents{.day = 4, .hour = 6, .weekOfYear = 5}));
    // With the dates swapped the count is negative, and the 6 hours left over are dropped toward
    // zero, so it is -39 and not -40.
    EXPECT_EQ(calendar.components(CalendarUnit::Day, to, from), (DateComponents{.day = -39}));
}
