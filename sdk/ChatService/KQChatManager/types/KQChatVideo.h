#pragma once
// Content object of a video body: a clip, its duration and (thumbnail) size.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQChatFileBase.h"
#include "platform/media/CGGeometry.h"
#include "platform/Value.h"

class KQChatVideo : public KQChatFileBase<KQChatVideoInternal> {
public:
    // No file, no display name, length 0.
    KQChatVideo();
    // Writes the bytes to a new file without extension; no thumbnail is asked for.
    static std::shared_ptr<KQChatVideo> initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Adopts the file as KQChatFile does; the video body then takes the first frame, the size
    // and the duration from it.
    static std::shared_ptr<KQChatVideo> initWithFile(const std::string& path, const std::optional<std::string>& displayName);
    std::int64_t duration() const;
    void setDuration(std::int64_t duration);
    platform::CGSize size() const;
    void setSize(platform::CGSize size);
    bool shouldGenerateThumbnail() const;
    void setShouldGenerateThumbnail(bool should);
    // Kept by this object itself; the client reads it nowhere.
    std::optional<std::string> thumbnailPath() const { return thumbnailPath_; }
    void setThumbnailPath(const std::optional<std::string>& path) { thumbnailPath_ = path; }
    std::optional<std::string> thumbnailPath_;
};
