#pragma once
// The state of one group (or of the group a chatroom wraps): identity, subject, style, member
// lists, the occupant map and the group's room. Every field is guarded by one lock and handed
// out as a copy; `updateLock` is held around a whole update of the member lists (and by readers
// that need the lists of one update together).
//
// References: the group holds its internal, the internal holds its room, the room holds the
// internal weakly and its delegates weakly, so dropping the group frees all three.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"

class KQGroup;
class XMPPRoom;

class KQGroupInternal {
public:
    // The group is held weakly.
    static std::shared_ptr<KQGroupInternal> initWithGroupId(const std::string& groupId,
                                                            const std::shared_ptr<KQGroup>& group);

    std::string groupId() const;
    std::shared_ptr<KQGroup> group() const;
    bool isChatroom() const;
    void setIsChatroom(bool v);

    std::optional<std::string> groupSubject() const;
    void setGroupSubject(const std::optional<std::string>& v);
    std::optional<std::string> groupDescription() const;
    void setGroupDescription(const std::optional<std::string>& v);
    std::shared_ptr<KQGroupStyleSetting> groupSetting() const;
    void setGroupSetting(const std::shared_ptr<KQGroupStyleSetting>& v);
    std::int64_t groupOccupantsCount() const;
    void setGroupOccupantsCount(std::int64_t v);

    std::optional<std::string> owner() const;
    void setOwner(const std::optional<std::string>& v);
    std::vector<std::string> admins() const;
    void setAdmins(const std::vector<std::string>& v);
    std::vector<std::string> members() const;
    void setMembers(const std::vector<std::string>& v);
    std::vector<std::string> bans() const;
    void setBans(const std::vector<std::string>& v);
    std::shared_ptr<KQGroupOccupantMap> occupantMap() const;
    void setOccupantMap(const std::shared_ptr<KQGroupOccupantMap>& v);
    // The member's occupant from the occupant map, or nullptr.
    std::shared_ptr<KQGroupOccupant> occupantWithUsername(const std::string& username) const;

    std::int64_t groupOnlineOccupantsCount() const;
    void setGroupOnlineOccupantsCount(const std::int64_t& v);
    // The user blocked the group's messages.
    bool isShieldGroup() const;
    void setIsShieldGroup(const bool& v);
    std::recursive_mutex& updateLock() const { return updateLock_; }

    // The group's room (held strongly; the room holds this internal weakly).
    std::shared_ptr<XMPPRoom> room() const;
    void setRoom(const std::shared_ptr<XMPPRoom>& room);

    // NO when the push options' ignored group ids hold the group's id.
    bool isPushNotificationEnabled() const;
    // Where the ignored group ids are read from (the push manager registers it); unset: none
    // ignored. Thread-safe.
    using IgnoredGroupIdsSource = std::function<std::optional<std::vector<std::string>>()>;
    static void setIgnoredGroupIdsSource(IgnoredGroupIdsSource source);

private:
    mutable std::mutex lock_;
    mutable std::recursive_mutex updateLock_;
    std::string groupId_;
    std::weak_ptr<KQGroup> group_;
    bool isChatroom_ = false;
    std::optional<std::string> groupSubject_;
    std::optional<std::string> groupDescription_;
    std::shared_ptr<KQGroupStyleSetting> groupSetting_ = KQGroupStyleSetting::init();
    std::int64_t groupOccupantsCount_ = 0;
    std::optional<std::string> owner_;
    std::vector<std::string> admins_;
    std::vector<std::string> members_;
    std::vector<std::string> bans_;
    std::shared_ptr<KQGroupOccupantMap> occupantMap_ = std::make_shared<KQGroupOccupantMap>();
    std::int64_t groupOnlineOccupantsCount_ = 0;
    bool isShieldGroup_ = false;
    std::shared_ptr<XMPPRoom> room_;
};
