/*
 * Turns text into upper-case pinyin with ICU, takes initials from it, and reduces phone numbers to
 * digits. The initials are built by cutting the text into code points and sending each through
 * getFirstElement(), which runs the full conversion. The conversions share one transliterator
 * behind a mutex.
 */
#include "base/NSString+AdditionToPinyin.h"

#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>

namespace {

// Mandarin to Latin, then the marks stripped; made once.
icu::Transliterator* pinyinTransliterator() {
    static std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            "Han-Latin; NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
        // A failed creation is kept as null and not tried again; texts are then only upper-cased.
        return U_SUCCESS(status) ? std::move(t) : nullptr;
    }();
    return transliterator.get();
}

std::mutex pinyinMutex;

}  // namespace

std::string QQChineseToPinyin(const std::string& text) {
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    {
        std::lock_guard lock(pinyinMutex);
        if (auto* t = pinyinTransliterator()) t->transliterate(s);
    }
    // The root locale keeps "i" to "I" whatever the device's language.
    s.toUpper(icu::Locale::getRoot());
    std::string out;
    s.toUTF8String(out);
    return out;
}

std::string getFirstElement(const std::string& text) {
    const std::string pinyin = QQChineseToPinyin(text);
    if (pinyin.empty()) return {};
    int32_t end = 0;
    // Moves past one whole UTF-8 sequence, so a character of several bytes is not split.
    U8_FWD_1(reinterpret_cast<const uint8_t*>(pinyin.data()), end, int32_t(pinyin.size()));
    return pinyin.substr(0, std::size_t(end));
}

std::string QQEveryFirstElementPinyinWithString(const std::string& text) {
    std::string initials;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = int32_t(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        U8_FWD_1(s, i, length);
        // Converting character by character gives each its own initial: "张三" yields "Z" and "S",
        // so "ZS".
        const std::string first = getFirstElement(text.substr(std::size_t(begin), std::size_t(i - begin)));
        if (first.size() == 1 && first[0] >= 'A' && first[0] <= 'Z') initials += first;
    }
    return initials;
}

std::string QQFilterPhoneNumber(const std::string& text) {
    std::string s = text;
    // Has to precede the digit filter, which would keep the 86.
    for (auto at = s.find("+86"); at != std::string::npos; at = s.find("+86", at)) s.erase(at, 3);
    std::string digits;
    for (char c : s)
        if (c >= '0' && c <= '9') digits += c;
    return digits;
}
