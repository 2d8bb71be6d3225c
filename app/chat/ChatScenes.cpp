/*
 * Registers factories for three screens under the storyboard name "Chat".
 */
#include "chat/ChatScenes.h"

#include "chat/BackupViewController.h"
#include "chat/GroupListViewController.h"
#include "chat/SettingsViewController.h"
#include "platform/ui/SceneRegistry.h"

// The factories hold their own copy of the source and call it when a scene is made, so a screen
// gets the session of that moment.
void registerChatScenes(ui::SceneRegistry& registry, const SessionSource& session) {
    registry.scene("Chat", "SettingsViewController", [session] {
        return ui::makeController<SettingsViewController>(session(), ui::UITableViewStylePlain);
    });
    registry.scene("Chat", "BackupViewController", [session] { return ui::makeController<BackupViewController>(session()); });
    registry.scene("Chat", "GroupListViewController", [session] { return GroupListViewController::make(session()); });
}
