#pragma once
// The Jingle signalling module as the session manager binds it to every new stream. The call
// engine implements it and hands a maker to XMPPManager::setCallEngineHooks.
#include <memory>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPIQ.h"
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

// Events of the Jingle module: received Jingle IQs by action (with the client error an error
// IQ carries, else nullptr), the relay service's replies, and the tracked sends that left the
// device (nullptr when their time-out passed first). Every method is optional.
class XMPPJingleDelegate : public platform::DelegateBase {
public:
    virtual void jingleDidReceiveSessionInit(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                             const std::shared_ptr<KQError>& /*error*/) {}
    // The service's error answer to an offer (it carries the offer's "jingle" element).
    virtual void jingleDidNotSendInitSessionToPeer(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                                   const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidReceiveInitAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                            const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidReceiveSessionAccept(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                               const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidReceiveSessionTerminate(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                                  const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidReceiveSessionInfo(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                             const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidReceiveRelayConference(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/,
                                                 const std::shared_ptr<KQError>& /*error*/) {}
    virtual void jingleDidSendAcceptInit(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/) {}
    virtual void jingleDidSendAcceptSession(IXMPPJingle& /*jingle*/, const XMPPIQPtr& /*iq*/) {}
};

class XMPPCallSession;
// Hears a call session's ringing time-out (on the session's queue).
class XMPPCallSessionDelegate {
public:
    virtual ~XMPPCallSessionDelegate() = default;
    virtual void xmppCallSessionDidTimeout(const std::shared_ptr<XMPPCallSession>& /*session*/) {}
};
