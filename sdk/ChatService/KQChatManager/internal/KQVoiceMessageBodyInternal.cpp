/*
 * Reads and writes the length of a voice body and adds it to the description built by the file
 * body. The value is kept in the content object, so both accessors go through chatObject_.
 */
#include "ChatService/KQChatManager/internal/KQVoiceMessageBodyInternal.h"

#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/types/KQChatVideo.h"
#include "ChatService/KQChatManager/types/KQChatVoice.h"

std::int64_t KQVoiceMessageBodyInternal::duration() const {
    // A cast of null or of another content type yields null, so a body without voice or video
    // content reports 0.
    if (auto voice = std::dynamic_pointer_cast<KQChatVoice>(chatObject_)) return voice->duration();
    if (auto video = std::dynamic_pointer_cast<KQChatVideo>(chatObject_)) return video->duration();
    return 0;
}

void KQVoiceMessageBodyInternal::setDuration(std::int64_t duration) {
    if (auto voice = std::dynamic_pointer_cast<KQChatVoice>(chatObject_)) voice->setDuration(duration);
    if (auto video = std::dynamic_pointer_cast<KQChatVideo>(chatObject_)) video->setDuration(duration);
}

std::string KQVoiceMessageBodyInternal::description() const {
    return KQModelJSON::extendDescription(KQFileMessageBodyInternal::description(), [this](platform::Value& o) {
        // The type call is virtual, so a derived body would report its own.
        o["type"] = messageBodyTypeToString(messageBodyType());
        o["length"] = duration();
    });
}
