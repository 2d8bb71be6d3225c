/*
 * Turns a stored member list into a lookup by user name and back. Parsing files each entry through
 * addOccupantToMap, and writing works on the copy occupantMap returns, so the map's lock is not
 * held while JSON is built. That copy shares the occupant objects, so a nickname changed on one of
 * them shows in the next toJSONString.
 */
#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"

#include "platform/Value.h"

using platform::Value;

std::shared_ptr<KQGroupOccupantMap> KQGroupOccupantMap::occupantMapWithJSONString(const std::string& json) {
    auto map = std::make_shared<KQGroupOccupantMap>();
    const auto array = platform::parseJSON(json);
    if (!array || !array->is_array()) return map;
    // A bad element is skipped without giving up the rest. If a name comes twice, the later
    // element wins whole: "a" with nickname "x" followed by "a" without one leaves "a" with no
    // nickname.
    for (const Value& element : *array) {
        if (!element.is_object()) continue;
        auto name = element.find("username");
        if (name == element.end() || !name->is_string() || name->get<std::string>().empty()) continue;
        auto occupant = KQGroupOccupant::occupantWithUsername(name->get<std::string>());
        auto nick = element.find("nickname");
        if (nick != element.end() && nick->is_string()) occupant->setNickname(nick->get<std::string>());
        map->addOccupantToMap(occupant);
    }
    return map;
}

std::string KQGroupOccupantMap::toJSONString() const {
    // Starting from an explicit array makes an empty map come out as [] and not null.
    Value array = Value::array();
    for (const auto& [name, occupant] : occupantMap()) {
        Value o = Value::object();
        o["username"] = name;
        o["nickname"] = occupant->nickname().value_or("");
        array.push_back(std::move(o));
    }
    // Compact output; the replace handler substitutes invalid UTF-8 in a name, where the default
    // handler would throw.
    return array.dump(-1, ' ', false, Value::error_handler_t::replace);
}

KQGroupOccupantMap::Map KQGroupOccupantMap::occupantMap() const {
    platform::MutexLock lock(lock_);
    return occupantMap_;
}

void KQGroupOccupantMap::addOccupantToMap(const std::shared_ptr<KQGroupOccupant>& occupant) {
    if (!occupant) return;
    // The name is read before the map's lock is taken, so the two locks are not nested here.
    auto name = occupant->username();
    if (!name || name->empty()) return;
    platform::MutexLock lock(lock_);
    occupantMap_[*name] = occupant;
}

std::shared_ptr<KQGroupOccupant> KQGroupOccupantMap::occupantWithUsername(const std::string& username) const {
    platform::MutexLock lock(lock_);
    auto it = occupantMap_.find(username);
    return it == occupantMap_.end() ? nullptr : it->second;
}

void KQGroupOccupantMap::removeAllObjects() {
    platform::MutexLock lock(lock_);
    occupantMap_.clear();
}
