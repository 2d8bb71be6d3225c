/*
 * Location body whose state lives in an internal object: the accessors forward to it, and the body
 * type is the only answer given here. Both ways of creating a body fill `internal_`, so the
 * accessors dereference it without a null check.
 */
#include "ChatService/KQChatManager/types/KQLocationMessageBody.h"

#include "ChatService/KQChatManager/internal/KQLocationMessageBodyInternal.h"

KQLocationMessageBody::KQLocationMessageBody() : internal_(std::make_shared<KQLocationMessageBodyInternal>()) {}

std::shared_ptr<KQLocationMessageBody> KQLocationMessageBody::initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject) {
    auto body = std::make_shared<KQLocationMessageBody>();
    // Replaces the internal object that the default constructor has just made, before the body is
    // handed out, so nothing set on the first one can be lost.
    body->internal_ = std::make_shared<KQLocationMessageBodyInternal>(chatObject);
    return body;
}

// KQMessage looks up the codec for the stored and wire forms by this value.
KQMessageBodyType KQLocationMessageBody::messageBodyType() const { return KQMessageBodyTypeLocation; }
std::shared_ptr<IKQChatObject> KQLocationMessageBody::chatObject() const { return internal_->chatObject(); }
std::shared_ptr<KQMessage> KQLocationMessageBody::message() const { return internal_->message(); }
void KQLocationMessageBody::setMessage(const std::shared_ptr<KQMessage>& message) { internal_->setMessage(message); }
std::string KQLocationMessageBody::description() const { return internal_->description(); }
double KQLocationMessageBody::latitude() const { return internal_->latitude(); }
void KQLocationMessageBody::setLatitude(double value) { internal_->setLatitude(value); }
double KQLocationMessageBody::longitude() const { return internal_->longitude(); }
void KQLocationMessageBody::setLongitude(double value) { internal_->setLongitude(value); }
std::optional<std::string> KQLocationMessageBody::address() const { return internal_->address(); }
void KQLocationMessageBody::setAddress(const std::optional<std::string>& value) { internal_->setAddress(value); }
