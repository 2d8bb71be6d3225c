// Received chat of the session manager: one-to-one chats, group and chatroom chats, chat
// states. Runs on xmpp_queue, one stanza at a time; the stanza is read by XMPPReceivedChat.
#include <cmath>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptStanzas.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"
#include "platform/Clock.h"

void XMPPManager::_didReceiveChatMessage(XMPPStream& stream, const XMPPMessagePtr& message) {
    if (!message->isChatMessage()) {
        if (!xmppStreamIsReceiveGroupMessage(stream, *message)) return _confirmUnhandedChat(*message);
        std::optional<XMPPJID> occupant;
        if (auto from = message->attributeStringValueForName("from")) occupant = XMPPJID::jidWithString(*from);
        xmppStreamDidReceiveGroupMessage(stream, message, occupant);
        return;
    }
    auto self = shared_from_this();
    if (!message->isMessageWithBody()) {
        if (!isChatStateMessage(*message)) return;
        const std::string from = XMPPReceiptBareJid(message->attributeStringValueForName("from"));
        const auto state = remoteChatStateFromMessage(*message);
        delegates_.invokeSkipping("xmppChatStateDidChanged", [self, from, state](XMPPDelegate& d) {
            d.xmppChatStateDidChanged(*self, from, state);
        });
        return;
    }
    if (_isDuplicatedMessage(*message)) return _confirmUnhandedChat(*message);
    // The service stamps what it held with the moment it stored it, meant to follow all it
    // wrote live before; live times of a burst run ahead of the clock (base + n), so such a
    // chat keeps after them like a live one. A stamp of anyone else's stays as it is.
    const auto delay = message->elementForName("delay", kXMPPDelayNamespace);
    const auto me = stream.myJID();
    const bool afterLive = !delay || (me && delay->attributeStringValueForName("from") == me->domain());
    const std::int64_t time = receivedOrder_.chatTime(*message, _timestampFromXMPPMessage(*message), afterLive);
    auto chat = XMPPChatRecordOfMessage(*message, time);
    if (confirmChatsWhenStored_ && !chat->chatId().empty()) {
        platform::MutexLock lock(unstoredChatsLock_);
        unstoredChats_.emplace(chat->chatId(), XMPPStanzaConfirmation(*message));
    } else {
        _confirmUnhandedChat(*message);
    }
    delegates_.invokeSkipping("xmppDidReceiveMessage",
                              [self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

bool XMPPManager::xmppStreamIsReceiveGroupMessage(XMPPStream& /*stream*/, const XMPPMessage& message) const {
    return XMPPIsReceivedGroupMessage(message);
}

void XMPPManager::xmppStreamDidReceiveGroupMessage(XMPPStream& stream, const XMPPMessagePtr& message,
                                                   const std::optional<XMPPJID>& /*occupant*/) {
    if (!XMPPIsGroupRecordMessage(*message)) return _confirmUnhandedChat(*message);
    // A chatroom keeps its history on the server: a stored chatroom message comes again at
    // every join, and the chat engine drops those it stored.
    if (!XMPPIsStoredChatroomMessage(*message) && _isDuplicatedMessage(*message)) return _confirmUnhandedChat(*message);
    std::int64_t time = _timestampFromXMPPMessage(*message);
    if (XMPPIsGroupMemberCopy(*message)) {
        // A group's messages come to each member like chats (live, or stored and stamped by
        // the service), and keep their order the same way.
        const auto delay = message->elementForName("delay", kXMPPDelayNamespace);
        const auto me = stream.myJID();
        const bool afterLive = !delay || (me && delay->attributeStringValueForName("from") == me->domain());
        time = receivedOrder_.chatTime(*message, time, afterLive);
    }
    auto chat = XMPPGroupRecordOfMessage(*message, time);
    if (confirmChatsWhenStored_ && XMPPIsConfirmedWhenStored(*message) && !chat->chatId().empty()) {
        platform::MutexLock lock(unstoredChatsLock_);
        unstoredChats_.emplace(chat->chatId(), XMPPStanzaConfirmation(*message));
    } else {
        _confirmUnhandedChat(*message);
    }
    auto self = shared_from_this();
    delegates_.invokeSkipping("xmppDidReceiveMessage",
                              [self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

bool XMPPManager::_isDuplicatedMessage(const XMPPMessage& message) { return receivedOrder_.isDuplicate(message); }

std::int64_t XMPPManager::_timestampFromXMPPMessage(const XMPPMessage& message) {
    return XMPPTimestampOfMessage(message, std::llround(platform::Clock::current()->secondsSince1970() * 1000.0));
}

std::int64_t XMPPManager::remoteChatStateFromMessage(const XMPPMessage& message) {
    return XMPPRemoteChatState(message);
}
