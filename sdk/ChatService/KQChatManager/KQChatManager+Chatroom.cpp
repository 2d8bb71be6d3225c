// Chatrooms: the REST list, one chatroom's information and occupants, join and leave with the
// busy mark, pending leaves finished after a reconnection, the previous session's chatrooms
// left at sign-in and sign-out, and the chatroom events of the room and of invitations.
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQChatroomTable.h"
#include "ChatService/KQChatManager/KQOperationForms.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/KQPublicGroupWalk.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQCursorResult.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/Category/NSDictionary+SafeValue.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoomRoughInfo.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

namespace {

using ErrorPtr = KQChatManager::ErrorPtr;
using ChatroomPtr = std::shared_ptr<KQChatroom>;

ErrorPtr errorWith(std::int64_t code, const char* key) { return KQError::errorWithCodeAndKey(code, key); }

template <class T>
T fail(ErrorPtr* out, ErrorPtr error, T result = T()) {
    if (out) *out = std::move(error);
    return result;
}

// Clears the busy mark however the operation ends.
struct BusyMark {
    explicit BusyMark(const ChatroomPtr& c) : chatroom(c) { chatroom->setIsBusy(true); }
    ~BusyMark() { chatroom->setIsBusy(false); }
    ChatroomPtr chatroom;
};

}  // namespace

std::shared_ptr<KQCursorResult> KQChatManager::fetchChatroomsFromServerWithCursor(
    const std::optional<std::string>& /*cursor*/, std::int64_t /*pageSize*/, ErrorPtr* error) {
    using R = std::shared_ptr<KQCursorResult>;
    if (!isLoggedIn()) return fail<R>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<R>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    ErrorPtr restError;
    auto answer = _groupRestGet("chatrooms", &restError);
    if (!answer) return fail<R>(error, restError);
    const auto entries = XMPPGroupRoughInfo::groupRoughInfoListFromDictionaries(safeObjectForKey(*answer, "data"));
    auto work = _groupInternalWork();
    std::vector<KQCursorResult::Item> items;
    for (const auto& entry : entries) {
        const std::string chatroomId = usernameConverter_->key2GroupId(entry->groupJid, nullptr);
        if (chatroomId.empty()) continue;
        auto chatroom = KQChatroom::chatroomWithId(chatroomId);
        if (!chatroom) continue;
        if (!chatroomTable_->isJoined(chatroomId)) {
            work.setDelegate(chatroom->group(), false);
            // A join that entered the table meanwhile keeps its events: it sets the delegate
            // after entering, and this puts it back in case the clearing came after that.
            if (chatroomTable_->isJoined(chatroomId)) work.setDelegate(chatroom->group(), true);
        }
        auto internal = chatroom->group()->internal();
        internal->setGroupSubject(entry->groupSubject);
        internal->setOwner(entry->owner);
        items.emplace_back(chatroom);
    }
    return KQCursorResult::cursorResultWithList(std::move(items), kqgroups::cursorOfAnswer(*answer));
}

void KQChatManager::asyncFetchChatroomsFromServerWithCursor(const std::optional<std::string>& cursor,
                                                            std::int64_t pageSize, CursorCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, cursor, pageSize](ErrorPtr* e) { return self->fetchChatroomsFromServerWithCursor(cursor, pageSize, e); }),
        std::move(completion), nullptr);
}

std::shared_ptr<KQChatroom> KQChatManager::fetchChatroomInfo(const std::string& chatroomId, ErrorPtr* error) {
    auto chatroom = KQChatroom::chatroomWithId(chatroomId);
    if (!chatroom) return fail<ChatroomPtr>(error, errorWith(KQErrorChatroomInvalidIDNULL, "KQErrorChatroomInvalidIDNULL"));
    if (auto e = _groupInternalWork().fetchGroupInfoWithOccupants(chatroom->group(), true)) return fail<ChatroomPtr>(error, e);
    return chatroom;
}

void KQChatManager::asyncFetchChatroomInfo(const std::string& chatroomId, ChatroomCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, chatroomId](ErrorPtr* e) { return self->fetchChatroomInfo(chatroomId, e); }),
        std::move(completion), nullptr);
}

