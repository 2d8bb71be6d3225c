#pragma once
// The process's store of entity capabilities (XEP-0115), shared by every capabilities module.
// The contacts subsystem fills it.
#include <memory>

class XMPPCapabilitiesStorage {
public:
    static std::shared_ptr<XMPPCapabilitiesStorage> sharedInstance();
    XMPPCapabilitiesStorage() = default;
};
