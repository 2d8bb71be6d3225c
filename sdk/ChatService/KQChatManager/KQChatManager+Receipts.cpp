// KQChatManager: acknowledgements of received messages (written at once, or stored as
// receipts and replayed after the next reconnect), the server's answers and refusals to sent
// messages, the peers' read and delivered answers, and the reconnect handling.
#include <cstdio>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQConversationTable.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQSendTracker.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPSessionStanzas.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"

namespace {

using MessagePtr = std::shared_ptr<KQMessage>;
using ReceiptPtr = std::shared_ptr<KQReceipt>;

std::string signedInAccount() { return KQModelJSON::lowercased(KQConfigManager::shareManager()->loginAccount()); }

// The receipt of a received message: from its receiver to its sender.
ReceiptPtr receiptForMessage(const KQMessage& message, std::int64_t type) {
    auto receipt = KQReceipt::init();
    receipt->setFrom(message.to());
    receipt->setTo(message.from());
    receipt->setChatId(message.messageId());
    receipt->setConversationChatter(message.conversationChatter());
    receipt->setIsAnonymous(message.isAnonymous());
    receipt->setType(type);
    return receipt;
}

// A receipt made while the account now signed in was: only then is the open store its own.
bool isOwnReceipt(const KQReceipt& receipt) {
    const std::string account = signedInAccount();
    return !account.empty() && KQModelJSON::lowercased(receipt.from().value_or("")) == account;
}

XMPPReceiptRespPtr ackRecord(const KQReceipt& receipt, const IUsernameConverter& converter);

}  // namespace

// ---- acknowledgements of received messages ----------------------------------------------------

void KQChatManager::sendReadAckForMessage(const MessagePtr& message) {
    if (!message || message->isReadAcked()) return;
    _acknowledge(message, true);
}

void KQChatManager::sendHasDeliveredResponseForMessage(const MessagePtr& message) {
    if (!message) return;
    _acknowledge(message, false);
}

bool KQChatManager::_sendAck(const MessagePtr& message, bool read) {
    auto receipt = receiptForMessage(*message, read ? kReceiptTypeRead : kReceiptTypeDelivered);
    if (XMPPManager::sharedInstance()->isConnected() && _writeAck(receipt, false)) return true;
    if (!DXDBManager::sharedInstance()->insertReceipt(receipt)) {
        KQLog("could not store the receipt of message %s", receipt->chatId().value_or("").c_str());
        return false;
    }
    // A reconnect that finished since the check has replayed the store without this one.
    if (XMPPManager::sharedInstance()->isConnected())
        chat_queue_->async([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->_replayStoredReceipts();
        });
    return false;
}

void KQChatManager::_acknowledge(const MessagePtr& message, bool read) {
    if (!_sendAck(message, read)) return;
    auto db = DXDBManager::sharedInstance();
    const std::string id = message->messageId().value_or("");
    if (read) {
        message->setIsReadAcked(true);
        db->updateMessageForIDToReadAcked(id, true);
    } else {
        message->setIsDeliveredAcked(true);
        db->updateMessageForIDToDelivered(id, true);
    }
}

bool KQChatManager::_writeAck(const ReceiptPtr& receipt, bool stored) {
    if (!receipt) return false;
    const std::int64_t type = receipt->type();
    const auto key = std::make_pair(type, receipt->chatId().value_or(""));
    {
        platform::MutexLock lock(unwrittenAcksLock_);
        if (!unwrittenAcks_.try_emplace(key, UnwrittenAck{receipt, stored}).second) return true;
    }
    auto xmpp = XMPPManager::sharedInstance();
    auto record = ackRecord(*receipt, *usernameConverter_);
    if (type == kReceiptTypeDelivered ? xmpp->sendDelivered(record) : xmpp->sendAck(record)) return true;
    platform::MutexLock lock(unwrittenAcksLock_);
    unwrittenAcks_.erase(key);
    return false;
}

