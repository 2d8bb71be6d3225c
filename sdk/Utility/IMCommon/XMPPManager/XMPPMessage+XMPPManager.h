#pragma once
// Classification tests the client adds to the message stanza.
#include "xmpp/XMPPMessage.h"

inline constexpr const char* kXMPPReceiptsNamespace = "urn:xmpp:receipts";
inline constexpr const char* kXMPPDelayNamespace = "urn:xmpp:delay";
inline constexpr const char* kXMPPChatStatesNamespace = "http://jabber.org/protocol/chatstates";
inline constexpr const char* kXMPPRoomTypeNamespace = "tessavo:x:roomtype";

// "type" is exactly "groupchat" / "normal" / "notify".
bool isGroupchatMessage(const XMPPMessage& message);
bool isNormalStateMessage(const XMPPMessage& message);
bool isNotifyStateMessage(const XMPPMessage& message);
// No "type" attribute at all.
bool isNoneTypeStateMessage(const XMPPMessage& message);
// Not a chat message with a body, and carries "composing" in the chat-state namespace.
bool isChatStateMessage(const XMPPMessage& message);
// Has a child named "encrypt" in any namespace.
bool isEncryptMessage(const XMPPMessage& message);
// The attribute "isAnonymous", lower-cased, is "true".
bool isAnonymousChat(const XMPPMessage& message);
// Has "delay" in "urn:xmpp:delay".
bool isOfflineMessage(const XMPPMessage& message);
