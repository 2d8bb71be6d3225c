/*
 * Forwards a command body's content and owning message to a shared internal object, and answers
 * the body type itself. A body starts with an internal that has no content object;
 * initWithChatObject replaces it, while init keeps it and links it back to the body.
 */
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"

#include "ChatService/KQChatManager/internal/KQCommandMessageBodyInternal.h"

KQCommandMessageBody::KQCommandMessageBody() : internal_(std::make_shared<KQCommandMessageBodyInternal>()) {}

std::shared_ptr<KQCommandMessageBody> KQCommandMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQCommandMessageBody>();
    // Takes the place of the internal made by the default constructor, so action and params are
    // now read from one built on chatObject.
    body->internal_ = std::make_shared<KQCommandMessageBodyInternal>(chatObject);
    return body;
}

KQMessageBodyType KQCommandMessageBody::messageBodyType() const { return KQMessageBodyTypeCommand; }
std::shared_ptr<IKQChatObject> KQCommandMessageBody::chatObject() const { return internal_->chatObject(); }
std::shared_ptr<KQMessage> KQCommandMessageBody::message() const { return internal_->message(); }
void KQCommandMessageBody::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
std::string KQCommandMessageBody::description() const { return internal_->description(); }
std::optional<std::string> KQCommandMessageBody::action() const { return internal_->action(); }
platform::Value KQCommandMessageBody::params() const { return internal_->params(); }

std::shared_ptr<KQCommandMessageBody> KQCommandMessageBody::init() {
    auto body = std::make_shared<KQCommandMessageBody>();
    // Done here and not in the constructor, because the shared pointer to the body exists only
    // once make_shared has returned.
    body->internal_->setMessageBody(body);
    return body;
}
