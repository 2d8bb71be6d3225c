/*
 * Reads and writes the text through the chat object held by the base class, and adds it to the
 * base's description.
 */
#include "ChatService/KQChatManager/internal/KQTextMessageBodyInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatText.h"

namespace {
// Gives null when the object is missing or is not a KQChatText; text() then returns nullopt and
// setText does nothing.
std::shared_ptr<KQChatText> content(const std::shared_ptr<IKQChatObject>& object) {
    return std::dynamic_pointer_cast<KQChatText>(object);
}
}  // namespace

std::optional<std::string> KQTextMessageBodyInternal::text() const {
    auto c = content(chatObject_);
    return c ? c->text() : std::nullopt;
}

void KQTextMessageBodyInternal::setText(const std::optional<std::string>& text) {
    if (auto c = content(chatObject_)) c->setText(text);
}

std::string KQTextMessageBodyInternal::description() const {
    return KQModelJSON::extendDescription(KQMessageBodyInternal::description(), [this](platform::Value& o) {
        o["type"] = messageBodyTypeToString(messageBodyType());
        if (auto t = text()) o["msg"] = *t;
    });
}
