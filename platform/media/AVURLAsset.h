#pragma once
// A media file opened for reading (the phone's URL asset), over FFmpeg.
#include <memory>
#include <string>

namespace platform {

class AVURLAsset {
public:
    // nullptr when the file cannot be opened as a media container.
    static std::shared_ptr<AVURLAsset> assetWithPath(const std::string& path);

    const std::string& path() const { return path_; }
    // Duration in seconds; NaN when the container does not state it.
    double durationSeconds() const { return duration_; }
    bool hasVideoTrack() const { return hasVideo_; }

    AVURLAsset(std::string path, double duration, bool hasVideo)
        : path_(std::move(path)), duration_(duration), hasVideo_(hasVideo) {}

private:
    std::string path_;
    double duration_;
    bool hasVideo_;
};

}  // namespace platform
