/*
 * Builds messages, guards their fields and body list, and carries them to and from the database,
 * the message pool and the keyed archive. Body text taken from a stored row stays undecoded until
 * the list is first read or edited; each body that is attached gets a pointer back to its message.
 * The write-backs update the database first and refresh the pool only when that succeeded. The
 * body lock, the field lock and the database slot's lock are separate, and calls into the database
 * are made with none of them held.
 */
#include "ChatService/KQChatManager/types/KQMessage.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "ChatService/KQChatManager/internal/IKQMessageDatabase.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "Utility/Category/NSDate+KQCategory.h"

namespace {

// The database the write-backs go through, under its own lock.
struct DatabaseSlot {
    platform::Mutex lock;
    std::shared_ptr<IKQMessageDatabase> database GUARDED_BY(lock);
};
// A function-local static is built on first use, and the language makes that initialisation
// thread-safe.
DatabaseSlot& databaseSlot() {
    static DatabaseSlot slot;
    return slot;
}

std::optional<std::string> lowered(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return KQModelJSON::lowercased(*text);
}

// Identifiers are the creation milliseconds, made strictly increasing within the process so
// that two messages made in one millisecond differ.
std::uint64_t nextIdentifierValue(std::int64_t timestamp) {
    // Shared by all messages of the process and kept only in memory, so it starts from 0 again in
    // a new process.
    static std::atomic<std::uint64_t> last{0};
    const std::uint64_t wanted = timestamp > 0 ? std::uint64_t(timestamp) : 0;
    std::uint64_t previous = last.load();
    std::uint64_t next;
    do {
        // Takes the clock value unless it has been used or passed already. With last at 1000, a
        // second message stamped 1000 gets 1001, and one stamped 1500 then gets 1500.
        next = std::max(wanted, previous + 1);
    } while (!last.compare_exchange_weak(previous, next));
    return next;
}

}  // namespace

KQMessage::KQMessage() = default;

std::shared_ptr<KQMessage> KQMessage::init() { return std::make_shared<KQMessage>(); }

// Sets time and identifier from one clock reading. The two can differ: the time stamp keeps the
// clock value, while the identifier may have been pushed forward to stay unique.
void KQMessage::stampNewIdentifier() {
    const double ms = kq_timeIntervalSince1970InMilliSecond();
    // Adding 0.5 before the truncating cast rounds to the nearest millisecond: 1000.6 becomes
    // 1001.
    const auto stamp = static_cast<std::int64_t>(ms + 0.5);
    timestamp_ = stamp;
    // A 64-bit value needs at most 16 hex digits plus the terminator, so 24 bytes are enough. The
    // value 1000 is written as "3e8".
    char hex[24];
    std::snprintf(hex, sizeof hex, "%" PRIx64, nextIdentifierValue(stamp));
    setMessageId(std::string(hex));
}

std::shared_ptr<KQMessage> KQMessage::initWithReceiver(const std::optional<std::string>& receiver,
                                                       const BodyList& bodies) {
    auto message = initWithReceiver(receiver, KQModelSignedInAccount(), bodies);
    // Overrides the chatter set by the call above, which keeps the receiver's letter case.
    message->setConversationChatter(lowered(receiver));
    return message;
}

std::shared_ptr<KQMessage> KQMessage::initWithReceiver(const std::optional<std::string>& receiver,
                                                       const std::optional<std::string>& sender,
                                                       const BodyList& bodies) {
    // The message must be owned by a shared_ptr before any body is attached, since attach() takes
    // the back pointer from that ownership.
    auto message = std::make_shared<KQMessage>();
    message->setFrom(sender);
    message->setTo(receiver);
    message->setConversationChatter(receiver);
    {
        // No other thread can see the message yet; the lock is taken because attach() requires it.
        platform::MutexLock guard(message->bodyLock_);
        for (const auto& body : bodies) message->attach(body);
    }
    message->stampNewIdentifier();
    return message;
}

std::shared_ptr<KQMessage> KQMessage::initMessageWithID(const std::optional<std::string>& messageId,
                                                        const std::optional<std::string>& sender,
                                                        const std::optional<std::string>& receiver,
                                                        const BodyList& bodies) {
    auto message = std::make_shared<KQMessage>();
    message->setMessageId(messageId);
    message->setFrom(sender);
    message->setTo(receiver);
    // Only a default: initWithCoder replaces it with the archived chatter.
    message->setConversationChatter(lowered(receiver));
    {
        platform::MutexLock guard(message->bodyLock_);
        for (const auto& body : bodies) message->attach(body);
    }
    return message;
}

