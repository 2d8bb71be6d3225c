#pragma once
// The roster module on its store, with the switches the stream set-up gives it. The contacts
// subsystem adds the roster operations and events.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "xmpp/XMPPModule.h"

class XMPPRoster : public XMPPModule {
public:
    XMPPRoster(std::shared_ptr<XMPPRosterMemoryStorage> storage, std::shared_ptr<platform::DispatchQueue> queue);
    static std::shared_ptr<XMPPRoster> initWithRosterStorage(std::shared_ptr<XMPPRosterMemoryStorage> storage,
                                                             std::shared_ptr<platform::DispatchQueue> queue);

    std::string moduleName() const override { return "XMPPRoster"; }
    const std::shared_ptr<XMPPRosterMemoryStorage>& xmppRosterStorage() const { return storage_; }

    bool autoFetchRoster() const { return autoFetchRoster_; }
    void setAutoFetchRoster(bool v) { autoFetchRoster_ = v; }
    bool autoClearAllUsersAndResources() const { return autoClearAllUsersAndResources_; }
    void setAutoClearAllUsersAndResources(bool v) { autoClearAllUsersAndResources_ = v; }
    bool allowRosterlessOperation() const { return allowRosterlessOperation_; }
    void setAllowRosterlessOperation(bool v) { allowRosterlessOperation_ = v; }
    bool autoAcceptKnownPresenceSubscriptionRequests() const { return autoAcceptKnownPresenceSubscriptionRequests_; }
    void setAutoAcceptKnownPresenceSubscriptionRequests(bool v) { autoAcceptKnownPresenceSubscriptionRequests_ = v; }
    std::string rosterVersion() const;
    void setRosterVersion(std::string version);

private:
    std::shared_ptr<XMPPRosterMemoryStorage> storage_;
    std::atomic<bool> autoFetchRoster_{true};
    std::atomic<bool> autoClearAllUsersAndResources_{true};
    std::atomic<bool> allowRosterlessOperation_{false};
    std::atomic<bool> autoAcceptKnownPresenceSubscriptionRequests_{false};
    mutable std::mutex mutex_;
    std::string rosterVersion_;
};
