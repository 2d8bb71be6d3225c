#include "Utility/IMCommon/DXAdvancedDebugManager.h"

#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

std::shared_ptr<KQMessage> DXAdvancedDebugManager::receiveDebugCMDMessage(const std::shared_ptr<KQMessage>& message) {
    if (!message) return nullptr;
    const auto bodies = message->messageBodies();
    auto command = bodies.empty() ? nullptr : std::dynamic_pointer_cast<KQCommandMessageBody>(bodies.front());
    if (!command || !command->action()) return nullptr;
    // The remote-debug actions (servers, key, log upload, ...) run only for the senders the
    // remote-debug settings name; until those exist no action runs and the message goes on.
    return message;
}
