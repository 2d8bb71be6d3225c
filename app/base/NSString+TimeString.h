#pragma once
// Time texts of feed posts and call-history rows, from seconds since 1970 as text (a text
// that is no number reads as 0), against the clock's now, in the device's time zone.
// Main thread.
#include <string>

// "刚刚" under 3 minutes ago (or in the future); today "N分钟前" under an hour, else
// "N小时前"; "昨天" up to a day before today's start; older: "M月d日" of t + 28800 s.
std::string stringWithTimeStamp(const std::string& timeStamp);
// u = t + 57600: "yy-MM-dd" of u when t + 28800 s is before today's start, else "HH:mm" of u.
std::string QQStringWithTimeStamp(const std::string& timeStamp);

// Today's start as the texts take it: now minus the hours and minutes of the device's clock
// (the seconds of the current minute are not taken off).
double startOfToday(double now);
// The instant formatted with the date pattern in the device's time zone.
std::string formatTimeInDeviceZone(double secondsSince1970, const std::string& pattern);
