#pragma once
#include <atomic>
#include <memory>
#include <string>

#include "ChatService/KQChatManager/internal/KQVoiceMessageBodyInternal.h"
#include "platform/media/CGGeometry.h"
#include "platform/media/UIImage.h"

class KQChatImage;

class KQVideoMessageBodyInternal : public KQVoiceMessageBodyInternal {
public:
    KQVideoMessageBodyInternal();
    // For a video adopted from a file (shouldGenerateThumbnail) whose file exists: takes the
    // first frame fitted within 120 x 90 as thumbnail file and size, and the duration.
    explicit KQVideoMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject);

    std::int64_t messageBodyType() const override { return 3; }

    // Seconds; 0 when the file cannot be opened as a media asset.
    static double fetchDurationWithVideoFile(const std::string& path);
    // The first frame upright; nullptr (logged) when it cannot be taken.
    static std::shared_ptr<platform::UIImage> generateThumbnailImageWithVideoFile(const std::string& path);
    // Fitted within 120 x 90.
    static std::shared_ptr<platform::UIImage> optimizeImage(const std::shared_ptr<platform::UIImage>& image);
    // Writes "thumbnail_<video name without extension>.jpg" beside the video; its path.
    std::string saveImageToDisk(const std::shared_ptr<platform::UIImage>& image) const;

    std::shared_ptr<KQChatImage> coverImage() const { return coverImage_; }
    void setCoverImage(const std::shared_ptr<KQChatImage>& cover) { coverImage_ = cover; }
    platform::CGSize size() const;
    void setSize(platform::CGSize size);
    std::optional<std::string> thumbnailLocalPath() const;
    void setThumbnailLocalPath(const std::optional<std::string>& path);
    std::optional<std::string> thumbnailRemotePath() const { return thumbnailRemotePath_; }
    void setThumbnailRemotePath(const std::optional<std::string>& path) { thumbnailRemotePath_ = path; }
    std::optional<std::string> thumbnailSecretKey() const { return thumbnailSecretKey_; }
    void setThumbnailSecretKey(const std::optional<std::string>& key) { thumbnailSecretKey_ = key; }
    // Set by a download while the received message's row may be being written.
    KQAttachmentDownloadStatus thumbnailDownloadStatus() const { return thumbnailDownloadStatus_.load(); }
    void setThumbnailDownloadStatus(KQAttachmentDownloadStatus status) { thumbnailDownloadStatus_.store(status); }

    std::string description() const override;

private:
    std::shared_ptr<KQChatImage> coverImage_;
    std::atomic<KQAttachmentDownloadStatus> thumbnailDownloadStatus_{KQAttachmentDownloading};
    std::optional<std::string> thumbnailRemotePath_;
    std::optional<std::string> thumbnailSecretKey_;
};
