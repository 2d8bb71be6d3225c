#pragma once
// Null-safe reading of dictionaries parsed from JSON or property lists. A receiver that is
// not an object reads as a dictionary without the key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

// Missing, null or neither text nor number: "". A text: itself. A number: its decimal text
// (true / false read as 1 / 0).
std::string safeStringValueForKey(const platform::Value& dictionary, std::string_view key);

// Missing, null or neither number nor text: 0. A number: cut toward zero (clamped to the
// integer range). A text: its leading decimal integer after optional white space and sign,
// 0 when there is none.
std::int64_t safeIntegerValueForKey(const platform::Value& dictionary, std::string_view key);

// The value; nullopt for a missing key or a null value.
std::optional<platform::Value> safeObjectForKey(const platform::Value& dictionary, std::string_view key);
