/*
 * Decides what kind of record an incoming message gives, and fills that record. The predicates
 * sort group, chatroom and one-to-one messages and tell which are confirmed once stored.
 * XMPPTimestampOfMessage supplies a time that a caller can pass to XMPPChatRecordOfMessage or
 * XMPPGroupRecordOfMessage, both of which start from recordOf and add their own fields.
 * XMPPDuplicateSenderOfMessage gives a normalised sender for comparing messages. No state is kept
 * between calls.
 */
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"

#include <algorithm>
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
    // XEP-0082 date-time, read strictly: YYYY-MM-DDThh:mm:ss[.fraction](Z|+hh:mm|-hh:mm).
    const char* p = text.c_str();
    // Reading is bounded by this end and not by a terminator, so a zero byte inside the text fails
    // like any other wrong character.
    const char* const end = p + text.size();
    // Exactly `count` digits at p, as a number; nullopt when any is missing.
    auto digits = [&](int count) -> std::optional<int> {
        // Checked before the loop, so p is not read past the end.
        if (end - p < count) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i, ++p) {
            if (*p < '0' || *p > '9') return std::nullopt;
            value = value * 10 + (*p - '0');
        }
        return value;
    };
    auto literal = [&](char c) {
        if (p == end || *p != c) return false;
        ++p;
        return true;
    };
    const auto year = digits(4);
    if (!year || !literal('-')) return std::nullopt;
    const auto month = digits(2);
    if (!month || !literal('-')) return std::nullopt;
    const auto day = digits(2);
    if (!day || !literal('T')) return std::nullopt;
    const auto hour = digits(2);
    if (!hour || !literal(':')) return std::nullopt;
    const auto minute = digits(2);
    if (!minute || !literal(':')) return std::nullopt;
    const auto second = digits(2);
    if (!second) return std::nullopt;
    // The month must be in range before it indexes kDaysInMonth below. Second 60 is let through
    // for leap seconds, and timegm carries it into the next minute.
    if (*year < 1 || *month < 1 || *month > 12 || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    static constexpr int kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February gets a day more in leap years: 29 passes for 2024 and 2000 but not for 1900.
    if (*day < 1 || *day > kDaysInMonth[*month - 1] + (*month == 2 && leap ? 1 : 0)) return std::nullopt;
    // Tenths of a millisecond: the first four digits of the fraction.
    std::int64_t fraction = 0;
    if (literal('.')) {
        int count = 0;
        // Digits after the fourth are still consumed, so that a long fraction does not trip the
        // end check, but they do not count.
        for (; p != end && *p >= '0' && *p <= '9'; ++p, ++count)
            if (count < 4) fraction = fraction * 10 + (*p - '0');
        if (count == 0) return std::nullopt;
        // Pads short fractions to four digits: ".5" becomes 5000, which is 500 ms.
        for (; count < 4; ++count) fraction *= 10;
    }
    long offset = 0;
    if (p != end && (*p == '+' || *p == '-')) {
        const long sign = *p == '+' ? 1 : -1;
        ++p;
        const auto hh = digits(2);
        if (!hh || !literal(':')) return std::nullopt;
        const auto mm = digits(2);
        if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
        // Holds the seconds by which local time is ahead of UTC, negative when behind: "+02:00"
        // gives 7200 and "-05:30" gives -19800.
        offset = sign * (*hh * 3600L + *mm * 60L);
    } else if (!literal('Z')) {
        return std::nullopt;
    }
    if (p != end) return std::nullopt;
    std::tm tm{};
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC; mktime would shift them by the device's time zone.
    const time_t seconds = timegm(&tm);
    // The offset is subtracted to get back to UTC, so 02:00:00+02:00 is midnight UTC. Adding 5
    // rounds to the nearest millisecond: 1235 gives 124, and 9996 gives 1000, which carries into
    // the next second.
    return (static_cast<std::int64_t>(seconds) - offset) * 1000 + (fraction + 5) / 10;
}

