/*
 * Gives the app a stable conversation object in front of a replaceable record. The forwarding
 * methods first copy the record pointer under lock_, then call the record with the lock released,
 * so a slow record call does not hold up other users of this object. If setInternal swaps the
 * record meanwhile, the running call finishes on the old one, which its copy keeps alive. The
 * archive methods turn the same state into a dictionary and back.
 */
#include "ChatService/KQChatManager/types/KQConversation.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

std::shared_ptr<KQConversationInternal> KQConversation::internal() const {
    platform::MutexLock lock(lock_);
    return internal_;
}
void KQConversation::setInternal(const std::shared_ptr<KQConversationInternal>& internal) {
    platform::MutexLock lock(lock_);
    internal_ = internal;
}

// ---- archive, equality ---------------------------------------------------------------------

std::shared_ptr<KQConversation> KQConversation::initWithCoder(const platform::Value& coder) {
    // Checked first because the lookups below treat the coder as a dictionary.
    if (!coder.is_object()) return nullptr;
    // A missing "chatter" still gives a record, with "" as its chatter.
    auto record = KQConversationInternal::initWithChatter(KQModelJSON::stringValue(coder, "chatter").value_or(""),
                                                          KQConversationType(KQModelJSON::integerValue(coder, "type")));
    // From here on the record's own setters are used. The conversation's setters would go through
    // the record's update methods, which are meant for changes made by the app and not for
    // restoring an archive.
    record->setEnableUnreadMessagesCountEvent(KQModelJSON::integerValue(coder, "enableUnreadMessagesCountEvent") != 0);
    // A null "ext", as encodeWithCoder writes when there is none, is skipped and leaves the new
    // record's ext as constructed.
    if (auto e = coder.find("ext"); e != coder.end() && e->is_object()) record->setExt(*e);
    record->setUnreadMessagesCount(KQModelJSON::integerValue(coder, "unreadMessagesCount"));
    // Same rule as for "ext": null means there was no latest message.
    if (auto m = coder.find("latestMessage"); m != coder.end() && m->is_object())
        record->setLatestMessage(KQMessage::initWithCoder(*m));
    auto conversation = std::make_shared<KQConversation>();
    // Attached last, so the conversation is returned with a completely filled record.
    conversation->setInternal(record);
    return conversation;
}

void KQConversation::encodeWithCoder(platform::Value& coder) const {
    // Without a record the accessors supply their defaults, so the archive then holds "", the chat
    // type, true, null, 0 and null.
    coder["chatter"] = chatter();
    coder["type"] = std::int64_t(conversationType());
    coder["enableUnreadMessagesCountEvent"] = enableUnreadMessagesCountEvent();
    auto e = ext();
    // Writes an explicit null so that the key is present either way.
    coder["ext"] = e ? *e : platform::Value();
    coder["unreadMessagesCount"] = unreadMessagesCount();
    platform::Value latest = platform::Value();
    if (auto m = latestMessage()) {
        // The message gets a dictionary of its own to write into, which keeps its keys apart from
        // those of the conversation.
        latest = platform::Value::object();
        m->encodeWithCoder(latest);
    }
    coder["latestMessage"] = std::move(latest);
}

// The type is not compared: a group and a single chat with the same chatter are equal, and so are
// two conversations without a record, as both read "".
bool KQConversation::isEqual(const KQConversation& other) const { return chatter() == other.chatter(); }

// ---- read through ------------------------------------------------------------------------

std::string KQConversation::chatter() const {
    auto r = internal();
    return r ? r->chatter() : std::string();
}
bool KQConversation::isGroup() const {
    auto r = internal();
    return r && r->isGroup();
}
KQConversationType KQConversation::conversationType() const {
    auto r = internal();
    return r ? r->conversationType() : KQConversationTypeChat;
}
bool KQConversation::enableUnreadMessagesCountEvent() const {
    auto r = internal();
    return r ? r->enableUnreadMessagesCountEvent() : true;
}
void KQConversation::setEnableUnreadMessagesCountEvent(bool v) {
    auto r = internal();
    // An unchanged value stops here, so the record's update does not run for nothing.
    if (r && r->enableUnreadMessagesCountEvent() != v) r->updateUnreadMessagesCountEventToEnable(v);
}
std::optional<platform::Value> KQConversation::ext() const {
    auto r = internal();
    return r ? r->ext() : std::nullopt;
}
void KQConversation::setExt(const std::optional<platform::Value>& ext) {
    if (auto r = internal()) r->updateConversationExt(ext);
}
KQConversation::MessagePtr KQConversation::latestMessage() const {
    auto r = internal();
    return r ? r->latestMessage() : nullptr;
}
std::uint64_t KQConversation::unreadMessagesCount() const {
    auto r = internal();
    return r ? std::uint64_t(r->unreadMessagesCount()) : 0;
}
KQConversation::MessagePtr KQConversation::latestMessageFromOthers() const {
    auto r = internal();
    return r ? r->latestMessageFromOthers() : nullptr;
}

