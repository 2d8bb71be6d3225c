/*
 * Keeps pending actions in a map ordered by deadline, plus an index from id to map key, so an
 * entry can still be found after its deadline moves. Due work leaves through fireDue, called both
 * by the scheduler's own thread and by the clock observer. mutex_ guards the entries and the clock
 * pointer; fireDue takes firingMutex_ before it, and no code here may take them the other way
 * round.
 */
#include "platform/dispatch/TimerScheduler.h"

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "platform/dispatch/ClockWait.h"
#include "platform/NeverDestroyed.h"

namespace platform {

TimerScheduler& TimerScheduler::shared() {
    static NeverDestroyed<TimerScheduler> s;  // its thread runs on
    return *s;
}

TimerScheduler::TimerScheduler() : clock_(Clock::current()) {
    Clock::addObserver([this] {
        {
            // Set under the lock, so the thread cannot miss the change between checking its state
            // and starting to wait.
            std::lock_guard lock(mutex_);
            clockChanged_ = true;
        }
        cv_.notify_all();
        // A manual clock was advanced (or a clock installed): hand out what is due now, so the
        // work is queued by the time `advance` returns.
        fireDue();
    });
    std::thread([this] { threadLoop(); }).detach();
}

// Rebases the entries when another clock has been installed, keeping the time left: a deadline of
// 150 on a clock reading 100 becomes 1050 on one reading 1000. The caller holds mutex_ and calls
// this before comparing deadlines with clock_.
void TimerScheduler::followClockLocked() {
    clockChanged_ = false;
    auto current = Clock::current();
    if (current == clock_) return;
    const auto oldNow = clock_->now();
    const auto newNow = current->now();
    std::map<Key, Entry> moved;
    for (auto& [key, entry] : entries_) {
        // max() is kept as it is, since subtracting oldNow would turn it into a finite wait.
        const TimePoint deadline = key.deadline == TimePoint::max()
                                       ? TimePoint::max()
                                       : deadlineAfter(newNow, key.deadline - oldNow);
        Key k{deadline, key.id};
        index_[key.id] = k;
        moved.emplace(k, std::move(entry));
    }
    entries_.swap(moved);
    clock_ = std::move(current);
}

TimerScheduler::EntryId TimerScheduler::schedule(Duration delay, Duration interval,
                                                 std::function<void()> action) {
    EntryId id;
    bool earliest = false;
    {
        std::lock_guard lock(mutex_);
        followClockLocked();
        // Ids only grow and break ties in Key, so entries with equal deadlines fire in the order
        // they were scheduled.
        id = nextId_++;
        Key key{deadlineAfter(clock_->now(), delay), id};
        entries_.emplace(key, Entry{std::max(interval, Duration::zero()),
                                    std::make_shared<std::function<void()>>(std::move(action))});
        index_.emplace(id, key);
        // The thread sleeps until the earliest deadline it saw: only a new earliest one moves it.
        earliest = entries_.begin()->first.id == id;
    }
    if (earliest) cv_.notify_all();
    return id;
}

void TimerScheduler::cancel(EntryId id) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) return;
    entries_.erase(it->second);
    index_.erase(it);
}

std::size_t TimerScheduler::pendingCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void TimerScheduler::fireDue() {
    std::lock_guard firing(firingMutex_);
    std::vector<std::shared_ptr<std::function<void()>>> batch;
    {
        std::lock_guard lock(mutex_);
        followClockLocked();
        const auto now = clock_->now();
        while (!entries_.empty() && entries_.begin()->first.deadline <= now) {
            // Extracting the node allows its key to be changed and the entry put back without
            // copying it.
            auto node = entries_.extract(entries_.begin());
            const Key key = node.key();
            Entry& entry = node.mapped();
            batch.push_back(entry.action);
            if (entry.interval > Duration::zero()) {
                // Next point on the grid strictly after now; missed periods coalesce.
                const auto behind = (now - key.deadline) / entry.interval;
                // With a deadline of 100, an interval of 30 and now at 170, behind is 2 and step
                // is 90, so the entry next fires at 190.
                const Duration step = entry.interval * (behind + 1);
                node.key() = Key{deadlineAfter(key.deadline, step), key.id};
                index_[key.id] = node.key();
                entries_.insert(std::move(node));
            } else {
                index_.erase(key.id);
            }
        }
    }
    // mutex_ is free by now, and the batch shares ownership of each action, so a cancel meanwhile
    // cannot destroy one that is running.
    for (auto& action : batch) (*action)();
}

void TimerScheduler::threadLoop() {
    pthread_setname_np(pthread_self(), "kq.timers");
    std::unique_lock lock(mutex_);
    for (;;) {
        followClockLocked();
        if (entries_.empty()) {
            cv_.wait(lock, [this] { return !entries_.empty() || clockChanged_; });
            continue;
        }
        const auto next = entries_.begin()->first.deadline;
        const auto now = clock_->now();
        if (now >= next) {
            // fireDue locks mutex_ itself, so holding it here would deadlock.
            lock.unlock();
            fireDue();
            lock.lock();
            continue;
        }
        if (clock_->isManual() || next == TimePoint::max()) {
            cv_.wait(lock);  // woken by a new entry or a clock change
        } else {
            // An early wake-up is harmless: the loop reads the clock and the first entry again
            // before it fires anything.
            cv_.wait_for(lock, std::min<Duration>(next - now, std::chrono::hours(24)));
        }
    }
}

}  // namespace platform