std::int64_t XMPPTimestampOfMessage(const XMPPMessage& message, std::int64_t now) {
    if (auto delay = message.elementForName("delay", kXMPPDelayNamespace)) {
        // A missing or malformed stamp falls through to `now`, which must therefore be in
        // milliseconds since 1970 too.
        if (auto stamp = XMPPParseDateTime(delay->attributeStringValueForName("stamp").value_or(""))) return *stamp;
    }
    return now;
}

std::int64_t XMPPRemoteChatState(const XMPPMessage& message) {
    // When both states are present, "composing" wins.
    if (message.elementForName("composing", kXMPPChatStatesNamespace)) return 1;
    if (message.elementForName("paused", kXMPPChatStatesNamespace)) return 2;
    return 0;
}

bool XMPPIsReceivedGroupMessage(const XMPPMessage& message) {
    const bool fromOccupant = !XMPPReceiptResource(message.attributeStringValueForName("from")).empty();
    const bool groupChat = message.isGroupChatMessage();
    // An occupant's message (a "from" with a resource) must be of type "groupchat" with text.
    // Without a resource, as when the room itself speaks, a body is enough whatever the type.
    if (fromOccupant ? !(groupChat && hasText(message.elementForName("body"))) : !message.isMessageWithBody())
        return false;
    // A group message with a subject text is turned away even if it has a body; an empty "subject"
    // does not count.
    return !(groupChat && hasText(message.elementForName("subject")));
}

bool XMPPIsGroupRecordMessage(const XMPPMessage& message) {
    return message.isGroupChatMessage() && hasText(message.elementForName("body"));
}

bool XMPPIsStoredChatroomMessage(const XMPPMessage& message) {
    return isChatroomMarked(message) && isOfflineMessage(message);
}

bool XMPPIsGroupMemberCopy(const XMPPMessage& message) {
    const auto to = message.attributeStringValueForName("to");
    // The explicit test for an empty "to" is needed because XMPPReceiptResource also returns ""
    // for a missing or empty JID.
    return message.isGroupChatMessage() && to && !to->empty() && XMPPReceiptResource(to).empty();
}

bool XMPPIsConfirmedWhenStored(const XMPPMessage& message) {
    // A group message qualifies only when it is addressed to a bare JID and has text; a one-to-one
    // chat message needs just its body.
    return message.isChatMessageWithBody() || (XMPPIsGroupMemberCopy(message) && XMPPIsGroupRecordMessage(message));
}

XMPPChatdataPtr XMPPChatRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = recordOf(message, timestamp);
    chat->setIsGroup(false);
    chat->setGroupSenderJid("");
    if (isAnonymousChat(message)) {
        chat->setIsAnonymous(true);
        // The nick is read from the stanza because recordOf has stored "from" without its
        // resource.
        chat->setAnonymousNick(XMPPReceiptResource(message.attributeStringValueForName("from")));
    }
    return chat;
}

XMPPChatdataPtr XMPPGroupRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp) {
    auto chat = recordOf(message, timestamp);
    chat->setIsGroup(true);
    chat->setAnonymousNick(XMPPReceiptResource(message.attributeStringValueForName("from")));
    // Without a "roomtype" element the record's own default stays; with one of another type, the
    // flag is set to false.
    if (message.elementForName("roomtype", kXMPPRoomTypeNamespace)) chat->setIsChatroom(isChatroomMarked(message));
    if (auto origin = message.elementForName("origin-id", "urn:xmpp:sid:0"))
        chat->setOwnClientId(origin->attributeStringValueForName("id").value_or(""));
    return chat;
}

std::string XMPPDuplicateSenderOfMessage(const XMPPMessage& message) {
    const auto from = message.attributeStringValueForName("from");
    // One-to-one senders are cut to the bare JID, so the same person on two devices compares
    // equal. Other types keep the resource, which in a room tells the occupants apart:
    // "Room@Host/Nick" becomes "room@host/nick".
    std::string sender = message.isChatMessage() ? XMPPReceiptBareJid(from) : from.value_or("");
    std::transform(sender.begin(), sender.end(), sender.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return sender;
}
