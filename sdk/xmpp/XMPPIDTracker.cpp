/*
 * Keeps a map from request id to a handler and an optional timer, and settles each entry by
 * whichever comes first: an answer, a time-out, a removal or a newer request with the same id.
 * Whoever takes the entry out of the map under mutex_ owns its handler, so an answer and a
 * time-out that race cannot both call it. Handlers are called after the lock is released, which
 * lets them use the tracker again. Answers reach them through run(), time-outs through the timer's
 * own event on the same queue.
 */
#include "xmpp/XMPPIDTracker.h"

#include "xmpp/XMPPStream.h"

// The outer optional of "to" is empty for addID, which turns the sender check off; the inner one
// is empty when the request had no usable "to".
struct XMPPIDTracker::Entry {
    Handler handler;
    // Set for addElement: the request's "to" (itself optional).
    std::optional<std::optional<XMPPJID>> to;
    // Null when the time-out was zero or negative, so the entry waits until it is answered,
    // replaced or removed.
    std::shared_ptr<platform::DispatchTimer> timer;
};

std::shared_ptr<XMPPIDTracker> XMPPIDTracker::tracker(std::weak_ptr<XMPPStream> stream,
                                                       std::shared_ptr<platform::DispatchQueue> queue) {
    // The constructor is private, so make_shared cannot reach it. The object must be held by a
    // shared_ptr because add() relies on weak_from_this().
    return std::shared_ptr<XMPPIDTracker>(new XMPPIDTracker(std::move(stream), std::move(queue)));
}

XMPPIDTracker::XMPPIDTracker(std::weak_ptr<XMPPStream> stream, std::shared_ptr<platform::DispatchQueue> queue)
    : stream_(std::move(stream)), queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("xmpp.idtracker")) {}

// Takes no lock: once the last reference is gone, the weak pointers in the timer events no longer
// lock. Handlers still waiting are dropped without a call.
XMPPIDTracker::~XMPPIDTracker() {
    for (auto& [id, entry] : entries_) {
        if (entry->timer) entry->timer->cancel();
    }
}

void XMPPIDTracker::addElement(const XMPPElementPtr& element, Handler handler, platform::Duration timeout) {
    if (!element) return;
    add(element->elementID(), std::optional<std::optional<XMPPJID>>(element->to()), std::move(handler), timeout);
}

void XMPPIDTracker::addID(const std::string& elementID, Handler handler, platform::Duration timeout) {
    add(elementID, std::nullopt, std::move(handler), timeout);
}

void XMPPIDTracker::add(const std::string& elementID, std::optional<std::optional<XMPPJID>> to, Handler handler,
                        platform::Duration timeout) {
    if (elementID.empty() || !handler) return;
    auto entry = std::make_shared<Entry>();
    entry->handler = std::move(handler);
    entry->to = std::move(to);
    if (timeout > platform::Duration::zero()) {
        entry->timer = platform::DispatchTimer::create(queue_);
        entry->timer->setTimer(timeout, platform::Duration::zero());
        // The event holds the tracker weakly, so a pending timer does not keep it alive. The raw
        // entry pointer is used for comparison only.
        entry->timer->setEventHandler([weak = weak_from_this(), elementID, raw = entry.get()] {
            auto self = weak.lock();
            if (!self) return;
            Handler h;
            {
                platform::MutexLock lock(self->mutex_);
                auto it = self->entries_.find(elementID);
                // The id may have been answered, or reused by a later request, before this event
                // ran. Comparing the entry as well as the id keeps an old timer from ending the
                // newer request.
                if (it == self->entries_.end() || it->second.get() != raw) return;
                h = std::move(it->second->handler);
                it->second->timer->cancel();
                self->entries_.erase(it);
            }
            h(nullptr);
        });
    }
    std::shared_ptr<Entry> replaced;
    {
        platform::MutexLock lock(mutex_);
        auto& slot = entries_[elementID];
        // A second request with the same id takes over the slot; the earlier handler is dropped
        // without being called.
        replaced = std::move(slot);
        slot = entry;
    }
    if (replaced && replaced->timer) replaced->timer->cancel();
    // Started only after the entry is in the map, otherwise a very short time-out could fire, find
    // nothing and leave the request waiting for good.
    if (entry->timer) entry->timer->resume();
}

bool XMPPIDTracker::validSender(const std::optional<std::optional<XMPPJID>>& requestTo, const XMPPIQPtr& iq) const {
    if (!requestTo) return true;  // tracked by id only
    auto from = iq->from();
    if (!iq->fromStr().empty() && !from) return false;  // unparsable sender
    const std::optional<XMPPJID>& to = *requestTo;
    std::optional<XMPPJID> me;
    // If the stream is gone, "me" stays empty, and a request without "to" then accepts only an
    // answer without "from".
    if (auto stream = stream_.lock()) me = stream->myJID();
    auto isMyServerOrAccount = [&](const XMPPJID& jid) {
        return me && (jid == me->bareJID() || jid == me->domainJID() || jid == *me);
    };
    if (!to || isMyServerOrAccount(*to)) {
        // Asked the server or our own account: the server answers, with or without "from".
        return !from || isMyServerOrAccount(*from) || (to && *from == *to);
    }
    return from && *from == *to;
}

bool XMPPIDTracker::invokeForElement(const XMPPIQPtr& iq) {
    if (!iq) return false;
    Handler h;
    {
        platform::MutexLock lock(mutex_);
        auto it = entries_.find(iq->elementID());
        // A wrong sender leaves the entry and its timer untouched, so the real answer can still
        // arrive.
        if (it == entries_.end() || !validSender(it->second->to, iq)) return false;
        h = std::move(it->second->handler);
        if (it->second->timer) it->second->timer->cancel();
        entries_.erase(it);
    }
    run(std::move(h), iq);
    return true;
}

bool XMPPIDTracker::invokeForID(const std::string& elementID, const XMPPIQPtr& iq) {
    Handler h;
    {
        platform::MutexLock lock(mutex_);
        auto it = entries_.find(elementID);
        if (it == entries_.end()) return false;
        h = std::move(it->second->handler);
        if (it->second->timer) it->second->timer->cancel();
        entries_.erase(it);
    }
    run(std::move(h), iq);
    return true;
}

// Calls the handler at once when already on the queue and posts it otherwise, so the invoke
// methods may return true before the handler has run.
void XMPPIDTracker::run(Handler handler, XMPPIQPtr iq) {
    if (queue_->isCurrent()) {
        handler(iq);
    } else {
        queue_->async([handler = std::move(handler), iq = std::move(iq)] { handler(iq); });
    }
}

std::size_t XMPPIDTracker::numberOfIDs() const {
    platform::MutexLock lock(mutex_);
    return entries_.size();
}

void XMPPIDTracker::removeID(const std::string& elementID) {
    std::shared_ptr<Entry> entry;
    {
        platform::MutexLock lock(mutex_);
        auto it = entries_.find(elementID);
        if (it == entries_.end()) return;
        // Moved out so that the handler and whatever it captured are destroyed after the lock is
        // released; removeAllIDs() swaps the whole map out for the same reason.
        entry = std::move(it->second);
        entries_.erase(it);
    }
    if (entry->timer) entry->timer->cancel();
}

void XMPPIDTracker::removeAllIDs() {
    std::map<std::string, std::shared_ptr<Entry>> all;
    {
        platform::MutexLock lock(mutex_);
        all.swap(entries_);
    }
    for (auto& [id, entry] : all) {
        if (entry->timer) entry->timer->cancel();
    }
}