// ---- fields

std::optional<std::string> KQMessage::from() const {
    platform::MutexLock guard(fieldsLock_);
    return from_;
}
void KQMessage::setFrom(const std::optional<std::string>& from) {
    // The lower-casing is done before the lock is taken, so the lock covers just the move.
    auto value = lowered(from);
    platform::MutexLock guard(fieldsLock_);
    from_ = std::move(value);
}
std::optional<std::string> KQMessage::to() const {
    platform::MutexLock guard(fieldsLock_);
    return to_;
}
void KQMessage::setTo(const std::optional<std::string>& to) {
    auto value = lowered(to);
    platform::MutexLock guard(fieldsLock_);
    to_ = std::move(value);
}
std::optional<std::string> KQMessage::messageId() const {
    platform::MutexLock guard(fieldsLock_);
    return messageId_;
}
void KQMessage::setMessageId(std::optional<std::string> messageId) {
    platform::MutexLock guard(fieldsLock_);
    messageId_ = std::move(messageId);
}
std::optional<std::string> KQMessage::conversationChatter() const {
    platform::MutexLock guard(fieldsLock_);
    return conversationChatter_;
}
void KQMessage::setConversationChatter(std::optional<std::string> chatter) {
    platform::MutexLock guard(fieldsLock_);
    conversationChatter_ = std::move(chatter);
}
std::optional<std::string> KQMessage::groupSenderName() const {
    platform::MutexLock guard(fieldsLock_);
    return groupSenderName_;
}
void KQMessage::setGroupSenderName(std::optional<std::string> name) {
    platform::MutexLock guard(fieldsLock_);
    groupSenderName_ = std::move(name);
}
std::optional<platform::Value> KQMessage::ext() const {
    platform::MutexLock guard(fieldsLock_);
    return ext_;
}
void KQMessage::setExt(std::optional<platform::Value> ext) {
    platform::MutexLock guard(fieldsLock_);
    ext_ = std::move(ext);
}

// ---- bodies

void KQMessage::attach(const std::shared_ptr<IKQMessageBody>& body) const {
    // Null bodies are dropped here, so the loops over `bodies_` may dereference each entry.
    if (!body) return;
    bodies_.push_back(body);
    // This method is const so that lazy decoding can use it, hence the cast. For a message not
    // owned by a shared_ptr, lock() yields null and the body gets no message.
    body->setMessage(std::const_pointer_cast<KQMessage>(weak_from_this().lock()));
}

// Turns the kept text into bodies at most once: the text is taken out and the optional reset, so
// later calls return at the first line. Text that yields no bodies is not tried again either.
void KQMessage::decodeStoredBodies() const {
    if (!storedBodies_) return;
    const std::string text = std::move(*storedBodies_);
    storedBodies_.reset();
    for (const auto& body : storedBodies(text)) attach(body);
}

// Const for callers, though the first call may decode and fill the mutable list. The returned
// vector is a copy, but its bodies are the same objects the message holds.
KQMessage::BodyList KQMessage::messageBodies() const {
    platform::MutexLock guard(bodyLock_);
    decodeStoredBodies();
    return bodies_;
}

void KQMessage::setMessageBodies(const BodyList& bodies) {
    platform::MutexLock guard(bodyLock_);
    // Undecoded text belongs to the list being replaced; if it were kept, the next read would
    // append the old bodies to the new ones.
    storedBodies_.reset();
    // Old bodies are detached before new ones are attached, so that a body present in both lists
    // ends up pointing to this message.
    for (const auto& body : bodies_) body->setMessage(nullptr);
    bodies_.clear();
    for (const auto& body : bodies) attach(body);
}

KQMessage::BodyList KQMessage::addMessageBody(const std::shared_ptr<IKQMessageBody>& body) {
    platform::MutexLock guard(bodyLock_);
    // Stored bodies must be decoded first, or they would later be appended after the new one and
    // the order would change.
    decodeStoredBodies();
    attach(body);
    return bodies_;
}

KQMessage::BodyList KQMessage::removeMessageBody(const std::shared_ptr<IKQMessageBody>& body) {
    platform::MutexLock guard(bodyLock_);
    decodeStoredBodies();
    if (body) {
        body->setMessage(nullptr);
        // Matches by pointer, not by content, and removes every occurrence of that body.
        bodies_.erase(std::remove(bodies_.begin(), bodies_.end(), body), bodies_.end());
    }
    return bodies_;
}