std::optional<KQChatManager::UnwrittenAck> KQChatManager::_takeUnwrittenAck(const std::string& chatId, bool delivered) {
    platform::MutexLock lock(unwrittenAcksLock_);
    auto it = unwrittenAcks_.find({delivered ? kReceiptTypeDelivered : kReceiptTypeRead, chatId});
    if (it == unwrittenAcks_.end()) return std::nullopt;
    auto ack = std::move(it->second);
    unwrittenAcks_.erase(it);
    return ack;
}

void KQChatManager::xmppDidWriteAck(XMPPManager& /*xmpp*/, const std::string& chatId, bool delivered) {
    auto ack = _takeUnwrittenAck(chatId, delivered);
    // Every stored copy of it goes with the one written, from its own account's store only.
    if (ack && ack->stored && isOwnReceipt(*ack->receipt)) removeReceipt(ack->receipt);
}

void KQChatManager::xmppDidFailToSendAck(XMPPManager& /*xmpp*/, const std::string& chatId, bool delivered) {
    auto ack = _takeUnwrittenAck(chatId, delivered);
    // A replayed receipt is still stored; a fresh one is kept for the next reconnect.
    if (ack && !ack->stored && isOwnReceipt(*ack->receipt)) saveReceipt(ack->receipt);
}

void KQChatManager::_replayStoredReceipts() {
    // Read ones as read, delivered ones as delivered, each deleted once the stream wrote it.
    for (const std::int64_t type : {kReceiptTypeRead, kReceiptTypeDelivered}) {
        for (const auto& receipt : loadAllReceiptsForType(type)) {
            receipt->setType(type);
            if (!_writeAck(receipt, true)) return;  // the connection is gone again: kept
        }
    }
}

namespace {

XMPPReceiptRespPtr ackRecord(const KQReceipt& receipt, const IUsernameConverter& converter) {
    const std::string to = receipt.to().value_or("");
    std::string toJid;
    if (receipt.isGroup()) {
        toJid = converter.groupId2Key(to, nullptr);
    } else if (receipt.isAnonymous()) {
        const auto [groupId, nick] = KQChatManager::_splitAnonymousChatter(to);
        toJid = converter.groupId2Key(groupId, nick, nullptr);
    } else {
        toJid = converter.username2Key(to, nullptr);
    }
    auto resp = std::make_shared<XMPPReceiptResp>();
    resp->setToJid(toJid);
    resp->setFromJid(converter.username2Key(receipt.from().value_or(""), nullptr));
    resp->setChatId(receipt.chatId().value_or(""));
    resp->setIsAnonymous(receipt.isAnonymous());
    return resp;
}

}  // namespace

void KQChatManager::sendReadAck(const ReceiptPtr& receipt) {
    if (receipt) XMPPManager::sharedInstance()->sendAck(ackRecord(*receipt, *usernameConverter_));
}

void KQChatManager::sendDeliveredAck(const ReceiptPtr& receipt) {
    if (receipt) XMPPManager::sharedInstance()->sendDelivered(ackRecord(*receipt, *usernameConverter_));
}

// ---- the receipt store ----------------------------------------------------------------------------

bool KQChatManager::saveReceipt(const ReceiptPtr& receipt) { return DXDBManager::sharedInstance()->insertReceipt(receipt); }

void KQChatManager::saveReceipts(const std::vector<ReceiptPtr>& receipts) {
    DXDBManager::sharedInstance()->insertReceipts(receipts);
}

bool KQChatManager::removeReceipt(const ReceiptPtr& receipt) { return DXDBManager::sharedInstance()->deleteReceipt(receipt); }

void KQChatManager::removeReceipts(const std::vector<ReceiptPtr>& receipts) {
    DXDBManager::sharedInstance()->deleteReceipts(receipts);
}

bool KQChatManager::removeAllReceiptsForType(std::int64_t type) {
    return DXDBManager::sharedInstance()->deleteAllReceiptsForType(type, signedInAccount());
}

ReceiptPtr KQChatManager::loadReceipt(const std::string& receiptId, std::int64_t type) {
    return DXDBManager::sharedInstance()->fetchReceiptForID(receiptId, type);
}

