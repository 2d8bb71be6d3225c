#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQChatObjectInternal.h"

class KQChatTextInternal : public KQChatObjectInternal {
public:
    KQChatTextInternal() = default;
    // Keeps the text without C0 control characters other than tab, line feed and return.
    explicit KQChatTextInternal(const std::string& text);

    std::optional<std::string> text() const { return text_; }
    // Stores the text as given.
    void setText(const std::optional<std::string>& text) { text_ = text; }

    std::string description() const override;

private:
    std::optional<std::string> text_;
};
