/*
 * Parks sends until the connection is back. Each addMessageToBuffer files a semaphore under the
 * message id and waits on it; once activeWithChatManager has registered the buffer, the login and
 * reconnect events reach sendAllSemaphoreSignal, which empties the table and signals what was in
 * it. The lock covers just the table, not a wait or a signal.
 */
#include "ChatService/KQChatManager/KQMessageSendBuffer.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "platform/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<KQMessageSendBuffer> KQMessageSendBuffer::initWithNetworkMonitor(
    std::shared_ptr<KQNetworkMonitor> monitor) {
    // The constructor is private, so make_shared cannot reach it; shared ownership is needed for
    // shared_from_this in activeWithChatManager.
    auto buffer = std::shared_ptr<KQMessageSendBuffer>(new KQMessageSendBuffer());
    buffer->networkMonitor_ = std::move(monitor);
    return buffer;
}

void KQMessageSendBuffer::activeWithChatManager(KQChatManager& chatManager) {
    chatManager.addDelegate(std::weak_ptr<KQChatManagerDelegate>(shared_from_this()), nullptr);
}

void KQMessageSendBuffer::addMessageToBuffer(const std::shared_ptr<KQMessage>& message, double timeOut) {
    const std::string messageId = message ? message->messageId().value_or("") : "";
    if (messageId.empty()) return;
    platform::DispatchSemaphore semaphore(0);
    {
        platform::MutexLock lock(lock_);
        semaphoreDictionary_.insert_or_assign(messageId, semaphore);
    }
    // Waits after the lock is released, or sendAllSemaphoreSignal could not get at the table. A
    // signal that comes between filing and waiting is counted by the semaphore, so the wait then
    // ends at once.
    semaphore.wait(platform::seconds(timeOut));
}

void KQMessageSendBuffer::addMessageToBuffer(const std::shared_ptr<KQMessage>& message, double timeOut,
                                             std::shared_ptr<platform::DispatchQueue> queue,
                                             std::function<void()> then) {
    const std::string messageId = message ? message->messageId().value_or("") : "";
    if (messageId.empty()) {
        (queue ? queue : platform::DispatchQueue::main())->async(std::move(then));
        return;
    }
    platform::DispatchSemaphore semaphore(0);
    {
        platform::MutexLock lock(lock_);
        semaphoreDictionary_.insert_or_assign(messageId, semaphore);
    }
    // The flag is dropped: `then` runs alike after a wake and after a time-out.
    semaphore.waitAsync(platform::seconds(timeOut), std::move(queue), [then = std::move(then)](bool) { then(); });
}

void KQMessageSendBuffer::sendAllSemaphoreSignal() {
    std::map<std::string, platform::DispatchSemaphore> filed;
    {
        platform::MutexLock lock(lock_);
        // The swap takes the entries out in one step; a wait filed afterwards stays for the next
        // wake-all.
        filed.swap(semaphoreDictionary_);
    }
    for (auto& [id, semaphore] : filed) semaphore.signal();
}

std::size_t KQMessageSendBuffer::count() const {
    platform::MutexLock lock(lock_);
    return semaphoreDictionary_.size();
}

bool KQMessageSendBuffer::respondsTo(std::string_view event) const {
    return event == kDidConnectionStateChanged || event == kDidAutoReconnectFinishedWithError ||
           event == kDidLoginWithInfo || event == kWillAutoReconnect;
}

void KQMessageSendBuffer::didConnectionStateChanged(std::int64_t connectionState) {
    if (connectionState == 1) sendAllSemaphoreSignal();
}

void KQMessageSendBuffer::didAutoReconnectFinishedWithError(kqchat::Error error) {
    // A failed reconnect leaves the sends waiting for a later event or their time-out.
    if (!error) sendAllSemaphoreSignal();
}

void KQMessageSendBuffer::didLoginWithInfo(const kqchat::Info& /*info*/, kqchat::Error error) {
    if (!error) sendAllSemaphoreSignal();
}
