#pragma once
// The state of one group (or of the group a chatroom wraps): identity, subject, style, member
// lists and the occupant map. Every field is guarded by one lock and handed out as a copy.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQGroupOccupantMap.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"

class KQGroup;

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

private:
    mutable std::mutex lock_;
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
};
