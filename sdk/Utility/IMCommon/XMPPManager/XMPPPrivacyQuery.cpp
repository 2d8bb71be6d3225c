/*
 * Reads privacy-list answers and change notices out of IQ stanzas, and builds the item list that
 * blocks or unblocks a JID. Items copied out by fromIQ can be handed to addBlockJid or
 * removeBlockJid, which pass each one through elementWithBlockItem and return a new list. The
 * functions keep no state between calls and send nothing themselves.
 */
#include "Utility/IMCommon/XMPPManager/XMPPPrivacyQuery.h"

#include <cstdint>
#include <limits>

namespace {

// The stanza kinds an item may name, in the order a copy carries them.
constexpr const char* kStanzaKinds[] = {"iq", "message", "presence-in", "presence-out"};

// Folds a missing attribute into an empty one, so the checks below need a single test for both.
std::string attribute(const XMPPElement& element, const char* name) {
    return element.attributeStringValueForName(name).value_or("");
}

XMPPElementPtr queryOf(const XMPPIQ& iq) {
    for (const auto& child : iq.children())
        if (child->localName() == "query" && child->xmlns() == XMPPPrivacyNamespace) return child;
    return nullptr;
}

}  // namespace

std::optional<XMPPPrivacyQuery> XMPPPrivacyQuery::fromIQ(const XMPPIQ& iq) {
    auto query = queryOf(iq);
    if (!query) return std::nullopt;
    XMPPPrivacyQuery result;
    // A list without a name clears this flag too, so the items come from the first "list" child
    // even when listNames has no entry for it.
    bool firstList = true;
    for (const auto& child : query->children()) {
        const std::string name = child->localName();
        auto listName = child->attributeStringValueForName("name");
        if (name == "default") {
            // A later "default" with a name replaces an earlier one; a nameless one leaves the
            // value as it is.
            if (listName) result.defaultName = listName;
        } else if (name == "active") {
            if (listName) result.activeName = listName;
        } else if (name == "list") {
            if (listName) result.listNames.push_back(*listName);
            if (!firstList) continue;
            firstList = false;
            for (const auto& item : child->children())
                if (item->localName() == "item") result.items.push_back(item->copy());
        }
    }
    return result;
}

std::optional<std::string> XMPPPrivacyQuery::pushedListName(const XMPPIQ& iq) {
    if (!iq.isSetIQ()) return std::nullopt;
    auto query = queryOf(iq);
    // The count is tested first so that childAtIndex(0) has a child to return.
    if (!query || query->childCount() != 1) return std::nullopt;
    auto list = query->childAtIndex(0);
    if (list->localName() != "list") return std::nullopt;
    return list->attributeStringValueForName("name");
}

namespace XMPPPrivacyItems {

XMPPElementPtr elementWithBlockItem(const XMPPElementPtr& item) {
    if (!item) return nullptr;
    const std::string type = attribute(*item, "type");
    if (type.empty()) return nullptr;
    // Items of another type may lack a value and are then copied without one.
    if (type == "jid" && attribute(*item, "value").empty()) return nullptr;
    // The item is rebuilt rather than cloned, so other attributes, text and foreign children are
    // dropped. Stanza kinds come out empty, in the order of kStanzaKinds, and a repeated kind is
    // written once.
    auto copy = XMPPElement::elementWithName("item");
    for (const char* name : {"type", "value", "action", "order"})
        if (auto value = item->attributeStringValueForName(name)) copy->addAttributeWithName(name, *value);
    for (const char* kind : kStanzaKinds)
        if (item->elementForName(kind)) copy->addChild(XMPPElement::elementWithName(kind));
    return copy;
}

std::vector<XMPPElementPtr> addBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items,
                                        const std::string& relationship) {
    if (jid.empty()) return items;
    std::vector<XMPPElementPtr> copies;
    for (const auto& item : items)
        if (auto copy = elementWithBlockItem(item)) copies.push_back(copy);
    const bool messagesOnly = relationship == "from";
    for (const auto& copy : copies) {
        if (attribute(*copy, "type") != "jid" || attribute(*copy, "value") != jid) continue;
        // Removing first avoids a second "message" child when the item already has one. Under
        // XEP-0016 an item that names no stanza kind covers all stanzas, while one with "message"
        // is limited to messages.
        copy->removeElementForName("message");
        if (messagesOnly) copy->addChild(XMPPElement::elementWithName("message"));
        // The first match ends the search, so a later item for the same JID stays as it was.
        return copies;
    }
    std::int64_t order = 2;
    if (!copies.empty()) {
        // Taken from the last copy, not from the largest order, so the items are expected in
        // ascending order. A last order of 7 gives 8; the maximum is reused because adding one
        // would overflow.
        const std::int64_t last = copies.back()->attributeIntValueForName("order");
        order = last < std::numeric_limits<std::int64_t>::max() ? last + 1 : last;
    }
    auto item = XMPPElement::elementWithName("item");
    item->addAttributeWithName("type", "jid");
    item->addAttributeWithName("value", jid);
    item->addAttributeWithName("action", "deny");
    item->addAttributeWithName("order", std::to_string(order));
    if (messagesOnly) item->addChild(XMPPElement::elementWithName("message"));
    copies.push_back(item);
    return copies;
}

std::vector<XMPPElementPtr> removeBlockJid(const std::string& jid, const std::vector<XMPPElementPtr>& items) {
    if (jid.empty()) return items;
    std::vector<XMPPElementPtr> kept;
    // The type is not compared, so an item of another type with this value goes too. An item
    // without a value reads as "" and is kept, since the JID is not empty here.
    for (const auto& item : items)
        if (auto copy = elementWithBlockItem(item); copy && attribute(*copy, "value") != jid) kept.push_back(copy);
    return kept;
}

// Works on the items as given, without the checks of elementWithBlockItem: a "jid" item lacking a
// value yields "", and repeated JIDs stay repeated.
std::vector<std::string> specialBuddiesUsernameWithElementItems(const std::vector<XMPPElementPtr>& items) {
    std::vector<std::string> jids;
    for (const auto& item : items)
        if (item && attribute(*item, "type") == "jid") jids.push_back(attribute(*item, "value"));
    return jids;
}

}  // namespace XMPPPrivacyItems
