#pragma once
// Batches the offline messages delivered after a sign-in. The first offline message opens a
// phase (willReceiveOfflineMessages); every period the messages buffered in it go to the
// delegates as one batch; a period without any, a live message, or the service's answer that
// comes after all it held for the session (manualFinishedReceiveOfflineMessage) closes the
// phase with the finished events. Status: 0 no phase yet, 1 receiving, 2 finished (until reset).
//
// Threading: all list and timer work runs on the serial "bufferQueue"; the public operations
// queue their work there and return at once. The status and the periods are atomics (the
// receive path reads the status from chat_queue); the lists and the delegate sit behind a
// lock for the accessors called from other threads. The period timer reads the one clock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/Mutex.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/MulticastDelegate.h"

class KQMessage;

class KQOfflineMessageBuffer : public std::enable_shared_from_this<KQOfflineMessageBuffer> {
public:
    using Delegates = platform::MulticastDelegate<KQChatManagerDelegate>;
    using Messages = std::vector<std::shared_ptr<KQMessage>>;

    static constexpr std::int64_t kStatusNone = 0;
    static constexpr std::int64_t kStatusReceiving = 1;
    static constexpr std::int64_t kStatusFinished = 2;
    static constexpr std::uint64_t kDefaultCacheSeconds = 3;
    // The period of a phase whose first message is a chatroom message.
    static constexpr std::uint64_t kChatroomCacheSeconds = 1;

    // Status 0, empty lists, period 3 s; events go to `delegate`.
    static std::shared_ptr<KQOfflineMessageBuffer> initWithDelegate(std::shared_ptr<Delegates> delegate);
    KQOfflineMessageBuffer(const KQOfflineMessageBuffer&) = delete;
    KQOfflineMessageBuffer& operator=(const KQOfflineMessageBuffer&) = delete;

    // Buffers one offline message (opening a phase when none is running).
    void startReceiveOfflineMessage(const std::shared_ptr<KQMessage>& message, bool isCmd);
    // A live message arrived: delivers what is buffered and closes the phase.
    void manualFinishedReceiveOfflineMessage();
    // Stops the timer; status 0, empty lists.
    void resetOfflineMessageBuffer();
    // Drops the buffered messages whose conversation chatter is `chatter`.
    void clearOfflineMessagesForChatter(const std::string& chatter);
    // Queues the end of a period (what the timer does).
    void handleOfflineMessageReceivingTimeout();

    // Sets the period and the configured period, at once; a running timer keeps its period.
    void setOfflineMessageCacheSeconds(std::uint64_t seconds);
    // The period of the running phase.
    std::uint64_t offlineMessageCacheSeconds() const { return offlineMessageCacheSeconds_; }
    std::uint64_t offlineMessageCacheSecondsBackup() const { return offlineMessageCacheSecondsBackup_; }
    void setOfflineMessageCacheSecondsBackup(std::uint64_t seconds) { offlineMessageCacheSecondsBackup_ = seconds; }
    std::int64_t offlineMessageStatus() const { return offlineMessageStatus_; }
    void setOfflineMessageStatus(std::int64_t status) { offlineMessageStatus_ = status; }

    std::shared_ptr<Delegates> delegate() const;
    void setDelegate(std::shared_ptr<Delegates> delegate);
    Messages offlineMessages() const;
    void setOfflineMessages(Messages messages);
    Messages offlineCmdMessages() const;
    void setOfflineCmdMessages(Messages messages);
    std::shared_ptr<platform::DispatchQueue> bufferQueue() const { return bufferQueue_; }

private:
    struct Private {};

public:
    KQOfflineMessageBuffer(Private, std::shared_ptr<Delegates> delegate);

private:
    // Status 0 and two empty lists.
    void initialization();
    // On bufferQueue: starts the period timer unless one runs.
    void setupFinishedTimer();
    void teardownFinishedTimer();
    // On bufferQueue: the end of a period.
    void _periodEnded();
    // On bufferQueue: empties both lists, sending the batch events for those that held
    // messages; true when one did.
    bool _sendBuffered();
    void _sendFinished() const;
    // Sends an event to the delegates (the ones that are set when it is sent).
    template <class Fn>
    void send(Fn event) const {
        if (auto d = delegate()) d->invoke(std::move(event));
    }

    // ---- fields, in declaration order -------------------------------------------------
    std::shared_ptr<platform::DispatchQueue> bufferQueue_;
    // bufferQueue only; its handler holds the buffer weakly, and it stops with the buffer.
    std::shared_ptr<platform::DispatchTimer> finishedTimer_;
    std::atomic<std::uint64_t> offlineMessageCacheSeconds_{kDefaultCacheSeconds};
    std::atomic<std::int64_t> offlineMessageStatus_{kStatusNone};
    mutable platform::Mutex lock_;  // delegate_ and the two lists
    std::shared_ptr<Delegates> delegate_ GUARDED_BY(lock_);
    Messages offlineMessages_ GUARDED_BY(lock_);
    Messages offlineCmdMessages_ GUARDED_BY(lock_);
    std::atomic<std::uint64_t> offlineMessageCacheSecondsBackup_{kDefaultCacheSeconds};
};
