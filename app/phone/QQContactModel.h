#pragma once
// One phone number of one address-book person, as the contact archives hold it. Archived as
// {"name", "phoneNumber", "firstElement", "numName", "attrName", "attrNumber"} in that order,
// an unset field as null.
#include <optional>
#include <string>

#include "platform/Value.h"

struct QQContactModel {
    std::optional<std::string> name;
    std::optional<std::string> phoneNumber;   // as stored in the address book, not cleaned
    std::optional<std::string> firstElement;  // SearchSource.data only
    std::optional<std::string> numName;       // keypad digits of the initials; SearchSource.data only
    // The dialer's search highlights: plain texts here; the dialer keeps its highlight runs
    // beside them (filled by the search, never by the import).
    std::optional<std::string> attrName;
    std::optional<std::string> attrNumber;

    platform::Value encode() const;
    // Fields that are not strings stay unset.
    static QQContactModel decode(const platform::Value& coded);
    bool operator==(const QQContactModel&) const = default;
};

// The keypad digits of a display name's pinyin initials ("张 三" → "97"); "" when none.
std::string QQKeypadDigits(const std::string& displayName);
