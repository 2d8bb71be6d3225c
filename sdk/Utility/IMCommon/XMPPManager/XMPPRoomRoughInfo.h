#pragma once
// Summaries built from the REST server's group records: one group (XMPPRoomRoughInfo) and the
// entries of a list of groups (XMPPGroupRoughInfo).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "platform/Value.h"

class XMPPRoomRoughInfo {
public:
    // nullptr for no record or an empty one. The owner comes back as the user part of its
    // JID (application key, "_", user name); the online count is always 1.
    static std::shared_ptr<XMPPRoomRoughInfo> roomRoughInfoFromDictionary(const std::optional<platform::Value>& record);
    // The style the four flags make.
    KQGroupStyle groupStyle() const;

    std::optional<std::string> roomSubject;
    std::optional<std::string> roomDescription;
    std::optional<std::string> roomOwner;
    std::int64_t maxUsers = 0;
    std::int64_t occupantsCount = 0;
    std::int64_t onlineOccupantsCount = 0;
    bool isPublic = false;
    bool isMembersOnly = false;
    bool isAllowInvite = false;
    bool isAllowPrivateMessage = false;
};

class XMPPGroupRoughInfo {
public:
    // One entry per dictionary with an id ("id", else "groupid") that passes the group-id
    // check; the others are skipped.
    static std::vector<std::shared_ptr<XMPPGroupRoughInfo>> groupRoughInfoListFromDictionaries(
        const std::optional<platform::Value>& entries);

    std::string groupJid;
    std::optional<std::string> groupSubject;
    std::optional<std::string> owner;
};
