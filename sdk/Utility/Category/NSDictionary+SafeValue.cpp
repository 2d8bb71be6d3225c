/*
 * Reads single entries from a dictionary value as text, integer or raw value, with a fallback in
 * place of an error. All three readers go through one lookup that treats a non-dictionary, an
 * absent key and a stored null alike.
 */
#include "Utility/Category/NSDictionary+SafeValue.h"

#include <charconv>
#include <cmath>

#include "platform/foundation/LenientNumber.h"

namespace {

// The result points into the dictionary and is valid only while that stays alive and unchanged.
const platform::Value* lookup(const platform::Value& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    const auto it = dictionary.find(key);
    if (it == dictionary.end() || it->is_null()) return nullptr;
    return &*it;
}

// 3.0 gives "3" and 2.5 gives "2.5"; the size limit keeps the integer cast in range.
std::string doubleText(double v) {
    // Whole numbers print without a fraction, as the phone's number description does.
    if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<std::int64_t>(v));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
}

}  // namespace

std::string safeStringValueForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_boolean()) return v->get<bool>() ? "1" : "0";
    // Tested before the signed case so that values above the signed maximum keep their digits.
    if (v->is_number_unsigned()) return std::to_string(v->get<std::uint64_t>());
    if (v->is_number_integer()) return std::to_string(v->get<std::int64_t>());
    if (v->is_number_float()) return doubleText(v->get<double>());
    return {};
}

std::int64_t safeIntegerValueForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    // An absent key and a stored 0 look the same here; safeObjectForKey tells them apart.
    return v ? platform::lenientInteger(*v) : 0;
}

std::optional<platform::Value> safeObjectForKey(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = lookup(dictionary, key);
    if (!v) return std::nullopt;
    return *v;
}
