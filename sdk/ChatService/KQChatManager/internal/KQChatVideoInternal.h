#pragma once
#include <cstdint>

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"
#include "platform/media/CGGeometry.h"

class KQChatVideoInternal : public KQChatFileInternal {
public:
    // Adopts the bytes under a name without extension; no thumbnail is asked for.
    void initWithData(const platform::Data& data, const std::optional<std::string>& displayName) override;
    // Adopts the file and asks the video body for a thumbnail (also when the file is missing).
    void initWithFile(const std::string& path, const std::optional<std::string>& displayName) override;
    void setLocalPath(const std::optional<std::string>& localPath) override;
    // Whether the file exists.
    bool updateVideo();

    bool shouldGenerateThumbnail() const { return shouldGenerateThumbnail_; }
    void setShouldGenerateThumbnail(bool should) { shouldGenerateThumbnail_ = should; }
    std::int64_t duration() const { return duration_; }
    void setDuration(std::int64_t duration) { duration_ = duration; }
    std::optional<std::string> thumbnailPath() const { return thumbnailPath_; }
    void setThumbnailPath(const std::optional<std::string>& path) { thumbnailPath_ = path; }
    platform::CGSize size() const { return size_; }
    void setSize(platform::CGSize size) { size_ = size; }

    std::string description() const override;

private:
    bool shouldGenerateThumbnail_ = false;
    std::int64_t duration_ = 0;
    std::optional<std::string> thumbnailPath_;
    platform::CGSize size_;
};
