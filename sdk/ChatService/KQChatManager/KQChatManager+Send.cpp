// KQChatManager: the send path. Preparation on the caller's thread, the send task with its
// waits for a connection (send buffer) and for the server's answer (the send tracker),
// the one resend after a reconnect, the server id, and the wake-ups from chat_queue.
#include <atomic>
#include <cmath>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQConversationInternal.h"
#include "ChatService/KQChatManager/internal/KQConversationTable.h"
#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQSendOutbox.h"
#include "ChatService/KQChatManager/internal/KQSendTracker.h"
#include "ChatService/KQChatManager/KQMessageSendBuffer.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupOccupant.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPChatdata.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/utils/KQLog.h"
#include "platform/Clock.h"

namespace {

using MessagePtr = std::shared_ptr<KQMessage>;

std::string signedInAccount() { return KQModelJSON::lowercased(KQConfigManager::shareManager()->loginAccount()); }

platform::Duration scaled(double seconds) { return platform::seconds(seconds * KQLoginWaits::factor()); }

void setError(KQChatManager::ErrorPtr* out, KQChatManager::ErrorPtr error) {
    if (out) *out = std::move(error);
}

std::string errorText(const KQChatManager::ErrorPtr& error) { return error ? error->description() : "(null)"; }

void storeState(const MessagePtr& message, KQMessageDeliveryState state) {
    message->setDeliveryState(state);
    DXDBManager::sharedInstance()->updateMessageForID(message->messageId().value_or(""), state);
}

// Submits the callback, when there is one, with the message and the error to its queue.
void submit(const KQChatManager::MessageCallback& callback, const KQChatManager::Queue& queue,
            const MessagePtr& message, const KQChatManager::ErrorPtr& error) {
    if (!callback) return;
    (queue ? queue : platform::DispatchQueue::main())->async([callback, message, error] { callback(message, error); });
}

// Whether the message has a body whose files the send uploads.
bool carriesFiles(const KQMessage& message) {
    for (const auto& body : message.messageBodies()) {
        if (!body) continue;
        switch (body->messageBodyType()) {
            case KQMessageBodyTypeImage:
            case KQMessageBodyTypeVideo:
            case KQMessageBodyTypeVoice:
            case KQMessageBodyTypeFile: return true;
            default: break;
        }
    }
    return false;
}

}  // namespace

// ---- preparation ---------------------------------------------------------------------------

MessagePtr KQChatManager::_formattedMessageBeforeSend(const MessagePtr& message, ErrorPtr* error,
                                                      std::function<void()> rowStored) {
    const std::string account = signedInAccount();
    if (account.empty()) {
        setError(error, KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorServerNotLogin"));
        return message;
    }
    // Called at the end unless the row's write took it.
    struct Stored {
        std::function<void()> call;
        ~Stored() {
            if (call) call();
        }
    } stored{std::move(rowStored)};
    if (!message) return message;
    message->setDeliveryState(KQMessageDeliveryStatePending);
    message->setFrom(account);
    const std::string to = KQModelJSON::lowercased(message->to().value_or(""));
    message->setTo(to);
    message->setConversationChatter(to);
    message->setTimestamp(
        static_cast<std::int64_t>(platform::Clock::current()->secondsSince1970() * 1000.0 + 0.5));
    message->setIsRead(true);
    if (message->messageType() != KQMessageTypeChat) message->setGroupSenderName(account);

    bool isCommand = false;
    for (const auto& body : message->messageBodies()) {
        if (!body) continue;
        switch (body->messageBodyType()) {
            case KQMessageBodyTypeImage:
                if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
                    image->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
                    image->setThumbnailDownloadStatus(KQAttachmentDownloadSucceeded);
                }
                break;
            case KQMessageBodyTypeVideo:
                if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
                    video->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
                    video->setThumbnailDownloadStatus(KQAttachmentDownloadSucceeded);
                }
                break;
            case KQMessageBodyTypeVoice:
            case KQMessageBodyTypeFile:
                if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body))
                    file->setAttachmentDownloadStatus(KQAttachmentDownloadSucceeded);
                break;
            case KQMessageBodyTypeCommand: isCommand = true; break;
            default: break;
        }
    }

    if (!isCommand) {
        bool created = false;
        std::shared_ptr<KQConversation> conversation = conversationForChatter(to);
        if (!conversation) {
            conversation = _conversationForChatter(to, conversationTypeFromMessageType(message->messageType()), false);
            if (conversation) {
                auto filed = conversationTable_->file(to, conversation);
                conversation = filed.kept;
                created = filed.inserted;
            }
        }
        _adjustMessageDirectoryForSendMessage(message);
        if (auto internal = conversation ? conversation->internal() : nullptr) {
            if (!stored.call) {
                internal->insertMessage(message, true);
            } else {
                // The send goes on whether or not the row could be written, as above.
                auto call = std::make_shared<std::function<void()>>(std::move(stored.call));
                stored.call = nullptr;
                if (!internal->appendSentMessage(message, [call](bool) { (*call)(); })) (*call)();
            }
        }
        if (created) _sendConversationList(conversations());
    }
    message->setDeliveryState(KQMessageDeliveryStateDelivering);
    return message;
}

