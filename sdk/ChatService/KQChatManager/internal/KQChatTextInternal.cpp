#include "ChatService/KQChatManager/internal/KQChatTextInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"

KQChatTextInternal::KQChatTextInternal(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // UTF-8 continuation and lead bytes are >= 0x80, so only real C0 characters match.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
        kept.push_back(ch);
    }
    text_ = std::move(kept);
}

std::string KQChatTextInternal::description() const {
    return KQModelJSON::extendDescription(KQChatObjectInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatTextInternal";
        if (text_) o["text"] = *text_;
    });
}
