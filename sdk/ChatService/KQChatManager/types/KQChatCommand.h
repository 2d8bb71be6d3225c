#pragma once
// The content of a command body: an action and parameters.
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatObject.h"
#include "platform/Value.h"

class KQChatCommandInternal;

class KQChatCommand : public IKQChatObject {
public:
    KQChatCommand();

    // "tessavo cmd chat" until an action is set.
    std::string cmd() const;
    void setCmd(const std::optional<std::string>& cmd);
    // Kept by this object itself (an array, or null when none).
    platform::Value params() const { return params_; }
    void setParams(const platform::Value& params) { params_ = params; }

    std::shared_ptr<IKQMessageBody> messageBody() const override;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) override;
    std::string description() const override;

private:
    std::shared_ptr<KQChatCommandInternal> internal_;
    platform::Value params_;
};
