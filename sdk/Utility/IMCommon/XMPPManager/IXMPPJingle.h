#pragma once
// The Jingle signalling module as the session manager binds it to every new stream. The call
// engine implements it and hands a maker to XMPPManager::setCallEngineHooks.
#include <memory>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPStream.h"

class IXMPPJingle {
public:
    virtual ~IXMPPJingle() = default;
    virtual bool activate(const std::shared_ptr<XMPPStream>& stream) = 0;
    virtual void deactivate() = 0;
    virtual void addDelegate(const std::weak_ptr<platform::DelegateBase>& delegate,
                             std::shared_ptr<platform::DispatchQueue> queue) = 0;
    virtual void removeDelegate(const platform::DelegateBase* delegate) = 0;
};
