#pragma once
// Fixed setting for the date tests: zone Asia/Shanghai (UTC+8, no daylight-saving time),
// locale zh_CN and a manual clock. Dates are written as wall times with their UTC offset, so
// the expected values do not come from the code under test.
#include <ctime>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/i18n/Date.h"
#include "platform/i18n/Locale.h"
#include "platform/i18n/TimeZone.h"

namespace datetest {

// The instant of a wall time at a UTC offset given in hours.
inline platform::Date wall(int y, int mo, int d, int h, int mi, double s = 0, double utcOffsetHours = 8) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    return platform::Date(static_cast<double>(timegm(&tm)) + s - utcOffsetHours * 3600);
}

class ShanghaiTest : public testing::Test {
protected:
    // Wednesday 2024-05-15 14:30:00 in Shanghai.
    static platform::Date defaultNow() { return wall(2024, 5, 15, 14, 30); }

    void setNow(platform::Date now) { clock_->setSecondsSince1970(now.secondsSince1970); }
    platform::Date secondsAgo(double s) const { return platform::Date::now().dateByAddingTimeInterval(-s); }

    platform::ScopedManualClock clock_{defaultNow().secondsSince1970};
    platform::ScopedTimeZone zone_{"Asia/Shanghai"};
    platform::ScopedLocale locale_{"zh_CN"};
};

}  // namespace datetest
