/*
 * Declines every command message: canProcess() and process() both answer false without reading it.
 */
#include "ChatService/KQChatManager/internal/LBSCommandProcessor.h"

bool LBSCommandProcessor::process(const std::shared_ptr<KQMessage>& /*message*/) { return false; }

bool LBSCommandProcessor::canProcess(const std::shared_ptr<KQMessage>& /*message*/) { return false; }
