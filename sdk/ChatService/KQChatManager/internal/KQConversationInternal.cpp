#include "ChatService/KQChatManager/internal/KQConversationInternal.h"

#include <filesystem>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "Utility/utils/KQLog.h"

namespace {

// The delegate new records start with.
struct DefaultDelegate {
    platform::Mutex lock;
    std::weak_ptr<ConversationDelegate> delegate GUARDED_BY(lock);
};
DefaultDelegate& defaultDelegate() {
    static auto* slot = new DefaultDelegate;  // never destroyed: records may be made at exit
    return *slot;
}

const char* yesNo(bool v) { return v ? "YES" : "NO"; }

// Messages being inserted, pooled before their rows are written: kept (each made the entry of
// its id) once the write succeeded, else taken out again where still theirs.
class PoolClaim {
public:
    explicit PoolClaim(std::vector<std::shared_ptr<KQMessage>> messages) : messages_(std::move(messages)) {
        auto& cache = KQMessagePool::sharedInstance()->messageCache();
        for (const auto& m : messages_)
            if (auto id = m ? m->messageId() : std::nullopt) cache.objectForKeyOrSet(*id, m);
    }
    void keep() {
        for (const auto& m : messages_) KQMessagePool::addMessageToPool(m);
        messages_.clear();
    }
    ~PoolClaim() {
        auto& cache = KQMessagePool::sharedInstance()->messageCache();
        for (const auto& m : messages_)
            if (auto id = m ? m->messageId() : std::nullopt) cache.removeObjectForKey(*id, m);
    }

private:
    std::vector<std::shared_ptr<KQMessage>> messages_;
};

// Deletes one file; a failure (a missing file included) is logged with the path.
bool removeFile(const std::optional<std::string>& path) {
    std::error_code ec;
    const bool removed = path && !path->empty() && std::filesystem::remove(*path, ec) && !ec;
    if (!removed) KQLog("remove file failed:%s.", path ? path->c_str() : "(null)");
    return removed;
}

}  // namespace

// ---- making ------------------------------------------------------------------------------

std::shared_ptr<KQConversationInternal> KQConversationInternal::initWithChatter(const std::string& chatter,
                                                                                KQConversationType type) {
    std::weak_ptr<ConversationDelegate> delegate;
    {
        auto& slot = defaultDelegate();
        platform::MutexLock guard(slot.lock);
        delegate = slot.delegate;
    }
    auto record = std::make_shared<KQConversationInternal>();
    platform::MutexLock guard(record->lock_);
    record->chatter_ = KQModelJSON::lowercased(chatter);
    record->conversationType_ = type;
    record->delegate_ = std::move(delegate);
    return record;
}

std::shared_ptr<KQConversationInternal> KQConversationInternal::initWithChatter(const std::string& chatter,
                                                                                bool isGroup) {
    return initWithChatter(chatter, isGroup ? KQConversationTypeGroupChat : KQConversationTypeChat);
}

void KQConversationInternal::setDefaultDelegate(std::weak_ptr<ConversationDelegate> delegate) {
    auto& slot = defaultDelegate();
    platform::MutexLock guard(slot.lock);
    slot.delegate = std::move(delegate);
}