MessagePtr KQChatManager::_formattedMessageBeforeResend(const MessagePtr& message, ErrorPtr* error) {
    const std::string account = signedInAccount();
    if (account.empty()) {
        setError(error, KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorServerNotLogin"));
        return message;
    }
    if (!message) return message;
    message->setFrom(account);
    message->setDeliveryState(KQMessageDeliveryStateDelivering);
    message->setIsRead(true);
    _adjustMessageDirectoryForSendMessage(message);
    return message;
}

// ---- the chat record ---------------------------------------------------------------------------

std::pair<std::string, std::string> KQChatManager::_splitAnonymousChatter(const std::string& chatter) {
    const auto at = chatter.find("__");
    if (at == std::string::npos) return {chatter, ""};
    std::string nick;
    for (std::size_t from = at + 2;;) {
        const auto next = chatter.find("__", from);
        nick += chatter.substr(from, next == std::string::npos ? std::string::npos : next - from);
        if (next == std::string::npos) break;
        from = next + 2;
    }
    return {chatter.substr(0, at), nick};
}

std::string KQChatManager::_nicknameInGroup(const std::string& groupId) const {
    if (groupId.empty()) return "";
    std::shared_ptr<KQGroup> group;
    {
        platform::MutexLock lock(groupListLock_);
        if (auto it = loginGroupsDictionary_.find(groupId); it != loginGroupsDictionary_.end()) group = it->second;
    }
    const auto occupant =
        group ? group->occupantWithUsername(KQModelJSON::lowercased(KQConfigManager::shareManager()->loginAccount()))
              : nullptr;
    return occupant ? occupant->nickname().value_or("") : "";
}

std::shared_ptr<XMPPChatdata> KQChatManager::_chatdataForMessage(const MessagePtr& message) {
    auto chat = std::make_shared<XMPPChatdata>();
    const auto& converter = *usernameConverter_;
    const std::string from = message->from().value_or("");
    const std::string to = message->to().value_or("");
    const bool isGroup = message->messageType() != KQMessageTypeChat;
    chat->setFromJid(converter.username2Key(from, nullptr));
    if (isGroup) {
        chat->setToJid(converter.groupId2Key(to, nullptr));
    } else if (message->isAnonymous()) {
        const auto [groupId, nick] = _splitAnonymousChatter(to);
        chat->setToJid(converter.groupId2Key(groupId, nick, nullptr));
    } else {
        chat->setToJid(converter.username2Key(to, nullptr));
    }
    chat->setIsAnonymous(message->isAnonymous());
    chat->setIsGroup(isGroup);
    if (isGroup) {
        chat->setGroupSenderJid(chat->fromJid());
        chat->setIsChatroom(message->messageType() == KQMessageTypeChatRoom);
    }
    chat->setChatId(message->messageId().value_or(""));
    chat->setTimestamp(message->timestamp());

    const std::string groupId = message->isAnonymous() ? _splitAnonymousChatter(to).first : isGroup ? to : "";
    auto raw = KQMessageEnvelope::rawString(*message, _nicknameInGroup(groupId));
    if (!raw) {
        KQLog("serialize chat message failed:%s.", message->messageId().value_or("").c_str());
        return chat;
    }
    if (message->requireEncryption()) {
        auto cryptor = chatCryptor();
        auto cipher = cryptor ? KQMessageEnvelope::encryptedRawString(*raw, *cryptor, message) : std::nullopt;
        if (cipher) {
            chat->setRawMessage(*cipher);
            chat->setIsEncrypted(true);
        }
        return chat;
    }
    chat->setRawMessage(*raw);
    return chat;
}

// ---- the send task ---------------------------------------------------------------------------

// One send task, cut at its waits (the send buffer's for a connection, the answer's). Without
// a queue each wait blocks the calling thread (the synchronous forms); with one, each wait is a
// continuation (on that queue, or on chat_queue for the answer's), so a waiting send holds no
// thread.
struct KQChatManager::SendTask : std::enable_shared_from_this<KQChatManager::SendTask> {
    using Step = void (SendTask::*)();
    using AnswerStep = void (SendTask::*)(bool woken);
    using Done = std::function<void(const ErrorPtr& error, bool written)>;

    // Created where the send is asked for: the message takes its place in its conversation's
    // lane of the outbox then, in the order the member sent it.
    SendTask(std::shared_ptr<KQChatManager> manager, MessagePtr message, Progress progress, Queue queue, Done done)
        : manager(std::move(manager)), message(std::move(message)), progress(std::move(progress)),
          queue(std::move(queue)), done(std::move(done)) {
        if (this->message) ticket = this->manager->sendOutbox_->enter(this->message->to().value_or(""));
    }

    const std::shared_ptr<KQChatManager> manager;
    const MessagePtr message;
    const Progress progress;
    const Queue queue;  // null: wait in place
    const Done done;
    const std::shared_ptr<XMPPManager> xmpp = XMPPManager::sharedInstance();
    std::shared_ptr<XMPPChatdata> chat;
    std::string chatId;
    std::shared_ptr<platform::DispatchSemaphore> semaphore;
    std::optional<KQSendOutbox::Ticket> ticket;

    // Every end of the task: its place in the outbox goes first, so the later ones of its
    // conversation are not held back.
    void end(const ErrorPtr& error, bool written) {
        leaveOutbox();
        done(error, written);
    }
    void leaveOutbox() {
        if (ticket) manager->sendOutbox_->leave(*ticket);
        ticket.reset();
    }

    void start() {
        if (!message) {
            KQLog("send meesage failed-- error: The message is empty!");
            return end(KQError::errorWithCodeAndKey(KQErrorMessageInvalidNULL, "KQErrorMessageInvalidNULL"), false);
        }
        KQMessagePool::addMessageToPool(message);
        const auto state = manager->loginState();
        if ((state == kLoginStateLoggedIn && !xmpp->isConnected()) ||
            (state >= kLoginStateCheckingInput && state <= kLoginStateLoggingInXMPP))
            return waitInBuffer(&SendTask::connected);
        connected();
    }

    // After the first wait for a connection.
    void connected() {
        if (!xmpp->isConnected()) {
            storeState(message, KQMessageDeliveryStateFailed);
            KQLog("send meesage failed-- error: server not reachable.");
            return end(KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable"), false);
        }
        // An upload waits on the file service: it runs on the global queue, so the few threads
        // of the send queue stay free for the other sends.
        if (queue && carriesFiles(*message))
            return platform::DispatchQueue::global()->async([self = shared_from_this()] { self->upload(); });
        upload();
    }

    // The upload, then the record and its wait entry.
    void upload() {
        if (auto uploadError = manager->_uploadMessage(message, progress)) {
            storeState(message, KQMessageDeliveryStateFailed);
            KQLog("send meesage failed-- error: %s", errorText(uploadError).c_str());
            return end(uploadError, false);
        }
        chat = manager->_chatdataForMessage(message);
        message->setDeliveryState(KQMessageDeliveryStateDelivering);
        chatId = chat->chatId();
        semaphore = std::make_shared<platform::DispatchSemaphore>(0);
        manager->sendTracker_->addWaiting(chatId, semaphore);
        if (!xmpp->isConnected() && manager->isLoggedIn()) return waitInBuffer(&SendTask::handOver);
        handOver();
    }

    // The record goes out through the outbox, after every earlier one of its conversation; a
    // record it cannot write yet (no connection, or an earlier one not ready) waits there for
    // the next drain.
    void handOver() {
        if (chat->rawMessage().empty()) return finish(false);
        setStatus(KQChatSendStatusSent);
        manager->sendOutbox_->ready(*ticket, chatId, [xmpp = xmpp, chat = chat] { return xmpp->writeChat(*chat); });
        waitForAnswer(&SendTask::firstAnswer);
    }

    void firstAnswer(bool woken) {
        if (!woken) return finish(false);
        const auto status = readStatus();
        if (status == KQChatSendStatusAnswered) return finish(true);
        if (status == KQChatSendStatusGivenUp) return finish(false);
        // Woken by a re-authentication after a reconnect: the one resend. The outbox writes the
        // record again on the new connection, after the earlier ones of its conversation and
        // before any later one.
        setStatus(KQChatSendStatusResent);
        manager->sendOutbox_->drain(ticket->lane);
        waitForAnswer(&SendTask::secondAnswer);
    }

    void secondAnswer(bool woken) { finish(woken && readStatus() == KQChatSendStatusAnswered); }

    void finish(bool answered) {
        // Out of the outbox before its status goes: no drain writes the record again meanwhile.
        leaveOutbox();
        manager->sendTracker_->removeWaiting(chatId, semaphore);

        ErrorPtr taskError;
        std::optional<bool> written;
        bool endsWhenWritten = false;
        auto db = DXDBManager::sharedInstance();
        if (answered) {
            message->setDeliveryState(KQMessageDeliveryStateDelivered);
            // The swap to the server id runs in the tracker's id order, so an ack or a refusal
            // naming either id never sees it half done.
            auto& tracker = *manager->sendTracker_;
            tracker.runInIdOrder([&] {
                auto answer = tracker.takeAnswer(chatId);
                if (!answer) return;
                if (answer->refusal) {
                    message->setDeliveryState(KQMessageDeliveryStateFailed);
                    taskError = answer->refusal;
                }
                // The row's new id and its final state in one write.
                if (!queue) written = db->updateMessageForIDToNewID(chatId, answer->serverId, message->deliveryState());
                KQMessagePool::removeMessageWithMessageId(chatId);
                message->setMessageId(answer->serverId);
                KQMessagePool::addMessageToPool(message);
                // A task on a queue does not wait for the write: it joins the others of the
                // moment, and the task ends once it is committed (the message already under its
                // new id). Handed over here, it comes before any later statement naming that id.
                if (queue) {
                    endsWhenWritten = true;
                    db->updateMessageForIDToNewIDThen(
                        chatId, answer->serverId, message->deliveryState(),
                        [self = shared_from_this(), taskError](bool ok) { self->end(taskError, ok); });
                }
                tracker.finishIdSwap(answer->serverId);
            });
            if (endsWhenWritten) return;
        } else {
            taskError = KQError::errorWithCodeAndKey(KQErrorServerTimeout, "KQErrorServerTimeout");
            KQLog("send meesage failed-- error: Server timeout.");
            message->setDeliveryState(KQMessageDeliveryStateFailed);
        }
        if (!written) written = db->updateMessageForID(message->messageId().value_or(""), message->deliveryState());
        end(taskError, *written);
    }

    void waitInBuffer(Step next) {
        const double timeOut = kSendBufferTimeout * KQLoginWaits::factor();
        if (!queue) {
            manager->messageSendBuffer_->addMessageToBuffer(message, timeOut);
            return (this->*next)();
        }
        manager->messageSendBuffer_->addMessageToBuffer(message, timeOut, queue,
                                                        [self = shared_from_this(), next] { ((*self).*next)(); });
    }

    // The answer's step runs on chat_queue, where the answers, the reconnects and the dropped
    // records wake the task: queued behind the block that woke it, without a hand-over to
    // another thread, and one at a time with the acks that name its ids.
    void waitForAnswer(AnswerStep next) {
        if (!queue) return (this->*next)(semaphore->wait(scaled(kSendAnswerTimeout)));
        semaphore->waitAsync(scaled(kSendAnswerTimeout), manager->chat_queue_,
                             [self = shared_from_this(), next](bool woken) { ((*self).*next)(woken); });
    }

    std::int64_t readStatus() const { return manager->sendTracker_->status(chatId); }
    void setStatus(std::int64_t status) const { manager->sendTracker_->setStatus(chatId, status); }
};

bool KQChatManager::_sendMessage(const MessagePtr& message, const Progress& progress, ErrorPtr* error) {
    ErrorPtr taskError;
    bool written = false;
    auto task = std::make_shared<SendTask>(shared_from_this(), message, progress, nullptr,
                                           [&](const ErrorPtr& e, bool w) {
                                               taskError = e;
                                               written = w;
                                           });
    task->start();
    setError(error, taskError);
    return written;
}

// Passed twice, in either order, by the task made and by its row committed; the second starts
// the task. The stanza thus never leaves before its row is stored: a crash cannot leave a sent
// message without its row, and the row's later updates (handed over after it) find it.
struct KQChatManager::SendGate {
    std::atomic<int> passed{0};
    std::shared_ptr<SendTask> task;
    void pass() {
        if (passed.fetch_add(1, std::memory_order_acq_rel) != 1) return;
        auto started = std::move(task);
        started->queue->async([started] { started->start(); });
    }
};

void KQChatManager::_startSendTask(const MessagePtr& message, const Progress& progress,
                                   std::function<void(ErrorPtr)> completion, const std::shared_ptr<SendGate>& gate) {
    auto task = std::make_shared<SendTask>(shared_from_this(), message, progress, sendMessageQueue_,
                                           [completion = std::move(completion)](const ErrorPtr& e, bool) {
                                               completion(e);
                                           });
    if (!gate) return sendMessageQueue_->async([task] { task->start(); });
    gate->task = std::move(task);
    gate->pass();
}

std::shared_ptr<KQChatManager::SendGate> KQChatManager::_prepareAsyncSend(const MessagePtr& message, bool resend,
                                                                         ErrorPtr* prepared) {
    if (resend) {
        _formattedMessageBeforeResend(message, prepared);
        return nullptr;
    }
    auto gate = std::make_shared<SendGate>();
    _formattedMessageBeforeSend(message, prepared, [gate] { gate->pass(); });
    return gate;
}

// ---- the forms ---------------------------------------------------------------------------------

// The send and resend forms differ in their preparation, and only the send forms log.

MessagePtr KQChatManager::_sendForm(const MessagePtr& message, const Progress& progress, ErrorPtr* error,
                                    bool resend) {
    ErrorPtr prepared;
    resend ? _formattedMessageBeforeResend(message, &prepared) : _formattedMessageBeforeSend(message, &prepared);
    if (prepared) {
        if (!resend) KQLog("error:%s", errorText(prepared).c_str());
        setError(error, prepared);
        return message;
    }
    _sendMessage(message, progress, error);
    return message;
}

MessagePtr KQChatManager::_asyncSendForm(const MessagePtr& message, const Progress& progress, bool resend) {
    ErrorPtr prepared;
    const auto gate = _prepareAsyncSend(message, resend, &prepared);
    delegates_->invokeSkipping(KQChatManagerDelegate::kWillSendMessage,
                               [message, prepared](KQChatManagerDelegate& d) { d.willSendMessage(message, prepared); });
    if (prepared) {
        if (!resend) KQLog("error:%s", errorText(prepared).c_str());
        delegates_->invokeSkipping(KQChatManagerDelegate::kDidSendMessage,
                                   [message, prepared](KQChatManagerDelegate& d) { d.didSendMessage(message, prepared); });
        return message;
    }
    _startSendTask(
        message, progress,
        [delegates = delegates_, message, resend](const ErrorPtr& error) {
            if (error && !resend) KQLog("didSendMessage:error: - %s", errorText(error).c_str());
            delegates->invokeSkipping(KQChatManagerDelegate::kDidSendMessage,
                                      [message, error](KQChatManagerDelegate& d) { d.didSendMessage(message, error); });
        },
        gate);
    return message;
}

MessagePtr KQChatManager::_asyncSendForm(const MessagePtr& message, const Progress& progress, MessageCallback prepare,
                                         Queue prepareQueue, MessageCallback completion, Queue completionQueue,
                                         bool resend) {
    ErrorPtr prepared;
    const auto gate = _prepareAsyncSend(message, resend, &prepared);
    submit(prepare, prepareQueue, message, prepared);
    if (prepared) {
        if (!resend) KQLog("error:%s", errorText(prepared).c_str());
        submit(completion, completionQueue, message, prepared);
        return message;
    }
    _startSendTask(message, progress,
                   [message, resend, completion = std::move(completion),
                    completionQueue = std::move(completionQueue)](const ErrorPtr& error) {
                       if (error && !resend) KQLog("didSendMessage:error:%s", errorText(error).c_str());
                       submit(completion, completionQueue, message, error);
                   },
                   gate);
    return message;
}

MessagePtr KQChatManager::sendMessage(const MessagePtr& message, const Progress& progress, ErrorPtr* error) {
    return _sendForm(message, progress, error, false);
}

MessagePtr KQChatManager::asyncSendMessage(const MessagePtr& message, const Progress& progress) {
    return _asyncSendForm(message, progress, false);
}

MessagePtr KQChatManager::asyncSendMessage(const MessagePtr& message, const Progress& progress,
                                           MessageCallback prepare, Queue prepareQueue, MessageCallback completion,
                                           Queue completionQueue) {
    return _asyncSendForm(message, progress, std::move(prepare), std::move(prepareQueue), std::move(completion),
                          std::move(completionQueue), false);
}

MessagePtr KQChatManager::resendMessage(const MessagePtr& message, const Progress& progress, ErrorPtr* error) {
    return _sendForm(message, progress, error, true);
}

MessagePtr KQChatManager::asyncResendMessage(const MessagePtr& message, const Progress& progress) {
    return _asyncSendForm(message, progress, true);
}

MessagePtr KQChatManager::asyncResendMessage(const MessagePtr& message, const Progress& progress,
                                             MessageCallback prepare, Queue prepareQueue, MessageCallback completion,
                                             Queue completionQueue) {
    return _asyncSendForm(message, progress, std::move(prepare), std::move(prepareQueue), std::move(completion),
                          std::move(completionQueue), true);
}

// ---- forwarding (not implemented) --------------------------------------------------------------

namespace {
KQChatManager::ErrorPtr notImplemented() {
    return KQError::errorWithCodeAndKey(KQErrorFeatureNotImplemented, "KQErrorFeatureNotImplemented");
}
}  // namespace

MessagePtr KQChatManager::forwardMessage(const MessagePtr&, const std::optional<platform::Value>&, const std::string&,
                                         bool, const Progress&, ErrorPtr* error) {
    setError(error, notImplemented());
    return nullptr;
}

MessagePtr KQChatManager::forwardMessage(const MessagePtr&, const std::optional<platform::Value>&, const std::string&,
                                         KQMessageType, const Progress&, ErrorPtr* error) {
    setError(error, notImplemented());
    return nullptr;
}

MessagePtr KQChatManager::asyncForwardMessage(const MessagePtr&, const std::optional<platform::Value>&,
                                              const std::string&, bool, const Progress&) {
    return nullptr;
}

MessagePtr KQChatManager::asyncForwardMessage(const MessagePtr&, const std::optional<platform::Value>&,
                                              const std::string&, KQMessageType, const Progress&) {
    return nullptr;
}

MessagePtr KQChatManager::asyncForwardMessage(const MessagePtr&, const std::optional<platform::Value>&,
                                              const std::string&, bool, const Progress&, MessageCallback, Queue,
                                              MessageCallback completion, Queue) {
    if (completion) completion(nullptr, notImplemented());
    return nullptr;
}

MessagePtr KQChatManager::asyncForwardMessage(const MessagePtr&, const std::optional<platform::Value>&,
                                              const std::string&, KQMessageType, const Progress&, MessageCallback,
                                              Queue, MessageCallback completion, Queue) {
    if (completion) completion(nullptr, notImplemented());
    return nullptr;
}

// ---- wake-ups (chat_queue) -----------------------------------------------------------------------

void KQChatManager::resendMessagesIfNecessary() {
    // What the ended connection took and did not answer goes again, in order, before the
    // tasks hear of the new connection.
    sendOutbox_->drainAll();
    sendTracker_->wake({KQChatSendStatusSent}, std::nullopt);
}

void KQChatManager::xmppDidDisconnect() {
    sendTracker_->wake({KQChatSendStatusResent}, KQChatSendStatusGivenUp);
}

void KQChatManager::xmppDidFailToSendMessage(XMPPManager& /*xmpp*/, const std::string& chatId) {
    // The stanza never left: the task gives up now instead of waiting for an answer.
    sendTracker_->wake({KQChatSendStatusSent, KQChatSendStatusResent}, KQChatSendStatusGivenUp, chatId);
}

std::int64_t KQChatManager::sendStatusForMessageId(const std::string& messageId) {
    return sendTracker_->status(messageId);
}

// ---- sends an ended process left -------------------------------------------------------------------

namespace {
// How long after a sign-in the service's repeated answers are waited for.
constexpr double kLeftoverAnswerGrace = 5;
}  // namespace

void KQChatManager::_collectLeftoverSends(const std::string& username) {
    const std::string account = KQModelJSON::lowercased(username);
    auto rows = DXDBManager::sharedInstance()->fetchUnsettledMessagesFrom(account);
    if (!rows || rows->empty()) return;
    auto xmpp = XMPPManager::sharedInstance();
    platform::MutexLock lock(leftoverSendsLock_);
    for (const auto& row : *rows) {
        const std::string id = row->messageId().value_or("");
        // A send of this process (a sign-in again in the same run) settles its own row.
        if (id.empty() || sendTracker_->status(id) != 0) continue;
        if (auto live = KQMessagePool::messageWithMessageId(id);
            live && live->deliveryState() == KQMessageDeliveryStateDelivering)
            continue;
        auto chat = _chatdataForMessage(row);
        xmpp->expectAnswerInNextSession(id, chat->toJid());
        leftoverSends_.insert(id);
    }
    if (!leftoverSends_.empty())
        KQLog("%zu sends of an ended run wait for the service's answer", leftoverSends_.size());
}

void KQChatManager::_awaitLeftoverAnswers() {
    {
        platform::MutexLock lock(leftoverSendsLock_);
        if (leftoverSends_.empty()) return;
    }
    chat_queue_->after(scaled(kLeftoverAnswerGrace), [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->_failUnansweredLeftoverSends();
    });
}

void KQChatManager::_failUnansweredLeftoverSends() {
    std::set<std::string> ids;
    {
        platform::MutexLock lock(leftoverSendsLock_);
        ids.swap(leftoverSends_);
    }
    // Signed off meanwhile: the next sign-in collects them again.
    if (ids.empty() || signedInAccount().empty()) return;
    auto db = DXDBManager::sharedInstance();
    const auto error = KQError::errorWithCodeAndKey(KQErrorServerTimeout, "KQErrorServerTimeout");
    for (const auto& id : ids) {
        if (sendTracker_->status(id) != 0) continue;  // resent by the member meanwhile
        auto row = db->fetchMessageForID(id);
        if (!row || (row->deliveryState() != KQMessageDeliveryStatePending &&
                     row->deliveryState() != KQMessageDeliveryStateDelivering))
            continue;
        if (!db->updateMessageForID(id, KQMessageDeliveryStateFailed)) continue;
        auto message = KQMessagePool::messageWithMessageId(id);
        if (!message) message = row;
        message->setDeliveryState(KQMessageDeliveryStateFailed);
        _reportSettledSend(message, error);
    }
    KQLog("sends of an ended run without an answer marked failed");
}

bool KQChatManager::_settleSentRowWithAnswer(const std::string& chatId, const std::string& serverId) {
    if (chatId.empty() || serverId.empty()) return false;
    auto db = DXDBManager::sharedInstance();
    auto row = db->fetchMessageForID(chatId);
    if (!row || row->from().value_or("") != signedInAccount() ||
        row->deliveryState() == KQMessageDeliveryStateDelivered)
        return false;
    bool settled = false;
    MessagePtr message;
    sendTracker_->runInIdOrder([&] {
        settled = db->updateMessageForIDToNewID(chatId, serverId, KQMessageDeliveryStateDelivered);
        if (!settled) return;
        message = KQMessagePool::messageWithMessageId(chatId);
        if (message) KQMessagePool::removeMessageWithMessageId(chatId);
        else message = row;
        message->setMessageId(serverId);
        message->setDeliveryState(KQMessageDeliveryStateDelivered);
        if (message != row) KQMessagePool::addMessageToPool(message);
    });
    {
        platform::MutexLock lock(leftoverSendsLock_);
        leftoverSends_.erase(chatId);
    }
    if (settled) KQLog("a late answer settles message %s as delivered (%s)", chatId.c_str(), serverId.c_str());
    if (settled) _reportSettledSend(message, nullptr);
    return settled;
}

void KQChatManager::_reportSettledSend(const MessagePtr& message, const ErrorPtr& error) {
    if (!message) return;
    delegates_->invokeSkipping(KQChatManagerDelegate::kDidSendMessage,
                               [message, error](KQChatManagerDelegate& d) { d.didSendMessage(message, error); });
}
