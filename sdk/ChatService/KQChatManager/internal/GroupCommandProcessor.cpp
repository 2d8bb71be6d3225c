/*
 * Declines every message: both answers are a constant false, whatever the argument.
 */
#include "ChatService/KQChatManager/internal/GroupCommandProcessor.h"

bool GroupCommandProcessor::process(const std::shared_ptr<KQMessage>& /*message*/) { return false; }

bool GroupCommandProcessor::canProcess(const std::shared_ptr<KQMessage>& /*message*/) { return false; }
