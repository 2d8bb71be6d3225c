#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"

XMPPRoster::XMPPRoster(std::shared_ptr<XMPPRosterMemoryStorage> storage, std::shared_ptr<platform::DispatchQueue> queue)
    : XMPPModule(std::move(queue)), storage_(std::move(storage)) {}

std::shared_ptr<XMPPRoster> XMPPRoster::initWithRosterStorage(std::shared_ptr<XMPPRosterMemoryStorage> storage,
                                                              std::shared_ptr<platform::DispatchQueue> queue) {
    return std::make_shared<XMPPRoster>(std::move(storage), std::move(queue));
}

std::string XMPPRoster::rosterVersion() const {
    std::lock_guard lock(mutex_);
    return rosterVersion_;
}

void XMPPRoster::setRosterVersion(std::string version) {
    std::lock_guard lock(mutex_);
    rosterVersion_ = std::move(version);
}
