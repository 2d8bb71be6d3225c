#pragma once
// One roster entry of the signed-in account.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Mutex.h"

enum KQBuddyFollowState : std::int64_t {
    KQBuddyFollowStateNone = 0,
    KQBuddyFollowStateTo = 1,
    KQBuddyFollowStateFrom = 2,
    KQBuddyFollowStateBoth = 3,
};

class KQBuddy {
public:
    static std::shared_ptr<KQBuddy> buddyWithUsername(const std::string& username);

    std::string username() const;
    void setUsername(const std::string& v);
    KQBuddyFollowState followState() const { return followState_; }
    void setFollowState(KQBuddyFollowState v) { followState_ = v; }
    bool isPendingApproval() const { return isPendingApproval_; }
    void setIsPendingApproval(bool v) { isPendingApproval_ = v; }

    // Same user name.
    bool isEqual(const KQBuddy& other) const { return username() == other.username(); }

private:
    mutable platform::Mutex lock_;
    std::string username_ GUARDED_BY(lock_);
    std::atomic<KQBuddyFollowState> followState_{KQBuddyFollowStateNone};
    std::atomic<bool> isPendingApproval_{false};
};

// Operations on mutable lists of buddies; membership is KQBuddy::isEqual.
namespace kqbuddy {
using List = std::vector<std::shared_ptr<KQBuddy>>;
// Appends the buddy when no equal one is listed; true when it appended.
bool addBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy);
// Removes every equal buddy; true when one was listed.
bool removeBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy);
// Copies the follow state and pending flag into the first listed buddy of that user name (the
// listed object stays in place).
void updateBuddy(List& list, const std::shared_ptr<KQBuddy>& buddy);
}  // namespace kqbuddy
