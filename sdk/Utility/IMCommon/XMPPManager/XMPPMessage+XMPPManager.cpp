/*
 * Answers yes-or-no questions about a message stanza from its attributes and direct children. Each
 * test stands alone and changes nothing, so several can hold for one message.
 */
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"

#include <algorithm>
#include <cctype>

namespace {
// A message without a type matches no value, so isNormalStateMessage is false for it;
// isNoneTypeStateMessage covers that case.
bool typeIs(const XMPPMessage& message, std::string_view type) {
    auto value = message.attributeStringValueForName("type");
    return value && *value == type;
}
}  // namespace

bool isGroupchatMessage(const XMPPMessage& message) { return typeIs(message, "groupchat"); }
bool isNormalStateMessage(const XMPPMessage& message) { return typeIs(message, "normal"); }
bool isNotifyStateMessage(const XMPPMessage& message) { return typeIs(message, "notify"); }

bool isNoneTypeStateMessage(const XMPPMessage& message) { return !message.hasAttribute("type"); }

bool isChatStateMessage(const XMPPMessage& message) {
    if (message.isChatMessageWithBody()) return false;
    // Other chat states, such as "paused", don't count.
    return message.elementForName("composing", kXMPPChatStatesNamespace) != nullptr;
}

bool isEncryptMessage(const XMPPMessage& message) {
    for (const auto& child : message.children())
        if (child->localName() == "encrypt") return true;
    return false;
}

bool isAnonymousChat(const XMPPMessage& message) {
    auto value = message.attributeStringValueForName("isAnonymous");
    if (!value) return false;
    std::string lower = *value;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "TRUE" passes, whereas "1" doesn't.
    return lower == "true";
}

bool isOfflineMessage(const XMPPMessage& message) {
    // The stamp's presence decides; its time isn't read.
    return message.elementForName("delay", kXMPPDelayNamespace) != nullptr;
}
