/*
 * Ties a module to one stream at a time. Attaching and detaching run synchronously on the module
 * queue, while the mutex guards just the weak stream pointer, which does not keep the stream
 * alive.
 */
#include "xmpp/XMPPModule.h"

XMPPModule::XMPPModule(std::shared_ptr<platform::DispatchQueue> queue)
    : moduleQueue_(queue ? std::move(queue) : platform::DispatchQueue::serial("xmpp.module")) {}

XMPPModule::~XMPPModule() = default;

bool XMPPModule::activate(const std::shared_ptr<XMPPStream>& stream) {
    if (!stream) return false;
    bool result = false;
    moduleQueue_->sync([&] {
        platform::MutexLock lock(mutex_);
        // A destroyed stream counts as detached, so the module can be activated again without
        // deactivate().
        if (!stream_.expired()) return;
        stream_ = stream;
        // Released before the calls below because xmppStream() takes the same mutex, and a
        // didActivate() override may need it.
        lock.unlock();
        stream->addDelegate(std::static_pointer_cast<XMPPStreamDelegate>(shared_from_this()), moduleQueue_);
        stream->registerModule(shared_from_this());
        didActivate();
        result = true;
    });
    return result;
}

void XMPPModule::deactivate() {
    moduleQueue_->sync([&] {
        auto stream = xmppStream();
        if (!stream) return;
        // Runs while stream_ is still set, so an override can still reach the stream through
        // xmppStream().
        willDeactivate();
        stream->removeDelegate(this, moduleQueue_);
        stream->unregisterModule(this);
        platform::MutexLock lock(mutex_);
        stream_.reset();
    });
}

std::shared_ptr<XMPPStream> XMPPModule::xmppStream() const {
    platform::MutexLock lock(mutex_);
    return stream_.lock();
}

void XMPPModule::addDelegate(const std::weak_ptr<platform::DelegateBase>& delegate,
                             std::shared_ptr<platform::DispatchQueue> queue) {
    multicastDelegate_.addDelegate(delegate, std::move(queue));
}

void XMPPModule::removeDelegate(const platform::DelegateBase* delegate) {
    multicastDelegate_.removeDelegate(delegate);
}

void XMPPModule::removeDelegate(const platform::DelegateBase* delegate,
                                const std::shared_ptr<platform::DispatchQueue>& queue) {
    multicastDelegate_.removeDelegate(delegate, queue);
}
