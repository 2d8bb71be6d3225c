/*
 * Collects offline messages into two lists, ordinary and command, and hands them to the delegates
 * in batches framed by a start event and finished events. Changes of phase are queued on one
 * serial queue, where the timer handler runs too, so they follow one another without interleaving.
 * The first message starts the timer; at its end the lists are either sent and a new period begun,
 * or, if both are empty, the phase closes. The lock covers just the lists and the delegate pointer
 * and is released before events go out.
 */
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"

#include <malloc.h>

#include <algorithm>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/Clock.h"

std::shared_ptr<KQOfflineMessageBuffer> KQOfflineMessageBuffer::initWithDelegate(std::shared_ptr<Delegates> delegate) {
    // The object must be owned by a shared_ptr, since the queued work calls shared_from_this().
    // The private tag type keeps outside code from constructing one any other way.
    return std::make_shared<KQOfflineMessageBuffer>(Private{}, std::move(delegate));
}

KQOfflineMessageBuffer::KQOfflineMessageBuffer(Private, std::shared_ptr<Delegates> delegate)
    : bufferQueue_(platform::DispatchQueue::serial("bufferQueue")), delegate_(std::move(delegate)) {
    initialization();
    setOfflineMessageCacheSeconds(kDefaultCacheSeconds);
}

void KQOfflineMessageBuffer::initialization() {
    offlineMessageStatus_ = kStatusNone;
    platform::MutexLock lock(lock_);
    offlineMessages_.clear();
    offlineCmdMessages_.clear();
}

// ---- operations (each queued on bufferQueue) ------------------------------------------------

void KQOfflineMessageBuffer::startReceiveOfflineMessage(const std::shared_ptr<KQMessage>& message, bool isCmd) {
    if (!message) return;
    // The captured self keeps the buffer alive until the queued block has run.
    bufferQueue_->async([self = shared_from_this(), message, isCmd] {
        if (self->offlineMessageStatus_ != kStatusReceiving) {
            // The message that opens the phase sets its period: 1 second for a chatroom message,
            // otherwise the configured one. Later messages of another type do not change it. The
            // configured value is kept apart so that a chatroom phase does not overwrite it.
            self->offlineMessageCacheSeconds_ = message->messageType() == KQMessageTypeChatRoom
                                                    ? kChatroomCacheSeconds
                                                    : self->offlineMessageCacheSecondsBackup_.load();
            self->offlineMessageStatus_ = kStatusReceiving;
            self->setupFinishedTimer();
            // Sent before the message is stored, so the start event is issued ahead of the first
            // batch.
            self->send([](KQChatManagerDelegate& d) { d.willReceiveOfflineMessages(); });
        }
        platform::MutexLock lock(self->lock_);
        (isCmd ? self->offlineCmdMessages_ : self->offlineMessages_).push_back(message);
    });
}

void KQOfflineMessageBuffer::handleOfflineMessageReceivingTimeout() {
    bufferQueue_->async([self = shared_from_this()] { self->_periodEnded(); });
}

bool KQOfflineMessageBuffer::_sendBuffered() {
    Messages messages, commands;
    {
        // The lists are swapped out under the lock and sent after it is released: send() takes the
        // same lock to read the delegate. Messages stored from here on belong to the next batch.
        platform::MutexLock lock(lock_);
        messages.swap(offlineMessages_);
        commands.swap(offlineCmdMessages_);
    }
    // The event gets its own copy of the list, because the emptiness of the local one is tested
    // again below.
    if (!messages.empty()) send([messages](KQChatManagerDelegate& d) { d.didReceiveOfflineMessages(messages); });
    if (!commands.empty()) send([commands](KQChatManagerDelegate& d) { d.didReceiveOfflineCmdMessages(commands); });
    if (messages.empty() && commands.empty()) return false;
    // The stanzas, records and parse buffers of the batch are freed by now; a large batch
    // leaves their pages spread over the workers' heaps, so they go back to the system once
    // a batch (at most once a period) instead of staying resident.
    ::malloc_trim(0);
    return true;
}

void KQOfflineMessageBuffer::_sendFinished() const {
    send([](KQChatManagerDelegate& d) { d.didFinishedReceiveOfflineMessages(); });
    send([](KQChatManagerDelegate& d) { d.didFinishedReceiveOfflineCmdMessages(); });
}

