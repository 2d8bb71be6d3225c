#pragma once
// A command body: an action and parameters, not shown to the user.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"
#include "platform/Value.h"

class KQCommandMessageBodyInternal;

class KQCommandMessageBody : public IKQMessageBody {
public:
    // A body without content object: every content property reads empty.
    KQCommandMessageBody();
    static std::shared_ptr<KQCommandMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);
    // A body without content object whose internal body knows this body.
    static std::shared_ptr<KQCommandMessageBody> init();

    KQMessageBodyType messageBodyType() const override;
    std::shared_ptr<IKQChatObject> chatObject() const override;
    std::shared_ptr<KQMessage> message() const override;
    void setMessage(const std::shared_ptr<KQMessage>& message) override;
    std::string description() const override;
    std::optional<std::string> action() const;
    platform::Value params() const;

private:
    std::shared_ptr<KQCommandMessageBodyInternal> internal_;
};
