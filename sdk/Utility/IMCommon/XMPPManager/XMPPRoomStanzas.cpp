/*
 * Turns room stanzas into plain values: a presence into flags and status codes, an occupant-list
 * answer into a list, an owner answer into its configuration form. A form found by
 * XMPPConfigurationFormOf can go straight to XMPPSetFormFieldValue, which accepts null and edits
 * the element in place. Absent elements and attributes give empty values instead of failures.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoomStanzas.h"

#include <algorithm>
#include <cctype>

XMPPRoomPresenceInfo XMPPReadRoomPresence(const XMPPPresence& presence) {
    XMPPRoomPresenceInfo info;
    const std::string type = presence.type();
    info.isError = type == "error";
    info.isAvailable = type == "available";
    info.isUnavailable = type == "unavailable";
    // Errors return here, so their statusCodes stay empty and neither the leave nor the destroy
    // flag can be set.
    if (info.isError) {
        info.hasJoinMarker = presence.elementForName("join") != nullptr;
        return info;
    }
    auto x = presence.elementForName("x", XMPPMUCUserNamespace);
    if (!x) return info;
    const auto statuses = x->elementsForName("status");
    for (const auto& status : statuses) info.statusCodes.insert(status->attributeIntValueForName("code"));
    auto item = x->elementForName("item");
    const std::string role = item ? item->attributeStringValueForName("role").value_or("") : "";
    // The room's item names the occupant's former affiliation on some servers (prosody) and
    // "none" on others, with or without status 110; the "destroy" element from the room
    // itself is what marks a destroy.
    info.isDestroy = info.isUnavailable && role == "none" && x->elementForName("destroy");
    // The size counts elements, not distinct codes: 110 alone is a leave, while 110 together with
    // 307 is not, although has(110) is true for both.
    info.isLeaveRoom = info.isUnavailable && !info.isDestroy && role == "none" && statuses.size() == 1 &&
                       statuses.front()->attributeIntValueForName("code") == 110;
    return info;
}

XMPPRoomOccupantList XMPPOccupantsFromListAnswer(const XMPPIQ& answer) {
    XMPPRoomOccupantList occupants;
    auto query = answer.elementForName("query", XMPPMUCAdminNamespace);
    if (!query) return occupants;
    for (const auto& item : query->elementsForName("item")) {
        auto occupant = std::make_shared<XMPPRoomOccupantTessavo>();
        occupant->jid = XMPPJID::jidWithString(item->attributeStringValueForName("jid").value_or(""));
        occupant->affiliation = item->attributeStringValueForName("affiliation").value_or("");
        occupant->groupNick = item->attributeStringValueForName("nick").value_or("");
        occupants.push_back(std::move(occupant));
    }
    return occupants;
}

std::string XMPPAffiliationFromListId(std::string_view elementId) {
    std::string lower(elementId);
    // The unsigned char parameter matters: std::tolower is undefined for negative char values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The name may sit anywhere in the id: "Fetch_List_By_Affiliation_Owner-7" is lowered, found
    // on the third try and gives "owner".
    for (const char* affiliation : {"admin", "member", "owner", "outcast"}) {
        if (lower.find(std::string("fetch_list_by_affiliation_") + affiliation) != std::string::npos)
            return affiliation;
    }
    return "";
}

XMPPElementPtr XMPPConfigurationFormOf(const XMPPIQ& answer) {
    auto query = answer.elementForName("query", XMPPMUCOwnerNamespace);
    return query ? query->elementForName("x", XMPPDataFormsNamespace) : nullptr;
}

bool XMPPSetFormFieldValue(const XMPPElementPtr& form, std::string_view var, std::string_view value) {
    if (!form) return false;
    for (const auto& field : form->elementsForName("field")) {
        // A field without "var" compares as "", so it can match only an empty name.
        if (field->attributeStringValueForName("var").value_or("") != var) continue;
        if (auto v = field->elementForName("value")) v->setStringValue(value);
        return true;
    }
    return false;
}
