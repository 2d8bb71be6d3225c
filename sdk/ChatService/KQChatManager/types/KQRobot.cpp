/*
 * Builds a robot account from a dictionary and gives locked access to its two names. Keys that are
 * absent leave the initial values untouched, so a partial dictionary still yields a usable object.
 */
#include "ChatService/KQChatManager/types/KQRobot.h"

#include "Utility/Category/NSDictionary+SafeValue.h"

std::shared_ptr<KQRobot> KQRobot::robotWithDictionary(const platform::Value& dictionary) {
    auto robot = std::make_shared<KQRobot>();
    // Anything but an object gives a robot with its initial values, not nullptr.
    if (!dictionary.is_object()) return robot;
    if (dictionary.contains("username")) robot->setUsername(safeStringValueForKey(dictionary, "username"));
    if (dictionary.contains("name")) robot->setNickname(safeStringValueForKey(dictionary, "name"));
    if (dictionary.contains("activated")) {
        const platform::Value& v = dictionary["activated"];
        // A boolean is taken as it stands; any other value goes through its integer form, so 0
        // gives false and 2 gives true.
        robot->setActivated(v.is_boolean() ? v.get<bool>() : safeIntegerValueForKey(dictionary, "activated") != 0);
    }
    return robot;
}
std::string KQRobot::username() const {
    platform::MutexLock lock(lock_);
    return username_;
}
void KQRobot::setUsername(const std::string& v) {
    platform::MutexLock lock(lock_);
    username_ = v;
}
std::string KQRobot::nickname() const {
    platform::MutexLock lock(lock_);
    return nickname_;
}
void KQRobot::setNickname(const std::string& v) {
    platform::MutexLock lock(lock_);
    nickname_ = v;
}
