// Received chat of the session manager: one-to-one chats, group and chatroom chats, chat
// states. Runs on xmpp_queue, one stanza at a time.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"
#include "platform/Clock.h"

namespace {

// An XMPP date-time ("2026-12-13T21:50:13Z", "...13.1234Z", "...13+01:00") in milliseconds
// since 1970, rounded to the nearest millisecond; nullopt when the text is no such stamp.
std::optional<std::int64_t> parseStamp(const std::string& stamp) {
    std::tm tm{};
    const char* p = stamp.c_str();
    int consumed = 0;
    if (std::sscanf(p, "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
        tm.tm_sec > 60 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
        return std::nullopt;
    p += consumed;
    // Tenths of a millisecond: the first four fraction digits.
    std::int64_t fraction = 0;
    if (*p == '.') {
        ++p;
        int digits = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++digits)
            if (digits < 4) fraction = fraction * 10 + (*p - '0');
        if (digits == 0) return std::nullopt;
        for (; digits < 4; ++digits) fraction *= 10;
    }
    long offset = 0;
    if (*p == '+' || *p == '-') {
        int hh = 0, mm = 0;
        if (std::sscanf(p + 1, "%2d:%2d", &hh, &mm) != 2 || hh < 0 || hh > 23 || mm < 0 || mm > 59) return std::nullopt;
        offset = (*p == '+' ? 1 : -1) * (hh * 3600L + mm * 60L);
    } else if (*p != 'Z') {
        return std::nullopt;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const time_t seconds = timegm(&tm);
    return (static_cast<std::int64_t>(seconds) - offset) * 1000 + (fraction + 5) / 10;
}

bool hasText(const XMPPElementPtr& element) { return element && !element->stringValue().empty(); }

// The fields a one-to-one and a group record share.
XMPPChatdataPtr recordOf(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = std::make_shared<XMPPChatdata>();
    const auto from = message.attributeStringValueForName("from");
    chat->setFromJid(XMPPReceiptBareJid(from));
    chat->setToJid(XMPPReceiptBareJid(message.attributeStringValueForName("to")));
    chat->setChatId(message.elementID());
    chat->setRawMessage(message.body());
    chat->setIsEncrypted(isEncryptMessage(message));
    chat->setTimestamp(timestamp);
    chat->setOfflineMessage(isOfflineMessage(message));
    return chat;
}

bool isChatroomMarked(const XMPPMessage& message) {
    auto marker = message.elementForName("roomtype", kXMPPRoomTypeNamespace);
    return marker && marker->attributeStringValueForName("type").value_or("") == "chatroom";
}

}  // namespace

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
    auto chat = recordOf(*message, time);
    chat->setIsGroup(false);
    chat->setGroupSenderJid("");
    if (isAnonymousChat(*message)) {
        chat->setIsAnonymous(true);
        chat->setAnonymousNick(XMPPReceiptResource(message->attributeStringValueForName("from")));
    }
    delegates_.invoke([self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

bool XMPPManager::xmppStreamIsReceiveGroupMessage(XMPPStream& /*stream*/, const XMPPMessage& message) const {
    const auto from = message.attributeStringValueForName("from");
    const bool fromOccupant = !XMPPReceiptResource(from).empty();
    const bool groupChat = message.isGroupChatMessage();
    if (fromOccupant ? !(groupChat && hasText(message.elementForName("body"))) : !message.isMessageWithBody())
        return false;
    // A room subject.
    if (groupChat && hasText(message.elementForName("subject"))) return false;
    return true;
}

void XMPPManager::xmppStreamDidReceiveGroupMessage(XMPPStream& /*stream*/, const XMPPMessagePtr& message,
                                                   const std::optional<XMPPJID>& occupant) {
    if (!message->isGroupChatMessage() || !hasText(message->elementForName("body"))) return;
    // A chatroom keeps its history on the server: a stored chatroom message comes again at
    // every join, and the chat engine drops those it stored.
    const bool storedChatroomMessage = isChatroomMarked(*message) && isOfflineMessage(*message);
    if (!storedChatroomMessage && _isDuplicatedMessage(*message)) return;

    auto chat = recordOf(*message, _timestampFromXMPPMessage(*message));
    chat->setIsGroup(true);
    chat->setAnonymousNick(occupant ? occupant->resource() : std::string());
    if (message->elementForName("roomtype", kXMPPRoomTypeNamespace)) chat->setIsChatroom(isChatroomMarked(*message));
    auto self = shared_from_this();
    delegates_.invoke([self, chat](XMPPDelegate& d) { d.xmppDidReceiveMessage(*self, chat); });
}

bool XMPPManager::_isDuplicatedMessage(const XMPPMessage& message) {
    // The sender as the server stamps it: the account for a chat (any of its devices), the
    // occupant for a group chat. Two senders may well pick the same id.
    const auto from = message.attributeStringValueForName("from");
    std::string sender = message.isChatMessage() ? XMPPReceiptBareJid(from) : from.value_or("");
    std::transform(sender.begin(), sender.end(), sender.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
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
    if (auto delay = message.elementForName("delay", kXMPPDelayNamespace)) {
        if (auto stamp = parseStamp(delay->attributeStringValueForName("stamp").value_or(""))) return *stamp;
    }
    return std::llround(platform::Clock::current()->secondsSince1970() * 1000.0);
}

std::int64_t XMPPManager::remoteChatStateFromMessage(const XMPPMessage& message) {
    if (message.elementForName("composing", kXMPPChatStatesNamespace)) return 1;
    if (message.elementForName("paused", kXMPPChatStatesNamespace)) return 2;
    return 0;
}
