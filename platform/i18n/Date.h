#pragma once
// An instant in time: seconds since 1970-01-01 UTC, fraction kept.
#include <compare>

namespace platform {

struct Date {
    double secondsSince1970 = 0;

    constexpr Date() = default;
    constexpr explicit Date(double seconds) : secondsSince1970(seconds) {}

    // The current wall time of the one clock.
    static Date now();
    static constexpr Date dateWithTimeIntervalSince1970(double seconds) { return Date(seconds); }

    constexpr double timeIntervalSince1970() const { return secondsSince1970; }
    // This date minus the other, in seconds (negative when this one is earlier).
    constexpr double timeIntervalSinceDate(Date other) const {
        return secondsSince1970 - other.secondsSince1970;
    }
    double timeIntervalSinceNow() const;
    constexpr Date dateByAddingTimeInterval(double seconds) const {
        return Date(secondsSince1970 + seconds);
    }

    friend constexpr auto operator<=>(Date, Date) = default;
};

}  // namespace platform
