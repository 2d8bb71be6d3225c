#include "ChatService/KQChatManager/types/KQBuddy.h"

std::shared_ptr<KQBuddy> KQBuddy::buddyWithUsername(const std::string& username) {
    auto buddy = std::make_shared<KQBuddy>();
    buddy->setUsername(username);
    return buddy;
}
std::string KQBuddy::username() const {
    std::lock_guard lock(lock_);
    return username_;
}
void KQBuddy::setUsername(const std::string& v) {
    std::lock_guard lock(lock_);
    username_ = v;
}
