/*
 * Forwards the text, the owning body and the description to a shared internal object. The default
 * constructor makes an empty internal, while initWithText passes a finished one in.
 */
#include "ChatService/KQChatManager/types/KQChatText.h"

#include "ChatService/KQChatManager/internal/KQChatTextInternal.h"

KQChatText::KQChatText() : internal_(std::make_shared<KQChatTextInternal>()) {}

// Public so that make_shared can call it, though outside code cannot name the private tag Made.
KQChatText::KQChatText(Made, std::shared_ptr<KQChatTextInternal> internal) : internal_(std::move(internal)) {}

std::shared_ptr<KQChatText> KQChatText::initWithText(const std::string& text) {
    return std::make_shared<KQChatText>(Made{}, std::make_shared<KQChatTextInternal>(text));
}

std::optional<std::string> KQChatText::text() const { return internal_->text(); }
void KQChatText::setText(const std::optional<std::string>& text) { internal_->setText(text); }
std::shared_ptr<IKQMessageBody> KQChatText::messageBody() const { return internal_->messageBody(); }
void KQChatText::setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) {
    internal_->setMessageBody(messageBody);
}
std::string KQChatText::description() const { return internal_->description(); }
