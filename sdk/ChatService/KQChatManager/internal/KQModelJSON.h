#pragma once
// Small helpers shared by the message model's JSON writers and readers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Value.h"

namespace KQModelJSON {

// A double as the phone's JSON writer prints it: integral values without a fraction.
platform::Value number(double value);

// Numbers read leniently: a JSON number, a Boolean, or a text with a leading number
// (white space and sign allowed); anything else, a missing key or null gives 0.
std::int64_t integerValue(const platform::Value& dictionary, std::string_view key);
double doubleValue(const platform::Value& dictionary, std::string_view key);

// The text under the key; nullopt when missing or not a text.
std::optional<std::string> stringValue(const platform::Value& dictionary, std::string_view key);
// The object under the key; nullptr when missing or not an object.
const platform::Value* objectValue(const platform::Value& dictionary, std::string_view key);

// Takes a description text (an unreadable one counts as an empty object), lets `add` put its
// keys in and writes compact JSON.
std::string extendDescription(const std::string& base, const std::function<void(platform::Value&)>& add);

// The last component of a path or URL: trailing "/" dropped, then what follows the last "/".
std::string lastPathComponent(std::string_view path);
// The path without its last component's extension ("a/b.mp4" -> "a/b").
std::string deletingPathExtension(const std::string& path);
// The extension of the last component without the dot; "" when there is none.
std::string pathExtension(const std::string& path);
// Appends "." and the extension; an empty extension appends nothing.
std::string appendingPathExtension(const std::string& path, const std::string& extension);
// Joins a directory and a name with one "/".
std::string appendingPathComponent(const std::string& directory, const std::string& name);

// A name from a peer that may become one path component: not empty, not "." or "..", no
// "/" and no NUL.
bool isSafePathComponent(std::string_view name);

// Lower case by Unicode rules (as the phone's lowercaseString).
std::string lowercased(const std::string& text);
// Without leading and trailing white space and newlines.
std::string trimmed(const std::string& text);

// The path the body readers hand to the file constructors so that no file is taken: nothing
// can exist under /dev/null, and it is never resolved against the working directory.
inline constexpr const char* kPlaceholderFilePath = "/dev/null/dummy";

}  // namespace KQModelJSON
