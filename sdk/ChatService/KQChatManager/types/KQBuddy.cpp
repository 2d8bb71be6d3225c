/*
 * Guards the name of a roster entry with a lock and edits caller-owned lists of entries, matched
 * by name. The lists have no lock here, so callers must serialise access to them. Null entries are
 * skipped.
 */
#include "ChatService/KQChatManager/types/KQBuddy.h"

#include <algorithm>

std::shared_ptr<KQBuddy> KQBuddy::buddyWithUsername(const std::string& username) {
    auto buddy = std::make_shared<KQBuddy>();
    buddy->setUsername(username);
    return buddy;
}
std::string KQBuddy::username() const {
    platform::MutexLock lock(lock_);
    return username_;
}
void KQBuddy::setUsername(const std::string& v) {
    platform::MutexLock lock(lock_);
    username_ = v;
}

namespace kqbuddy {

bool addBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy) return false;
    // isEqual() copies one name after the other and never holds both locks, so comparing an entry
    // with itself cannot deadlock.
    if (std::any_of(list.begin(), list.end(), [&](const auto& b) { return b && b->isEqual(*buddy); })) return false;
    list.push_back(buddy);
    return true;
}

bool removeBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy) return false;
    return std::erase_if(list, [&](const auto& b) { return b && b->isEqual(*buddy); }) > 0;
}

void updateBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy) return;
    const std::string name = buddy->username();
    for (const auto& b : list)
        if (b && b->username() == name) {
            // Changing the listed object lets everyone who shares it see the new state.
            b->setFollowState(buddy->followState());
            b->setIsPendingApproval(buddy->isPendingApproval());
            return;
        }
}

}  // namespace kqbuddy
