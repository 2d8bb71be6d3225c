/*
 * Pairs a waiting send with the server's answer through maps that share one lock. A send is filed
 * with addWaiting and setStatus, and wake picks the semaphores to signal by that status. The
 * answer travels separately: recordServerId files it in both directions, takeAnswer consumes the
 * chat id's side along with a refusal filed earlier, and finishIdSwap drops the server id's side.
 * Between those last two calls localIdFor still translates, so finishIdSwap belongs after the
 * swap.
 */
#include "ChatService/KQChatManager/internal/KQSendTracker.h"

#include <algorithm>
#include <iterator>

namespace {
// The address is the id queue's tag key.
const char kIdQueueTagKey = 0;
}  // namespace

KQSendTracker::KQSendTracker() : idQueue_(platform::DispatchQueue::serial("send_id_queue")) {
    // The tag's value is this tracker rather than a plain mark, so runInIdOrder can tell its own
    // queue from that of another instance.
    idQueue_->setSpecific(&kIdQueueTagKey, this);
}

void KQSendTracker::addWaiting(const std::string& chatId, Semaphore semaphore) {
    platform::MutexLock lock(lock_);
    semaphores_.insert_or_assign(chatId, std::move(semaphore));
}

void KQSendTracker::removeWaiting(const std::string& chatId, const Semaphore& semaphore) {
    platform::MutexLock lock(lock_);
    // A newer send of the same id may have filed its own semaphore meanwhile.
    if (auto it = semaphores_.find(chatId); it != semaphores_.end() && it->second == semaphore) semaphores_.erase(it);
    statuses_.erase(chatId);
}

std::int64_t KQSendTracker::status(const std::string& chatId) const {
    platform::MutexLock lock(lock_);
    auto it = statuses_.find(chatId);
    return it == statuses_.end() ? 0 : it->second;
}

void KQSendTracker::setStatus(const std::string& chatId, std::int64_t status) {
    platform::MutexLock lock(lock_);
    statuses_[chatId] = status;
}

void KQSendTracker::wake(const std::vector<std::int64_t>& statuses, std::optional<std::int64_t> newStatus,
                         const std::string& onlyId) {
    std::vector<Semaphore> woken;
    {
        platform::MutexLock lock(lock_);
        // One send's answer looks up its own entry: with a thousand sends waiting, a walk over
        // all of them for each answer would cost the burst quadratic time.
        auto first = semaphores_.begin(), last = semaphores_.end();
        if (!onlyId.empty()) {
            first = semaphores_.find(onlyId);
            last = first == semaphores_.end() ? first : std::next(first);
        }
        for (auto entry = first; entry != last; ++entry) {
            const auto& [id, semaphore] = *entry;
            auto it = statuses_.find(id);
            // A waiter without a status entry is skipped even when the statuses list is empty, so
            // setStatus must have run for the id before wake can reach it.
            if (it == statuses_.end()) continue;
            if (statuses.size() && std::find(statuses.begin(), statuses.end(), it->second) == statuses.end()) continue;
            if (newStatus) it->second = *newStatus;
            // The copied shared_ptr keeps the semaphore alive if removeWaiting erases the entry
            // between the unlock and the signal.
            woken.push_back(semaphore);
        }
    }
    for (const auto& semaphore : woken) semaphore->signal();
}

void KQSendTracker::recordServerId(const std::string& chatId, const std::string& serverId) {
    platform::MutexLock lock(lock_);
    serverIds_[chatId] = serverId;
    localIds_[serverId] = chatId;
}

void KQSendTracker::recordRefusal(const std::string& serverId, ErrorPtr error) {
    platform::MutexLock lock(lock_);
    refusals_[serverId] = std::move(error);
}

std::optional<KQSendTracker::Answer> KQSendTracker::takeAnswer(const std::string& chatId) {
    platform::MutexLock lock(lock_);
    auto it = serverIds_.find(chatId);
    if (it == serverIds_.end()) return std::nullopt;
    // The id is copied out before the erase, which invalidates the iterator. A second call gets
    // nullopt unless another answer was recorded.
    Answer answer{it->second, nullptr};
    serverIds_.erase(it);
    if (auto refused = refusals_.find(answer.serverId); refused != refusals_.end()) {
        answer.refusal = refused->second;
        refusals_.erase(refused);
    }
    return answer;
}

void KQSendTracker::finishIdSwap(const std::string& serverId) {
    platform::MutexLock lock(lock_);
    localIds_.erase(serverId);
}

std::string KQSendTracker::localIdFor(const std::string& messageId) const {
    platform::MutexLock lock(lock_);
    auto it = localIds_.find(messageId);
    return it == localIds_.end() ? messageId : it->second;
}

void KQSendTracker::runInIdOrder(const std::function<void()>& block) {
    // A sync onto the serial queue from a block already running on it would wait for itself
    // forever, so a nested call runs in place.
    if (platform::DispatchQueue::getCurrentSpecific(&kIdQueueTagKey) == this)
        block();
    else
        idQueue_->sync(block);
}