std::shared_ptr<KQCursorResult> KQChatManager::fetchOccupantsForChatroom(const std::string& chatroomId,
                                                                         const std::optional<std::string>& /*cursor*/,
                                                                         std::int64_t /*pageSize*/, ErrorPtr* error) {
    using R = std::shared_ptr<KQCursorResult>;
    auto chatroom = KQChatroom::chatroomWithId(chatroomId);
    if (!chatroom) return fail<R>(error, errorWith(KQErrorChatroomInvalidIDNULL, "KQErrorChatroomInvalidIDNULL"));
    auto internal = chatroom->group()->internal();
    if (internal->members().empty())
        if (auto e = _groupInternalWork().fetchGroupInfoWithOccupants(chatroom->group(), true)) return fail<R>(error, e);
    std::vector<KQCursorResult::Item> items;
    for (const auto& member : internal->members()) items.emplace_back(member);
    if (auto owner = internal->owner()) items.emplace_back(*owner);
    return KQCursorResult::cursorResultWithList(std::move(items), std::nullopt);
}

void KQChatManager::asyncFetchOccupantsForChatroom(const std::string& chatroomId,
                                                   const std::optional<std::string>& cursor, std::int64_t pageSize,
                                                   CursorCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, chatroomId, cursor, pageSize](ErrorPtr* e) { return self->fetchOccupantsForChatroom(chatroomId, cursor, pageSize, e); }),
        std::move(completion), nullptr);
}

std::shared_ptr<KQChatroom> KQChatManager::joinChatroom(const std::string& chatroomId, ErrorPtr* error) {
    if (!KQGroup::isValidGroupId(chatroomId))
        return fail<ChatroomPtr>(error, errorWith(KQErrorChatroomInvalidIDNULL, "KQErrorChatroomInvalidIDNULL"));
    if (!isLoggedIn()) return fail<ChatroomPtr>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<ChatroomPtr>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    auto claim = chatroomTable_->claimForJoin(chatroomId, KQChatroom::chatroomWithId(chatroomId));
    ChatroomPtr chatroom = claim.chatroom;
    if (claim.busy)
        return fail<ChatroomPtr>(error, errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled"),
                                 chatroom);
    BusyMark busy(chatroom);
    auto work = _groupInternalWork();
    work.setDelegate(chatroom->group(), true);
    ErrorPtr joinError = work.joinWithNick(chatroom->group(), std::nullopt);
    if (joinError) {
        chatroomTable_->removeJoined(chatroomId);
    } else {
        DXDBManager::sharedInstance()->insertChatroom(chatroom);
    }
    if (error) *error = joinError;
    return chatroom;
}

void KQChatManager::asyncJoinChatroom(const std::string& chatroomId, ChatroomCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, chatroomId](ErrorPtr* e) { return self->joinChatroom(chatroomId, e); }),
        std::move(completion), nullptr);
}

