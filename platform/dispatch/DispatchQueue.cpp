/*
 * Runs blocks on serial, concurrent, main and global queues over a thread pool and the main run
 * loop. All but the global queue keep pending work in items_ under mutex_. A sync caller that
 * cannot start at once parks as an item with a waiter; on serial and concurrent queues it is
 * signalled when its turn comes and runs the block on its own thread, while main-queue items run
 * on the main thread. A per-thread chain records which queues are being executed, so a nested sync
 * to one of them runs in place.
 */
#include "platform/dispatch/DispatchQueue.h"

#include <algorithm>
#include <condition_variable>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadPool.h"
#include "platform/dispatch/TimerScheduler.h"

namespace platform {

namespace {

// The queues whose blocks this thread is inside, innermost first: a list of ChainScope links on
// this thread's stack. A plain pointer, so it outlives the thread's TLS destructors: static
// destructors that run after them at exit may still dispatch.
struct ChainLink {
    const DispatchQueue* queue;
    const ChainLink* outer;
};
thread_local const ChainLink* tlChain = nullptr;

// Puts a queue at the head of the thread's chain for its lifetime. Scopes must end in reverse
// order on the thread that made them, and cannot be copied because tlChain points into the object.
class ChainScope {
public:
    explicit ChainScope(const DispatchQueue* q) : saved_(tlChain), link_{q, tlChain} { tlChain = &link_; }
    // A main-thread block run for a `sync` caller: inside the caller's chain, then q.
    ChainScope(const std::vector<const DispatchQueue*>& inherited, const DispatchQueue* q)
        : saved_(tlChain), link_{q, nullptr} {
        const ChainLink* outer = tlChain;
        // Reserved up front because links point into this vector; a reallocation would leave them
        // dangling.
        inherited_.reserve(inherited.size());
        // With X already on this thread and {A, B} inherited, the chain from the inside is q, B,
        // A, X.
        for (const DispatchQueue* i : inherited) {
            inherited_.push_back({i, outer});
            outer = &inherited_.back();
        }
        link_.outer = outer;
        tlChain = &link_;
    }
    ~ChainScope() { tlChain = saved_; }
    ChainScope(const ChainScope&) = delete;
    ChainScope& operator=(const ChainScope&) = delete;

private:
    const ChainLink* saved_;
    ChainLink link_;
    std::vector<ChainLink> inherited_;
};

// Searches the whole chain, not just its head: a block on A that syncs to B can sync back to A and
// still be found there.
bool inChain(const DispatchQueue* q) {
    for (const ChainLink* l = tlChain; l; l = l->outer)
        if (l->queue == q) return true;
    return false;
}

// This thread's chain, outermost first.
std::vector<const DispatchQueue*> chainCopy() {
    std::vector<const DispatchQueue*> out;
    for (const ChainLink* l = tlChain; l; l = l->outer) out.push_back(l->queue);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

// A `sync` caller parked in a queue's FIFO until its turn comes.
struct DispatchQueue::SyncWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    // Remembers a signal that arrives before the wait begins.
    bool go = false;

    // On a serial or concurrent queue this means the caller may now run its block; on the main
    // queue it means the block has already run.
    void signal() {
        std::lock_guard lock(mutex);
        go = true;
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return go; });
    }
};

