/*
 * Answers simple questions about a text, trims it, and formats a time interval for display. The
 * functions share no state; the optional parameters let a caller pass an absent text without
 * checking first.
 */
#include "Utility/Category/NSString+eCatagory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "Utility/utils/KQUTF8.h"

bool kq_isAppkey(std::optional<std::string_view> text) {
    if (!text || text->empty()) return false;
    // "a#b" and a lone "#" pass; "a#b#c" has two marks and fails.
    return std::count(text->begin(), text->end(), '#') == 1;
}

bool kq_isChinese(std::string_view text) {
    if (text.empty()) return false;
    std::size_t pos = 0;
    char32_t cp;
    while (pos < text.size()) {
        // Text that cannot be decoded counts as not Chinese. The range leaves out punctuation too,
        // so one U+3002 full stop makes the answer false.
        if (!kq_nextCodePoint(text, pos, cp)) return false;
        if (cp < 0x4E00 || cp > 0x9FA5) return false;
    }
    return true;
}

bool kq_isNonexistence(std::optional<std::string_view> text) { return !text || text->empty(); }

std::optional<std::string> kq_trimWhiteSpace(std::optional<std::string_view> text) {
    if (!text) return std::nullopt;
    return std::string(kq_trimWhiteSpaceBothEnds(*text));
}

std::string mmssmsFromTimeInterval(double seconds) {
    // Cut toward zero to a 32-bit integer; values outside that range (and NaN) are clamped
    // rather than left undefined.
    std::int32_t whole = 0;
    if (std::isnan(seconds)) {
        seconds = 0;
    } else if (seconds >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
        whole = std::numeric_limits<std::int32_t>::max();
        seconds = whole;
    } else if (seconds <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
        whole = std::numeric_limits<std::int32_t>::min();
        seconds = whole;
    } else {
        whole = static_cast<std::int32_t>(seconds);
    }
    // The clamped cases set seconds equal to whole, so the fraction here is 0. For 75.25: whole is
    // 75, millis 250, seconds 15, minutes 1, giving "01:15:250".
    const int millis = static_cast<int>((seconds - whole) * 1000);

    std::string ms = std::to_string(millis);
    if (millis <= 9) ms = "00" + ms;
    else if (millis <= 99) ms = "0" + ms;

    const std::int32_t secs = whole % 60;
    std::string ss = std::to_string(secs);
    if (secs <= 9) ss = "0" + ss;

    std::string mm = std::to_string(whole / 60);
    // Up to 599 seconds the minutes are a single digit and need the zero; 600 gives "10".
    if (whole <= 599) mm = "0" + mm;

    return mm + ":" + ss + ":" + ms;
}