std::vector<ReceiptPtr> KQChatManager::loadReceipts(const std::vector<std::string>& receiptIds, std::int64_t type) {
    return DXDBManager::sharedInstance()->fetchReceiptsForIDs(receiptIds, type).value_or(std::vector<ReceiptPtr>{});
}

std::vector<ReceiptPtr> KQChatManager::loadAllReceiptsForType(std::int64_t type) {
    return DXDBManager::sharedInstance()->fetchReceiptsForType(type, signedInAccount()).value_or(std::vector<ReceiptPtr>{});
}

// ---- answers to sent messages (chat_queue) -----------------------------------------------------------

void KQChatManager::xmppDidMessageSendSuccess(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& resp) {
    if (!resp || resp->chatId().empty()) return;
    // No send of this run waits for it: the answer for a row an ended run left, or a late
    // one for a send that gave up; the service took the message, so the row is delivered.
    if (sendTracker_->status(resp->chatId()) == 0) {
        _settleSentRowWithAnswer(resp->chatId(), resp->mid());
        return;
    }
    if (!resp->mid().empty()) sendTracker_->recordServerId(resp->chatId(), resp->mid());
    sendTracker_->wake({}, KQChatSendStatusAnswered, resp->chatId());
}

KQChatManager::ErrorPtr KQChatManager::errorForRefusalCode(std::int64_t code) {
    switch (code) {
        case 408: return KQError::errorWithCodeAndKey(KQErrorMessageContainSensitiveWords, "KQErrorMessageContainSensitiveWords");
        case 406: return KQError::errorWithCodeAndKey(KQErrorInsufficientPrivilege, "KQErrorInsufficientPrivilege");
        case 404: return KQError::errorWithCodeAndKey(KQErrorInsufficientPrivilege, "KQErrorNotFound");
        case 500: return KQError::errorWithCodeAndKey(KQErrorMessageFailedBeLimited, "KQErrorMessageFailedBeLimited");
        case 506: return KQError::errorWithCodeAndKey(KQErrorMessageFailedInBlacklist, "KQErrorMessageFailedInBlacklist");
        default: break;
    }
    const std::string text = KQError::localizedDescriptionForKey("error.MessageSendFailed");
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " [%d].", static_cast<int>(code));
    return KQError::errorWithCode(KQErrorFailure, text + suffix);
}

void KQChatManager::xmppDidMessageSendFailure(XMPPManager& /*xmpp*/, const XMPPMessagePtr& stanza) {
    if (!stanza) return;
    auto errorElement = stanza->elementForName("error");
    std::string messageId = stanza->elementID();
    if (!errorElement || messageId.empty()) return;
    // "<id>_<suffix>" names the message <id>; any other id is used whole.
    if (const auto sep = messageId.find('_'); sep != std::string::npos && messageId.find('_', sep + 1) == std::string::npos)
        messageId = messageId.substr(0, sep);
    std::int64_t code = 0;
    try {
        code = std::stoll(errorElement->attributeStringValueForName("code").value_or("0"));
    } catch (...) {
    }
    auto error = errorForRefusalCode(code);
    const std::string chatter =
        usernameConverter_->key2Chatter(XMPPReceiptBareJid(stanza->attributeStringValueForName("from")), nullptr);

    // In the send tracker's id order: a refusal under a server id either finds the message
    // already stored under it or is filed before the swap that takes it.
    bool refused = false;
    sendTracker_->runInIdOrder([&] {
        auto message = KQMessagePool::messageWithMessageId(messageId);
        if (!message) {
            message = DXDBManager::sharedInstance()->fetchMessageForID(messageId);
            if (message) KQMessagePool::addMessageToPool(message);
        }
        if (!message) {
            // A refusal under the server id, before the answer that names it: the send task
            // applying that server id fails with it.
            sendTracker_->recordRefusal(messageId, error);
            return;
        }
        // Only messages this account sent can be refused.
        if (KQModelJSON::lowercased(message->from().value_or("")) != signedInAccount()) {
            KQLog("ignored a refusal of message %s, not sent by this account", messageId.c_str());
            return;
        }
        message->setDeliveryState(KQMessageDeliveryStateFailed);
        DXDBManager::sharedInstance()->updateMessageForID(messageId, KQMessageDeliveryStateFailed);
        refused = true;
    });
    if (!refused) return;
    delegates_->invoke(
        [messageId, chatter, error](KQChatManagerDelegate& d) { d.didReceiveMessageId(messageId, chatter, error); });
}

