#pragma once
// One keyed wait: a semaphore (count 0) and the info the signalling side hands over. The end
// of the wait and a signal exclude each other: a signal after the end does nothing.
#include <cstdint>
#include <mutex>
#include <optional>

#include "platform/Value.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/Mutex.h"

class KQSemaphore {
public:
    KQSemaphore();
    // Blocks up to `seconds` of the one clock; 2 when signalled, 0 when timed out. The
    // semaphore is gone afterwards.
    std::int8_t waitWithTimeout(std::uint64_t seconds);
    // Signals when the semaphore still exists.
    bool signal();
    std::optional<platform::Value> info() const;
    void setInfo(std::optional<platform::Value> info);

private:
    mutable platform::Mutex mutex_;
    std::optional<platform::DispatchSemaphore> semaphore_ GUARDED_BY(mutex_);
    std::optional<platform::Value> info_ GUARDED_BY(mutex_);
};
