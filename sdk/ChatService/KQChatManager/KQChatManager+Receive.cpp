// Received messages: the chat records the session manager hands over on chat_queue become
// messages, are filed into their conversations and reported to the delegates.
#include <algorithm>
#include <cctype>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/GroupCommandProcessor.h"
#include "ChatService/KQChatManager/internal/KQChatroomTable.h"
#include "ChatService/KQChatManager/internal/KQHeldGroupMessages.h"
#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/internal/KQSendTracker.h"
#include "ChatService/KQChatManager/internal/LBSCommandProcessor.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/DXAdvancedDebugManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "xmpp/XMPPJID.h"

namespace {

// The signed-in user name as messages hold names (lower-cased).
std::string signedInUser() {
    std::string user = KQConfigManager::shareManager()->loginAccount();
    std::transform(user.begin(), user.end(), user.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return user;
}

}  // namespace

namespace {

// Confirms a chat to the service when it leaves scope: by then the chat is stored, or dropped
// for good; unless it is held while its group is looked up (confirmed when it comes back) or
// its row is still being written (confirmed once committed).
struct ConfirmWhenDone {
    XMPPManager& xmpp;
    const XMPPChatdata& chat;
    bool held = false;
    ~ConfirmWhenDone() {
        if (!held && !chat.chatId().empty()) xmpp.confirmStoredChat(chat.chatId());
    }
};

}  // namespace

void KQChatManager::xmppDidReceiveStoredMessages(XMPPManager& /*xmpp*/) {
    // The held messages came before this on chat_queue: their batch goes out now instead of a
    // period later, once those whose rows are still being written have gone to the buffer (the
    // end is a step behind them). Without a running phase (nothing was held) it changes nothing.
    auto step = std::make_shared<ReceivedStep>();
    step->endsOffline = true;
    step->outcome = ReceivedStep::kStored;
    _queueReceivedStep(std::move(step));
}

void KQChatManager::xmppDidReceiveMessage(XMPPManager& xmpp, const XMPPChatdataPtr& chatdata) {
    if (!chatdata) return;
    ConfirmWhenDone confirm{xmpp, *chatdata};
    auto db = DXDBManager::sharedInstance();
    // A chat the service sent again because its confirmation never reached it (the process
    // ended, or the connection, after the store) is stored already: its row's write finds the
    // row, and it is acknowledged again (the acknowledgement may have been lost with the
    // confirmation) and confirmed, never reported twice.
    // The server keeps a chatroom's history and sends it again at every join.
    if (chatdata->isChatroom() && db->fetchMessageForID(chatdata->chatId())) return;
    if (chatdata->isGroup() && !chatdata->isChatroom()) {
        // Group messages come from the group service's rooms only.
        if (!_isGroupRoomJid(chatdata->fromJid())) {
            KQLog("group message from %s dropped: not a room of the group service", chatdata->fromJid().c_str());
            return;
        }
        if (!chatdata->ownClientId().empty() && _didReceiveOwnGroupCopy(chatdata)) return;
        // A group message comes once: a copy under a server id already stored is a repeat.
        if (!chatdata->chatId().empty() && db->fetchMessageForID(chatdata->chatId())) return;
    }

    auto message = _deserializeChat(chatdata);
    if (!message) {
        KQLog("%s::%s -- deseiralize chatdata failed:%s.", "KQChatManager+Receive.cpp", "xmpp:didReceiveMessage:",
              chatdata->description().c_str());
        return;
    }
    const std::string me = signedInUser();
    const std::string chatter = _chatterOfReceived(*message);
    const bool isCmd = _didContainsCommandInMessage(message);

    if (chatdata->isChatroom()) {
        if (!_joinedChatroomById(chatter) || _isLeavingChatroom(chatter)) return;
    } else if (chatdata->isGroup() && (heldGroupMessages_->holds(chatter) || !_joinedGroupById(chatter))) {
        // Held while the group is looked up; later ones wait behind them, to keep their order.
        auto hold = heldGroupMessages_->hold(chatter, chatdata);
        confirm.held = hold.held;
        if (hold.fetch) {
            auto fetcher = std::move(hold.fetcher);
            const auto generation = hold.generation;
            auto weak = weak_from_this();
            platform::DispatchQueue::global()->async([weak, fetcher, chatter, generation] {
                auto group = fetcher ? fetcher(chatter) : nullptr;
                auto self = weak.lock();
                if (!self) return;
                self->chat_queue_->async([self, chatter, group, generation] {
                    self->_didFetchJoinedGroup(chatter, group, generation);
                });
            });
        }
        if (!hold.held && !isCmd) _storeMessageOfUnjoinedGroup(message, chatter);
        return;
    }

    message->setDeliveryState(KQMessageDeliveryStateDelivered);
    const auto buffer = offlineMessageBuffer_;
    auto step = std::make_shared<ReceivedStep>();
    step->message = message;
    step->isCmd = isCmd;
    step->offline =
        chatdata->isOfflineMessage() && buffer->offlineMessageStatus() != KQOfflineMessageBuffer::kStatusFinished;
    step->acknowledge = shouldSendDeliveryNotification_ && message->messageType() == KQMessageTypeChat &&
                        message->from().value_or("") != me;
    if (isCmd) {
        // Command messages are reported, never stored; remote debug commands run only for
        // the service's admin account. The buffer takes the command as received.
        auto reported = DXAdvancedDebugManager::receiveDebugCMDMessage(message, chatdata->fromJid());
        if (!reported && !step->offline) return;
        if (!step->offline) step->message = reported;
    } else {
        const auto type = conversationTypeFromMessageType(message->messageType());
        if (auto conversation = conversationForChatter(message->conversationChatter().value_or(""), type))
            step->conversation = conversation->internal();
    }
    // Written without waiting: a burst's rows are committed together, and each chat is
    // reported, confirmed to the service and acknowledged to its sender once its row is.
    if (step->conversation) {
        step->chatId = chatdata->chatId();
        const auto conversation = step->conversation;
        _queueReceivedStep(step);
        confirm.held = conversation->appendReceivedMessage(
            message, [weak = weak_from_this(), step](IKQMessageDatabase::ReceivedRow row) {
                if (auto self = weak.lock())
                    self->_didStoreReceived(step, row == IKQMessageDatabase::ReceivedRow::kStored   ? ReceivedStep::kStored
                                                  : row == IKQMessageDatabase::ReceivedRow::kRepeat ? ReceivedStep::kRepeat
                                                                                                     : ReceivedStep::kFailed);
            });
        if (confirm.held) return;
        // Not handed over after all: reported as one that is not stored.
        step->conversation = nullptr;
        step->chatId.clear();
    }
    step->outcome = ReceivedStep::kFailed;
    _queueReceivedStep(std::move(step));
}

void KQChatManager::_queueReceivedStep(std::shared_ptr<ReceivedStep> step) {
    // A step already queued (its write under way) is reported from the front as it gets ready.
    if (receivedSteps_.empty() || receivedSteps_.back() != step) receivedSteps_.push_back(std::move(step));
    _reportReceivedSteps();
}

void KQChatManager::_didStoreReceived(const std::shared_ptr<ReceivedStep>& step, int outcome) {
    step->outcome.store(outcome, std::memory_order_release);
    {
        platform::MutexLock lock(storedReceivedLock_);
        if (storedReceivedQueued_) return;
        storedReceivedQueued_ = true;
    }
    chat_queue_->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->_reportReceivedSteps();
    });
}

