#include "Utility/IMCommon/XMPPManager/XMPPCapabilities.h"

XMPPCapabilities::XMPPCapabilities(std::shared_ptr<XMPPCapabilitiesStorage> storage,
                                   std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(std::move(queue)), storage_(std::move(storage)) {}
