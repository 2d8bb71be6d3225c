/*
 * Presents a text body to callers while the internal object does the work: everything except the
 * body type is forwarded to it. The internal is made together with the body, with or without a
 * content object.
 */
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"

#include "ChatService/KQChatManager/internal/KQTextMessageBodyInternal.h"

KQTextMessageBody::KQTextMessageBody() : internal_(std::make_shared<KQTextMessageBodyInternal>()) {}

// Public because make_shared must reach it, yet only this class can name the private tag. The
// tag's explicit constructor also keeps outsiders from passing a bare {} in its place.
KQTextMessageBody::KQTextMessageBody(Made, std::shared_ptr<KQTextMessageBodyInternal> internal)
    : internal_(std::move(internal)) {}

std::shared_ptr<KQTextMessageBody> KQTextMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    return std::make_shared<KQTextMessageBody>(Made{}, std::make_shared<KQTextMessageBodyInternal>(chatObject));
}

KQMessageBodyType KQTextMessageBody::messageBodyType() const { return KQMessageBodyTypeText; }
std::shared_ptr<IKQChatObject> KQTextMessageBody::chatObject() const { return internal_->chatObject(); }
std::shared_ptr<KQMessage> KQTextMessageBody::message() const { return internal_->message(); }
void KQTextMessageBody::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
std::string KQTextMessageBody::description() const { return internal_->description(); }
std::optional<std::string> KQTextMessageBody::text() const { return internal_->text(); }
void KQTextMessageBody::setText(const std::optional<std::string>& value) { internal_->setText(value); }
