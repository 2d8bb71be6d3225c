#pragma once
// The entity-capabilities module (XEP-0115) on its store, with the fetch switches the stream
// set-up gives it. The contacts subsystem adds the capability queries. It answers service
// discovery queries for the client's own features: its own and those each collector adds
// (collectors are added before activation and read on the module queue only).
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"
#include "xmpp/XMPPIQ.h"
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

    using FeatureCollector = std::function<void(const XMPPElementPtr& query)>;
    void addFeatureCollector(FeatureCollector collector) { collectors_.push_back(std::move(collector)); }
    // The disco#info answer to a "get" query, or nullptr for any other stanza.
    XMPPIQPtr discoInfoAnswer(const XMPPIQ& iq) const;

    // Messages and presences are none of its business: kept off its queue.
    bool ignores(std::string_view event) const override {
        return event == "xmppStreamDidReceiveMessage" || event == "xmppStreamDidReceivePresence";
    }
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override;

private:
    std::vector<FeatureCollector> collectors_;
    std::shared_ptr<XMPPCapabilitiesStorage> storage_;
    std::atomic<bool> autoFetchHashedCapabilities_{false};
    std::atomic<bool> autoFetchNonHashedCapabilities_{false};
};
