#pragma once
// The vCard reader of the address-book stand-in (versions 3.0 and 4.0). Pure; any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::services {

// Most bytes of one text read.
inline constexpr std::size_t kMaxVCardInput = 64u << 20;

// One person: the N property's family and given names (nullopt when the card has no N or the
// component is absent or empty) and the TEL values in the card's order.
struct ABPerson {
    std::optional<std::string> lastName;   // N, first component (family)
    std::optional<std::string> firstName;  // N, second component (given)
    std::vector<std::string> phoneNumbers;
};

// Reads every BEGIN:VCARD ... END:VCARD block of `text`, in order. Lines end in CRLF or LF;
// a line starting with a blank or tab continues the previous one; property names are matched
// without case and after an optional group ("item1.TEL"); N components and text values are
// unescaped (\\, \, \; \n). A TEL given as a URI ("tel:+86...") keeps the part after "tel:".
// Lines outside a card and cards without END are dropped. Bounded: at most kMaxVCardInput bytes
// are read.
std::vector<ABPerson> parseVCards(std::string_view text);

}  // namespace platform::services
