#pragma once
// What every content object of a message body offers.
#include <memory>
#include <string>

class IKQMessageBody;

class IKQChatObject {
public:
    virtual ~IKQChatObject() = default;

    // The body that holds the object (weak; empty until a reader sets it).
    virtual std::shared_ptr<IKQMessageBody> messageBody() const = 0;
    virtual void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) = 0;

    // Compact JSON for logs; "" when it cannot be written.
    virtual std::string description() const = 0;
};
