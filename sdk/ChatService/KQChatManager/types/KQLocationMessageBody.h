/*
 * Declares a message body that keeps its data behind a pointer to a forward-declared internal
 * class, so code including this header doesn't depend on how the data is held.
 */
#pragma once
// A location body: coordinates and an address.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"

class KQLocationMessageBodyInternal;

class KQLocationMessageBody : public IKQMessageBody {
public:
    // A body without content object: every content property reads empty.
    KQLocationMessageBody();
    // Returns a new body on each call, built around the given content object.
    static std::shared_ptr<KQLocationMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
    std::shared_ptr<IKQChatObject> chatObject() const override;
    std::shared_ptr<KQMessage> message() const override;
    void setMessage(const std::shared_ptr<KQMessage>& message) override;
    std::string description() const override;
    double latitude() const;
    void setLatitude(double value);
    double longitude() const;
    void setLongitude(double value);
    std::optional<std::string> address() const;
    void setAddress(const std::optional<std::string>& value);

private:
    // Copying a body copies this pointer, so both copies would then read and write the same state.
    std::shared_ptr<KQLocationMessageBodyInternal> internal_;
};
