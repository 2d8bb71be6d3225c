#pragma once
// Chinese names to the upper-case Latin spelling of their Mandarin readings, for sorting and
// grouping lists of people by letter. Works offline from constant tables (GB2312 level-1
// reading ranges, level-2 readings, first letters of U+4E00..U+9FA5). Stateless; any thread.
#include <optional>
#include <string>

class VelkChineseToPinyin {
public:
    // The text walked in its GB18030 bytes: ASCII upper-cased in place, each GB2312 character
    // replaced by its syllable (nothing when it has none), other bytes skipped; "中国" gives
    // "ZHONGGUO". nullopt for nullopt or "".
    static std::optional<std::string> pinyinFromChineseString(const std::optional<std::string>& text);
    // 'A'..'Z' for a first character that is a Latin letter or in U+4E00..U+9FA5, else '#'.
    static char sortSectionTitle(const std::optional<std::string>& text);

    // The syllable of one GB2312 code ((b1 - 160) * 100 + (b2 - 160)); nullptr when it has none.
    static const char* syllableOfCode(int code);
};
