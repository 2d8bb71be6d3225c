/*
 * Spells Chinese text in Latin letters by converting it to GB18030 bytes, turning each double-byte
 * pair into a numeric code and looking that code up in constant tables. Section letters take a
 * shorter path: they are read straight from the first UTF-8 character and a first-letter table,
 * without the converter. The converter is the one piece of lasting state, and each thread has its
 * own.
 */
#include "chatkit/util/VelkChineseToPinyin.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "chatkit/util/VelkChineseToPinyinTables.h"

namespace {

// Codes are row * 100 + cell, so these bounds run from row 56, cell 1 to row 87, cell 94.
constexpr int kLevel2First = 5601, kLevel2Last = 8794;

struct ConverterClose {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// ICU converters are not shared between threads: one per thread, opened on first use.
UConverter* gb18030() {
    // The initializer runs once per thread, so a failed open leaves null for that thread's life
    // and is not retried.
    thread_local std::unique_ptr<UConverter, ConverterClose> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterClose> c(ucnv_open("gb18030", &status));
        return U_SUCCESS(status) ? std::move(c) : nullptr;
    }();
    return converter.get();
}

// The text's GB18030 bytes; ill-formed UTF-8 reads as U+FFFD.
std::string gb18030Bytes(const std::string& utf8) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t units = 0;
    // UTF-16 never needs more units than UTF-8 has bytes; the extra one leaves room for the
    // terminator.
    std::vector<UChar> utf16(utf8.size() + 1);
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &units, utf8.data(),
                         static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
    UConverter* converter = gb18030();
    if (U_FAILURE(status) || !converter) return {};
    // GB18030 uses at most four bytes per character, so four per unit is enough.
    std::string out(static_cast<size_t>(units) * 4 + 4, '\0');
    ucnv_resetFromUnicode(converter);
    const int32_t length = ucnv_fromUChars(converter, out.data(), static_cast<int32_t>(out.size()), utf16.data(),
                                           units, &status);
    if (U_FAILURE(status)) return {};
    out.resize(static_cast<size_t>(length));
    return out;
}

}  // namespace

const char* VelkChineseToPinyin::syllableOfCode(int code) {
    using namespace velk_pinyin;
    if (code >= kLevel2First && code <= kLevel2Last) {
        // Entries count from 1, with 0 meaning no reading, hence the - 1; a 0 falls through to the
        // range search.
        if (const auto entry = kLevel2[code - kLevel2First]) return kSyllables[entry - 1];
    }
    // The ranges are in code order: the last one starting at or before the code.
    const Level1Range* begin = kLevel1Ranges;
    const Level1Range* end = kLevel1Ranges + kLevel1RangeCount;
    const Level1Range* after =
        std::upper_bound(begin, end, code, [](int c, const Level1Range& r) { return c < r.first; });
    // No range starts at or before the code, so stepping back one would leave the table.
    if (after == begin) return nullptr;
    const Level1Range& range = *(after - 1);
    // The code may lie in a gap after the range found, so its end is checked too. Unlike the
    // level-2 entries, this index counts from 0.
    return code <= range.last ? kSyllables[range.syllable] : nullptr;
}

std::optional<std::string> VelkChineseToPinyin::pinyinFromChineseString(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    // A failed conversion yields no bytes, so the result is then an empty string, not nullopt.
    const std::string bytes = gb18030Bytes(*text);
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < 128) {
            out += static_cast<char>(b >= 96 ? b - 32 : b);
        } else if (b >= 161 && i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 161) {
            // "中" is the bytes 214 and 208, giving 54 * 100 + 48 = 5448.
            const int code = (b - 160) * 100 + (static_cast<unsigned char>(bytes[i + 1]) - 160);
            if (const char* syllable = syllableOfCode(code)) out += syllable;
            // Steps over the second byte of the pair, even when the code had no syllable.
            ++i;
        }
        // Any other byte is skipped alone.
    }
    return out;
}

char VelkChineseToPinyin::sortSectionTitle(const std::optional<std::string>& text) {
    if (!text || text->empty()) return '#';
    // The first UTF-16 unit: a character beyond the BMP starts with a surrogate, which is '#'.
    const auto* s = reinterpret_cast<const unsigned char*>(text->data());
    const size_t n = text->size();
    char32_t cp = 0;
    // One-byte and three-byte forms suffice, because the accepted ranges have no characters of
    // other lengths.
    if (s[0] < 0x80) cp = s[0];
    else if ((s[0] & 0xF0) == 0xE0 && n >= 3 && (s[1] & 0xC0) == 0x80 && (s[2] & 0xC0) == 0x80)
        cp = ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    else return '#';
    if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp);
    if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp - 32);
    // The range test also bounds the table index: U+4E2D reads entry 45. The table holds
    // lower-case letters, and 32 is the distance to upper case.
    if (cp >= 0x4E00 && cp <= 0x9FA5) return static_cast<char>(velk_pinyin::kFirstLetters[cp - 0x4E00] - 32);
    return '#';
}
