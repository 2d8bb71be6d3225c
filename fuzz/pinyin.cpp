// Fuzz target for names to pinyin: any bytes as a name give ASCII below 96 (letters upper-case),
// and a section letter A to Z or '#'.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "chatkit/util/VelkChineseToPinyin.h"

namespace {

void checkAt(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "pinyin.cpp:%d: check failed: %s\n", line, what);
    std::abort();
}
#define check(condition) checkAt((condition), #condition, __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto pinyin = VelkChineseToPinyin::pinyinFromChineseString(text);
    check(pinyin.has_value() == !text.empty());
    if (pinyin) {
        for (const char c : *pinyin) {
            const auto b = static_cast<unsigned char>(c);
            check(b < 96);  // ASCII lowered by 32 from 96 up; syllables upper-case
        }
    }
    const char letter = VelkChineseToPinyin::sortSectionTitle(text);
    check(letter == '#' || (letter >= 'A' && letter <= 'Z'));
    return 0;
}
