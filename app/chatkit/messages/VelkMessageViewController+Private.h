/*
 * Fills placeholders in localized texts and picks the first body of a message, as inline functions
 * that hold no state.
 */
#pragma once
// Helpers the chat screen's sources share.
#include <memory>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "chatkit/util/Localized.h"
#include "platform/foundation/Bundle.h"

namespace velkchat {

// A string-table format with "%@" (or "%s", "%d") placeholders filled in order.
inline std::string formatWith(std::string format, const std::vector<std::string>& args) {
    std::size_t next = 0, pos = 0;
    while (next < args.size()) {
        const auto at = format.find('%', pos);
        if (at == std::string::npos || at + 1 >= format.size()) break;
        const char c = format[at + 1];
        if (c == '@' || c == 's' || c == 'd') {
            format.replace(at, 2, args[next]);
            // Continues behind the inserted text, so a "%@" inside a user name is not filled in
            // turn.
            pos = at + args[next].size();
            ++next;
        } else {
            // Another pair, such as "%%", is stepped over and stays in the result as it stands.
            pos = at + 2;
        }
    }
    return format;
}

inline std::shared_ptr<IKQMessageBody> firstBody(const std::shared_ptr<KQMessage>& message) {
    if (!message) return nullptr;
    auto bodies = message->messageBodies();
    return bodies.empty() ? nullptr : bodies.front();
}

}  // namespace velkchat
