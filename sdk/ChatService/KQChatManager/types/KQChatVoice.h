#pragma once
// Content object of a voice body: a recorded clip and its duration.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQChatFileBase.h"
#include "platform/Value.h"

class KQChatVoice : public KQChatFileBase<KQChatVoiceInternal> {
public:
    // No file, no display name, length 0.
    KQChatVoice();
    // Writes the bytes to a new file with the extension "amr".
    static std::shared_ptr<KQChatVoice> initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Adopts the file as KQChatFile does.
    static std::shared_ptr<KQChatVoice> initWithFile(const std::string& path, const std::optional<std::string>& displayName);
    // Seconds, as the recorder or a reader set them.
    std::int64_t duration() const;
    void setDuration(std::int64_t duration);
};
