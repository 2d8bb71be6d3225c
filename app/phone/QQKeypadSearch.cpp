/*
 * Both searches walk the contact list and gather matches in source order, with
 * QQContainsIgnoringCase deciding what counts as a match. The keypad search makes two passes: one
 * over each contact's digit string, then one over its cleaned number, with a set of stored numbers
 * linking them. For a digit match, keypadDigitCharacters turns digit positions back into ranges of
 * the displayed name, so the name has to lose its blanks before the ranges are computed. Nothing
 * is kept between calls.
 */
#include "phone/QQKeypadSearch.h"

#include <algorithm>
#include <set>

#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/NSString+AdditionToPinyin.h"

namespace {

// Only the ASCII space is removed; tabs and full-width spaces stay and count as characters in the
// highlight ranges.
std::string nameWithoutBlanks(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != ' ') out += c;
    return out;
}

// UTF-16 ranges of the characters of `name` that give a keypad digit, in order: one per digit
// of QQKeypadDigits(name). Characters with no letter initial (digits, signs) give none. When
// there are as many characters as digits every character gave one and no initial is looked up.
std::vector<ui::NSRange> keypadDigitCharacters(const std::string& name, std::size_t digits) {
    struct Character {
        int32_t begin, end;
        ui::NSRange units;
    };
    std::vector<Character> characters;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    const int32_t length = int32_t(name.size());
    ui::NSUInteger unit = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        UChar32 c = 0;
        // U8_NEXT moves i past one whole character, so begin and i bound its bytes. Ill-formed
        // input gives a negative c, which the next line counts as one unit.
        U8_NEXT(s, i, length, c);
        // Characters above U+FFFF take a surrogate pair in UTF-16, so an emoji before a letter
        // moves that letter's range by 2.
        const ui::NSUInteger units = c > 0xFFFF ? 2 : 1;
        characters.push_back({begin, i, {unit, units}});
        unit += units;
    }
    std::vector<ui::NSRange> out;
    for (const auto& c : characters) {
        if (characters.size() != digits) {
            const std::string first = getFirstElement(name.substr(std::size_t(c.begin), std::size_t(c.end - c.begin)));
            if (first.size() != 1 || first[0] < 'A' || first[0] > 'Z') continue;
        }
        out.push_back(c.units);
    }
    return out;
}

bool searchTextIsASCII(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

bool QQContainsIgnoringCase(const std::string& text, const std::string& key) {
    if (key.empty()) return false;
    // Both texts must be ASCII for the byte comparison, because folding can turn other characters
    // into ASCII: the Kelvin sign folds to k. Full folding can also change the length, so the key
    // "SS" finds "ß".
    if (searchTextIsASCII(key) && searchTextIsASCII(text)) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return std::search(text.begin(), text.end(), key.begin(), key.end(),
                           [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
    }
    auto folded = icu::UnicodeString::fromUTF8(text).foldCase();
    auto foldedKey = icu::UnicodeString::fromUTF8(key).foldCase();
    return folded.indexOf(foldedKey) >= 0;
}

std::vector<QQDialMatch> QQKeypadSearch(const std::vector<QQContactModel>& source, const std::string& key) {
    std::vector<QQDialMatch> matches;
    if (key.empty()) return matches;
    for (const auto& contact : source) {
        const std::string digits = contact.numName.value_or("");
        if (!QQContainsIgnoringCase(digits, key)) continue;
        QQDialMatch m{contact, std::nullopt, std::nullopt};
        const std::string name = nameWithoutBlanks(contact.name.value_or(""));
        m.contact.attrName = name;
        m.contact.attrNumber = QQFilterPhoneNumber(contact.phoneNumber.value_or(""));
        // The digits are ASCII: the byte position is the digit's index.
        const std::size_t at = digits.find(key);
        const auto characters = keypadDigitCharacters(name, digits.size());
        // No highlight is set when the key was found only by ignoring case, or when fewer
        // characters than digits were recovered. The row is listed either way.
        if (at != std::string::npos && at + key.size() <= characters.size()) {
            const auto& from = characters[at];
            const auto& to = characters[at + key.size() - 1];
            // The range runs from the first matched character to the end of the last, taking in
            // what lies between. For "A1B" with digits "22" and key "22", the ranges {0,1} and
            // {2,1} give location 0 and length 3.
            m.nameHighlight = ui::NSMakeRange(from.location, to.location + to.length - from.location);
        }
        matches.push_back(std::move(m));
    }
    // Stored numbers already listed (unset counts as one value too).
    std::set<std::optional<std::string>> listed;
    for (const auto& m : matches) listed.insert(m.contact.phoneNumber);
    for (const auto& contact : source) {
        const std::string number = QQFilterPhoneNumber(contact.phoneNumber.value_or(""));
        if (!QQContainsIgnoringCase(number, key)) continue;
        // The stored form is compared, not the cleaned one. Recording it at once also keeps later
        // contacts with the same stored number out of this pass, while the name pass may list
        // several.
        if (listed.count(contact.phoneNumber)) continue;
        listed.insert(contact.phoneNumber);
        QQDialMatch m{contact, std::nullopt, std::nullopt};
        m.contact.attrName = nameWithoutBlanks(contact.name.value_or(""));
        m.contact.attrNumber = number;
        const std::size_t at = number.find(key);
        if (at != std::string::npos) m.numberHighlight = ui::NSMakeRange(at, key.size());
        matches.push_back(std::move(m));
    }
    return matches;
}

std::vector<QQContactModel> QQContactsSearch(const std::vector<QQContactModel>& source, const std::string& text) {
    std::vector<QQContactModel> found;
    for (const auto& contact : source)
        if (QQContainsIgnoringCase(contact.name.value_or(""), text) ||
            QQContainsIgnoringCase(contact.phoneNumber.value_or(""), text))
            found.push_back(contact);
    return found;
}
