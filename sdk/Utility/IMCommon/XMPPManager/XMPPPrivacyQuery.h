#pragma once
// The "jabber:iq:privacy" query (XEP-0016) as the privacy-list module reads it from the
// server's answers, and the building of the items of the blocked list. Pure functions on
// elements; callable from any thread. The input comes from the server: every missing or odd
// attribute is tolerated, and its size is bounded by the stream's stanza limit.
#include <optional>
#include <string>
#include <vector>

#include "xmpp/XMPPElement.h"
#include "xmpp/XMPPIQ.h"

inline constexpr const char* XMPPPrivacyNamespace = "jabber:iq:privacy";

struct XMPPPrivacyQuery {
    // The names of the "list" children, in order (those without a name are skipped).
    std::vector<std::string> listNames;
    // The "name" of the "default" / "active" child, when there is one with a name.
    std::optional<std::string> defaultName;
    std::optional<std::string> activeName;
    // The "item" children of the first "list" child, as copies in a tree of their own.
    std::vector<XMPPElementPtr> items;

    // The query of an IQ; nullopt when it carries none in the privacy namespace.
    static std::optional<XMPPPrivacyQuery> fromIQ(const XMPPIQ& iq);
    // The list a change notice names: an iq "set" whose query holds exactly one "list" with
    // a name; nullopt for anything else.
    static std::optional<std::string> pushedListName(const XMPPIQ& iq);
};

// The blocked list's items: "item" elements with "type", "value", "action", "order" and the
// empty stanza-kind children "iq", "message", "presence-in", "presence-out".
namespace XMPPPrivacyItems {

// A fresh copy of a received item: nullptr for no item, a missing or empty "type", or a "jid"
// item with a missing or empty "value".
XMPPElementPtr elementWithBlockItem(const XMPPElementPtr& item);
// The accepted copies with the JID denied: a "jid" item already naming it keeps its place and
// order and has a "message" child exactly when the relationship is "from"; otherwise a new
// "jid" "deny" item is appended with the last copy's order plus one (2 for the first).
// A missing or empty JID gives the items unchanged.
std::vector<XMPPElementPtr> addBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items,
                                        const std::string& relationship);
// The accepted copies of the items whose "value" is not the JID (the items unchanged for an
// empty JID).
std::vector<XMPPElementPtr> removeBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items);
// The "value" of every "jid" item, in item order.
std::vector<std::string> specialBuddiesUsernameWithElementItems(const std::vector<XMPPElementPtr>& items);

}  // namespace XMPPPrivacyItems
