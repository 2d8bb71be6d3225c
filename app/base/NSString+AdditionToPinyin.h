#pragma once
// Pinyin initials and phone-number filtering for the address book. Main thread.
#include <string>

// Mandarin transliterated to Latin letters, diacritics stripped, upper-cased ("张三" → "ZHANG SAN").
std::string QQChineseToPinyin(const std::string& text);
// The first character of QQChineseToPinyin ("" for an empty text).
std::string getFirstElement(const std::string& text);
// getFirstElement of each character in order, kept when it is "A" to "Z".
std::string QQEveryFirstElementPinyinWithString(const std::string& text);
// Every "+86" removed, then only the digits "0" to "9" kept.
std::string QQFilterPhoneNumber(const std::string& text);
