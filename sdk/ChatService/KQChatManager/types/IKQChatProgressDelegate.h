#pragma once
// Hears the progress (0 to 1) of a message's attachment transfer.
#include <memory>

class IKQMessageBody;
class KQMessage;

class IKQChatProgressDelegate {
public:
    virtual ~IKQChatProgressDelegate() = default;
    virtual void setProgress(float progress, const std::shared_ptr<KQMessage>& message,
                             const std::shared_ptr<IKQMessageBody>& messageBody) = 0;
    virtual void setProgress(float /*progress*/, const std::shared_ptr<KQMessage>& /*message*/) {}
    virtual void setProgress(float /*progress*/) {}
};