std::weak_ptr<ConversationDelegate> KQConversationInternal::delegate() const {
    platform::MutexLock guard(lock_);
    return delegate_;
}
void KQConversationInternal::setDelegate(std::weak_ptr<ConversationDelegate> delegate) {
    platform::MutexLock guard(lock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<IKQMessageDatabase> KQConversationInternal::dbman() const { return KQMessage::database(); }

std::string KQConversationInternal::signedInAccount() { return KQModelJSON::lowercased(KQModelSignedInAccount()); }

// ---- plain fields ------------------------------------------------------------------------

std::string KQConversationInternal::chatter() const {
    platform::MutexLock guard(lock_);
    return chatter_;
}
void KQConversationInternal::setChatter(const std::string& chatter) {
    auto lowered = KQModelJSON::lowercased(chatter);
    platform::MutexLock guard(lock_);
    chatter_ = std::move(lowered);
}
KQConversationType KQConversationInternal::conversationType() const {
    platform::MutexLock guard(lock_);
    return conversationType_;
}
bool KQConversationInternal::isGroup() const { return conversationType() != KQConversationTypeChat; }
bool KQConversationInternal::enableUnreadMessagesCountEvent() const {
    platform::MutexLock guard(lock_);
    return enableUnreadMessagesCountEvent_;
}
void KQConversationInternal::setEnableUnreadMessagesCountEvent(bool v) {
    platform::MutexLock guard(lock_);
    enableUnreadMessagesCountEvent_ = v;
}
std::optional<platform::Value> KQConversationInternal::ext() const {
    platform::MutexLock guard(lock_);
    return ext_;
}
void KQConversationInternal::setExt(const std::optional<platform::Value>& ext) {
    platform::MutexLock guard(lock_);
    ext_ = ext;
}
KQConversationInternal::MessagePtr KQConversationInternal::latestMessage() const {
    platform::MutexLock guard(lock_);
    return latestMessage_;
}
void KQConversationInternal::setLatestMessage(const MessagePtr& message) {
    platform::MutexLock guard(lock_);
    latestMessage_ = message;
}
std::int64_t KQConversationInternal::unreadMessagesCount() {
    platform::MutexLock guard(lock_);
    if (unreadMessagesCount_ < 0) unreadMessagesCount_ = 0;
    return unreadMessagesCount_;
}
void KQConversationInternal::setUnreadMessagesCount(std::int64_t count) {
    platform::MutexLock guard(lock_);
    unreadMessagesCount_ = count;
}

void KQConversationInternal::addUnread(std::int64_t delta) {
    platform::MutexLock guard(lock_);
    unreadMessagesCount_ += delta;
}

void KQConversationInternal::considerLatest(const MessagePtr& message) {
    if (!message) return;
    platform::MutexLock guard(lock_);
    if (!latestMessage_ || message->timestamp() >= latestMessage_->timestamp()) latestMessage_ = message;
}

void KQConversationInternal::sendUnreadEvent() {
    std::shared_ptr<ConversationDelegate> delegate;
    {
        platform::MutexLock guard(lock_);
        if (!enableUnreadMessagesCountEvent_) return;
        delegate = delegate_.lock();
    }
    if (delegate && delegate->respondsTo(ConversationDelegate::kDidUnreadMessagesChanged))
        delegate->didUnreadMessagesChanged();
}

// ---- flags and extension -----------------------------------------------------------------

void KQConversationInternal::updateUnreadMessagesCountEventToEnable(bool v) {
    std::string chatter;
    {
        platform::MutexLock guard(lock_);
        if (enableUnreadMessagesCountEvent_ == v) return;
        enableUnreadMessagesCountEvent_ = v;
        chatter = chatter_;
    }
    const std::string account = signedInAccount();
    if (account.empty()) return;
    if (auto db = dbman()) db->updateConversationForChatterToUnreadCountEvent(chatter, v, account);
}

void KQConversationInternal::updateConversationExt(const std::optional<platform::Value>& ext) {
    setExt(ext);
    const std::string account = signedInAccount();
    if (account.empty()) return;
    if (auto db = dbman()) db->updateConversationForChatterToExt(chatter(), ext, account);
}

// ---- acknowledgement flags ---------------------------------------------------------------

bool KQConversationInternal::updateMessageWithIdReadAcked(const std::string& messageId, bool readAcked) {
    if (messageId.empty() || signedInAccount().empty()) return false;
    if (auto m = KQMessagePool::messageWithMessageId(messageId)) m->setIsReadAcked(readAcked);
    auto db = dbman();
    return db && db->updateMessageForIDToReadAcked(messageId, readAcked);
}

bool KQConversationInternal::updateMessageWithIdDeliveredAcked(const std::string& messageId, bool deliveredAcked) {
    if (messageId.empty() || signedInAccount().empty()) return false;
    if (auto m = KQMessagePool::messageWithMessageId(messageId)) m->setIsDeliveredAcked(deliveredAcked);
    auto db = dbman();
    return db && db->updateMessageForIDToDelivered(messageId, true);
}

void KQConversationInternal::markMessageAcked(const std::string& messageId, bool read) {
    if (messageId.empty() || signedInAccount().empty()) return;
    if (auto m = KQMessagePool::messageWithMessageId(messageId)) read ? m->setIsReadAcked(true) : m->setIsDeliveredAcked(true);
    if (auto db = dbman()) db->updateMessageAckedThen(messageId, read);
}

// ---- read flags --------------------------------------------------------------------------

bool KQConversationInternal::markAllMessagesAsRead(bool asRead) {
    if (asRead && unreadMessagesCount() < 1) return false;
    const std::string account = signedInAccount();
    if (account.empty()) return false;
    auto db = dbman();
    const std::string chatter = this->chatter();
    setUnreadMessagesCount(asRead ? 0 : std::int64_t(db ? db->allMessagesCountForChatter(chatter) : 0));
    const bool ok = db && db->updateAllMessagesForChatterToRead(chatter, asRead, account);
    if (ok) sendUnreadEvent();
    KQMessagePool::markAllMessagesForChatter(chatter, asRead);
    return ok;
}

KQConversationInternal::MessagePtr KQConversationInternal::liveMessage(const std::string& messageId) {
    if (auto pooled = KQMessagePool::messageWithMessageId(messageId)) return pooled;
    auto db = dbman();
    auto stored = db ? db->fetchMessageForID(messageId) : nullptr;
    if (!stored) return nullptr;
    return KQMessagePool::handleMessagesFromDB({stored}).front();
}

bool KQConversationInternal::markMessageWithId(const std::string& messageId, bool asRead) {
    if (messageId.empty() || signedInAccount().empty()) return false;
    auto message = liveMessage(messageId);
    if (!message || message->conversationChatter() != chatter() || message->isRead() == asRead) return false;
    auto db = dbman();
    // A record pooled ahead of its row (its insert under way) is not marked: the update would
    // match no row and the insert would then store the old flag.
    if (!db || !db->fetchMessageForID(messageId) || !db->updateMessageForIDToRead(messageId, asRead)) return false;
    addUnread(asRead ? -1 : 1);
    message->setIsRead(asRead);
    sendUnreadEvent();
    return true;
}

// ---- inserting ---------------------------------------------------------------------------

bool KQConversationInternal::insertMessage(const MessagePtr& message, bool append2Chat) {
    return insertMessage(message, append2Chat, true);
}

bool KQConversationInternal::insertMessage(const MessagePtr& message, bool append2Chat, bool sendEvent) {
    const std::string messageChatter = message ? message->conversationChatter().value_or("") : std::string();
    const std::string messageId = message ? message->messageId().value_or("") : std::string();
    KQLogDebug("begin insert message to chatter::%s, messageId::%s", messageChatter.c_str(), messageId.c_str());
    const std::string account = signedInAccount();
    const std::string chatter = this->chatter();
    if (!message || account.empty() || message->conversationChatter() != chatter) return false;
    auto db = dbman();
    // Pooled before the row exists, so a page read meanwhile gets this object, not a copy.
    PoolClaim claim(append2Chat ? MessageList{message} : MessageList{});
    // Counted as the row is written: a mark can change the record only once its row exists.
    const bool unread = !message->isRead();
    const bool ok = db && (db->insertMessage(message, chatter, account) || db->insertMessage(message, chatter, account));
    KQLogDebug("end insert message with account::%s, to chatter::%s, messageId::%s, result::%s", account.c_str(),
          chatter.c_str(), messageId.c_str(), yesNo(ok));
    if (!ok || !append2Chat) return ok;
    claim.keep();
    considerLatest(message);
    if (unread) addUnread(1);
    if (sendEvent) sendUnreadEvent();
    return true;
}

bool KQConversationInternal::appendSentMessage(const MessagePtr& message, std::function<void(bool ok)> stored) {
    const std::string account = signedInAccount();
    const std::string chatter = this->chatter();
    auto db = dbman();
    if (!message || !db || account.empty() || message->conversationChatter() != chatter) return false;
    // Pooled before the row exists, so a page read meanwhile gets this object, not a copy; a
    // page read handed over later finds the row.
    KQMessagePool::addMessageToPool(message);
    const bool unread = !message->isRead();
    db->insertMessageThen(message, chatter, account, [message, stored = std::move(stored)](bool ok) {
        if (!ok) KQLog("sent message %s not stored", message->messageId().value_or("").c_str());
        if (stored) stored(ok);
    });
    considerLatest(message);
    if (unread) addUnread(1);
    sendUnreadEvent();
    return true;
}

// A store that cannot defer writes reads and writes at once.
void IKQMessageDatabase::insertReceivedMessageThen(const MessagePtr& message, const std::string& chatter,
                                                   const std::string& account, std::function<void(ReceivedRow)> done) {
    const std::string id = message ? message->messageId().value_or("") : std::string();
    ReceivedRow row = ReceivedRow::kFailed;
    if (!id.empty() && fetchMessageForID(id))
        row = ReceivedRow::kRepeat;
    else if (insertMessage(message, chatter, account))
        row = ReceivedRow::kStored;
    if (done) done(row);
}

bool KQConversationInternal::appendReceivedMessage(const MessagePtr& message,
                                                   std::function<void(IKQMessageDatabase::ReceivedRow)> stored) {
    const std::string account = signedInAccount();
    const std::string chatter = this->chatter();
    auto db = dbman();
    if (!message || !db || account.empty() || message->conversationChatter() != chatter) return false;
    db->insertReceivedMessageThen(message, chatter, account,
                                  [message, stored = std::move(stored)](IKQMessageDatabase::ReceivedRow row) {
                                      if (row == IKQMessageDatabase::ReceivedRow::kFailed)
                                          KQLog("received message %s not stored",
                                                message->messageId().value_or("").c_str());
                                      if (stored) stored(row);
                                  });
    return true;
}

KQConversationInternal::MessagePtr KQConversationInternal::didAppendReceivedMessage(const MessagePtr& message,
                                                                                   bool sendEvent) {
    if (!message) return message;
    // A page read since the commit may have pooled the row: that object stays the live one.
    MessagePtr live = message;
    if (auto id = message->messageId()) live = KQMessagePool::sharedInstance()->messageCache().objectForKeyOrSet(*id, message);
    considerLatest(live);
    if (!live->isRead()) addUnread(1);
    if (sendEvent) sendUnreadEvent();
    return live;
}

bool KQConversationInternal::insertMessages(const MessageList& messages, bool append2Chat) {
    const std::string account = signedInAccount();
    if (messages.empty() || account.empty()) return false;
    auto db = dbman();
    PoolClaim claim(append2Chat ? messages : MessageList{});
    const auto unread = std::count_if(messages.begin(), messages.end(), [](const auto& m) { return m && !m->isRead(); });
    if (!db || !db->insertMessages(messages, chatter(), account)) return false;
    if (!append2Chat) return true;
    claim.keep();
    for (const auto& m : messages) considerLatest(m);
    if (unread > 0) {
        addUnread(unread);
        sendUnreadEvent();
    }
    return true;
}

// ---- removing ----------------------------------------------------------------------------

bool KQConversationInternal::removeMessage(const MessagePtr& message) { return _removeMessage(message); }

bool KQConversationInternal::_removeMessageBodyFile(const std::shared_ptr<IKQMessageBody>& body) {
    if (!body) return true;
    switch (body->messageBodyType()) {
        case KQMessageBodyTypeImage: {
            auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body);
            return image && removeFile(image->localPath()) && removeFile(image->thumbnailLocalPath());
        }
        case KQMessageBodyTypeVideo: {
            auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body);
            return video && removeFile(video->localPath()) && removeFile(video->thumbnailLocalPath());
        }
        case KQMessageBodyTypeVoice:
        case KQMessageBodyTypeFile: {
            auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
            return file && removeFile(file->localPath());
        }
        default:
            return true;  // no files
    }
}

