#pragma once
// The two phone-contact searches: the dialer's keypad search (name initials as keypad digits,
// then cleaned numbers) and the contacts page's text search (name, then stored number). A
// text matches when it contains the key, case-insensitively; an empty key matches nothing.
// Any thread (pure).
#include <optional>
#include <string>
#include <vector>

#include "phone/QQContactModel.h"
#include "platform/ui/NSRange.h"

// One keypad match: the contact with attrName (the name without blanks) and attrNumber (the
// cleaned number) set, and the matched part of one of them.
struct QQDialMatch {
    QQContactModel contact;
    std::optional<ui::NSRange> nameHighlight;    // UTF-16 units of attrName
    std::optional<ui::NSRange> numberHighlight;  // UTF-16 units of attrNumber
};

// The name pass (numName contains the key; the name's characters behind the first matching
// digits highlighted), then the number pass (the cleaned number contains it; highlighted),
// where a contact whose stored number is already listed is left out.
std::vector<QQDialMatch> QQKeypadSearch(const std::vector<QQContactModel>& source, const std::string& key);

// The contacts whose name contains the text or, failing that, whose stored number does, in
// source order.
std::vector<QQContactModel> QQContactsSearch(const std::vector<QQContactModel>& source, const std::string& text);

// Case-insensitive containment (Unicode case folding); false for an empty key.
bool QQContainsIgnoringCase(const std::string& text, const std::string& key);
