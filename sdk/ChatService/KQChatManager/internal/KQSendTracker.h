#pragma once
// The chat manager's send tracking: the send tasks waiting for the server's answer (their
// semaphore and send status, by chat id), the server ids answered for them, and the refusals
// that arrived under a server id before the answer naming it.
//
// Owner: the tables sit behind lock_, taken only inside this class and never across a call out
// of it. The id swap of an answered message (database row, message pool) and the readers that
// must not see it half done (an ack naming the server id, a refusal) run one at a time on the
// tracker's serial id queue (runInIdOrder), which holds no lock.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

class KQSendTracker {
public:
    using Semaphore = std::shared_ptr<platform::DispatchSemaphore>;
    using ErrorPtr = std::shared_ptr<KQError>;

    KQSendTracker();
    KQSendTracker(const KQSendTracker&) = delete;
    KQSendTracker& operator=(const KQSendTracker&) = delete;

    // A send task waits for the answer to chatId on the semaphore (replacing an older wait).
    void addWaiting(const std::string& chatId, Semaphore semaphore) EXCLUDES(lock_);
    // The task's wait ended: its semaphore (unless a newer send filed its own) and its status go.
    void removeWaiting(const std::string& chatId, const Semaphore& semaphore) EXCLUDES(lock_);

    // The send status of chatId; 0 when none.
    std::int64_t status(const std::string& chatId) const EXCLUDES(lock_);
    void setStatus(const std::string& chatId, std::int64_t status) EXCLUDES(lock_);

    // Wakes every waiting task (only chatId's when given) whose status is one of `statuses`
    // (any status when empty), first setting it to newStatus when given. The semaphores are
    // signalled after the lock is released.
    void wake(const std::vector<std::int64_t>& statuses, std::optional<std::int64_t> newStatus,
              const std::string& onlyId = {}) EXCLUDES(lock_);

    // The server answered chatId with serverId.
    void recordServerId(const std::string& chatId, const std::string& serverId) EXCLUDES(lock_);
    // A refusal under an id no message has yet: the answer that names it as server id fails.
    void recordRefusal(const std::string& serverId, ErrorPtr error) EXCLUDES(lock_);
    struct Answer {
        std::string serverId;
        ErrorPtr refusal;  // a refusal filed under serverId, or none
    };
    // Takes the server id answered for chatId and the refusal filed under it. The server id
    // keeps naming chatId (localIdFor) until finishIdSwap.
    std::optional<Answer> takeAnswer(const std::string& chatId) EXCLUDES(lock_);
    void finishIdSwap(const std::string& serverId) EXCLUDES(lock_);
    // The local id of a message whose server id is being swapped in; the id itself otherwise.
    std::string localIdFor(const std::string& messageId) const EXCLUDES(lock_);

    // Runs the block on the id queue, waiting for it (directly when already there).
    void runInIdOrder(const std::function<void()>& block);

private:
    mutable platform::Mutex lock_;
    std::map<std::string, Semaphore> semaphores_ GUARDED_BY(lock_);
    std::map<std::string, std::int64_t> statuses_ GUARDED_BY(lock_);
    std::map<std::string, std::string> serverIds_ GUARDED_BY(lock_);        // chat id -> server id
    std::map<std::string, std::string> localIds_ GUARDED_BY(lock_);         // server id -> chat id
    std::map<std::string, ErrorPtr> refusals_ GUARDED_BY(lock_);            // server id -> refusal
    std::shared_ptr<platform::DispatchQueue> idQueue_;
};