void KQChatManager::_reportReceivedSteps() {
    {
        // Cleared before the steps are looked at: an outcome set from now on queues a new run.
        platform::MutexLock lock(storedReceivedLock_);
        storedReceivedQueued_ = false;
    }
    auto xmpp = XMPPManager::sharedInstance();
    const auto buffer = offlineMessageBuffer_;
    std::vector<std::string> acked;
    while (!receivedSteps_.empty()) {
        const auto step = receivedSteps_.front();
        const int outcome = step->outcome.load(std::memory_order_acquire);
        if (outcome == ReceivedStep::kPending) break;
        receivedSteps_.pop_front();
        if (!step->message) {
            if (step->endsOffline) {
                offlineHandedOver_ = false;
                buffer->manualFinishedReceiveOfflineMessage();
            }
            continue;
        }
        if (outcome == ReceivedStep::kRepeat) {
            if (step->acknowledge && _sendAck(step->message, false)) acked.push_back(step->message->messageId().value_or(""));
            if (!step->chatId.empty()) xmpp->confirmStoredChat(step->chatId);
            continue;
        }
        auto reported = step->message;
        if (step->conversation) reported = step->conversation->didAppendReceivedMessage(reported, !step->offline);
        if (step->offline) {
            buffer->startReceiveOfflineMessage(step->message, step->isCmd);
            offlineHandedOver_ = true;
        } else if (offlineHandedOver_) {
            // A live message: the service has sent all it held.
            KQLog("end receive offline message::%s", reported->messageId().value_or("").c_str());
            offlineHandedOver_ = false;
            buffer->manualFinishedReceiveOfflineMessage();
        }
        // A stored one is acknowledged here, batched; one without a row as before.
        if (step->acknowledge) {
            if (!step->conversation) {
                sendHasDeliveredResponseForMessage(reported);
            } else if (outcome == ReceivedStep::kStored && _sendAck(reported, false)) {
                reported->setIsDeliveredAcked(true);
                acked.push_back(reported->messageId().value_or(""));
            }
        }
        if (!step->chatId.empty()) xmpp->confirmStoredChat(step->chatId);
        if (!step->offline) {
            if (step->isCmd)
                delegates_->invokeSkipping(KQChatManagerDelegate::kDidReceiveCmdMessage,
                                           [reported](KQChatManagerDelegate& d) { d.didReceiveCmdMessage(reported); });
            else
                delegates_->invokeSkipping(KQChatManagerDelegate::kDidReceiveMessage,
                                           [reported](KQChatManagerDelegate& d) { d.didReceiveMessage(reported); });
        }
        if (_needDownloadForMessage(reported)) addMessageToDownloadQueue(reported);
    }
    if (!acked.empty()) DXDBManager::sharedInstance()->markMessagesForIDsDeliveredAcked(acked);
}

