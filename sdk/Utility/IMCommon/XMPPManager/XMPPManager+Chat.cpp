// Received chat of the session manager: one-to-one chats, group and chatroom chats, chat
// states. Runs on xmpp_queue, one stanza at a time; the stanza is read by XMPPReceivedChat.
#include <algorithm>
#include <cmath>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"
#include "platform/Clock.h"

void XMPPManager::_didReceiveChatMessage(XMPPStream& stream, const XMPPMessagePtr& message) {
    if (!message->isChatMessage()) {
        if (!xmppStreamIsReceiveGroupMessage(stream, *message)) return;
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
        delegates_.invoke([self, from, state](XMPPDelegate& d) { d.xmppChatStateDidChanged(*self, from, state); });
        return;
    }
    if (_isDuplicatedMessage(*message)) return;

    // Stanzas of one base time (a batch of stored messages) keep their order: base, base + 1, ...
    std::int64_t time = _timestampFromXMPPMessage(*message);
    if (time == mTimestamp_) {
        ++sameTimestampCount_;
        time += sameTimestampCount_;
    } else {
        sameTimestampCount_ = 0;
        mTimestamp_ = time;
    }
    // base + n can fall below the next millisecond's stanza's time: never backwards. The
    // service stamps what it held with the moment it stored it, meant to follow all it wrote
    // live before; live times of a burst run ahead of the clock (base + n), so such a chat is
    // kept after them too. A stamp of anyone else's stays as it is.
    const auto delay = message->elementForName("delay", kXMPPDelayNamespace);
    const auto me = stream.myJID();
    if (!delay || (me && delay->attributeStringValueForName("from") == me->domain()))
        time = _liveTimeInConversation(*message, time);
    auto chat = XMPPChatRecordOfMessage(*message, time);
    delegates_.invoke([self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

std::int64_t XMPPManager::_liveTimeInConversation(const XMPPMessage& message, std::int64_t time) {
    // Either side may be this user (a message from another device of theirs): the pair, in
    // order, names the conversation; an anonymous chatter is the sender's full JID.
    const auto from = message.attributeStringValueForName("from").value_or("");
    std::string sender = XMPPReceiptBareJid(from);
    if (isAnonymousChat(message)) sender = from;
    std::string receiver = XMPPReceiptBareJid(message.attributeStringValueForName("to"));
    if (receiver < sender) std::swap(sender, receiver);
    const std::string key = sender + "|" + receiver;
    if (auto it = lastLiveTimes_.find(key); it != lastLiveTimes_.end()) time = std::max(time, it->second + 1);
    // Bounded: a conversation whose last time is well past cannot push a new stanza's time.
    if (lastLiveTimes_.size() >= kMaxLiveTimeConversations) {
        const std::int64_t past = time - 60'000;
        std::erase_if(lastLiveTimes_, [past](const auto& entry) { return entry.second < past; });
    }
    lastLiveTimes_[key] = time;
    return time;
}

bool XMPPManager::xmppStreamIsReceiveGroupMessage(XMPPStream& /*stream*/, const XMPPMessage& message) const {
    return XMPPIsReceivedGroupMessage(message);
}

void XMPPManager::xmppStreamDidReceiveGroupMessage(XMPPStream& /*stream*/, const XMPPMessagePtr& message,
                                                   const std::optional<XMPPJID>& /*occupant*/) {
    if (!XMPPIsGroupRecordMessage(*message)) return;
    // A chatroom keeps its history on the server: a stored chatroom message comes again at
    // every join, and the chat engine drops those it stored.
    if (!XMPPIsStoredChatroomMessage(*message) && _isDuplicatedMessage(*message)) return;
    auto chat = XMPPGroupRecordOfMessage(*message, _timestampFromXMPPMessage(*message));
    auto self = shared_from_this();
    delegates_.invoke([self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

bool XMPPManager::_isDuplicatedMessage(const XMPPMessage& message) {
    // Keyed on the sender too: two senders may well pick the same id.
    std::string sender = XMPPDuplicateSenderOfMessage(message);
    const auto id = message.attributeStringValueForName("id");
    std::lock_guard lock(lastMessagesLock_);
    if (id) {
        const auto key = std::make_pair(sender, *id);
        if (std::find(lastMessages_.begin(), lastMessages_.end(), key) != lastMessages_.end()) return true;
    }
    if (lastMessages_.size() >= kLastMessagesCount) lastMessages_.pop_front();
    if (id) lastMessages_.emplace_back(std::move(sender), *id);
    return false;
}

std::int64_t XMPPManager::_timestampFromXMPPMessage(const XMPPMessage& message) {
    return XMPPTimestampOfMessage(message, std::llround(platform::Clock::current()->secondsSince1970() * 1000.0));
}

std::int64_t XMPPManager::remoteChatStateFromMessage(const XMPPMessage& message) {
    return XMPPRemoteChatState(message);
}
