#pragma once
// Multicast delegates: (weak delegate, queue) pairs; each event is delivered with `async` on
// every delegate's own queue, and the delegate is re-locked there, so one released while the
// event was queued is not called.
//
// "Does any delegate handle this event?": a delegate derives from DelegateBase and overrides
// respondsTo(event) to name the events it handles (by the event's method name).
#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"

namespace platform {

class DelegateBase {
public:
    virtual ~DelegateBase() = default;
    // The events (method names) this delegate handles. Default: none.
    virtual bool respondsTo(std::string_view /*event*/) const { return false; }
    // Events this delegate never handles, where the sender asks (invokeSkipping): not queued
    // to it at all. Default: none.
    virtual bool ignores(std::string_view /*event*/) const { return false; }
};

template <class D>
class MulticastDelegate {
public:
    // Adds a delegate with its queue (null = main queue). Adding one twice delivers twice.
    void addDelegate(const std::weak_ptr<D>& delegate, std::shared_ptr<DispatchQueue> queue = nullptr) {
        auto strong = delegate.lock();
        if (!strong) return;
        MutexLock lock(mutex_);
        pruneLocked();
        entries_.push_back(Entry{delegate, strong.get(), queue ? std::move(queue) : DispatchQueue::main()});
    }

    // Removes every registration of that delegate (callable from its destructor).
    void removeDelegate(const D* delegate) {
        MutexLock lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) { return e.identity == delegate || e.delegate.expired(); });
    }
    // Removes the registrations of that delegate on that queue only.
    void removeDelegate(const D* delegate, const std::shared_ptr<DispatchQueue>& queue) {
        MutexLock lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) {
            return (e.identity == delegate && e.queue == queue) || e.delegate.expired();
        });
    }
    void removeAllDelegates() {
        MutexLock lock(mutex_);
        entries_.clear();
    }

    // Live registrations.
    std::size_t count() const {
        MutexLock lock(mutex_);
        return std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.delegate.expired(); });
    }

    // Delivers `call` to every delegate on its queue. Capture arguments BY VALUE: the call
    // runs later, on other threads.
    template <class Fn>
    void invoke(Fn call) const {
        std::vector<Entry> snapshot;
        {
            MutexLock lock(mutex_);
            snapshot = entries_;
        }
        deliver(snapshot, std::move(call));
    }
    // The same, delivered only to the delegates that say they handle `event`.
    template <class Fn>
    void invokeIfRespondsTo(std::string_view event, Fn call) const {
        deliver(liveWhere([event](const D& d) { return d.respondsTo(event); }), std::move(call));
    }
    // Delivers `call` to every delegate but those that say they ignore `event`.
    template <class Fn>
    void invokeSkipping(std::string_view event, Fn call) const {
        deliver(liveWhere([event](const D& d) { return !d.ignores(event); }), std::move(call));
    }
    // Delivers `call` to the live delegates that `wanted(delegate)` accepts (asked here, on
    // the calling thread).
    template <class Wanted, class Fn>
    void invokeWhere(Wanted wanted, Fn call) const {
        deliver(liveWhere(std::move(wanted)), std::move(call));
    }
    // True when a live delegate says it handles `event`.
    bool hasDelegateThatRespondsTo(std::string_view event) const {
        static_assert(std::is_base_of_v<DelegateBase, D>, "delegates must derive from DelegateBase");
        std::vector<std::shared_ptr<D>> live;
        {
            MutexLock lock(mutex_);
            for (const auto& e : entries_)
                if (auto d = e.delegate.lock()) live.push_back(std::move(d));
        }
        return std::any_of(live.begin(), live.end(), [&](const auto& d) { return d->respondsTo(event); });
    }

private:
    struct Entry {
        std::weak_ptr<D> delegate;
        const D* identity;  // for removal; never dereferenced
        std::shared_ptr<DispatchQueue> queue;
    };

    // The registrations whose live delegate passes `wanted`, asked outside the lock; the
    // delegates are released there too (a last reference may run a destructor that removes
    // itself).
    template <class Wanted>
    std::vector<Entry> liveWhere(Wanted wanted) const {
        static_assert(std::is_base_of_v<DelegateBase, D>, "delegates must derive from DelegateBase");
        std::vector<std::pair<Entry, std::shared_ptr<D>>> live;
        {
            MutexLock lock(mutex_);
            live.reserve(entries_.size());
            for (const auto& e : entries_)
                if (auto d = e.delegate.lock()) live.emplace_back(e, std::move(d));
        }
        std::vector<Entry> picked;
        picked.reserve(live.size());
        for (const auto& [e, d] : live)
            if (wanted(*d)) picked.push_back(e);
        return picked;
    }

    template <class Fn>
    static void deliver(const std::vector<Entry>& entries, Fn call) {
        if (entries.empty()) return;
        auto shared = std::make_shared<Fn>(std::move(call));
        for (const auto& e : entries) {
            e.queue->async([weak = e.delegate, shared] {
                if (auto d = weak.lock()) (*shared)(*d);
            });
        }
    }

    void pruneLocked() REQUIRES(mutex_) {
        std::erase_if(entries_, [](const Entry& e) { return e.delegate.expired(); });
    }

    mutable Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);
};

}  // namespace platform
