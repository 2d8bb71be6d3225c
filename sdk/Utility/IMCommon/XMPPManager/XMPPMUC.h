#pragma once
// The multi-user-chat service module. The groups subsystem adds its room operations and events.
#include <memory>
#include <string>

#include "xmpp/XMPPModule.h"

class XMPPMUC : public XMPPModule {
public:
    explicit XMPPMUC(std::shared_ptr<platform::DispatchQueue> queue);
    static std::shared_ptr<XMPPMUC> initWithDispatchQueue(std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPMUC"; }
};
