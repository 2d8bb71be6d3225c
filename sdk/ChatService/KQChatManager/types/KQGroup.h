#pragma once
// A group as the app sees it: one live object per group id (held weakly by id, so it lives
// as long as someone holds it), a read-only face over its internal record, read anew at each
// call. owner, members, occupants and bans read the lists under the internal's update lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQGroupOccupant.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "platform/Mutex.h"

class KQGroupInternal;

class KQGroup : public std::enable_shared_from_this<KQGroup> {
public:
    // The live group of that id, made with a new internal record when none is alive; nullptr
    // for an id isValidGroupId refuses. Lookup, creation and filing are one step under a lock.
    static std::shared_ptr<KQGroup> groupWithId(const std::string& groupId);
    // Every live group.
    static std::vector<std::shared_ptr<KQGroup>> liveGroups();
    // Ends every running room wait of every live group with 1009 (sign-off).
    static void cancelAllPendingOperations();
    // The group's id check (isValidGroupId).
    static bool isValidGroupId(const std::string& groupId);

    std::string groupId() const;
    std::optional<std::string> groupSubject() const;
    std::optional<std::string> groupDescription() const;
    std::int64_t groupOccupantsCount() const;
    std::int64_t groupOnlineOccupantsCount() const;
    std::shared_ptr<KQGroupStyleSetting> groupSetting() const;
    // Styles 2, 3, 4; a group without a setting counts as style 0.
    bool isPublic() const;
    bool isPushNotificationEnabled() const;
    // Blocked by the user, or the user is among the admins (an admin here is a member who
    // blocked the group's messages).
    bool isBlocked() const;
    std::optional<std::string> owner() const;
    // Members, then admins.
    std::vector<std::string> members() const;
    // Owner, admins, members; empty while no owner is known.
    std::vector<std::string> occupants() const;
    // The ban list, for the owner only.
    std::optional<std::vector<std::string>> bans() const;
    std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username) const;
    // Same group id.
    bool isEqual(const std::shared_ptr<KQGroup>& other) const;

    std::shared_ptr<KQGroupInternal> internal() const;
    void setInternal(const std::shared_ptr<KQGroupInternal>& internal);

private:
    mutable platform::Mutex lock_;
    std::shared_ptr<KQGroupInternal> internal_ GUARDED_BY(lock_);
};