bool KQConversationInternal::_removeMessageFiles(const MessagePtr& message) {
    if (!message) return false;
    bool all = true;
    for (const auto& body : message->messageBodies()) all = _removeMessageBodyFile(body) && all;
    return all;
}

bool KQConversationInternal::_removeMessage(const MessagePtr& message) {
    const std::string chatter = this->chatter();
    if (!message || message->conversationChatter() != chatter) return false;
    _removeMessageFiles(message);
    const std::string messageId = message->messageId().value_or("");
    KQMessagePool::removeMessageWithMessageId(messageId);
    bool removed = false;
    bool latestReplaced = false;
    const std::string account = signedInAccount();
    if (!account.empty()) {
        auto db = dbman();
        removed = db && db->deleteMessageForID(messageId);
        auto latest = latestMessage();
        if (latest && latest->messageId() == message->messageId()) {
            auto newest = db ? db->fetchLatestMessageForChatter(chatter, account) : nullptr;
            if (newest) newest = KQMessagePool::handleMessagesFromDB({newest}).front();
            setLatestMessage(newest);
            latestReplaced = true;
        }
    }
    if (!message->isRead()) {
        addUnread(-1);
        sendUnreadEvent();
    } else if (latestReplaced) {
        sendUnreadEvent();
    }
    return removed;
}

