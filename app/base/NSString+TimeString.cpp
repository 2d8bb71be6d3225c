/*
 * Formats times in seconds since 1970 for display in the device's zone. startOfToday() finds the
 * day's start by formatting the instant and reading back hour and minute, and the two text
 * functions place a timestamp against it.
 */
#include "base/NSString+TimeString.h"

#include <cstdio>

#include "platform/foundation/LenientNumber.h"
#include "platform/i18n/Date.h"
#include "platform/i18n/DateFormatter.h"

std::string formatTimeInDeviceZone(double secondsSince1970, const std::string& pattern) {
    platform::DateFormatter formatter;
    formatter.setDateFormat(pattern);
    return formatter.stringFromDate(platform::Date(secondsSince1970));
}

double startOfToday(double now) {
    const double hour = double(platform::leadingInteger(formatTimeInDeviceZone(now, "H")));
    const double minute = double(platform::leadingInteger(formatTimeInDeviceZone(now, "m")));
    // At 10:05:00 this takes off 36000 and 300 seconds.
    return now - 3600 * hour - 60 * minute;
}

std::string stringWithTimeStamp(const std::string& timeStamp) {
    const double t = platform::leadingDouble(timeStamp);
    const double now = platform::Date::now().timeIntervalSince1970();
    const double elapsed = now - t;
    // A timestamp in the future gives a negative value and lands here too.
    if (elapsed < 180) return "刚刚";
    // Positive when the timestamp lies before today's start.
    const double beforeToday = startOfToday(now) - t;
    if (beforeToday > 86400) return formatTimeInDeviceZone(t + 28800, "M月d日");
    if (beforeToday > 0) return "昨天";
    // From here the timestamp is from today and at least 180 s old. "%.0f" rounds: 6000 s is 1.67
    // hours and shows as 2.
    char text[64];
    if (elapsed < 3600)
        std::snprintf(text, sizeof text, "%.0f分钟前", elapsed / 60);
    else
        std::snprintf(text, sizeof text, "%.0f小时前", elapsed / 3600);
    return text;
}

std::string QQStringWithTimeStamp(const std::string& timeStamp) {
    const double u = platform::leadingDouble(timeStamp) + 57600;
    const double now = platform::Date::now().timeIntervalSince1970();
    return formatTimeInDeviceZone(u, startOfToday(now) + 28800 - u > 0 ? "yy-MM-dd" : "HH:mm");
}
