/*
 * Parses dictionaries that map an affiliation to a user name into occupants, and groups an array
 * of them by affiliation.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoomOccupantTessavo.h"

#include <array>
#include <string_view>

#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/IMCommon/KQUsernameConverter.h"

namespace {
constexpr std::array<std::string_view, 5> kAffiliations = {"member", "admin", "owner", "outcast", "none"};
bool isAffiliationKey(std::string_view key) {
    for (auto a : kAffiliations)
        if (a == key) return true;
    return false;
}
}  // namespace

std::shared_ptr<XMPPRoomOccupantTessavo> XMPPRoomOccupantTessavo::roomOccupantFromDictionary(
    const platform::Value& dictionary) {
    if (!dictionary.is_object() || dictionary.empty()) return nullptr;
    auto occupant = std::make_shared<XMPPRoomOccupantTessavo>();
    KQUsernameConverter converter;
    for (const auto& [key, value] : dictionary.items()) {
        if (!isAffiliationKey(key)) continue;
        // Both fields are overwritten together, so they come from the same key: if "member": "a"
        // is visited and then "owner": "b", the result is an owner with b's JID.
        occupant->affiliation = key;
        occupant->jid = XMPPJID::jidWithString(converter.username2Key(safeStringValueForKey(dictionary, key)));
    }
    return occupant;
}

std::optional<XMPPRoomOccupantTessavo::OccupantMap> XMPPRoomOccupantTessavo::roomOccupantMapFromDictionaries(
    const platform::Value& dictionaries) {
    if (!dictionaries.is_array() || dictionaries.empty()) return std::nullopt;
    OccupantMap map;
    for (const auto& entry : dictionaries) {
        auto occupant = roomOccupantFromDictionary(entry);
        // A non-object or empty entry gives nullptr, and one without a recognised key gives an
        // empty affiliation. If every entry is skipped, the result is an empty map, not nullopt.
        if (!occupant || occupant->affiliation.empty()) continue;
        map[occupant->affiliation].push_back(occupant);
    }
    return map;
}

bool XMPPRoomOccupantTessavo::isEqual(const XMPPRoomOccupantTessavo& other) const {
    // Two occupants without a JID are equal; one with and one without are not.
    if (!jid || !other.jid) return !jid && !other.jid;
    return jid->bareJID() == other.jid->bareJID();
}
