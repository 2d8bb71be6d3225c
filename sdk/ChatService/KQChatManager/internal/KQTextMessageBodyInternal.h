/*
 * Presents a message body's chat object as text, keeping no copy of its own, so changes to that
 * object show here.
 */
#pragma once
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageBodyInternal.h"

class KQTextMessageBodyInternal : public KQMessageBodyInternal {
public:
    using KQMessageBodyInternal::KQMessageBodyInternal;
    std::int64_t messageBodyType() const override { return 1; }
    std::optional<std::string> text() const;
    void setText(const std::optional<std::string>& text);
    std::string description() const override;
};
