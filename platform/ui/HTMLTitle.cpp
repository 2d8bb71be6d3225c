/*
 * Pulls the title text out of raw HTML by searching for tags, without parsing the page. htmlTitle
 * cuts the input to the scan limit, finds the start and end tags, decodes references into a second
 * string, then collapses white space in that string. The helpers work on byte positions and keep
 * no state.
 */
#include "platform/ui/HTMLTitle.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ui {

namespace {

// The position of `needle` in `hay`, ignoring ASCII case; npos when absent.
std::size_t findNoCase(std::string_view hay, std::string_view needle, std::size_t from) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= hay.size(); ++i) {
        bool same = true;
        // Only hay is folded, so needle must be given in lower case.
        for (std::size_t k = 0; k < needle.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k];
        if (same) return i;
    }
    return std::string_view::npos;
}

void appendUTF8(std::string& out, std::uint32_t cp) {
    // NUL, surrogates and values past U+10FFFF become U+FFFD, so the bytes written below are valid
    // UTF-8.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, becomes E2 82 AC.
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes the reference at text[i] ('&'); returns the bytes it used (0 when it is none).
std::size_t decodeReference(std::string_view text, std::size_t i, std::string& out) {
    static constexpr std::pair<std::string_view, char> named[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& [name, ch] : named)
        if (text.substr(i, name.size()) == name) {
            out += ch;
            return name.size();
        }
    if (text.substr(i, 2) != "&#") return 0;
    std::size_t k = i + 2;
    const bool hex = k < text.size() && (text[k] == 'x' || text[k] == 'X');
    if (hex) ++k;
    std::uint32_t cp = 0;
    std::size_t digits = 0;
    // Eight digits at most, so cp cannot overflow: eight hex digits just fill 32 bits. With a
    // ninth digit, k stops on that digit and the test for ';' fails.
    for (; k < text.size() && digits < 8; ++k, ++digits) {
        const char c = text[k];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (hex && std::isxdigit(static_cast<unsigned char>(c)))
            v = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        else
            break;
        cp = cp * (hex ? 16 : 10) + std::uint32_t(v);
    }
    // Nothing has been appended yet, so on 0 the caller can copy the '&' as plain text.
    if (digits == 0 || k >= text.size() || text[k] != ';') return 0;
    appendUTF8(out, cp);
    return k + 1 - i;
}

}  // namespace

std::string htmlTitle(std::string_view html) {
    html = html.substr(0, std::min(html.size(), kMaxTitleScan));
    std::size_t open = findNoCase(html, "<title", 0);
    // "<title" must end the tag name.
    while (open != std::string_view::npos && open + 6 < html.size() && html[open + 6] != '>' &&
           !std::isspace(static_cast<unsigned char>(html[open + 6])))
        open = findNoCase(html, "<title", open + 6);
    if (open == std::string_view::npos) return {};
    const std::size_t start = html.find('>', open);
    if (start == std::string_view::npos) return {};
    std::size_t end = findNoCase(html, "</title", start + 1);
    // No end tag in the scanned bytes: everything up to the cut counts as the title.
    if (end == std::string_view::npos) end = html.size();
    const std::string_view raw = html.substr(start + 1, end - start - 1);
    // References first, then white space (as document.title does).
    std::string text;
    for (std::size_t i = 0; i < raw.size();) {
        if (raw[i] == '&')
            if (const std::size_t used = decodeReference(raw, i, text)) {
                i += used;
                continue;
            }
        text += raw[i++];
    }
    std::string out;
    bool space = false;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
            // Only noted here and written before the next visible character, so white space at
            // either end is dropped: " a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace ui
