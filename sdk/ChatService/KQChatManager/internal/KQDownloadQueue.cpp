/*
 * Splits messages into a running set, capped by the limit, and a waiting list served oldest first.
 * Ending a download through finished frees a place but starts nothing; the caller then asks
 * takeNext for the message to start.
 */
#include "ChatService/KQChatManager/internal/KQDownloadQueue.h"

bool KQDownloadQueue::add(const MessagePtr& message) {
    platform::MutexLock lock(lock_);
    // With a limit of 2, a third message added while two are running is queued and false is
    // returned.
    if (downloading_.size() >= limit_) {
        waiting_.push_back(message);
        return false;
    }
    downloading_.insert(message);
    return true;
}

void KQDownloadQueue::finished(const MessagePtr& message) {
    platform::MutexLock lock(lock_);
    downloading_.erase(message);
}

KQDownloadQueue::MessagePtr KQDownloadQueue::takeNext() {
    platform::MutexLock lock(lock_);
    if (waiting_.empty() || downloading_.size() >= limit_) return nullptr;
    MessagePtr next = waiting_.front();
    waiting_.erase(waiting_.begin());
    downloading_.insert(next);
    return next;
}

std::vector<KQDownloadQueue::MessagePtr> KQDownloadQueue::waiting() const {
    platform::MutexLock lock(lock_);
    return waiting_;
}

std::size_t KQDownloadQueue::downloadingCount() const {
    platform::MutexLock lock(lock_);
    return downloading_.size();
}
