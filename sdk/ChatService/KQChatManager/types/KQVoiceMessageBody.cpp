/*
 * Presents a voice body, forwarding the duration to an internal object that may wrap a content
 * object. Server dictionaries are parsed by KQMessage, as for video bodies.
 */
#include "ChatService/KQChatManager/types/KQVoiceMessageBody.h"

#include "ChatService/KQChatManager/internal/KQVoiceMessageBodyInternal.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQVoiceMessageBody::KQVoiceMessageBody() : KQFileMessageBodyBase(std::make_shared<KQVoiceMessageBodyInternal>()) {}

std::shared_ptr<KQVoiceMessageBody> KQVoiceMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    // The internal made by the default constructor is replaced before the body is returned.
    auto body = std::make_shared<KQVoiceMessageBody>();
    body->internal_ = std::make_shared<KQVoiceMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQVoiceMessageBody::messageBodyType() const { return KQMessageBodyTypeVoice; }
std::int64_t KQVoiceMessageBody::duration() const { return internal_->duration(); }
void KQVoiceMessageBody::setDuration(std::int64_t value) { internal_->setDuration(value); }

std::shared_ptr<KQVoiceMessageBody> KQVoiceMessageBody::voiceMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    // The server's word for this kind is "audio", not "voice". A nullptr from the parser passes
    // through the cast unchanged.
    return std::dynamic_pointer_cast<KQVoiceMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "audio", false));
}
