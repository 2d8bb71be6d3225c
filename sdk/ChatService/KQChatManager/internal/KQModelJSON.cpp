/*
 * Reads typed values out of a parsed JSON dictionary, writes numbers and description texts back,
 * and handles path and Unicode text. The readers share one look-up that treats a non-object
 * dictionary like a missing key, so they fall back to 0, nullopt or nullptr instead of failing.
 * The path functions work on text alone and do not touch the file system. No state is kept between
 * calls.
 */
#include "ChatService/KQChatManager/internal/KQModelJSON.h"

#include <cctype>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/foundation/LenientNumber.h"

namespace KQModelJSON {

namespace {

// The result points into the dictionary, so it holds only while the dictionary lives and is not
// changed.
const platform::Value* find(const platform::Value& dictionary, std::string_view key) {
    if (!dictionary.is_object()) return nullptr;
    auto it = dictionary.find(key);
    if (it == dictionary.end()) return nullptr;
    return &*it;
}

}  // namespace

platform::Value number(double value) {
    // The bound stays below 2^53 (about 9.007e15), where a double holds whole numbers exactly, so
    // the cast loses nothing: 3.0 becomes 3, while 2.5 and 1e16 stay doubles. The finite test
    // comes first and keeps NaN and infinities away from the cast.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 9.0e15) {
        return platform::Value(static_cast<std::int64_t>(value));
    }
    return platform::Value(value);
}

std::int64_t integerValue(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = find(dictionary, key);
    return v ? platform::lenientInteger(*v) : 0;
}

double doubleValue(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = find(dictionary, key);
    // JSON cannot carry infinities or NaN: such a number is no number on the wire.
    const double d = v ? platform::lenientDouble(*v) : 0;
    return std::isfinite(d) ? d : 0;
}

std::optional<std::string> stringValue(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = find(dictionary, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

const platform::Value* objectValue(const platform::Value& dictionary, std::string_view key) {
    const platform::Value* v = find(dictionary, key);
    return (v && v->is_object()) ? v : nullptr;
}

std::string extendDescription(const std::string& base, const std::function<void(platform::Value&)>& add) {
    platform::Value object = platform::Value::object();
    // A base that parses to an array or a plain number is dropped as well, so `add` is handed an
    // object in every case.
    if (auto parsed = platform::parseJSON(base); parsed && parsed->is_object()) object = std::move(*parsed);
    add(object);
    return platform::toJSONString(object);
}

std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // A path of slashes alone has been cut down to "/" by now and keeps it; "a/b//" gives "b", and
    // an empty path gives "".
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string deletingPathExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // A dot that opens the name is part of it: ".profile" has no extension. For "a.b/c" the last
    // dot is at 1 and the name starts at 4, so the path comes back whole.
    if (dot == std::string::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

std::string pathExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // Same rule as deletingPathExtension, so both agree on where a name ends. "a/b." gives "",
    // since nothing follows its dot.
    if (dot == std::string::npos || dot <= nameStart) return "";
    return path.substr(dot + 1);
}

std::string appendingPathExtension(const std::string& path, const std::string& extension) {
    if (extension.empty()) return path;
    return path + "." + extension;
}

std::string appendingPathComponent(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    std::string out = directory;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    // The root directory already ends in its slash; adding one would give "//name".
    if (out != "/") out += '/';
    out += rest;
    return out;
}

bool isSafePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string lowercased(const std::string& text) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        std::string out = text;
        // The unsigned cast matters because tolower is undefined for negative values other than
        // EOF.
        for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }
    std::string out;
    // The root locale keeps the result independent of the device language; under Turkish rules "I"
    // would become a dotless i.
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string trimmed(const std::string& text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    int32_t start = 0, end = u.length();
    while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        // Steps back by a whole code point, so a surrogate pair is not cut in half.
        const int32_t prev = u.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(u.char32At(prev))) break;
        end = prev;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

}  // namespace KQModelJSON
