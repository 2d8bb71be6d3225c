#pragma once
// The one dynamic value type for dictionaries and arrays from JSON, property lists and options.
// ordered_json keeps insertion order (stored and wire JSON are written in a fixed key order)
// and keeps null apart from a missing key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Value = nlohmann::ordered_json;

// Raw bytes ("data" on the phone).
using Data = std::vector<std::uint8_t>;

// Compact UTF-8 JSON text: no \u escapes for non-ASCII, no trailing newline.
// Invalid UTF-8 in strings is replaced rather than throwing.
std::string toJSONString(const Value& value);

// The nesting a parsed value may have: copies, dumps and comparisons of a value recurse once
// per level, so text from peers deeper than this is refused at parse.
inline constexpr std::size_t kMaxJSONDepth = 100;
// The longest JSON text parsed.
inline constexpr std::size_t kMaxJSONSize = 64u << 20;

// Parses JSON text; nullopt when it is not valid JSON, nests deeper than kMaxJSONDepth or is
// longer than kMaxJSONSize. Every parse of text from a peer or a file goes through here.
std::optional<Value> parseJSON(std::string_view text);

inline Data dataFromString(std::string_view s) { return Data(s.begin(), s.end()); }
inline std::string stringFromData(const Data& d) { return std::string(d.begin(), d.end()); }

}  // namespace platform