std::shared_ptr<KQChatroom> KQChatManager::leaveChatroom(const std::string& chatroomId, ErrorPtr* error) {
    if (!KQGroup::isValidGroupId(chatroomId))
        return fail<ChatroomPtr>(error, errorWith(KQErrorChatroomInvalidIDNULL, "KQErrorChatroomInvalidIDNULL"));
    // A joined chatroom stays pending as leaving until the leave is done.
    auto claim = chatroomTable_->claimForLeave(chatroomId);
    ChatroomPtr chatroom = claim.chatroom;
    if (claim.busy)
        return fail<ChatroomPtr>(error, errorWith(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled"),
                                 chatroom);
    // Stopped here, the leave stays pending and is done after a reconnection.
    if (!isLoggedIn()) return fail<ChatroomPtr>(error, errorWith(KQErrorNotLogin, "KQErrorNotLogin"));
    if (!isConnected()) return fail<ChatroomPtr>(error, errorWith(KQErrorServerNotReachable, "KQErrorServerNotReachable"));
    ErrorPtr leaveError;
    if (chatroom) {
        BusyMark busy(chatroom);
        auto work = _groupInternalWork();
        leaveError = work.leaveGroup(chatroom->group());
        if (!leaveError) _forgetChatroom(chatroom);
    } else {
        leaveError = errorWith(KQErrorChatroomNotJoined, "KQErrorChatroomNotJoined");
    }
    if (leaveError) KQLog("%s::%s -- can't leave the chatroom:%s.", "KQChatManager+Chatroom", "leaveChatroom", chatroomId.c_str());
    if (error) *error = leaveError;
    return chatroom;
}

void KQChatManager::asyncLeaveChatroom(const std::string& chatroomId, ChatroomCompletion completion) {
    auto self = shared_from_this();
    kqforms::asyncWithCompletion(
        kqforms::withError([self, chatroomId](ErrorPtr* e) { return self->leaveChatroom(chatroomId, e); }),
        std::move(completion), nullptr);
}

void KQChatManager::leaveAllJoinedChatrooms() {
    if (!isConnected()) return;
    const std::string account = KQConfigManager::shareManager()->loginAccount();
    auto db = DXDBManager::sharedInstance();
    const auto stored = db->fetchAllChatroomsForAccount(account).value_or(std::vector<ChatroomPtr>{});
    auto work = _groupInternalWork();
    for (const auto& chatroom : stored)
        if (chatroom) work.leaveGroup(chatroom->group());  // errors are ignored
    if (!stored.empty()) db->deleteAllChatroomsForLoginAccount(account);
    chatroomTable_->clearJoined();  // pending leaves stay
}

void KQChatManager::leavePendingChatrooms() {
    const auto pending = chatroomTable_->takeLeaving();
    for (const auto& [id, chatroom] : pending) leaveChatroom(chatroom->chatroomId(), nullptr);
}

// ---- events ---------------------------------------------------------------------------------

void KQChatManager::groupOccupantDidJoin(const std::shared_ptr<KQGroup>& group, const std::string& nickname) {
    auto chatroom = group ? _joinedChatroomById(group->groupId()) : nullptr;
    if (!chatroom || nickname.empty()) return;
    delegates_->invoke([chatroom, nickname](KQChatManagerDelegate& d) { d.chatroomOccupantDidJoin(chatroom, nickname); });
}

void KQChatManager::groupOccupantDidLeave(const std::shared_ptr<KQGroup>& group, const std::string& nickname) {
    auto chatroom = group ? _joinedChatroomById(group->groupId()) : nullptr;
    if (!chatroom || nickname.empty()) return;
    delegates_->invoke([chatroom, nickname](KQChatManagerDelegate& d) { d.chatroomOccupantDidLeave(chatroom, nickname); });
}

namespace {
constexpr std::int64_t KQChatroomLeaveReasonRemoved = 1;
constexpr std::int64_t KQChatroomLeaveReasonDestroyed = 2;
}  // namespace

void KQChatManager::beKickedOutFromGroup(const std::shared_ptr<KQGroup>& group) {
    auto chatroom = group ? _joinedChatroomById(group->groupId()) : nullptr;
    if (!chatroom) return;
    delegates_->invoke([chatroom](KQChatManagerDelegate& d) { d.beKickedOutFromChatroom(chatroom, KQChatroomLeaveReasonRemoved); });
    _forgetChatroom(chatroom);
}

void KQChatManager::groupDidDestroy(const std::shared_ptr<KQGroup>& group) {
    auto chatroom = group ? _joinedChatroomById(group->groupId()) : nullptr;
    if (!chatroom) return;
    delegates_->invoke(
        [chatroom](KQChatManagerDelegate& d) { d.beKickedOutFromChatroom(chatroom, KQChatroomLeaveReasonDestroyed); });
    _forgetChatroom(chatroom);
}

void KQChatManager::_forgetChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    const std::string id = chatroom->chatroomId();
    _groupInternalWork().setDelegate(chatroom->group(), false);
    DXDBManager::sharedInstance()->deleteChatroom(id, false);
    chatroomTable_->forget(id);
    offlineMessageBuffer_->clearOfflineMessagesForChatter(id);
}

void KQChatManager::xmppDidReceiveChatroomInvitationFrom(XMPPManager& /*xmpp*/, const std::string& roomJid,
                                                         const std::optional<std::string>& inviter,
                                                         const std::optional<std::string>& message,
                                                         const std::shared_ptr<KQError>& error) {
    if (error) return;
    const std::string chatroomId = usernameConverter_->key2GroupId(roomJid, nullptr);
    const std::string from = usernameConverter_->key2Username(inviter.value_or(""), nullptr);
    delegates_->invoke([chatroomId, from, text = message.value_or("")](KQChatManagerDelegate& d) {
        d.didReceiveChatroomInvitationFrom(chatroomId, from, text);
    });
}
