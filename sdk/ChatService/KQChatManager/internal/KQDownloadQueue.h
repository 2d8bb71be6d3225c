#pragma once
// The automatic downloads of received attachments: the messages being downloaded (at most
// `limit` at once) and those waiting their turn. Owner: lock_, taken only inside this class;
// the caller starts the downloads it is handed.
#include <cstddef>
#include <memory>
#include <set>
#include <vector>

#include "platform/Mutex.h"

class KQMessage;

class KQDownloadQueue {
public:
    using MessagePtr = std::shared_ptr<KQMessage>;
    explicit KQDownloadQueue(std::size_t limit) : limit_(limit) {}

    // True when the message may start now (it counts as downloading); else it waits its turn.
    bool add(const MessagePtr& message) EXCLUDES(lock_);
    // The download of the message ended.
    void finished(const MessagePtr& message) EXCLUDES(lock_);
    // The next waiting message, now counted as downloading; nullptr when none or at the limit.
    MessagePtr takeNext() EXCLUDES(lock_);
    std::vector<MessagePtr> waiting() const EXCLUDES(lock_);
    std::size_t downloadingCount() const EXCLUDES(lock_);

private:
    const std::size_t limit_;
    mutable platform::Mutex lock_;
    std::vector<MessagePtr> waiting_ GUARDED_BY(lock_);
    std::set<MessagePtr> downloading_ GUARDED_BY(lock_);
};
