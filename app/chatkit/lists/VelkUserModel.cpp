/*
 * Builds the row model from a buddy; a null buddy is accepted and gives an empty nickname, with
 * the placeholder picture set either way.
 */
#include "chatkit/lists/VelkUserModel.h"

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "platform/ui/UIImage.h"

std::shared_ptr<VelkUserModel> VelkUserModel::initWithBuddy(std::shared_ptr<KQBuddy> buddy) {
    return std::make_shared<VelkUserModel>(std::move(buddy));
}

VelkUserModel::VelkUserModel(std::shared_ptr<KQBuddy> buddy)
    : buddy_(std::move(buddy)),
      nickname_(buddy_ ? buddy_->username() : std::string()),
      avatarImage_(ui::UIImage::imageNamed("user")) {}