void KQChatManager::_didFetchJoinedGroup(const std::string& groupId, const std::shared_ptr<KQGroup>& group,
                                         std::uint64_t generation) {
    // Signed off meanwhile: what was held is gone, and so is what the fetch learnt.
    auto held = heldGroupMessages_->release(groupId, group != nullptr, generation);
    if (!held) return;
    if (group) {
        platform::MutexLock lock(groupListLock_);
        loginGroupsDictionary_[groupId] = group;
    }
    auto xmpp = XMPPManager::sharedInstance();
    for (const auto& chatdata : *held) xmppDidReceiveMessage(*xmpp, chatdata);
}

bool KQChatManager::_didReceiveOwnGroupCopy(const XMPPChatdataPtr& chatdata) {
    const std::string clientId = chatdata->ownClientId();
    const std::string serverId = chatdata->chatId();
    if (serverId.empty()) return false;
    // Still waiting for the send-success answer: the copy is that answer.
    if (sendTracker_->status(clientId) != 0) {
        sendTracker_->recordServerId(clientId, serverId);
        sendTracker_->wake({}, KQChatSendStatusAnswered, clientId);
        return true;
    }
    auto db = DXDBManager::sharedInstance();
    if (db->fetchMessageForID(serverId)) return true;
    // Sent by an earlier run whose answer never came: the copy completes that row.
    if (auto row = db->fetchMessageForID(clientId)) {
        if (row->messageType() != KQMessageTypeChat &&
            db->updateMessageForIDToNewID(clientId, serverId, KQMessageDeliveryStateDelivered)) {
            row->setMessageId(serverId);
            row->setDeliveryState(KQMessageDeliveryStateDelivered);
            _reportSettledSend(row, nullptr);
            return true;
        }
    }
    // Sent from another device of this account: an ordinary group message.
    return false;
}

bool KQChatManager::_isGroupRoomJid(const std::string& jid) const {
    auto bare = XMPPJID::jidWithString(jid);
    if (!bare) return false;
    const std::string groupId = usernameConverter_->key2GroupId(bare->bare(), nullptr);
    if (groupId.empty() || !KQGroup::isValidGroupId(groupId)) return false;
    return KQModelJSON::lowercased(usernameConverter_->groupId2Key(groupId, nullptr)) ==
           KQModelJSON::lowercased(bare->bare());
}

std::string KQChatManager::_chatterOfReceived(const KQMessage& message) {
    std::string chatter = message.to().value_or("");
    if (chatter == signedInUser()) chatter = message.from().value_or("");
    return chatter;
}

void KQChatManager::_storeHeldGroupMessagesForSignOff() {
    for (const auto& chatdata : heldGroupMessages_->takeAll()) {
        auto message = _deserializeChat(chatdata);
        if (!message || _didContainsCommandInMessage(message)) continue;
        _storeMessageOfUnjoinedGroup(message, _chatterOfReceived(*message));
    }
}

void KQChatManager::_storeMessageOfUnjoinedGroup(const std::shared_ptr<KQMessage>& message, const std::string& chatter) {
    message->setDeliveryState(KQMessageDeliveryStatePending);
    DXDBManager::sharedInstance()->insertMessage(message, chatter, signedInUser());
}

