/*
 * Keeps a lock-guarded weak link to the owning message body and supplies the default update() and
 * description().
 */
#include "ChatService/KQChatManager/internal/KQChatObjectInternal.h"

#include "platform/Value.h"

std::shared_ptr<IKQMessageBody> KQChatObjectInternal::messageBody() const {
    platform::MutexLock guard(lock_);
    // Null when no body was set or it has been destroyed; otherwise the result keeps it alive for
    // the caller.
    return messageBody_.lock();
}

void KQChatObjectInternal::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    platform::MutexLock guard(lock_);
    messageBody_ = messageBody;
}

bool KQChatObjectInternal::update() { return true; }

std::string KQChatObjectInternal::description() const {
    return platform::toJSONString(platform::Value::object());
}
