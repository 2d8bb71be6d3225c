/*
 * Keeps the content object alive by a shared pointer but refers to the public body and the message
 * weakly, so it prolongs the life of neither. The two weak links share one lock; chatObject_ is
 * outside it.
 */
#include "ChatService/KQChatManager/internal/KQMessageBodyInternal.h"

#include "ChatService/KQChatManager/types/IKQChatObject.h"
#include "platform/Value.h"

KQMessageBodyInternal::KQMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject)
    : chatObject_(std::move(chatObject)) {
    // messageBody_ is not set yet, so this passes null; whoever creates the public body must link
    // it afterwards.
    if (chatObject_) chatObject_->setMessageBody(messageBody());
}

std::string KQMessageBodyInternal::messageBodyTypeToString(std::int64_t type) {
    switch (type) {
        case 1: return "txt";
        case 2: return "img";
        case 3: return "video";
        case 4: return "loc";
        case 5: return "audio";
        case 6: return "file";
        case 7: return "cmd";
        default: return "";
    }
}

std::shared_ptr<IKQMessageBody> KQMessageBodyInternal::messageBody() const {
    platform::MutexLock guard(lock_);
    // Gives null when the link was never set or the body is already gone; otherwise the caller's
    // pointer keeps it alive.
    return messageBody_.lock();
}

void KQMessageBodyInternal::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    platform::MutexLock guard(lock_);
    messageBody_ = messageBody;
}

std::shared_ptr<KQMessage> KQMessageBodyInternal::message() const {
    platform::MutexLock guard(lock_);
    return message_.lock();
}

void KQMessageBodyInternal::setMessage(const std::shared_ptr<KQMessage>& message) {
    platform::MutexLock guard(lock_);
    message_ = message;
}

std::string KQMessageBodyInternal::description() const {
    platform::Value o = platform::Value::object();
    // The type call is virtual, so a derived body reports its own tag; the base's 0 gives "".
    o["type"] = messageBodyTypeToString(messageBodyType());
    return platform::toJSONString(o);
}
