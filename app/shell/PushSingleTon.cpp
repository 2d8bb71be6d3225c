/*
 * Creates the one shared push state on first use and returns it afterwards.
 */
#include "shell/PushSingleTon.h"

#include "platform/NeverDestroyed.h"

std::shared_ptr<PushSingleTon> PushSingleTon::defaultPushSingleTon() {
    static platform::NeverDestroyed<std::shared_ptr<PushSingleTon>> instance(std::make_shared<PushSingleTon>());
    return *instance;
}
