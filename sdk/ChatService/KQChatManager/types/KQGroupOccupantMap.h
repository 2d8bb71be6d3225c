#pragma once
// The nickname of each member of a group, keyed by user name, and its stored JSON form:
// an array of {"username", "nickname"} objects.
#include <map>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "ChatService/KQChatManager/types/KQGroupOccupant.h"

class KQGroupOccupantMap {
public:
    using Map = std::map<std::string, std::shared_ptr<KQGroupOccupant>>;

    // Elements with an empty or missing user name are dropped; text that is not a JSON array
    // gives an empty map.
    static std::shared_ptr<KQGroupOccupantMap> occupantMapWithJSONString(const std::string& json);
    // The array in the map's key order; an occupant without a nickname is written with "".
    std::string toJSONString() const;

    Map occupantMap() const;
    // Files the occupant under its user name (replacing one of the same name); nothing for
    // nullptr or an empty user name.
    void addOccupantToMap(const std::shared_ptr<KQGroupOccupant>& occupant);
    void removeAllObjects();
    std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username) const;

private:
    mutable platform::Mutex lock_;
    Map occupantMap_ GUARDED_BY(lock_);
};
