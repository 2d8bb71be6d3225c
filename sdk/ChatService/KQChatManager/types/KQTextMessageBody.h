#pragma once
// A text body.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"

class KQTextMessageBodyInternal;

class KQTextMessageBody : public IKQMessageBody {
public:
    // A body without content object: every content property reads empty.
    KQTextMessageBody();
    static std::shared_ptr<KQTextMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
    std::shared_ptr<IKQChatObject> chatObject() const override;
    std::shared_ptr<KQMessage> message() const override;
    void setMessage(const std::shared_ptr<KQMessage>& message) override;
    std::string description() const override;
    std::optional<std::string> text() const;
    void setText(const std::optional<std::string>& value);

private:
    // Lets the makers build in one allocation (make_shared) without the empty internal.
    struct Made {
        explicit Made() = default;
    };

public:
    KQTextMessageBody(Made, std::shared_ptr<KQTextMessageBodyInternal> internal);

private:
    std::shared_ptr<KQTextMessageBodyInternal> internal_;
};
