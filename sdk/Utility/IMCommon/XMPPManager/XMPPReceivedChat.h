#pragma once
// How the session manager reads a received chat, group-chat or chat-state stanza: plain
// functions of the stanza (peer input), no session state.
#include <cstdint>
#include <optional>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"
#include "xmpp/XMPPMessage.h"

// An XMPP date-time (XEP-0082: "2026-12-13T21:50:13Z", "...13.1234Z", "...13+01:00") in
// milliseconds since 1970, rounded to the nearest millisecond; nullopt for any other text.
std::optional<std::int64_t> XMPPParseDateTime(const std::string& text);

// The delay stamp ("delay" in "urn:xmpp:delay") in milliseconds since 1970, else `now`.
std::int64_t XMPPTimestampOfMessage(const XMPPMessage& message, std::int64_t now);

// 1 "composing", 2 "paused" (chat-state namespace), else 0.
std::int64_t XMPPRemoteChatState(const XMPPMessage& message);

// The group path's filter: a stanza of an occupant (a "from" with a resource) passes only as a
// group chat whose body has text, one of the room itself only with a body; a group chat with a
// subject that has text (a room subject) never.
bool XMPPIsReceivedGroupMessage(const XMPPMessage& message);
// Only a group chat whose body has text becomes a group record.
bool XMPPIsGroupRecordMessage(const XMPPMessage& message);
// A chatroom message the server kept: the chatroom marker and a delay stamp.
bool XMPPIsStoredChatroomMessage(const XMPPMessage& message);
// A group's copy of a message for this member (sent to the account's bare JID, where a room
// broadcast to its occupants names the session).
bool XMPPIsGroupMemberCopy(const XMPPMessage& message);

// The record of a one-to-one chat: bare "from" and "to", the id, the body's text, the
// encryption, offline and anonymous marks (the nick: the resource of "from").
XMPPChatdataPtr XMPPChatRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp);
// The record of a group or chatroom chat: "from" is the room, the nick the occupant's.
// A one-to-one chat with a body, or a group's copy for this member with a body: what the service
// holds until the receiver confirms it (a chatroom's messages are kept in its history instead).
bool XMPPIsConfirmedWhenStored(const XMPPMessage& message);
XMPPChatdataPtr XMPPGroupRecordOfMessage(const XMPPMessage& message, std::int64_t timestamp);

// The key of the duplicate filter: the sender as the server stamps it (the account for a chat,
// the occupant for a group chat), lower-cased.
std::string XMPPDuplicateSenderOfMessage(const XMPPMessage& message);