// ---- peers' answers (chat_queue) -------------------------------------------------------------------

void KQChatManager::_handleAckResponse(const XMPPReceiptRespPtr& resp, bool read) {
    if (!resp) return;
    const auto& converter = *usernameConverter_;
    auto receipt = KQReceipt::init();
    receipt->setType(kReceiptTypeRead);
    receipt->setTo(converter.key2Username(resp->toJid(), nullptr));
    if (resp->isAnonymous())
        receipt->setFrom(converter.key2GroupId(resp->fromJid(), nullptr) + "__" + resp->anonymousNick());
    else
        receipt->setFrom(converter.key2Username(resp->fromJid(), nullptr));
    receipt->setChatId(resp->chatId());
    receipt->setIsAnonymous(resp->isAnonymous());

    auto conversation = conversationTable_->find(receipt->from().value_or(""));
    if (!conversation || !conversation->internal()) return;
    // An ack may name the server id before the send task has stored the message under it:
    // flag the message under the id it has now, in the tracker's id order so the swap waits.
    // A peer acknowledges again a message the service brought it twice (its first ack may
    // have been lost with its connection): a one-to-one message flagged already is not
    // reported again. (A group's members each acknowledge the same message.)
    bool repeat = false;
    const bool oneToOne = conversation->conversationType() == KQConversationTypeChat;
    sendTracker_->runInIdOrder([&] {
        const std::string messageId = sendTracker_->localIdFor(resp->chatId());
        // The pooled message carries the flags its row has (and those still being written);
        // the row is read only without one.
        std::shared_ptr<KQMessage> stored;
        if (oneToOne) {
            stored = KQMessagePool::messageWithMessageId(messageId);
            if (!stored) stored = DXDBManager::sharedInstance()->fetchMessageForID(messageId);
        }
        if (stored) repeat = read ? stored->isReadAcked() : stored->isDeliveredAcked();
        if (repeat) return;
        conversation->internal()->markMessageAcked(messageId, read);
    });
    if (repeat) return;
    receipt->setConversationChatter(conversation->chatter());
    if (read)
        delegates_->invokeSkipping(KQChatManagerDelegate::kDidReceiveHasReadResponse,
                                   [receipt](KQChatManagerDelegate& d) { d.didReceiveHasReadResponse(receipt); });
    else
        delegates_->invokeSkipping(KQChatManagerDelegate::kDidReceiveHasDeliveredResponse,
                                   [receipt](KQChatManagerDelegate& d) { d.didReceiveHasDeliveredResponse(receipt); });
}

void KQChatManager::xmppDidReceiveHasReadResponse(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& resp) {
    _handleAckResponse(resp, true);
}

void KQChatManager::xmppDidReceiveHasDeliveredResponse(XMPPManager& /*xmpp*/, const XMPPReceiptRespPtr& resp) {
    _handleAckResponse(resp, false);
}

// ---- reconnection (chat_queue) -----------------------------------------------------------------------

void KQChatManager::xmppWillReconnect() {
    delegates_->invoke([](KQChatManagerDelegate& d) { d.willAutoReconnect(); });
}

void KQChatManager::xmppDidReconnect() {
    _replayStoredReceipts();
    resendMessagesIfNecessary();
    // Off chat_queue: each leave waits for its room.
    platform::DispatchQueue::global()->async([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->leavePendingChatrooms();
    });
    delegates_->invoke([](KQChatManagerDelegate& d) { d.didAutoReconnectFinishedWithError(nullptr); });
}
