/*
 * Builds the JSON text a message is sent as, optionally enciphers it, and turns received records
 * back into messages. Receiving runs in a fixed order: decipher, parse, drop nulls, settle sender
 * and receiver, build the bodies, then set the message's state. The record's own sender or room is
 * written back into the parsed envelope before the bodies are built, since body creation is handed
 * that envelope as well.
 */
#include "ChatService/KQChatManager/internal/KQMessageEnvelope.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/IKQChatCryptor.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/Category/NSData+KQEncryption.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/utils/KQLog.h"

using platform::Value;
namespace J = KQModelJSON;

namespace {

// The group id of an anonymous chatter id "<group>__<nick>".
std::string groupIdOfAnonymousChatter(const std::string& chatter) {
    // Cuts at the first "__", so "g1__bob" gives "g1" and so does "g1__a__b"; an id without the
    // separator comes back whole.
    const auto at = chatter.find("__");
    return at == std::string::npos ? chatter : chatter.substr(0, at);
}

std::string anonymousChatter(const std::string& groupId, const std::string& nick) { return groupId + "__" + nick; }

std::optional<std::string> trimmedOrNone(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return J::trimmed(*text);
}

}  // namespace

std::optional<std::string> KQMessageEnvelope::senderField(const KQMessage& message, const std::string& senderNickname) {
    if (message.isAnonymous()) {
        // Any nickname already in `to` is replaced: to "g1__amy" with nickname "bob" gives
        // "g1__bob".
        return anonymousChatter(groupIdOfAnonymousChatter(message.to().value_or("")), senderNickname);
    }
    if (message.messageType() != KQMessageTypeChat && !senderNickname.empty()) return senderNickname;
    return message.from();
}

Value KQMessageEnvelope::envelope(const KQMessage& message, const std::string& senderNickname) {
    Value o = Value::object();
    // Without a `from` the key is left out altogether, even where a nickname could have filled it.
    if (message.from()) {
        if (auto sender = senderField(message, senderNickname)) o["from"] = *sender;
    }
    if (auto to = message.to()) o["to"] = *to;
    Value bodies = Value::array();
    for (const auto& body : message.messageBodies()) {
        // A body that yields no dictionary is skipped without failing the message; "bodies" is
        // still written, if need be as an empty array.
        if (auto dict = message.createMessageBodyDictFromBody(body)) bodies.push_back(std::move(*dict));
    }
    o["bodies"] = std::move(bodies);
    if (auto ext = message.ext()) o["ext"] = *ext;
    return o;
}

std::optional<std::string> KQMessageEnvelope::rawString(const KQMessage& message, const std::string& senderNickname) {
    return platform::toJSONString(envelope(message, senderNickname));
}

std::optional<std::string> KQMessageEnvelope::encryptedRawString(const std::string& rawString,
                                                                 const IKQChatCryptor& cryptor,
                                                                 const std::shared_ptr<KQMessage>& message) {
    // The message goes along as context for the cryptor; the bytes enciphered are those of
    // rawString alone.
    auto cipher = cryptor.encryptData(platform::dataFromString(rawString), {message});
    if (!cipher) return std::nullopt;
    return kq_base64EncodedString(*cipher);
}

