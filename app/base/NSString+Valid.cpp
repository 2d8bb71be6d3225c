/*
 * Decodes the UTF-8 text one code point at a time and stops at the first outside the range;
 * malformed bytes decode to a negative value, so they fail too.
 */
#include "base/NSString+Valid.h"

#include <unicode/utf8.h>

bool isChinese(std::string_view text) {
    if (text.empty()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0x4E00 || c > 0x9FA5) return false;
    }
    return true;
}