// ---- database

void KQMessage::setDatabase(std::shared_ptr<IKQMessageDatabase> database) {
    auto& slot = databaseSlot();
    platform::MutexLock guard(slot.lock);
    slot.database = std::move(database);
}

// Returns a shared pointer, so a caller can go on using the database outside the lock even if
// setDatabase replaces it meanwhile.
std::shared_ptr<IKQMessageDatabase> KQMessage::database() {
    auto& slot = databaseSlot();
    platform::MutexLock guard(slot.lock);
    return slot.database;
}

std::shared_ptr<KQConversation> KQMessage::conversation() const {
    auto db = database();
    auto chatter = conversationChatter();
    if (!db || !chatter) return nullptr;
    return db->fetchConversationForChatter(*chatter, KQModelSignedInAccount());
}

// Makes this very object the pooled one for its identifier: any entry under that identifier is
// removed first. Needs a message owned by a shared_ptr, because shared_from_this() throws
// otherwise.
void KQMessage::replacePoolEntry() {
    if (auto id = messageId()) KQMessagePool::removeMessageWithMessageId(*id);
    KQMessagePool::addMessageToPool(shared_from_this());
}

bool KQMessage::updateMessageDeliveryStateToDB() {
    auto db = database();
    auto id = messageId();
    // The checks stop at the first failure, so without a database or an identifier nothing is
    // written, and after a failed write the pool keeps its entry.
    if (!db || !id || !db->updateMessageForID(*id, deliveryState())) return false;
    replacePoolEntry();
    return true;
}

bool KQMessage::updateMessageExtToDB() {
    auto db = database();
    auto id = messageId();
    if (!db || !id || !db->updateMessageForID(*id, ext())) return false;
    replacePoolEntry();
    return true;
}

bool KQMessage::updateMessageBodiesToDB() {
    auto db = database();
    auto id = messageId();
    // messageBodies() decodes any stored text and releases the body lock before the database is
    // called with the copy.
    if (!db || !id || !db->updateMessageForID(*id, messageBodies())) return false;
    replacePoolEntry();
    return true;
}

// Returns whether the database was written, not whether the message changed: without a database or
// an identifier the states in memory still move to failed, and the result is false.
bool KQMessage::updateMessageStatusFailedToDB() {
    auto db = database();
    auto id = messageId();
    bool written = false;
    // A missing sender is compared as "", which equals the account when nobody is signed in, so
    // such a message is handled as an own one.
    if (from().value_or("") != KQModelSignedInAccount()) {
        // The change stands first in the condition so that it happens whether or not it can be
        // written. When no state matched, the write is skipped.
        if (changeBodiesDownloadStatusFrom(KQAttachmentDownloading, KQAttachmentDownloadFailed) && db && id) {
            written = db->updateMessageForID(*id, messageBodies());
        }
    } else if (deliveryState() == KQMessageDeliveryStateDelivering) {
        // Only a delivering message is moved; pending, delivered and already failed ones are left
        // alone and not written.
        setDeliveryState(KQMessageDeliveryStateFailed);
        if (db && id) written = db->updateMessageForID(*id, KQMessageDeliveryStateFailed);
    }
    if (written) replacePoolEntry();
    return written;
}

bool KQMessage::changeBodiesDownloadStatusFrom(KQAttachmentDownloadStatus from, KQAttachmentDownloadStatus to) {
    bool changed = false;
    // Works on a copy of the list, so the body lock is not held while the setters run. The bodies
    // are shared, so the changes do reach the message.
    for (const auto& body : messageBodies()) {
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
            if (image->thumbnailDownloadStatus() == from) {
                image->setThumbnailDownloadStatus(to);
                changed = true;
            }
        } else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
            if (video->thumbnailDownloadStatus() == from) {
                video->setThumbnailDownloadStatus(to);
                changed = true;
            }
        }
        // Checked apart from the thumbnails, so one image or video can have both states moved in
        // the same pass. Voice and file bodies have only this one.
        const auto kind = body->messageBodyType();
        if (kind == KQMessageBodyTypeImage || kind == KQMessageBodyTypeVideo || kind == KQMessageBodyTypeVoice ||
            kind == KQMessageBodyTypeFile) {
            if (auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body)) {
                if (file->attachmentDownloadStatus() == from) {
                    file->setAttachmentDownloadStatus(to);
                    changed = true;
                }
            }
        }
    }
    return changed;
}

// ---- description and archive