KQConversation::MessageList KQConversation::messages() const {
    // Returns a copy of the list last given to setMessages. It is independent of the record: the
    // load and remove methods neither fill nor trim it.
    platform::MutexLock lock(lock_);
    return messages_;
}
void KQConversation::setMessages(const MessageList& messages) {
    platform::MutexLock lock(lock_);
    messages_ = messages;
}

// ---- removing ----------------------------------------------------------------------------

bool KQConversation::removeMessage(const MessagePtr& message) {
    auto r = internal();
    // NO therefore means either that no record is attached or that the record itself reported
    // failure.
    return r && r->removeMessage(message);
}
bool KQConversation::removeMessageWithId(const std::string& messageId) {
    auto r = internal();
    return r && r->removeMessageWithId(messageId);
}
std::uint64_t KQConversation::removeMessagesWithIds(const IdList& messageIds) {
    auto r = internal();
    return r ? r->removeMessageWithIds(messageIds) : 0;
}
std::uint64_t KQConversation::removeMessages(const IdList& messageIds) { return removeMessagesWithIds(messageIds); }
bool KQConversation::removeAllMessages() {
    auto r = internal();
    // The record answers with a number, and anything but 0 counts as YES.
    return r && r->removeAllMessages() != 0;
}

// ---- loading -----------------------------------------------------------------------------

KQConversation::MessagePtr KQConversation::loadMessageWithId(const std::string& messageId) {
    auto r = internal();
    return r ? r->loadMessageWithId(messageId) : nullptr;
}
KQConversation::MessagePtr KQConversation::loadMessage(const std::string& messageId) {
    return loadMessageWithId(messageId);
}
KQConversation::MessageList KQConversation::loadMessagesWithIds(const IdList& messageIds) {
    auto r = internal();
    return r ? r->loadMessagesWithIds(messageIds) : MessageList{};
}
KQConversation::MessageList KQConversation::loadMessages(const IdList& messageIds) {
    return loadMessagesWithIds(messageIds);
}

std::optional<KQConversation::MessageList> KQConversation::loadAllMessages() {
    bool idle = false;
    // Tests and sets the flag in one atomic step, so of two threads arriving together just one
    // loads and the other returns at once without waiting. On failure the call writes the current
    // value into idle, hence the local variable.
    if (!isMessageLoading_.compare_exchange_strong(idle, true)) return std::nullopt;
    auto r = internal();
    // nullopt has further causes than a running load: it also comes back when no record is
    // attached, or when the record returns it.
    auto all = r ? r->loadAllMessagesFromDB() : std::nullopt;
    // Reached with or without a record; while the flag stays set, later calls are turned away.
    isMessageLoading_ = false;
    return all;
}

std::optional<KQConversation::MessageList> KQConversation::loadNumbersOfMessages(std::uint64_t count,
                                                                                 std::int64_t before) {
    auto r = internal();
    // The record takes the time first and the count second, the reverse of this method's order.
    return r ? r->loadMessagesBefore(before, std::int64_t(count)) : std::nullopt;
}

std::optional<KQConversation::MessageList> KQConversation::loadNumbersOfMessages(
    std::uint64_t count, const std::optional<std::string>& messageId) {
    auto r = internal();
    if (!r) return std::nullopt;
    std::int64_t before = 0;
    if (messageId && !messageId->empty()) {
        auto anchor = r->loadMessageWithId(*messageId);
        // Only the timestamp of the anchor is used. With an anchor at 1000, a message at 999
        // qualifies and one at 1000 does not.
        before = anchor ? anchor->timestamp() : 0;
    } else {
        auto latest = r->latestMessage();
        // The bound is exclusive, so 1 is added to let the latest message in: a latest time of
        // 1000 gives 1001. Without a latest message the bound is 1.
        before = (latest ? latest->timestamp() : 0) + 1;
    }
    return r->loadMessagesBefore(before, std::int64_t(count));
}

std::optional<KQConversation::MessageList> KQConversation::loadNumbersOfMessages(std::uint64_t count,
                                                                                 KQMessageBodyType bodyType,
                                                                                 std::int64_t before) {
    auto r = internal();
    // Differs from the plain variant by the body type, which is passed on for the record to select
    // by.
    return r ? r->loadMessagesBefore(before, std::int64_t(count), bodyType) : std::nullopt;
}

// ---- read flags --------------------------------------------------------------------------

bool KQConversation::markAllMessagesAsRead(bool asRead) {
    auto r = internal();
    // asRead is passed through, so false asks for the opposite change, marking all messages as
    // unread.
    return r && r->markAllMessagesAsRead(asRead);
}
bool KQConversation::markMessagesAsRead(bool asRead) { return markAllMessagesAsRead(asRead); }
bool KQConversation::markMessageWithId(const std::string& messageId, bool asRead) {
    auto r = internal();
    return r && r->markMessageWithId(messageId, asRead);
}
bool KQConversation::markMessage(const MessagePtr& message, bool asRead) {
    // A null message and one without an id both end up as the id "", and the record decides what
    // that yields.
    auto id = message ? message->messageId() : std::nullopt;
    return markMessageWithId(id.value_or(""), asRead);
}
