#pragma once
#include <cstdint>

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"

class KQChatVoiceInternal : public KQChatFileInternal {
public:
    // Adopts the bytes, then gives the file the extension "amr".
    void initWithData(const platform::Data& data, const std::optional<std::string>& displayName) override;
    void initWithFile(const std::string& path, const std::optional<std::string>& displayName) override;
    void setLocalPath(const std::optional<std::string>& localPath) override;

    // Seconds, as the creator set them (never read from the file).
    std::int64_t duration() const { return duration_; }
    void setDuration(std::int64_t duration) { duration_ = duration; }

    // Whether the file exists; keeps the duration.
    bool updateVoice();
    std::int64_t durationOfVoice(const std::optional<std::string>& path) const;

    std::string description() const override;

private:
    std::int64_t duration_ = 0;
};
