/*
 * Builds file bodies empty, around a content object or from a server dictionary, and leaves all
 * property access to the base class.
 */
#include "ChatService/KQChatManager/types/KQFileMessageBody.h"

#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"
#include "ChatService/KQChatManager/types/KQMessage.h"

KQFileMessageBody::KQFileMessageBody() : KQFileMessageBodyBase(std::make_shared<KQFileMessageBodyInternal>()) {}

std::shared_ptr<KQFileMessageBody> KQFileMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQFileMessageBody>();
    // Takes the place of the internal object the constructor just made; do this before setting any
    // property, since values stored in the old one would be lost.
    body->internal_ = std::make_shared<KQFileMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQFileMessageBody::messageBodyType() const { return KQMessageBodyTypeFile; }

// The cast passes a nullptr from the parser through and also turns a body of another class into
// nullptr.
std::shared_ptr<KQFileMessageBody> KQFileMessageBody::fileMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter) {
    return std::dynamic_pointer_cast<KQFileMessageBody>(
        KQMessage::_messageBodyFromServerDict(bodyDict, chatter, "file", false));
}
