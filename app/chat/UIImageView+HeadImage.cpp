/*
 * Fills an image view by handing it to the kit's picture routine, once the profile manager exists
 * to answer the look-up.
 */
#include "chat/UIImageView+HeadImage.h"

#include "chat/UserProfileManager.h"
#include "chatkit/views/KQMemberProfile.h"

void imageWithUsername(const std::shared_ptr<ui::UIImageView>& view, const std::string& username,
                       std::shared_ptr<ui::UIImage> placeholder) {
    UserProfileManager::sharedInstance();  // the kit's look-up is the manager's cache
    showMemberPicture(view, username, std::move(placeholder));
}
