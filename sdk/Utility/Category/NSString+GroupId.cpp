/*
 * Checks ids by their characters and makes new ones from a timestamp plus a random part,
 * remembering the draws of the latest millisecond under a lock shared by callers.
 */
#include "Utility/Category/NSString+GroupId.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>

bool isValidGroupId(std::string_view groupId) {
    return !groupId.empty() && std::all_of(groupId.begin(), groupId.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::string newGroupId(std::int64_t milliseconds) {
    static std::mutex lock;
    static std::mt19937_64 random{std::random_device{}()};
    static std::int64_t lastMillisecond = -1;
    static std::set<std::uint32_t> drawn;  // the draws of lastMillisecond
    std::lock_guard guard(lock);
    if (milliseconds != lastMillisecond) {
        lastMillisecond = milliseconds;
        drawn.clear();
    }
    std::uint32_t draw = 0;
    // A million draws a millisecond: more creates than that in one millisecond wait for none.
    do {
        // A failed insert means the draw was already used in this millisecond, so the loop draws
        // again.
        draw = static_cast<std::uint32_t>(random() % 1'000'000);
    } while (!drawn.insert(draw).second && drawn.size() < 1'000'000);
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", draw);
    // Zero padding keeps the random part six digits long: 1700000000000 with draw 42 gives
    // "1700000000000000042".
    return std::to_string(milliseconds) + digits;
}
