/*
 * Turns the bytes of a strings table into a key-to-value map in two stages. decode first brings
 * the text to UTF-16 units, then Parser walks those units once with a single forward cursor, pos_,
 * and converts each finished key and value to UTF-8. The helpers share that cursor: skipSpace
 * moves it to the next token and readString consumes one text. Malformed syntax at any point gives
 * nullopt, so a caller never sees a partly filled table.
 */
#include "platform/foundation/StringsFile.h"

#include <string_view>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/UTF16.h"

namespace platform {

namespace {

// The file's text as UTF-16 units, by its byte-order mark (UTF-8 without one).
std::optional<std::u16string> decode(const Data& bytes) {
    if (bytes.size() >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        // The mark takes two bytes and each unit two more, so an odd size means a unit was cut in
        // half.
        if (bytes.size() % 2 != 0) return std::nullopt;
        const bool little = bytes[0] == 0xFF;
        std::u16string text;
        text.reserve(bytes.size() / 2 - 1);
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            const auto a = bytes[i], b = bytes[i + 1];
            // The bytes 41 00 give 0x0041 in little-endian order; in big-endian order the same
            // unit is stored as 00 41.
            text.push_back(static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b)));
        }
        return text;
    }
    std::string_view utf8(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The mark is dropped because it would otherwise become the first unit of the text. Invalid
    // UTF-8 does not fail here: utf8ToUTF16 turns it into U+FFFD.
    if (utf8.starts_with("\xEF\xBB\xBF")) utf8.remove_prefix(3);
    return utf8ToUTF16(utf8);
}

// Recursive descent is not needed, since entries do not nest. The parser only views the text,
// which must outlive it, and one instance serves one run because pos_ is never reset.
class Parser {
public:
    explicit Parser(std::u16string_view text) : s_(text) {}

    std::optional<StringsFile::Table> run() {
        StringsFile::Table table;
        if (!skipSpace()) return std::nullopt;
        const bool braced = more() && s_[pos_] == u'{';
        if (braced) ++pos_;
        for (;;) {
            if (!skipSpace()) return std::nullopt;
            // The end of the text is a valid finish only outside braces; an empty or comment-only
            // file therefore gives an empty table.
            if (!more()) {
                if (braced) return std::nullopt;
                return table;
            }
            if (braced && s_[pos_] == u'}') {
                ++pos_;
                // Only white space and comments may follow the closing brace.
                if (!skipSpace() || more()) return std::nullopt;
                return table;
            }
            std::u16string key, value;
            if (!readString(key) || !skipSpace() || !more()) return std::nullopt;
            // A key directly followed by a semicolon is its own value.
            if (s_[pos_] == u';') {
                ++pos_;
                value = key;
            } else {
                if (s_[pos_] != u'=') return std::nullopt;
                ++pos_;
                // The semicolon is required after the last entry too: "a" = "b" at the end of the
                // text without one rejects the whole table.
                if (!skipSpace() || !readString(value) || !skipSpace() || !more() || s_[pos_] != u';')
                    return std::nullopt;
                ++pos_;
            }
            table.insert_or_assign(utf16ToUTF8(key), utf16ToUTF8(value));
        }
    }

private:
    bool more() const { return pos_ < s_.size(); }

    static bool isSpace(char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v' || c == 0xFEFF ||
               c == 0x2028 || c == 0x2029;
    }

    // A slash is a word character, yet a comment at the start of a token is not read as a word,
    // because run calls skipSpace before each readString.
    static bool isUnquoted(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
               c == u'$' || c == u'/' || c == u':' || c == u'.' || c == u'-';
    }

    // The -1 for anything but a hex digit is what ends the digit loop in readString.
    static int hexValue(char16_t c) {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    }

    // Skips white space and comments; false on a comment that never ends.
    bool skipSpace() {
        while (more()) {
            const char16_t c = s_[pos_];
            if (isSpace(c)) {
                ++pos_;
            } else if (c == u'/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'*') {
                const auto end = s_.find(u"*/", pos_ + 2);
                if (end == std::u16string_view::npos) return false;
                pos_ = end + 2;
            } else if (c == u'/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'/') {
                while (more() && s_[pos_] != u'\n' && s_[pos_] != u'\r') ++pos_;
            } else {
                break;
            }
        }
        // True also at the end of the text, so callers test more() before they read a unit.
        return true;
    }

    // Appends one quoted or unquoted text to out and leaves pos_ just after it. An unquoted text
    // has at least one character, while a quoted one may be empty. False when no text starts here
    // or the closing quote is missing.
    bool readString(std::u16string& out) {
        if (!more()) return false;
        const char16_t first = s_[pos_];
        if (first != u'"' && first != u'\'') {
            if (!isUnquoted(first)) return false;
            while (more() && isUnquoted(s_[pos_])) out.push_back(s_[pos_++]);
            return true;
        }
        ++pos_;
        for (;;) {
            if (!more()) return false;
            const char16_t c = s_[pos_++];
            // Only the quote that opened the text closes it, so "it's" needs no escape.
            if (c == first) return true;
            if (c != u'\\') {
                out.push_back(c);
                continue;
            }
            if (!more()) return false;
            const char16_t e = s_[pos_++];
            switch (e) {
                case u'a': out.push_back(u'\a'); break;
                case u'b': out.push_back(u'\b'); break;
                case u'f': out.push_back(u'\f'); break;
                case u'n': out.push_back(u'\n'); break;
                case u'r': out.push_back(u'\r'); break;
                case u't': out.push_back(u'\t'); break;
                case u'v': out.push_back(u'\v'); break;
                case u'U':
                case u'u': {
                    unsigned v = 0;
                    int digits = 0;
                    for (; digits < 4 && more() && hexValue(s_[pos_]) >= 0; ++digits) v = v * 16 + hexValue(s_[pos_++]);
                    out.push_back(digits ? static_cast<char16_t>(v) : e);
                    break;
                }
                default:
                    if (e >= u'0' && e <= u'7') {
                        unsigned v = e - u'0';
                        // At most three octal digits count, the first being e: \101 gives 65, "A".
                        // The mask below keeps the low byte, so \777 (511) becomes 255.
                        for (int digits = 1; digits < 3 && more() && s_[pos_] >= u'0' && s_[pos_] <= u'7'; ++digits)
                            v = v * 8 + (s_[pos_++] - u'0');
                        out.push_back(static_cast<char16_t>(v & 0xFF));
                    } else {
                        out.push_back(e);  // \" \' \\ and any other character stand for themselves
                    }
            }
        }
    }

    std::u16string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<StringsFile::Table> StringsFile::parse(const Data& bytes) {
    auto text = decode(bytes);
    if (!text) return std::nullopt;
    // The parser's view points into the local text, which lives until run has returned its own
    // strings.
    return Parser(*text).run();
}

std::optional<StringsFile::Table> StringsFile::readFile(const std::string& path) {
    auto bytes = readFileData(path);
    if (!bytes) return std::nullopt;
    return parse(*bytes);
}

}  // namespace platform
