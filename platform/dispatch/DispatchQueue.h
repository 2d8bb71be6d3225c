#pragma once
// Dispatch queues: named serial and concurrent queues on the elastic worker pool, the global
// concurrent queue, and the main queue served only by RunLoop::main() on the main thread.
//
// `sync` onto a queue the calling thread is already inside (directly, or through a chain of
// nested `sync`s of other queues, or a main-queue `sync` from a thread inside that queue)
// runs the block in place instead of deadlocking.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace platform {

class RunLoop;

class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
public:
    enum class Kind { Serial, Concurrent, Main, Global };
    using Block = std::function<void()>;
    // Queue tags are keyed by address, like the phone's (a static's address is the usual key).
    using SpecificKey = const void*;

    static std::shared_ptr<DispatchQueue> serial(std::string label);
    static std::shared_ptr<DispatchQueue> concurrent(std::string label);
    // A concurrent queue that runs at most `width` blocks at once (0: no limit); later ones
    // wait in the queue, not on pool threads. For short blocks whose waits are continuations.
    static std::shared_ptr<DispatchQueue> concurrent(std::string label, std::size_t width);
    // The main queue: its blocks run only on the main thread, inside RunLoop::main().
    static std::shared_ptr<DispatchQueue> main();
    // The global concurrent queue.
    static std::shared_ptr<DispatchQueue> global();

    // The serial queue (or main queue) the calling thread is running a block of, or null.
    // On the main thread outside any block this is the main queue.
    static std::shared_ptr<DispatchQueue> current();
    // The tag `key` of the queue whose block the calling thread is running (innermost), or null.
    static void* getCurrentSpecific(SpecificKey key);

    const std::string& label() const { return label_; }
    Kind kind() const { return kind_; }
    // Concurrent queues: the most blocks run at once (0: no limit).
    std::size_t width() const { return width_; }

    // Queues the block; returns at once.
    void async(Block block);
    // Runs the block and returns after it; FIFO with the queue's other blocks. Serial and
    // concurrent queues run it on the calling thread, the main queue on the main thread.
    void sync(const Block& block);
    // Queues the block once `delay` of the one clock has passed. The queue stays alive until then.
    void after(Duration delay, Block block);
    // On a concurrent queue: runs once every earlier block has finished, alone, and holds
    // back later ones until it is done. On other queues it is a plain `async`.
    void barrierAsync(Block block);

    // Queue tags: a non-owning value per key (null removes it).
    void setSpecific(SpecificKey key, void* value);
    void* getSpecific(SpecificKey key) const;

    // True while the calling thread runs a block of this queue (through nested `sync`s too);
    // for the main queue, true on the main thread.
    bool isCurrent() const;

    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

private:
    struct Private {};

public:
    DispatchQueue(Private, Kind kind, std::string label);

private:
    friend class RunLoop;
    struct SyncWaiter;
    struct Item {
        Block block;                          // an async block, or the block of a main sync
        std::shared_ptr<SyncWaiter> waiter;   // set for a sync: the caller waits on it
        bool barrier = false;
        std::vector<const DispatchQueue*> inherited;  // the main-sync caller's queue chain
    };

    void serialDrain();
    void serialRelease();
    // Starts what may run; with `inPlace`, the first block goes there instead of to the pool.
    void concurrentPump(std::unique_lock<std::mutex>& lock, Item* inPlace = nullptr);
    // A pool job: runs the block, then each block handed to it in place.
    void concurrentRun(Block block, bool barrier);
    // A `sync` caller's block ended.
    void concurrentDone(bool barrier);
    void concurrentDoneLocked(std::unique_lock<std::mutex>& lock, bool barrier, Item* inPlace);
    void enqueueMain(Item item);
    // Main queue, for RunLoop: runs the first queued block if any.
    bool runOneMainItem();
    std::size_t mainQueuedCount() const;

    const Kind kind_;
    const std::string label_;
    std::size_t width_ = 0;  // set once at creation

    mutable std::mutex mutex_;
    std::deque<Item> items_;
    bool running_ = false;      // serial: a drainer or a sync caller owns the queue
    std::size_t active_ = 0;    // concurrent: blocks running
    bool barrierActive_ = false;

    mutable Mutex specificMutex_;
    std::map<SpecificKey, void*> specifics_ GUARDED_BY(specificMutex_);
};

}  // namespace platform
