/*
 * Files friends under the collation's lettered sections. sortContacts makes a key from each
 * display name, lets the collation choose a section for the key's first letter, sorts each filled
 * section by user name and drops the empty ones, so titles and sections share one index.
 */
#include "chat/ContactSections.h"

#include <algorithm>
#include <cctype>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chatkit/lists/VelkUserModel.h"
#include "chatkit/util/VelkChineseToPinyin.h"
#include "platform/ui/UILocalizedIndexedCollation.h"

bool MatchLetter(const std::string& text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalpha(c) && c < 0x80; });
}

// Never empty, since MatchLetter rejects empty text, so sortContacts may read key.front(). A name
// whose pinyin is "lihua" keys as "lihua" and files under "L"; "li2" keys as "1".
std::string contactSortKey(const std::string& displayName) {
    const auto pinyin = VelkChineseToPinyin::pinyinFromChineseString(displayName);
    return pinyin && MatchLetter(*pinyin) ? *pinyin : std::string("1");
}

namespace {

// Without pinyin the result is '\0', which sorts ahead of the letters.
char firstLetterOfUsername(const std::shared_ptr<VelkUserModel>& model) {
    const auto buddy = model ? model->buddy() : nullptr;
    const auto pinyin = VelkChineseToPinyin::pinyinFromChineseString(buddy ? buddy->username() : std::string());
    if (!pinyin || pinyin->empty()) return '\0';
    return static_cast<char>(std::toupper(static_cast<unsigned char>(pinyin->front())));
}

}  // namespace

ContactSections sortContacts(const std::vector<ContactEntry>& entries, const ui::UILocalizedIndexedCollation& collation) {
    const auto& titles = collation.sectionTitles();
    std::vector<std::vector<std::shared_ptr<VelkUserModel>>> sections(titles.size());
    for (const auto& entry : entries) {
        const std::string key = contactSortKey(entry.displayName);
        const std::string first(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key.front()))));
        const long section = collation.sectionForString(first);
        // An index outside the titles leaves the friend out of the list.
        if (section >= 0 && static_cast<std::size_t>(section) < sections.size()) sections[section].push_back(entry.model);
    }
    ContactSections out;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (sections[i].empty()) continue;
        std::stable_sort(sections[i].begin(), sections[i].end(), [](const auto& a, const auto& b) {
            return firstLetterOfUsername(a) < firstLetterOfUsername(b);
        });
        out.titles.push_back(titles[i]);
        out.sections.push_back(std::move(sections[i]));
    }
    return out;
}
