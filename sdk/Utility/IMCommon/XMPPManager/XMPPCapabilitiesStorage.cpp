#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"

std::shared_ptr<XMPPCapabilitiesStorage> XMPPCapabilitiesStorage::sharedInstance() {
    static const auto& instance = *new std::shared_ptr<XMPPCapabilitiesStorage>(std::make_shared<XMPPCapabilitiesStorage>());  // never destroyed
    return instance;
}
