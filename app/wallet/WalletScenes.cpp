/*
 * Registers factories that keep a copy of the session source and call it when a scene is made, so
 * a controller gets the session of that moment, not that of registration.
 */
#include "wallet/WalletScenes.h"

#include "platform/ui/SceneRegistry.h"
#include "wallet/PayOnlineViewController.h"
#include "wallet/PayOpenViewController.h"

void registerWalletScenes(ui::SceneRegistry& registry, const SessionSource& session) {
    registry.scene("Main", "payOnline", [session] { return ui::makeController<PayOnlineViewController>(session()); });
    registry.scene("Main", "PayOpen", [session] { return ui::makeController<PayOpenViewController>(session()); });
}