bool KQConversationInternal::removeMessageWithId(const std::string& messageId) {
    if (messageId.empty()) return false;
    auto message = KQMessagePool::messageWithMessageId(messageId);
    if (!message)
        if (auto db = dbman()) message = db->fetchMessageForID(messageId);
    return message && _removeMessage(message);
}

std::uint64_t KQConversationInternal::removeMessageWithIds(const std::vector<std::string>& messageIds) {
    std::uint64_t removed = 0;
    for (const auto& id : messageIds)
        if (removeMessageWithId(id)) ++removed;
    return removed;
}

std::uint64_t KQConversationInternal::removeAllMessages() {
    bool removed = false;
    const std::string account = signedInAccount();
    if (!account.empty()) {
        const std::string chatter = this->chatter();
        KQMessagePool::removeAllMessagesForChatter(chatter);
        auto db = dbman();
        removed = db && db->deleteAllMessagesForChatter(chatter, account);
        setLatestMessage(nullptr);
    }
    setUnreadMessagesCount(0);
    sendUnreadEvent();
    return removed ? 1 : 0;
}

// ---- loading -----------------------------------------------------------------------------

std::uint64_t KQConversationInternal::loadUnreadMessagesCount() {
    if (!signedInAccount().empty())
        if (auto db = dbman()) setUnreadMessagesCount(std::int64_t(db->unreadMessagesCountForChatter(chatter())));
    return std::uint64_t(unreadMessagesCount());
}

