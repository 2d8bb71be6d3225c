/*
 * Forwards the action, body link and description of a command to an internal object created with
 * it, so internal_ is set from the start. The parameters stay in this object and are not passed
 * on.
 */
#include "ChatService/KQChatManager/types/KQChatCommand.h"

#include "ChatService/KQChatManager/internal/KQChatCommandInternal.h"

KQChatCommand::KQChatCommand() : internal_(std::make_shared<KQChatCommandInternal>()) {}

std::string KQChatCommand::cmd() const { return internal_->cmd(); }
void KQChatCommand::setCmd(const std::optional<std::string>& cmd) { internal_->setCmd(cmd); }
std::shared_ptr<IKQMessageBody> KQChatCommand::messageBody() const { return internal_->messageBody(); }
void KQChatCommand::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatCommand::description() const { return internal_->description(); }
