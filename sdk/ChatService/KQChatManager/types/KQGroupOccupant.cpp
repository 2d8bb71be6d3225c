/*
 * Creates group members and guards both of their names with one lock. Getters return copies, so a
 * caller's text stays unchanged when another thread sets a new name, but names read in two calls
 * may come from before and after a change.
 */
#include "ChatService/KQChatManager/types/KQGroupOccupant.h"

std::shared_ptr<KQGroupOccupant> KQGroupOccupant::occupantWithUsername(const std::string& username) {
    auto occupant = std::make_shared<KQGroupOccupant>();
    occupant->setUsername(username);
    return occupant;
}
std::shared_ptr<KQGroupOccupant> KQGroupOccupant::occupantWithUsername(const std::string& username,
                                                                      const std::string& nickname) {
    auto occupant = occupantWithUsername(username);
    occupant->setNickname(nickname);
    return occupant;
}
std::optional<std::string> KQGroupOccupant::username() const {
    platform::MutexLock lock(lock_);
    return username_;
}
// Renaming does not move an occupant already filed in a KQGroupOccupantMap; it stays under the
// name it had when added.
void KQGroupOccupant::setUsername(const std::optional<std::string>& v) {
    platform::MutexLock lock(lock_);
    username_ = v;
}
std::optional<std::string> KQGroupOccupant::nickname() const {
    platform::MutexLock lock(lock_);
    return nickname_;
}
void KQGroupOccupant::setNickname(const std::optional<std::string>& v) {
    platform::MutexLock lock(lock_);
    nickname_ = v;
}
