#pragma once
// An acknowledgement as the chat engine keeps it: adds the anonymous flag and the chatter of
// the conversation (the latter is never stored).
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQReceiptBase.h"

class KQReceipt : public KQReceiptBase {
public:
    static std::shared_ptr<KQReceipt> init() { return std::make_shared<KQReceipt>(); }

    bool isAnonymous() const { return isAnonymous_; }
    void setIsAnonymous(bool v) { isAnonymous_ = v; }
    std::optional<std::string> conversationChatter() const;
    void setConversationChatter(const std::optional<std::string>& v);

private:
    std::atomic<bool> isAnonymous_{false};
    std::optional<std::string> conversationChatter_;
};
