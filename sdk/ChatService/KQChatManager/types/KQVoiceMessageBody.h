#pragma once
// A voice body: a recorded clip and its duration.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQFileMessageBodyBase.h"
#include "platform/Value.h"

class KQVoiceMessageBody : public KQFileMessageBodyBase<KQVoiceMessageBodyInternal> {
public:
    // A body without content object: every content property reads empty.
    KQVoiceMessageBody();
    static std::shared_ptr<KQVoiceMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
    std::int64_t duration() const;
    void setDuration(std::int64_t value);
    // A received-style body from a body dictionary in the server's form for the chatter;
    // nullptr (logged) for no chatter, a foreign "type" or no "url".
    static std::shared_ptr<KQVoiceMessageBody> voiceMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter);
};
