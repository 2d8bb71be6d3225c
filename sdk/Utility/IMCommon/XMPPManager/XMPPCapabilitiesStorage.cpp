/*
 * Makes the shared store on the first call; the function-local static makes concurrent first
 * callers wait for it.
 */
#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"

#include "platform/NeverDestroyed.h"

std::shared_ptr<XMPPCapabilitiesStorage> XMPPCapabilitiesStorage::sharedInstance() {
    static platform::NeverDestroyed<std::shared_ptr<XMPPCapabilitiesStorage>> instance(
        std::make_shared<XMPPCapabilitiesStorage>());
    return *instance;
}
