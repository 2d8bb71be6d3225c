#pragma once
// The room configuration values written into a new group's room, each with the form field it
// fills, in the order they are written.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "xmpp/XMPPElement.h"

class XMPPChatroomConfigInfo {
public:
#define KQ_CONFIG_PROPERTY(Type, name, Setter, initial) \
public:                                                 \
    const Type& name() const { return name##_; }        \
    void Setter(Type v) { name##_ = std::move(v); }     \
                                                        \
private:                                                \
    Type name##_ = initial;

    KQ_CONFIG_PROPERTY(std::string, muc_roomconfig_roomname, setMuc_roomconfig_roomname, "")
    KQ_CONFIG_PROPERTY(std::string, muc_roomconfig_roomdesc, setMuc_roomconfig_roomdesc, "")
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_persistentroom, setIs_muc_roomconfig_persistentroom, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_publicroom, setIs_muc_roomconfig_publicroom, false)
    KQ_CONFIG_PROPERTY(bool, is_public_list, setIs_public_list, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_passwordprotectedroom, setIs_muc_roomconfig_passwordprotectedroom,
                       false)
    KQ_CONFIG_PROPERTY(std::string, muc_roomconfig_roomsecret, setMuc_roomconfig_roomsecret, "")
    KQ_CONFIG_PROPERTY(std::int64_t, muc_roomconfig_maxusers, setMuc_roomconfig_maxusers, 500)
    KQ_CONFIG_PROPERTY(std::string, muc_roomconfig_whois, setMuc_roomconfig_whois, "moderators")
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_membersonly, setIs_muc_roomconfig_membersonly, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_moderatedroom, setIs_muc_roomconfig_moderatedroom, true)
    KQ_CONFIG_PROPERTY(bool, is_members_by_default, setIs_members_by_default, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_changesubject, setIs_muc_roomconfig_changesubject, true)
    KQ_CONFIG_PROPERTY(bool, is_allow_private_message, setIs_allow_private_message, false)
    KQ_CONFIG_PROPERTY(std::string, allow_private_messages_from_visitors, setAllow_private_messages_from_visitors,
                       "nobody")
    KQ_CONFIG_PROPERTY(bool, is_allow_query_users, setIs_allow_query_users, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_allowinvites, setIs_muc_roomconfig_allowinvites, true)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_allowvisitorstatus, setIs_muc_roomconfig_allowvisitorstatus, false)
    KQ_CONFIG_PROPERTY(bool, is_muc_roomconfig_allowvisitornickchange, setIs_muc_roomconfig_allowvisitornickchange,
                       false)
#undef KQ_CONFIG_PROPERTY

public:
    // (form field, value) for every property in order; booleans as "1" / "0".
    std::vector<std::pair<std::string, std::string>> formFields() const;
    // Writes every value into the "jabber:x:data" form: the value of the field with that name,
    // a new field at the end when the form has none.
    void fillConfigurationForm(const XMPPElementPtr& form) const;
};
