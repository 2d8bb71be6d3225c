/*
 * Builds row models; a null conversation is accepted and gives an empty title.
 */
#include "chatkit/lists/VelkConversationModel.h"

#include "ChatService/KQChatManager/types/KQConversation.h"

std::shared_ptr<VelkConversationModel> VelkConversationModel::initWithConversation(
    std::shared_ptr<KQConversation> conversation) {
    return std::make_shared<VelkConversationModel>(std::move(conversation));
}

// The test reads conversation_, not the parameter, which has already been moved from.
VelkConversationModel::VelkConversationModel(std::shared_ptr<KQConversation> conversation)
    : conversation_(std::move(conversation)), title_(conversation_ ? conversation_->chatter() : std::string()) {}
