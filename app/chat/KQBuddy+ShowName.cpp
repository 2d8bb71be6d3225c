/*
 * Finds a buddy's display text by user name in the shared profile manager.
 */
#include "chat/KQBuddy+ShowName.h"

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chat/UserProfileManager.h"

std::string showName(const KQBuddy& buddy) {
    return UserProfileManager::sharedInstance().getNickNameWithUsername(buddy.username());
}
