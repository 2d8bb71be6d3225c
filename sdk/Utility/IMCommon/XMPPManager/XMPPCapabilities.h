#pragma once
// The entity-capabilities module (XEP-0115) on its store, with the fetch switches the stream
// set-up gives it. The contacts subsystem adds the capability queries.
#include <atomic>
#include <memory>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"
#include "xmpp/XMPPModule.h"

class XMPPCapabilities : public XMPPModule {
public:
    XMPPCapabilities(std::shared_ptr<XMPPCapabilitiesStorage> storage,
                     std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    std::string moduleName() const override { return "XMPPCapabilities"; }
    const std::shared_ptr<XMPPCapabilitiesStorage>& xmppCapabilitiesStorage() const { return storage_; }

    bool autoFetchHashedCapabilities() const { return autoFetchHashedCapabilities_; }
    void setAutoFetchHashedCapabilities(bool v) { autoFetchHashedCapabilities_ = v; }
    bool autoFetchNonHashedCapabilities() const { return autoFetchNonHashedCapabilities_; }
    void setAutoFetchNonHashedCapabilities(bool v) { autoFetchNonHashedCapabilities_ = v; }

private:
    std::shared_ptr<XMPPCapabilitiesStorage> storage_;
    std::atomic<bool> autoFetchHashedCapabilities_{false};
    std::atomic<bool> autoFetchNonHashedCapabilities_{false};
};
