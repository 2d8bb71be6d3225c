#pragma once
// Pairs a blocking operation with the handler of its answer by a text key: at most one wait
// per key; the answer's handler signals the key with its info; cancel and removeAll wake
// waiters with result 1.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQError.h"
#include "Utility/utils/KQSemaphore.h"
#include "Utility/utils/KQSemaphoreWaitInfo.h"
#include "platform/Mutex.h"

class KQSemaphoreTracker {
public:
    static constexpr const char* kCancelMarker = "__kSemaphore__Tracker__Cancel__";
    // The time-out of every waiting operation.
    static constexpr std::int64_t kOperationTimeout = 40;

    KQSemaphoreTracker() = default;
    ~KQSemaphoreTracker();

    // nullptr for a time-out of 0 or less or an empty key.
    std::shared_ptr<KQSemaphoreWaitInfo> wait(const std::string& key, std::int64_t timeout,
                                              std::optional<platform::Value> info);
    // The same wait in two steps, for an operation whose answer may come before it waits:
    // `file` puts the wait under the key before the request goes out (nullptr when the key is
    // busy or empty), `awaitFiled` then blocks on it. An answer signalled in between is kept.
    std::shared_ptr<KQSemaphore> file(const std::string& key, std::optional<platform::Value> info);
    // nullptr for an empty key or a time-out of 0 or less (the filed wait is dropped); result 1
    // when nothing could be filed under the key.
    std::shared_ptr<KQSemaphoreWaitInfo> awaitFiled(const std::string& key, const std::shared_ptr<KQSemaphore>& filed,
                                                    std::int64_t timeout);
    bool signal(const std::string& key, std::optional<platform::Value> info);
    bool cancel(const std::string& key);
    void removeAll();
    std::size_t count() const;

    // The error a waiting operation reports for an outcome: 1004 for a time-out, 1009 for a
    // busy key or a cancel, else the info's "error" entry (nullptr: success).
    static std::shared_ptr<KQError> errorForWaitInfo(const std::shared_ptr<KQSemaphoreWaitInfo>& info);

private:
    static bool signalLocked(KQSemaphore& semaphore, const std::optional<platform::Value>& info);

    mutable platform::Mutex mutex_;
    std::map<std::string, std::shared_ptr<KQSemaphore>> semaphoreDictionary_ GUARDED_BY(mutex_);
};
