/*
 * Splits a packed number or a text into three byte-sized components, scales them to 0–1 for
 * UIColor, and does the reverse for output. Text parsing trims, upper-cases, strips a prefix and
 * only then reads the digits pair by pair.
 */
#include "base/UIColor+Extension.h"

#include <cctype>
#include <cstdio>

using namespace ui;

UIColor colorWithHex(long hex, double alpha) {
    return UIColor::colorWithRed(double(hex >> 16 & 0xff) / 255, double(hex >> 8 & 0xff) / 255,
                                 double(hex & 0xff) / 255, alpha);
}

UIColor colorWithHex(long hex) { return colorWithHex(hex, 1.0); }

namespace {

// The leading hexadecimal digits of a pair, as a scanner reads them; 0 when none.
unsigned scanHex(const std::string& pair) {
    unsigned value = 0;
    for (char c : pair) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) break;
        // Only upper-case letters come out right here, so colorWithHexString upper-cases the text
        // first: "1F" gives 1 × 16 + 15 = 31.
        value = value * 16 + unsigned(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

}  // namespace

UIColor colorWithHexString(const std::string& text, double alpha) {
    const char* blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    std::string s = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(blanks) - first + 1);
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (s.size() < 6) return UIColor::clearColor();
    // Runs after upper-casing, so "0x" is matched as well. The length is tested again below
    // because "#12345" passes the first test with six characters but has five left here.
    if (s.starts_with("0X")) s.erase(0, 2);
    if (s.starts_with("#")) s.erase(0, 1);
    if (s.size() != 6) return UIColor::clearColor();
    return UIColor::colorWithRed(scanHex(s.substr(0, 2)) / 255.0, scanHex(s.substr(2, 2)) / 255.0,
                                 scanHex(s.substr(4, 2)) / 255.0, alpha);
}

std::string hexFromUIColor(const UIColor& color) {
    double r = 0, g = 0, b = 0, a = 0;
    if (!color.getRed(&r, &g, &b, &a)) return "#FFFFFF";
    char text[8];
    // The product is cut, not rounded: 0.5 × 255 = 127.5 gives 7f. The mask keeps each component
    // to two digits, so "#", six digits and the terminator exactly fill the 8 bytes.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", int(r * 255) & 0xff, int(g * 255) & 0xff, int(b * 255) & 0xff);
    return text;
}