DispatchQueue::DispatchQueue(Private, Kind kind, std::string label)
    : kind_(kind), label_(std::move(label)) {}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(std::string label) {
    return std::make_shared<DispatchQueue>(Private{}, Kind::Serial, std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label) {
    return std::make_shared<DispatchQueue>(Private{}, Kind::Concurrent, std::move(label));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(std::string label, std::size_t width) {
    auto queue = concurrent(std::move(label));
    // Zero means no limit. Written before the queue is handed out, so without the lock.
    queue->width_ = width;
    return queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
    // Never destroyed: blocks and timers may reach it while the process exits.
    static auto* q = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Private{}, Kind::Main, "main"));
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global() {
    static auto* q = new std::shared_ptr<DispatchQueue>(
        std::make_shared<DispatchQueue>(Private{}, Kind::Global, "global"));
    return *q;
}

std::shared_ptr<DispatchQueue> DispatchQueue::current() {
    if (tlChain) {
        const DispatchQueue* q = tlChain->queue;
        // Only queues that run one block at a time are reported; inside a concurrent or global
        // queue the answer is null.
        if (q->kind_ == Kind::Serial || q->kind_ == Kind::Main)
            return std::const_pointer_cast<DispatchQueue>(q->shared_from_this());
        return nullptr;
    }
    return RunLoop::isMainThread() ? main() : nullptr;
}

void* DispatchQueue::getCurrentSpecific(SpecificKey key) {
    // Asks the innermost queue only; a key set on an outer queue of the chain is not found.
    if (tlChain) return tlChain->queue->getSpecific(key);
    return RunLoop::isMainThread() ? main()->getSpecific(key) : nullptr;
}

bool DispatchQueue::isCurrent() const {
    // The second test covers main-thread code outside any queued block, where a sync to main would
    // otherwise wait for itself.
    return inChain(this) || (kind_ == Kind::Main && RunLoop::isMainThread());
}

void DispatchQueue::setSpecific(SpecificKey key, void* value) {
    MutexLock lock(specificMutex_);
    if (value)
        specifics_[key] = value;
    else
        specifics_.erase(key);
}

void* DispatchQueue::getSpecific(SpecificKey key) const {
    MutexLock lock(specificMutex_);
    auto it = specifics_.find(key);
    return it == specifics_.end() ? nullptr : it->second;
}

void DispatchQueue::async(Block block) {
    switch (kind_) {
        case Kind::Serial: {
            std::unique_lock lock(mutex_);
            items_.push_back(Item{std::move(block), nullptr, false, {}});
            // running_ means the queue has an owner, either a drain job or a sync caller. The
            // owner checks items_ under the lock before giving the queue up, so it will see this
            // block and no second job is needed.
            if (running_) return;
            running_ = true;
            lock.unlock();
            ThreadPool::shared().submitOvercommit([self = shared_from_this()] { self->serialDrain(); });
            return;
        }
        case Kind::Concurrent: {
            std::unique_lock lock(mutex_);
            items_.push_back(Item{std::move(block), nullptr, false, {}});
            concurrentPump(lock);
            return;
        }
        case Kind::Main:
            enqueueMain(Item{std::move(block), nullptr, false, {}});
            return;
        case Kind::Global:
            // A plain this is enough, since global() keeps its queue in a pointer that is never
            // freed.
            ThreadPool::shared().submit([this, b = std::move(block)] {
                ChainScope scope(this);
                b();
            });
            return;
    }
}

void DispatchQueue::barrierAsync(Block block) {
    // Serial and main queues already run in order; on the global queue a barrier is just an
    // ordinary block.
    if (kind_ != Kind::Concurrent) {
        async(std::move(block));
        return;
    }
    std::unique_lock lock(mutex_);
    items_.push_back(Item{std::move(block), nullptr, true, {}});
    concurrentPump(lock);
}

void DispatchQueue::sync(const Block& block) {
    // Parking here could deadlock, as the queue may be unable to move on until this thread's
    // current block returns. The nested block therefore runs ahead of everything queued.
    if (isCurrent()) {
        ChainScope scope(this);
        block();
        return;
    }
    switch (kind_) {
        case Kind::Serial: {
            std::unique_lock lock(mutex_);
            // An idle serial queue has no items, because running_ is cleared only when the list is
            // empty, so nobody is overtaken here.
            if (!running_) {
                running_ = true;  // idle: take the queue right away
                lock.unlock();
            } else {
                auto waiter = std::make_shared<SyncWaiter>();
                items_.push_back(Item{nullptr, waiter, false, {}});
                lock.unlock();
                waiter->wait();  // the drainer hands the queue over
            }
            {
                ChainScope scope(this);
                block();
            }
            // Either way this thread owns the queue by now, with running_ true, and must pass it
            // on or mark it idle.
            serialRelease();
            return;
        }
        case Kind::Concurrent: {
            std::unique_lock lock(mutex_);
            // The test for an empty list keeps the order: a caller arriving behind a waiting
            // barrier parks instead of overtaking it.
            if (!barrierActive_ && items_.empty() && (width_ == 0 || active_ < width_)) {
                ++active_;
                lock.unlock();
            } else {
                auto waiter = std::make_shared<SyncWaiter>();
                items_.push_back(Item{nullptr, waiter, false, {}});
                lock.unlock();
                waiter->wait();  // counted as active by the pump
            }
            {
                ChainScope scope(this);
                block();
            }
            concurrentDone(false);
            return;
        }
        case Kind::Main: {
            // Runs on the main thread; the block carries this thread's queue chain so a
            // `sync` back onto one of those queues runs in place there.
            auto waiter = std::make_shared<SyncWaiter>();
            // Capturing by reference works because this thread stays parked until the block has
            // run.
            enqueueMain(Item{[&block] { block(); }, waiter, false, chainCopy()});
            waiter->wait();
            return;
        }
        case Kind::Global: {
            // There is no order or width to keep, so the block runs on the calling thread.
            ChainScope scope(this);
            block();
            return;
        }
    }
}

void DispatchQueue::after(Duration delay, Block block) {
    // The delay only covers the time until the block is queued; it then takes its place behind
    // work already there. The block is moved out on firing, so the callback serves a single shot.
    TimerScheduler::shared().schedule(
        delay, Duration::zero(),
        [self = shared_from_this(), b = std::move(block)]() mutable { self->async(std::move(b)); });
}

// Runs items until the list is empty or a sync caller's turn comes; running_ must be true on
// entry. With block A, sync S and block B queued, it runs A, signals S and returns. S runs its own
// block and calls serialRelease, which starts a new drain for B.
void DispatchQueue::serialDrain() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (items_.empty()) {
            // Cleared under the lock that saw the list empty, so an async cannot add an item in
            // between and count on a drainer that is leaving.
            running_ = false;
            return;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        lock.unlock();
        if (item.waiter) {
            item.waiter->signal();  // the queue now belongs to that `sync` caller
            return;
        }
        {
            ChainScope scope(this);
            item.block();
        }
        item.block = nullptr;  // release captures before taking the lock
        lock.lock();
    }
}

