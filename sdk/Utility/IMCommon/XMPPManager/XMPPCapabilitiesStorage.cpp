#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"

std::shared_ptr<XMPPCapabilitiesStorage> XMPPCapabilitiesStorage::sharedInstance() {
    static const auto instance = std::make_shared<XMPPCapabilitiesStorage>();
    return instance;
}
