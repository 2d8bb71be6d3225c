#pragma once
// The privacy-list module (XEP-0016) behind the blocked list. The contacts subsystem adds the
// list operations and events.
#include <memory>
#include <string>

#include "xmpp/XMPPModule.h"

class XMPPPrivacy : public XMPPModule {
public:
    explicit XMPPPrivacy(std::shared_ptr<platform::DispatchQueue> queue);
    std::string moduleName() const override { return "XMPPPrivacy"; }
};
