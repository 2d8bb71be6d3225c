#pragma once
// The chat manager's group command processor. Received command messages are routed by the
// receive path itself, so this processor takes none: it answers NO to both questions.
#include "ChatService/KQChatManager/types/IKQCommandProcessor.h"

class GroupCommandProcessor : public IKQCommandProcessor {
public:
    bool process(const std::shared_ptr<KQMessage>& message) override;
    bool canProcess(const std::shared_ptr<KQMessage>& message) override;
};
