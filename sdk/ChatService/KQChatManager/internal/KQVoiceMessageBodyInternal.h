#pragma once
#include <cstdint>

#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"

class KQVoiceMessageBodyInternal : public KQFileMessageBodyInternal {
public:
    using KQFileMessageBodyInternal::KQFileMessageBodyInternal;
    std::int64_t messageBodyType() const override { return 5; }
    // Of the voice (or, for a video body, the video) content object.
    std::int64_t duration() const;
    void setDuration(std::int64_t duration);
    std::string description() const override;
};
