#pragma once
// Base of the internal objects behind the message bodies: the content object and the weak
// links to the public body and the message.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Mutex.h"
#include "ChatService/KQChatManager/types/IKQMessageBody.h"

class IKQChatObject;
class KQMessage;

class KQMessageBodyInternal {
public:
    // No content object.
    KQMessageBodyInternal() = default;
    // Keeps the content object and gives it this body's (still empty) public body link.
    explicit KQMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject);
    virtual ~KQMessageBodyInternal() = default;

    virtual std::int64_t messageBodyType() const { return 0; }
    // "txt", "img", "video", "loc", "audio", "file", "cmd" for 1-7, "" otherwise.
    static std::string messageBodyTypeToString(std::int64_t type);

    std::shared_ptr<IKQChatObject> chatObject() const { return chatObject_; }
    std::shared_ptr<IKQMessageBody> messageBody() const;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody);
    std::shared_ptr<KQMessage> message() const;
    void setMessage(const std::shared_ptr<KQMessage>& message);

    virtual std::string description() const;

protected:
    std::shared_ptr<IKQChatObject> chatObject_;

private:
    mutable platform::Mutex lock_;
    std::weak_ptr<IKQMessageBody> messageBody_ GUARDED_BY(lock_);
    std::weak_ptr<KQMessage> message_ GUARDED_BY(lock_);
};
