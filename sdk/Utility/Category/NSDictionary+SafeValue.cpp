#include "Utility/Category/NSDictionary+SafeValue.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

const platform::Value* lookup(const platform::Value& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string doubleText(double v) {
    // Whole numbers print without a fraction, as the phone's number description does.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<std::int64_t>(v));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

std::int64_t clampToInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

bool isSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate as a negative number so the minimum fits; saturate on overflow.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (value < (kMin + digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace

std::string safeStringValueForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return doubleText(v->get<double>());
    return {};
}

std::int64_t safeIntegerValueForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    if (!v) return 0;
    if (v->is_string()) return leadingInteger(v->get_ref<const std::string&>());
    if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_float()) return clampToInteger(v->get<double>());
    return 0;
}

std::optional<platform::Value> safeObjectForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    if (!v) return std::nullopt;
    return *v;
}