std::shared_ptr<KQMessage> KQChatManager::_deserializeChat(const XMPPChatdataPtr& chatdata) {
    // The envelope reader sets the record's flags, type, id, time, chatter and read flag.
    return _chatdataToMessage(chatdata);
}

std::shared_ptr<KQMessage> KQChatManager::_chatdataToMessage(const XMPPChatdataPtr& chatdata) {
    if (!chatdata) return nullptr;
    const auto converter = usernameConverter_;
    KQReceivedChatRecord record;
    const std::string fromJid = chatdata->fromJid();
    if (!chatdata->isGroup()) record.fromUsername = converter->key2Username(fromJid, nullptr);
    if (chatdata->isGroup() || chatdata->isAnonymous()) record.fromGroupId = converter->key2GroupId(fromJid, nullptr);
    record.toUsername = converter->key2Username(chatdata->toJid(), nullptr);
    record.anonymousNick = chatdata->anonymousNick();
    record.chatId = chatdata->chatId();
    record.timestamp = chatdata->timestamp();
    record.isGroup = chatdata->isGroup();
    record.isChatroom = chatdata->isChatroom();
    record.isAnonymous = chatdata->isAnonymous();
    record.isEncrypted = chatdata->isEncrypted();
    record.isOfflineMessage = chatdata->isOfflineMessage();
    record.rawMessage = chatdata->rawMessage();
    const auto cryptor = chatCryptor();
    return KQMessageEnvelope::messageFromRecord(record, cryptor.get(), signedInUser());
}

bool KQChatManager::_isContainNullWithMessage(platform::Value& payload) {
    return KQMessageEnvelope::_isContainNullWithMessage(payload);
}

bool KQChatManager::_didContainsCommandInMessage(const std::shared_ptr<KQMessage>& message) {
    if (!message) return false;
    const auto bodies = message->messageBodies();
    return std::any_of(bodies.begin(), bodies.end(),
                       [](const auto& body) { return body && body->messageBodyType() == KQMessageBodyTypeCommand; });
}

bool KQChatManager::_needDownloadForMessage(const std::shared_ptr<KQMessage>& message) {
    if (!message) return false;
    // Image (2), video (3) and voice (5).
    constexpr std::int64_t kDownloadedTypes = 0x2C;
    const auto bodies = message->messageBodies();
    return std::any_of(bodies.begin(), bodies.end(), [](const auto& body) {
        if (!body) return false;
        const std::int64_t type = body->messageBodyType();
        return type >= 0 && type < 6 && ((kDownloadedTypes >> type) & 1);
    });
}

void KQChatManager::setupCommandProcessors() {
    platform::MutexLock lock(commandProcessorsLock_);
    commandProcessors_ = {std::make_shared<LBSCommandProcessor>(), std::make_shared<GroupCommandProcessor>()};
}

std::vector<std::shared_ptr<IKQCommandProcessor>> KQChatManager::commandProcessors() const {
    platform::MutexLock lock(commandProcessorsLock_);
    return commandProcessors_;
}

std::shared_ptr<KQGroup> KQChatManager::_joinedGroupById(const std::string& groupId) const {
    if (groupId.empty()) return nullptr;
    platform::MutexLock lock(groupListLock_);
    auto it = loginGroupsDictionary_.find(groupId);
    return it == loginGroupsDictionary_.end() ? nullptr : it->second;
}

std::shared_ptr<KQChatroom> KQChatManager::_joinedChatroomById(const std::string& chatroomId) const {
    if (chatroomId.empty()) return nullptr;
    return chatroomTable_->joined(chatroomId);
}

bool KQChatManager::_isLeavingChatroom(const std::string& chatroomId) const {
    if (chatroomId.empty()) return false;
    return chatroomTable_->isLeaving(chatroomId);
}

void KQChatManager::setJoinedGroupFetcher(JoinedGroupFetcher fetcher) {
    heldGroupMessages_->setFetcher(std::move(fetcher));
}

void KQChatManager::setProgress(float, const std::shared_ptr<KQMessage>&, const std::shared_ptr<IKQMessageBody>&) {}
void KQChatManager::setProgress(float, const std::shared_ptr<KQMessage>&) {}
void KQChatManager::setProgress(float) {}

void KQChatManager::_addJoinedChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    if (!chatroom || chatroom->chatroomId().empty()) return;
    chatroomTable_->addJoined(chatroom);
}
