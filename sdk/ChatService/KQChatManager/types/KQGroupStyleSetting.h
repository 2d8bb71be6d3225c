/*
 * Keeps a group's style and size limit as two separate atomics, so threads can read and write
 * either without a lock, though a reader may see a new style beside the old limit.
 */
#pragma once
// A group's style and its maximum number of members.
#include <atomic>
#include <cstdint>
#include <memory>

// KQGroup::isPublic tests for the two private values, so a new private style must be added there
// too.
enum KQGroupStyle : std::int64_t {
    KQGroupStylePrivateOwnerInvite = 0,
    KQGroupStylePrivateMemberInvite = 1,
    KQGroupStylePublicApproval = 2,
    KQGroupStylePublicOpen = 3,
    KQGroupStylePublicAnonymous = 4,
};

class KQGroupStyleSetting {
public:
    // Style 0, maximum 200.
    static std::shared_ptr<KQGroupStyleSetting> init() { return std::make_shared<KQGroupStyleSetting>(); }

    KQGroupStyle groupStyle() const { return groupStyle_; }
    void setGroupStyle(KQGroupStyle v) { groupStyle_ = v; }
    std::int64_t groupMaxUsersCount() const { return groupMaxUsersCount_; }
    void setGroupMaxUsersCount(std::int64_t v) { groupMaxUsersCount_ = v; }

private:
    std::atomic<KQGroupStyle> groupStyle_{KQGroupStylePrivateOwnerInvite};
    std::atomic<std::int64_t> groupMaxUsersCount_{200};
};