std::optional<std::string> KQMessage::description() const {
    platform::Value o = platform::Value::object();
    if (auto v = from()) o["from"] = *v;
    if (auto v = to()) o["to"] = *v;
    if (auto v = messageId()) o["messageId"] = *v;
    o["requireEncryption"] = requireEncryption();
    o["timestamp"] = timestamp();
    o["messageType"] = std::int64_t(messageType());
    if (messageType() != KQMessageTypeChat) {
        if (auto v = groupSenderName()) o["groupSenderName"] = *v;
    }
    if (auto v = ext()) o["ext"] = *v;
    o["isAcked"] = isReadAcked();
    platform::Value bodies = platform::Value::array();
    for (const auto& body : messageBodies()) bodies.push_back(body->description());
    o["bodies"] = std::move(bodies);
    return platform::toJSONString(o);
}

std::string KQMessage::storedBodiesString(const BodyList& bodies) {
    platform::Value list = platform::Value::array();
    for (const auto& body : bodies) {
        // Bodies with no stored form are left out, and the others keep their order.
        if (auto dict = createBodyDictFromMessageBody(body)) list.push_back(std::move(*dict));
    }
    if (list.empty()) return "";
    return platform::toJSONString(list);
}

// Absent texts are written as null, so each key is present in the archive. The bodies go in as
// JSON text inside the value, which is why the decoder parses that entry a second time.
void KQMessage::encodeWithCoder(platform::Value& coder) const {
    auto object = [](const std::optional<std::string>& v) { return v ? platform::Value(*v) : platform::Value(); };
    coder["from"] = object(from());
    coder["to"] = object(to());
    coder["messageId"] = object(messageId());
    coder["requireEncryption"] = requireEncryption();
    coder["isEncryptedOnServer"] = isEncryptedOnServer();
    coder["timestamp"] = timestamp();
    coder["isRead"] = isRead();
    coder["isReadAcked"] = isReadAcked();
    coder["isDeliveredAcked"] = isDeliveredAcked();
    coder["bodies"] = storedBodiesString(messageBodies());
    coder["conversationChatter"] = object(conversationChatter());
    coder["messageType"] = std::int64_t(messageType());
    coder["groupSenderName"] = object(groupSenderName());
    coder["isOfflineMessage"] = isOfflineMessage();
    auto e = ext();
    coder["ext"] = e ? *e : platform::Value();
    coder["deliveryState"] = std::int32_t(deliveryState());
    coder["isAnonymous"] = isAnonymous();
}

std::shared_ptr<KQMessage> KQMessage::initWithCoder(const platform::Value& coder) {
    if (!coder.is_object()) return nullptr;
    // The bodies are checked before anything is built, so a failure returns nullptr and never a
    // half-filled message.
    auto text = KQModelJSON::stringValue(coder, "bodies");
    if (!text) return nullptr;
    auto parsed = platform::parseJSON(*text);
    if (!parsed || !parsed->is_array()) return nullptr;
    auto message = initMessageWithID(KQModelJSON::stringValue(coder, "messageId"),
                                     KQModelJSON::stringValue(coder, "from"), KQModelJSON::stringValue(coder, "to"),
                                     createMessageBodysFromDicts(*parsed));
    auto flag = [&coder](const char* key) { return KQModelJSON::integerValue(coder, key) != 0; };
    message->setRequireEncryption(flag("requireEncryption"));
    message->setIsEncryptedOnServer(flag("isEncryptedOnServer"));
    message->setTimestamp(KQModelJSON::integerValue(coder, "timestamp"));
    message->setIsRead(flag("isRead"));
    message->setIsReadAcked(flag("isReadAcked"));
    message->setIsDeliveredAcked(flag("isDeliveredAcked"));
    // Must follow initMessageWithID, which has set the lower-cased receiver as chatter; the
    // archived value replaces it, even when it is absent.
    message->setConversationChatter(KQModelJSON::stringValue(coder, "conversationChatter"));
    message->setMessageType(KQMessageType(KQModelJSON::integerValue(coder, "messageType")));
    message->setGroupSenderName(KQModelJSON::stringValue(coder, "groupSenderName"));
    message->setIsOfflineMessage(flag("isOfflineMessage"));
    message->setIsAnonymous(flag("isAnonymous"));
    // The encoder writes null for a message without an extension, so null is read back as none.
    if (auto e = coder.find("ext"); e != coder.end() && !e->is_null()) message->setExt(*e);
    message->setDeliveryState(KQMessageDeliveryState(KQModelJSON::integerValue(coder, "deliveryState")));
    return message;
}