KQConversationInternal::MessagePtr KQConversationInternal::loadMessageWithId(const std::string& messageId) {
    if (messageId.empty() || signedInAccount().empty()) return nullptr;
    return liveMessage(messageId);
}

KQConversationInternal::MessageList KQConversationInternal::loadMessagesWithIds(
    const std::vector<std::string>& messageIds) {
    MessageList found;
    if (messageIds.empty() || signedInAccount().empty()) return found;
    for (const auto& id : messageIds)
        if (auto m = loadMessageWithId(id)) found.push_back(std::move(m));
    return found;
}

std::optional<KQConversationInternal::MessageList> KQConversationInternal::takePage(std::optional<MessageList> rows) {
    if (!rows) return std::nullopt;
    auto live = KQMessagePool::handleMessagesFromDB(*rows);
    if (!live.empty()) considerLatest(live.back());
    return live;
}

std::optional<KQConversationInternal::MessageList> KQConversationInternal::loadAllMessagesFromDB() {
    const std::string account = signedInAccount();
    auto db = dbman();
    if (account.empty() || !db) return std::nullopt;
    return takePage(db->fetchAllMessagesForChatter(chatter(), account));
}

std::optional<KQConversationInternal::MessageList> KQConversationInternal::loadMessagesBefore(std::int64_t before,
                                                                                              std::int64_t limit) {
    const std::string account = signedInAccount();
    auto db = dbman();
    if (account.empty() || !db) return std::nullopt;
    // Rows already live are taken from the pool instead of being decoded again.
    return takePage(db->fetchMessagesForChatter(chatter(), before, limit, account, [](const std::string& id) {
        return KQMessagePool::messageWithMessageId(id);
    }));
}

std::optional<KQConversationInternal::MessageList> KQConversationInternal::loadMessagesBefore(
    std::int64_t before, std::int64_t limit, KQMessageBodyType bodyType) {
    const std::string account = signedInAccount();
    auto db = dbman();
    if (account.empty() || !db) return std::nullopt;
    return takePage(db->fetchMessagesForChatter(chatter(), before, limit, bodyType, account));
}

KQConversationInternal::MessagePtr KQConversationInternal::latestMessageFromOthers() {
    const std::string account = signedInAccount();
    auto db = dbman();
    if (account.empty() || !db) return nullptr;
    auto stored = db->fetchLatestReceiveMessageForChatter(chatter(), account);
    return stored ? KQMessagePool::handleMessagesFromDB({stored}).front() : nullptr;
}
