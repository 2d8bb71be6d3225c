#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceipt.h"

namespace {

bool hasText(const XMPPElementPtr& element) { return element && !element->stringValue().empty(); }

bool isChatroomMarked(const XMPPMessage& message) {
    auto marker = message.elementForName("roomtype", kXMPPRoomTypeNamespace);
    return marker && marker->attributeStringValueForName("type").value_or("") == "chatroom";
}

// The fields a one-to-one and a group record share.
XMPPChatdataPtr recordOf(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = std::make_shared<XMPPChatdata>();
    chat->setFromJid(XMPPReceiptBareJid(message.attributeStringValueForName("from")));
    chat->setToJid(XMPPReceiptBareJid(message.attributeStringValueForName("to")));
    chat->setChatId(message.elementID());
    chat->setRawMessage(message.body());
    chat->setIsEncrypted(isEncryptMessage(message));
    chat->setTimestamp(timestamp);
    chat->setOfflineMessage(isOfflineMessage(message));
    return chat;
}

}  // namespace

std::optional<std::int64_t> XMPPParseDateTime(const std::string& text) {
    std::tm tm{};
    const char* p = text.c_str();
    int consumed = 0;
    if (std::sscanf(p, "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &consumed) != 6)
        return std::nullopt;
    if (tm.tm_year < 1 || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour < 0 ||
        tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 || tm.tm_sec < 0 || tm.tm_sec > 60)
        return std::nullopt;
    p += consumed;
    // Tenths of a millisecond: the first four digits of the fraction.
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
        int hh = 0, mm = 0, read = 0;
        if (std::sscanf(p + 1, "%2d:%2d%n", &hh, &mm, &read) != 2 || hh < 0 || hh > 23 || mm < 0 || mm > 59)
            return std::nullopt;
        offset = (*p == '+' ? 1 : -1) * (hh * 3600L + mm * 60L);
        p += 1 + read;
    } else if (*p == 'Z') {
        ++p;
    } else {
        return std::nullopt;
    }
    if (*p != '\0') return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    const time_t seconds = timegm(&tm);
    return (static_cast<std::int64_t>(seconds) - offset) * 1000 + (fraction + 5) / 10;
}

std::int64_t XMPPTimestampOfMessage(const XMPPMessage& message, std::int64_t now) {
    if (auto delay = message.elementForName("delay", kXMPPDelayNamespace)) {
        if (auto stamp = XMPPParseDateTime(delay->attributeStringValueForName("stamp").value_or(""))) return *stamp;
    }
    return now;
}

std::int64_t XMPPRemoteChatState(const XMPPMessage& message) {
    if (message.elementForName("composing", kXMPPChatStatesNamespace)) return 1;
    if (message.elementForName("paused", kXMPPChatStatesNamespace)) return 2;
    return 0;
}

bool XMPPIsReceivedGroupMessage(const XMPPMessage& message) {
    const bool fromOccupant = !XMPPReceiptResource(message.attributeStringValueForName("from")).empty();
    const bool groupChat = message.isGroupChatMessage();
    if (fromOccupant ? !(groupChat && hasText(message.elementForName("body"))) : !message.isMessageWithBody())
        return false;
    return !(groupChat && hasText(message.elementForName("subject")));
}

bool XMPPIsGroupRecordMessage(const XMPPMessage& message) {
    return message.isGroupChatMessage() && hasText(message.elementForName("body"));
}

bool XMPPIsStoredChatroomMessage(const XMPPMessage& message) {
    return isChatroomMarked(message) && isOfflineMessage(message);
}

XMPPChatdataPtr XMPPChatRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = recordOf(message, timestamp);
    chat->setIsGroup(false);
    chat->setGroupSenderJid("");
    if (isAnonymousChat(message)) {
        chat->setIsAnonymous(true);
        chat->setAnonymousNick(XMPPReceiptResource(message.attributeStringValueForName("from")));
    }
    return chat;
}

XMPPChatdataPtr XMPPGroupRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = recordOf(message, timestamp);
    chat->setIsGroup(true);
    chat->setAnonymousNick(XMPPReceiptResource(message.attributeStringValueForName("from")));
    if (message.elementForName("roomtype", kXMPPRoomTypeNamespace)) chat->setIsChatroom(isChatroomMarked(message));
    return chat;
}

std::string XMPPDuplicateSenderOfMessage(const XMPPMessage& message) {
    const auto from = message.attributeStringValueForName("from");
    std::string sender = message.isChatMessage() ? XMPPReceiptBareJid(from) : from.value_or("");
    std::transform(sender.begin(), sender.end(), sender.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return sender;
}
