#pragma once
// Base of the stream's extension modules. A module runs on its own serial queue (given, or
// made for it), listens to its stream as a stream delegate on that queue once activated,
// and tells its own listeners through a multicast delegate: any object derived from
// platform::DelegateBase; a module hands each event to those of the right kind.
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/MulticastDelegate.h"
#include "xmpp/XMPPStream.h"

class XMPPModule : public XMPPStreamDelegate, public std::enable_shared_from_this<XMPPModule> {
public:
    explicit XMPPModule(std::shared_ptr<platform::DispatchQueue> queue = nullptr);
    ~XMPPModule() override;
    XMPPModule(const XMPPModule&) = delete;
    XMPPModule& operator=(const XMPPModule&) = delete;

    // Attaches the module to a stream (false when it already is attached to one). The module
    // must be owned by a shared_ptr.
    bool activate(const std::shared_ptr<XMPPStream>& stream);
    void deactivate();

    std::shared_ptr<XMPPStream> xmppStream() const;
    const std::shared_ptr<platform::DispatchQueue>& moduleQueue() const { return moduleQueue_; }
    virtual std::string moduleName() const { return "XMPPModule"; }

    void addDelegate(const std::weak_ptr<platform::DelegateBase>& delegate,
                     std::shared_ptr<platform::DispatchQueue> queue);
    void removeDelegate(const platform::DelegateBase* delegate);
    void removeDelegate(const platform::DelegateBase* delegate,
                        const std::shared_ptr<platform::DispatchQueue>& queue);

protected:
    // Run on the module queue, inside activate / deactivate.
    virtual void didActivate() {}
    virtual void willDeactivate() {}

    // Delivers `call` to every listener of type D, on its queue.
    template <class D, class Fn>
    void notifyDelegates(Fn call) {
        multicastDelegate_.invoke([call](platform::DelegateBase& base) {
            if (auto* d = dynamic_cast<D*>(&base)) call(*d);
        });
    }

    platform::MulticastDelegate<platform::DelegateBase>& multicastDelegate() { return multicastDelegate_; }

private:
    std::shared_ptr<platform::DispatchQueue> moduleQueue_;
    mutable platform::Mutex mutex_;
    std::weak_ptr<XMPPStream> stream_ GUARDED_BY(mutex_);
    platform::MulticastDelegate<platform::DelegateBase> multicastDelegate_;
};
