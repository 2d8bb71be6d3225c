/*
 * Turns vCard text into people in three stages: physical lines are unfolded into logical ones,
 * each is split into a property name and a value, and a small state machine collects N and TEL
 * between BEGIN and END. The open card is an optional, whose presence is the state. Unescaping
 * comes after splitting, so escaped separators stay inside their component.
 */
#include "platform/services/VCardReader.h"

#include <cctype>

namespace platform::services {

namespace {

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // toupper needs a value in unsigned char's range, so bytes above 127 are cast first.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Logical lines: physical lines joined where the next one starts with a blank or a tab.
std::vector<std::string> unfold(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the one folding character is removed: "TEL:138" followed by " 0013" gives
        // "TEL:1380013". With no line before it, such a line is kept as it stands.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back().append(line.substr(1));
        else
            lines.emplace_back(line);
        at = end + 1;
    }
    return lines;
}

// Splits at unescaped `separator` and unescapes each part.
std::vector<std::string> splitEscaped(std::string_view value, char separator) {
    // Starting with one part means an empty value still yields one empty part, which unescaped()
    // relies on when it calls front().
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // The escaped character is consumed here, so it cannot act as a separator: "a\;b;c" gives
        // "a;b" and "c". A lone backslash at the end is kept.
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            parts.back() += (next == 'n' || next == 'N') ? '\n' : next;
        } else if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string unescaped(std::string_view value) { return splitEscaped(value, '\0').front(); }

std::optional<std::string> component(const std::vector<std::string>& parts, std::size_t i) {
    if (i >= parts.size() || parts[i].empty()) return std::nullopt;
    return parts[i];
}

}  // namespace

std::vector<ABPerson> parseVCards(std::string_view text) {
    // The cut may fall inside a card, which then has no END and is dropped.
    if (text.size() > kMaxVCardInput) text = text.substr(0, kMaxVCardInput);
    std::vector<ABPerson> people;
    std::optional<ABPerson> card;
    for (const auto& line : unfold(text)) {
        // The first colon splits, so "TEL;VALUE=uri:tel:+86" has the value "tel:+86".
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string_view name = std::string_view(line).substr(0, colon);
        const std::string_view value = std::string_view(line).substr(colon + 1);
        // Parameters go before the group, since they may hold dots: in "item1.TEL;X=a.b" the last
        // dot would otherwise leave "b".
        if (const auto semi = name.find(';'); semi != std::string_view::npos) name = name.substr(0, semi);
        if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(dot + 1);

        if (equalsNoCase(name, "BEGIN") && equalsNoCase(value, "VCARD")) {
            // A BEGIN inside an open card discards what was collected and starts afresh.
            card.emplace();
        } else if (!card) {
            continue;
        } else if (equalsNoCase(name, "END") && equalsNoCase(value, "VCARD")) {
            people.push_back(std::move(*card));
            card.reset();
        } else if (equalsNoCase(name, "N")) {
            // "Li;Na;;;" gives last name "Li" and first name "Na". A repeated N overwrites both.
            const auto parts = splitEscaped(value, ';');
            card->lastName = component(parts, 0);
            card->firstName = component(parts, 1);
        } else if (equalsNoCase(name, "TEL")) {
            std::string number = unescaped(value);
            if (number.size() >= 4 && equalsNoCase(std::string_view(number).substr(0, 4), "tel:")) number.erase(0, 4);
            card->phoneNumbers.push_back(std::move(number));
        }
    }
    return people;
}

}  // namespace platform::services
