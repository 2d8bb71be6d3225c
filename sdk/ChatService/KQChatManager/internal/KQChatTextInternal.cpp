#include "ChatService/KQChatManager/internal/KQChatTextInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

KQChatTextInternal::KQChatTextInternal(const std::string& text) : text_(text) {
    // UTF-8 continuation and lead bytes are >= 0x80, so only real C0 characters match.
    std::erase_if(*text_, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    });
}

std::string KQChatTextInternal::description() const {
    return KQModelJSON::extendDescription(KQChatObjectInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatTextInternal";
        if (text_) o["text"] = *text_;
    });
}
