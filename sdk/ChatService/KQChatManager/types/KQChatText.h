#pragma once
// The content of a text body.
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatObject.h"

class KQChatTextInternal;

class KQChatText : public IKQChatObject {
public:
    KQChatText();
    // Drops C0 control characters other than tab, line feed and carriage return.
    static std::shared_ptr<KQChatText> initWithText(const std::string& text);

    std::optional<std::string> text() const;
    void setText(const std::optional<std::string>& text);

    std::shared_ptr<IKQMessageBody> messageBody() const override;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) override;
    std::string description() const override;

private:
    // Lets the makers build in one allocation (make_shared) without the empty internal.
    struct Made {
        explicit Made() = default;
    };

public:
    KQChatText(Made, std::shared_ptr<KQChatTextInternal> internal);

private:
    std::shared_ptr<KQChatTextInternal> internal_;
};
