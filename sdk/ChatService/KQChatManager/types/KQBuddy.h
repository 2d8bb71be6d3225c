#pragma once
// One roster entry of the signed-in account.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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

private:
    mutable std::mutex lock_;
    std::string username_;
    std::atomic<KQBuddyFollowState> followState_{KQBuddyFollowStateNone};
    std::atomic<bool> isPendingApproval_{false};
};