// Despite the name, true means the envelope may be used. The call also changes its argument, so it
// has to run before the bodies are read. Only direct members of each body are removed; nulls
// nested deeper, or in "ext", stay.
bool KQMessageEnvelope::_isContainNullWithMessage(Value& envelope) {
    if (!envelope.is_object()) return true;
    if (auto bodies = envelope.find("bodies"); bodies != envelope.end() && bodies->is_array()) {
        for (Value& body : *bodies) {
            if (!body.is_object()) continue;
            for (auto it = body.begin(); it != body.end();) {
                if (it->is_null()) {
                    // erase returns the element after the removed one, so the iterator must not be
                    // advanced again here.
                    it = body.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // A missing key passes and only an explicit null fails: {"to":null} gives false, {} gives
    // true.
    for (const char* key : {"from", "to"}) {
        if (auto it = envelope.find(key); it != envelope.end() && it->is_null()) return false;
    }
    return true;
}

std::shared_ptr<KQMessage> KQMessageEnvelope::messageFromRecord(const KQReceivedChatRecord& record,
                                                                const IKQChatCryptor* cryptor,
                                                                const std::string& loginAccount) {
    std::string raw = record.rawMessage;
    if (record.isEncrypted) {
        // The envelope is still unreadable, so this message without bodies, made from the record
        // alone, gives the cryptor the id and the two parties. It is dropped after deciphering.
        auto provisional = KQMessage::initMessageWithID(
            record.chatId, record.isGroup ? record.fromGroupId : record.fromUsername, record.toUsername, {});
        auto cipher = kq_base64DecodedData(raw);
        std::optional<platform::Data> plain;
        if (cipher && cryptor) plain = cryptor->decryptData(*cipher, {provisional});
        // Bad Base64, no cryptor and failed deciphering all end as an empty text, which is not
        // valid JSON, so the parse check below rejects them.
        raw = plain ? platform::stringFromData(*plain) : std::string();
    }

    auto parsed = platform::parseJSON(raw);
    if (!parsed || !parsed->is_object()) {
        KQLog("convert from json string failed, string:%s", raw.c_str());
        return nullptr;
    }
    Value& env = *parsed;
    if (!_isContainNullWithMessage(env)) {
        KQLog("message contain null, string:%s", raw.c_str());
        return nullptr;
    }

    std::optional<std::string> sender, receiver, groupSenderName;
    if (record.isGroup) {
        // In a group the message's sender is the group itself, which the envelope carries in "to";
        // the person who wrote it goes into groupSenderName, and the receiver is the signed-in
        // account.
        sender = J::stringValue(env, "to");
        // The room the stanza came from is the group; the envelope's claim is not.
        if (!record.fromGroupId.empty()) {
            // The comparison ignores case and decides only whether to log; the room's id is used
            // either way, in the room's own spelling.
            if (!sender || J::lowercased(*sender) != J::lowercased(record.fromGroupId)) {
                KQLog("envelope group %s differs from the room %s; using the room's", sender.value_or("(none)").c_str(),
                      record.fromGroupId.c_str());
            }
            sender = record.fromGroupId;
            // Written back so that body creation, which gets env, sees the room's id and not the
            // envelope's claim.
            env["to"] = record.fromGroupId;
        }
        receiver = loginAccount;
        // The record's anonymous nickname wins over the envelope's "from".
        groupSenderName = !record.anonymousNick.empty() ? std::optional<std::string>(record.anonymousNick)
                                                        : J::stringValue(env, "from");
    } else {
        if (record.isAnonymous) {
            // Built from the record alone, for example "g1__bob", so the envelope's "from" plays
            // no part in the sender.
            sender = anonymousChatter(record.fromGroupId, record.anonymousNick);
        } else {
            sender = J::stringValue(env, "from");
            // The stanza's sender is authenticated by the server; the envelope's is not.
            if (!record.fromUsername.empty()) {
                if (!sender || J::lowercased(*sender) != J::lowercased(record.fromUsername)) {
                    KQLog("envelope sender %s differs from stanza sender %s; using the stanza's",
                          sender.value_or("(none)").c_str(), record.fromUsername.c_str());
                }
                sender = record.fromUsername;
                env["from"] = record.fromUsername;
            }
        }
        receiver = J::stringValue(env, "to");
    }

    KQMessage::BodyList bodies;
    if (auto list = env.find("bodies"); list != env.end() && list->is_array()) {
        for (const Value& item : *list) {
            // Items that are not objects, or from which no body can be made, are skipped, so a
            // message may arrive with fewer bodies than were listed, or none.
            if (!item.is_object()) continue;
            if (auto body = KQMessage::createMessageBodyFromBodyDict(item, env, record.isGroup)) bodies.push_back(body);
        }
    }

    // Made with the service's id: a received message takes no id from the counter of new ones.
    auto message = KQMessage::initMessageWithID(record.chatId, trimmedOrNone(sender), trimmedOrNone(receiver), bodies);
    if (const Value* ext = J::objectValue(env, "ext")) message->setExt(*ext);
    if (record.isGroup) message->setGroupSenderName(groupSenderName);
    message->setIsOfflineMessage(record.isOfflineMessage);
    // The chatroom flag is tested first, so a record with both flags set becomes a chatroom
    // message.
    message->setMessageType(record.isChatroom ? KQMessageTypeChatRoom
                                              : (record.isGroup ? KQMessageTypeGroupChat : KQMessageTypeChat));
    message->setTimestamp(record.timestamp);
    message->setIsEncryptedOnServer(record.isEncrypted);
    message->setIsAnonymous(record.isAnonymous);

    const auto from = message->from();
    // Picks the conversation the message belongs to. Signed in as "amy", a message from "bob" goes
    // under "bob"; one from "amy" to "bob" also goes under "bob" and counts as read, being her
    // own. In a group, from() is the group, so all its messages share one conversation.
    if (message->isGroup() || from.value_or("") != loginAccount) {
        message->setConversationChatter(from);
    } else {
        message->setConversationChatter(message->to());
        message->setIsRead(true);
    }
    // from() names the group here, so one's own group message is recognised by the sender name
    // instead.
    if (message->isGroup() && message->groupSenderName() && *message->groupSenderName() == loginAccount) {
        message->setIsRead(true);
    }
    message->setDeliveryState(KQMessageDeliveryStateDelivered);
    return message;
}