void KQOfflineMessageBuffer::_periodEnded() {
    // The old timer goes first, as setupFinishedTimer does nothing while one is set.
    teardownFinishedTimer();
    // A timeout queued by hand outside a phase ends here without sending anything.
    if (offlineMessageStatus_ != kStatusReceiving) return;
    bool hasBuffered;
    {
        platform::MutexLock lock(lock_);
        hasBuffered = !offlineMessages_.empty() || !offlineCmdMessages_.empty();
    }
    if (hasBuffered) {
        // With a 3 second period, a message at 0 s and one at 2 s leave together at 3 s. If
        // nothing more comes, the period ending at 6 s finds empty lists and closes the phase.
        setupFinishedTimer();
        _sendBuffered();
        send([](KQChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
        return;
    }
    // A whole period without an offline message.
    offlineMessageStatus_ = kStatusFinished;
    _sendFinished();
}

void KQOfflineMessageBuffer::manualFinishedReceiveOfflineMessage() {
    bufferQueue_->async([self = shared_from_this()] {
        self->teardownFinishedTimer();
        if (self->offlineMessageStatus_ != kStatusReceiving) return;
        // Closing ahead of the sends means the status already reads finished when the last batch
        // goes out. An offline message handled after this block opens a new phase with its own
        // start event.
        self->offlineMessageStatus_ = kStatusFinished;
        const bool sent = self->_sendBuffered();
        // The finished events follow the last batch and are sent even if nothing was buffered; the
        // unread count event needs a batch.
        self->_sendFinished();
        if (sent) self->send([](KQChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
    });
}

void KQOfflineMessageBuffer::resetOfflineMessageBuffer() {
    bufferQueue_->async([self = shared_from_this()] {
        // Buffered messages are dropped without a batch or finished events, even in the middle of
        // a phase.
        self->teardownFinishedTimer();
        self->initialization();
    });
}

void KQOfflineMessageBuffer::clearOfflineMessagesForChatter(const std::string& chatter) {
    bufferQueue_->async([self = shared_from_this(), chatter] {
        // Runs with the lock held, so it must not reach back into the buffer's locked accessors.
        // Status and timer stay as they are: a phase emptied this way still closes at the end of
        // its period.
        auto ofChatter = [&](const std::shared_ptr<KQMessage>& m) { return m->conversationChatter() == chatter; };
        platform::MutexLock lock(self->lock_);
        std::erase_if(self->offlineMessages_, ofChatter);
        std::erase_if(self->offlineCmdMessages_, ofChatter);
    });
}

// ---- period timer (bufferQueue) ----------------------------------------------------------

void KQOfflineMessageBuffer::setupFinishedTimer() {
    // A timer already running keeps its period; a changed value counts from the next timer on.
    if (finishedTimer_) return;
    const auto period = platform::seconds(static_cast<double>(offlineMessageCacheSeconds_.load()));
    finishedTimer_ = platform::DispatchTimer::create(bufferQueue_);
    finishedTimer_->setTimer(period, period, platform::Duration::zero());
    // Already on bufferQueue when it fires: the period ends in that same run.
    finishedTimer_->setEventHandler([weak = weak_from_this()] {
        // The buffer owns the timer and the timer owns this handler, so a strong pointer here
        // would form a cycle and keep both alive.
        if (auto self = weak.lock()) self->_periodEnded();
    });
    finishedTimer_->resume();
}

void KQOfflineMessageBuffer::teardownFinishedTimer() {
    if (!finishedTimer_) return;
    finishedTimer_->cancel();
    finishedTimer_.reset();
}

// ---- accessors -----------------------------------------------------------------------------

void KQOfflineMessageBuffer::setOfflineMessageCacheSeconds(std::uint64_t seconds) {
    // Both values are set, so a later phase that copies the configured one back gets the same
    // period.
    offlineMessageCacheSeconds_ = seconds;
    offlineMessageCacheSecondsBackup_ = seconds;
}

std::shared_ptr<KQOfflineMessageBuffer::Delegates> KQOfflineMessageBuffer::delegate() const {
    platform::MutexLock lock(lock_);
    return delegate_;
}

void KQOfflineMessageBuffer::setDelegate(std::shared_ptr<Delegates> delegate) {
    platform::MutexLock lock(lock_);
    delegate_ = std::move(delegate);
}

KQOfflineMessageBuffer::Messages KQOfflineMessageBuffer::offlineMessages() const {
    platform::MutexLock lock(lock_);
    return offlineMessages_;
}

void KQOfflineMessageBuffer::setOfflineMessages(Messages messages) {
    platform::MutexLock lock(lock_);
    offlineMessages_ = std::move(messages);
}

KQOfflineMessageBuffer::Messages KQOfflineMessageBuffer::offlineCmdMessages() const {
    platform::MutexLock lock(lock_);
    return offlineCmdMessages_;
}

void KQOfflineMessageBuffer::setOfflineCmdMessages(Messages messages) {
    platform::MutexLock lock(lock_);
    offlineCmdMessages_ = std::move(messages);
}
