/*
 * Formats a chat message as one line of text, with flags as 0 or 1; the timestamp, the anonymous
 * and chatroom fields and the own client id are left out.
 */
#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"

namespace {
const std::string& orNull(const std::optional<std::string>& text) {
    // Static because the function returns a reference to it.
    static const std::string null = "(null)";
    return text ? *text : null;
}
}  // namespace

std::string XMPPChatdata::description() const {
    return "{xmpp chatdata--fromjid:" + orNull(fromJid_) + ", tojid:" + orNull(toJid_) +
           ", raw message:" + orNull(rawMessage_) + ", chatid:" + orNull(chatId_) +
           ", isGroup:" + std::to_string(isGroup_ ? 1 : 0) +
           ", groupSenderJid:" + orNull(groupSenderJid_) +
           ", isEncrypted:" + std::to_string(isEncrypted_ ? 1 : 0) +
           ", isOfflineMessage:" + std::to_string(offlineMessage_ ? 1 : 0) + "}";
}
