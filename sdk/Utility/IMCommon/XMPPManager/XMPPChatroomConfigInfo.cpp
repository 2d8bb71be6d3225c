/*
 * Turns the room settings into pairs of field name and text, and writes them into a configuration
 * form. fillConfigurationForm walks the pairs from formFields and changes the form in place,
 * reusing the fields it already has; fields of the form that are not among the pairs keep their
 * values.
 */
#include "Utility/IMCommon/XMPPManager/XMPPChatroomConfigInfo.h"

namespace {
std::string flag(bool v) { return v ? "1" : "0"; }
}  // namespace

// The values are copied as they stand at the call. With the initial settings, persistentroom gives
// "1", publicroom "0" and maxusers "500".
std::vector<std::pair<std::string, std::string>> XMPPChatroomConfigInfo::formFields() const {
    return {
        {"muc#roomconfig_roomname", muc_roomconfig_roomname()},
        {"muc#roomconfig_roomdesc", muc_roomconfig_roomdesc()},
        {"muc#roomconfig_persistentroom", flag(is_muc_roomconfig_persistentroom())},
        {"muc#roomconfig_publicroom", flag(is_muc_roomconfig_publicroom())},
        {"public_list", flag(is_public_list())},
        {"muc#roomconfig_passwordprotectedroom", flag(is_muc_roomconfig_passwordprotectedroom())},
        {"muc#roomconfig_roomsecret", muc_roomconfig_roomsecret()},
        {"muc#roomconfig_maxusers", std::to_string(muc_roomconfig_maxusers())},
        {"muc#roomconfig_whois", muc_roomconfig_whois()},
        {"muc#roomconfig_membersonly", flag(is_muc_roomconfig_membersonly())},
        {"muc#roomconfig_moderatedroom", flag(is_muc_roomconfig_moderatedroom())},
        {"members_by_default", flag(is_members_by_default())},
        {"muc#roomconfig_changesubject", flag(is_muc_roomconfig_changesubject())},
        {"allow_private_messages", flag(is_allow_private_message())},
        {"allow_private_messages_from_visitors", allow_private_messages_from_visitors()},
        {"allow_query_users", flag(is_allow_query_users())},
        {"muc#roomconfig_allowinvites", flag(is_muc_roomconfig_allowinvites())},
        {"muc#roomconfig_allowvisitorstatus", flag(is_muc_roomconfig_allowvisitorstatus())},
        {"muc#roomconfig_allowvisitornickchange", flag(is_muc_roomconfig_allowvisitornickchange())},
    };
}

void XMPPChatroomConfigInfo::fillConfigurationForm(const XMPPElementPtr& form) const {
    // Without a form there is nothing to fill, and the caller is not told.
    if (!form) return;
    for (const auto& [var, value] : formFields()) {
        XMPPElementPtr field;
        for (const auto& f : form->elementsForName("field")) {
            // A field without a var reads as "" and matches none of the names. The first match is
            // used, so a later duplicate keeps its old value.
            if (f->attributeStringValueForName("var").value_or("") == var) {
                field = f;
                break;
            }
        }
        // The new field gets only its name and value, while a reused one keeps its other
        // attributes and children.
        if (!field) {
            field = XMPPElement::elementWithName("field");
            field->addAttributeWithName("var", var);
            form->addChild(field);
        }
        while (field->elementForName("value")) field->removeElementForName("value");
        // The old values are removed first, since a field offered with a default would otherwise
        // carry two.
        field->addChild(XMPPElement::elementWithNameStringValue("value", value));
    }
}
