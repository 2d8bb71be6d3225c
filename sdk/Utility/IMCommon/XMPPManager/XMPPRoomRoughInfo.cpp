/*
 * Turns decoded group records into typed summaries, either one detailed record or a list of short
 * entries. User names and group ids pass through KQUsernameConverter on the way. The style of a
 * group is not stored but worked out from its flags when asked for.
 */
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"

#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/Category/NSString+GroupId.h"
#include "Utility/IMCommon/KQUsernameConverter.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/LenientNumber.h"
#include "xmpp/XMPPJID.h"

namespace {
// Nullopt marks a missing value, which lets callers try a second key.
std::optional<std::string> text(const platform::Value& record, std::string_view key) {
    if (!safeObjectForKey(record, key)) return std::nullopt;
    return safeStringValueForKey(record, key);
}
bool flag(const platform::Value& record, std::string_view key) {
    auto value = safeObjectForKey(record, key);
    // Only booleans and numbers count, so a string such as "true" reads as false.
    return value && (value->is_boolean() || value->is_number()) && platform::lenientDouble(*value) != 0;
}
}  // namespace

std::shared_ptr<XMPPRoomRoughInfo> XMPPRoomRoughInfo::roomRoughInfoFromDictionary(
    const std::optional<platform::Value>& record) {
    if (!record || !record->is_object() || record->empty()) return nullptr;
    auto info = std::make_shared<XMPPRoomRoughInfo>();
    info->roomSubject = text(*record, "groupname");
    info->roomDescription = text(*record, "description");
    info->maxUsers = safeIntegerValueForKey(*record, "maxusers");
    info->occupantsCount = safeIntegerValueForKey(*record, "affiliations_count");
    info->isPublic = flag(*record, "public");
    info->isMembersOnly = flag(*record, "membersonly");
    info->isAllowInvite = flag(*record, "allowinvites");
    if (auto owner = text(*record, "owner")) {
        auto jid = XMPPJID::jidWithString(KQUsernameConverter().username2Key(*owner));
        // Keeps only the user part of the JID; a name that gives no JID leaves the owner unset.
        info->roomOwner = jid ? std::optional<std::string>(jid->user()) : std::nullopt;
    }
    info->onlineOccupantsCount = 1;
    return info;
}

KQGroupStyle XMPPRoomRoughInfo::groupStyle() const {
    // The order of tests matters: a private group is decided by the invite flag alone, and private
    // messaging outranks members-only. With public 1, membersonly 1 and no private messaging, the
    // style is KQGroupStylePublicApproval.
    if (!isPublic) return isAllowInvite ? KQGroupStylePrivateMemberInvite : KQGroupStylePrivateOwnerInvite;
    if (isAllowPrivateMessage) return KQGroupStylePublicAnonymous;
    return isMembersOnly ? KQGroupStylePublicApproval : KQGroupStylePublicOpen;
}

std::vector<std::shared_ptr<XMPPGroupRoughInfo>> XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(
    const std::optional<platform::Value>& entries) {
    std::vector<std::shared_ptr<XMPPGroupRoughInfo>> list;
    if (!entries || !entries->is_array()) return list;
    for (const auto& entry : *entries) {
        auto id = text(entry, "id");
        if (!id) id = text(entry, "groupid");
        if (!id) continue;
        // Checked before the id is converted to a key; a bad id drops its own entry and the rest
        // are still parsed.
        if (!isValidGroupId(*id)) {
            KQLog("invalid group id skipped.");
            continue;
        }
        auto info = std::make_shared<XMPPGroupRoughInfo>();
        info->groupJid = KQUsernameConverter().groupId2Key(*id);
        info->groupSubject = text(entry, "name");
        if (!info->groupSubject) info->groupSubject = text(entry, "groupname");
        info->owner = text(entry, "owner");
        list.push_back(std::move(info));
    }
    return list;
}
