#pragma once
// The contact list's friend sections: each friend under the collation's section of the first
// letter of its display name's pinyin; a name whose pinyin is not letters only (a digit, a blank
// or a punctuation mark anywhere, a phone number) goes to the collation's last, non-letter
// section. Inside a section friends are ordered by the first letter of their user name's pinyin
// (equal letters keep the given order); empty sections are left out. Main thread.
#include <memory>
#include <string>
#include <vector>

namespace ui {
class UILocalizedIndexedCollation;
}

class VelkUserModel;

struct ContactEntry {
    std::shared_ptr<VelkUserModel> model;
    std::string displayName;  // the remark, else the nickname, through the profile cache
};

struct ContactSections {
    std::vector<std::string> titles;
    std::vector<std::vector<std::shared_ptr<VelkUserModel>>> sections;  // same order as titles
};

// Whether the whole text is ASCII letters (at least one).
bool MatchLetter(const std::string& text);
// The pinyin key of a display name, or "1" when it is not made of letters only.
std::string contactSortKey(const std::string& displayName);
ContactSections sortContacts(const std::vector<ContactEntry>& entries, const ui::UILocalizedIndexedCollation& collation);
