// The client's formatters: a new one per call with the device's locale and zone of that moment.
#include <gtest/gtest.h>

#include "DateTestSupport.h"
#include "Utility/Category/NSDateFormatter+KQCategory.h"

using datetest::wall;

// Makes formatters under nested locale and zone overrides and checks that each keeps the settings
// in force when it was made, even after the device's settings change.
TEST(DateFormatterCategory, FormattersTakeTheSettingsOfTheirCreation) {
    platform::ScopedLocale locale("en_US");
    platform::Date date = wall(2024, 5, 15, 14, 30, 5);

    platform::ScopedTimeZone shanghai("Asia/Shanghai");
    auto madeInShanghai = kq_defaultDateFormatter();
    EXPECT_EQ(madeInShanghai.stringFromDate(date), "2024-05-15 14:30:05");
    EXPECT_EQ(kq_dateFormatterWithFormat("EEEE d MMMM").stringFromDate(date), "Wednesday 15 May");
    EXPECT_EQ(kq_dateFormatter().stringFromDate(date), "");  // no pattern

    {
        platform::ScopedTimeZone utc("UTC");
        platform::ScopedLocale german("de_DE");
        // 14:30:05 at UTC+8 is 06:30:05 in UTC; the formatter made earlier still prints Shanghai
        // time inside this block.
        EXPECT_EQ(kq_defaultDateFormatter().stringFromDate(date), "2024-05-15 06:30:05");
        EXPECT_EQ(kq_dateFormatterWithFormat("EEEE").stringFromDate(date), "Mittwoch");
        EXPECT_EQ(madeInShanghai.stringFromDate(date), "2024-05-15 14:30:05");
    }
    // The inner overrides ended with their block, so a new formatter takes the outer settings
    // again and parses the text back to the same instant.
    auto again = kq_defaultDateFormatter();
    EXPECT_EQ(again.dateFromString("2024-05-15 14:30:05"), date);
    EXPECT_EQ(again.timeZone().name(), "Asia/Shanghai");
    EXPECT_EQ(again.locale().identifier(), "en_US");
}
