#include "chat/UILabel+Prase.h"

#include "chat/UserProfileManager.h"
#include "chatkit/views/KQMemberProfile.h"

void setTextWithUsername(ui::UILabel& label, const std::string& username) {
    UserProfileManager::sharedInstance();  // the kit's look-up is the manager's cache
    showMemberCaption(label, username);
}
