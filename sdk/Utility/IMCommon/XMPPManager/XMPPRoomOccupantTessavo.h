#pragma once
// One occupant of a group: the user's JID, the affiliation ("owner", "admin", "member",
// "outcast" or "none") and the nickname in the room. Equal when the JIDs' bare forms are.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"
#include "xmpp/XMPPJID.h"

class XMPPRoomOccupantTessavo {
public:
    // nullptr for an empty (or non-object) dictionary. Otherwise an occupant whose affiliation
    // is the last recognised key ("member", "admin", "owner", "outcast", "none") and whose JID
    // is the JID of that key's user name; no recognised key gives neither.
    static std::shared_ptr<XMPPRoomOccupantTessavo> roomOccupantFromDictionary(const platform::Value& dictionary);
    // Affiliation -> occupants in the array's order; nullopt for an empty array. Dictionaries
    // without a recognised key add nothing.
    using OccupantMap = std::map<std::string, std::vector<std::shared_ptr<XMPPRoomOccupantTessavo>>>;
    static std::optional<OccupantMap> roomOccupantMapFromDictionaries(const platform::Value& dictionaries);

    std::optional<XMPPJID> jid;
    std::string affiliation;
    std::string groupNick;

    bool isEqual(const XMPPRoomOccupantTessavo& other) const;
};

using XMPPRoomOccupantList = std::vector<std::shared_ptr<XMPPRoomOccupantTessavo>>;