// Passes the queue on after a sync block. Unless the list is empty, running_ stays true
// throughout, so no newcomer can get ahead of the next item.
void DispatchQueue::serialRelease() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) {
        running_ = false;
        return;
    }
    if (items_.front().waiter) {
        // A `sync` caller is next: the queue goes straight to it, without a drain job between.
        auto waiter = std::move(items_.front().waiter);
        items_.pop_front();
        lock.unlock();
        waiter->signal();
        return;
    }
    lock.unlock();
    // The sync caller does not drain the rest itself: it returns while a pool job runs them.
    ThreadPool::shared().submitOvercommit([self = shared_from_this()] { self->serialDrain(); });
}

// Starts items from the front while the barrier and width rules allow, and stops at the first that
// must wait, so nothing overtakes it. active_ counts ordinary blocks; barrierActive_ marks a
// running barrier, and the two never overlap. With A, B, a barrier and C queued on an idle queue
// without a limit, A and B start, the barrier waits for active_ to reach 0, and C waits for the
// barrier to finish.
void DispatchQueue::concurrentPump(std::unique_lock<std::mutex>& lock, Item* inPlace) {
    (void)lock;  // held by the caller
    while (!items_.empty() && !barrierActive_) {
        Item& front = items_.front();
        if (front.barrier) {
            if (active_ > 0) break;
            barrierActive_ = true;
        } else {
            if (width_ != 0 && active_ >= width_) break;
            // Counted before the block starts, so the next turn of this loop, or a sync on another
            // thread, sees the slot as taken.
            ++active_;
        }
        Item item = std::move(front);
        items_.pop_front();
        if (item.waiter) {
            item.waiter->signal();
            continue;
        }
        if (inPlace) {
            // The worker that just finished a block runs this one: a new job would find that
            // worker still busy and start another thread.
            *inPlace = std::move(item);
            // Only one block can go to the finishing worker; later ones in this loop get pool
            // jobs.
            inPlace = nullptr;
            continue;
        }
        ThreadPool::shared().submit([self = shared_from_this(), b = std::move(item.block), barrier = item.barrier]() mutable {
            self->concurrentRun(std::move(b), barrier);
        });
    }
}

// Runs a block, reports it done and carries on with the one the pump hands back. That block was
// already counted by the pump, so each round needs just one done call, with the barrier flag of
// the block that ran.
void DispatchQueue::concurrentRun(Block block, bool barrier) {
    for (;;) {
        {
            ChainScope scope(this);
            block();
        }
        Item next;
        {
            std::unique_lock lock(mutex_);
            concurrentDoneLocked(lock, barrier, &next);
        }
        // Empty when the pump had no block for this worker: nothing is queued, only sync callers
        // were released, or a barrier or the width holds the next item back.
        if (!next.block) return;
        // Also frees the finished block's captures, now that the lock is released.
        block = std::move(next.block);
        barrier = next.barrier;
    }
}

void DispatchQueue::concurrentDone(bool barrier) {
    std::unique_lock lock(mutex_);
    concurrentDoneLocked(lock, barrier, nullptr);
}

// Frees the slot and pumps under the same lock. Dropping active_ to 0 can let a waiting barrier
// start; ending a barrier lets the items behind it start.
void DispatchQueue::concurrentDoneLocked(std::unique_lock<std::mutex>& lock, bool barrier, Item* inPlace) {
    if (barrier)
        barrierActive_ = false;
    else
        --active_;
    concurrentPump(lock, inPlace);
}

void DispatchQueue::enqueueMain(Item item) {
    {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
    }
    // Comes after the push, so a loop woken by it finds the item, and outside mutex_, so the run
    // loop is not entered with it held.
    RunLoop::main().wakeUp();
}

// Runs the oldest item and returns false if there was none. The lock is dropped before the block
// runs, so the block may queue more work here.
bool DispatchQueue::runOneMainItem() {
    std::unique_lock lock(mutex_);
    if (items_.empty()) return false;
    Item item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    {
        ChainScope scope(item.inherited, this);
        item.block();
    }
    item.block = nullptr;
    // Signalled last, because the sync caller then returns and the block it passed by reference
    // may go away.
    if (item.waiter) item.waiter->signal();
    return true;
}

// Counts items not yet started; the one being run has already left the list.
std::size_t DispatchQueue::mainQueuedCount() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace platform
