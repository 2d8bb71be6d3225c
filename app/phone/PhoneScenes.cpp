/*
 * Registers a factory that keeps its own copy of the session source and calls it whenever it makes
 * a controller.
 */
#include "phone/PhoneScenes.h"

#include "phone/QQDialViewController.h"
#include "platform/ui/SceneRegistry.h"

void registerPhoneScenes(ui::SceneRegistry& registry, const SessionSource& session) {
    registry.scene("Main", "DialView", [session] { return ui::makeController<QQDialViewController>(session()); });
}
