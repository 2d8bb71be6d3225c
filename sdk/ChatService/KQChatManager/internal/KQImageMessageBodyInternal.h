/*
 * Holds what an image message body adds to a file body: the image, its thumbnail, and the
 * thumbnail's remote path, secret key and download state. The two images are set at construction
 * and only read through this interface. The remote path and key are plain members, while the
 * download state is atomic because a download can change it during other work on the message.
 */
#pragma once
#include <atomic>
#include <memory>

#include "ChatService/KQChatManager/internal/KQFileMessageBodyInternal.h"
#include "platform/media/CGGeometry.h"

class KQChatImage;

class KQImageMessageBodyInternal : public KQFileMessageBodyInternal {
public:
    // image() and thumbnailImage() return null on a body made this way, so callers must check
    // them.
    KQImageMessageBodyInternal() = default;
    // Without a thumbnail (or with the image itself as thumbnail) one is generated, fitted
    // within 160 x 270.
    KQImageMessageBodyInternal(std::shared_ptr<KQChatImage> image, std::shared_ptr<KQChatImage> thumbnailImage);
    explicit KQImageMessageBodyInternal(std::shared_ptr<IKQChatObject> chatObject);

    // 2 is the number that messageBodyTypeToString turns into "img".
    std::int64_t messageBodyType() const override { return 2; }

    // A new thumbnail object from the image's file; nullptr when it does not decode.
    static std::shared_ptr<KQChatImage> generateThumbnailImage(const std::shared_ptr<KQChatImage>& image);

    std::shared_ptr<KQChatImage> image() const { return image_; }
    std::shared_ptr<KQChatImage> thumbnailImage() const { return thumbnailImage_; }
    platform::CGSize size() const;
    void setSize(platform::CGSize size);
    std::optional<std::string> thumbnailDisplayName() const;
    void setThumbnailDisplayName(const std::optional<std::string>& name);
    std::optional<std::string> thumbnailLocalPath() const;
    void setThumbnailLocalPath(const std::optional<std::string>& path);
    platform::CGSize thumbnailSize() const;
    void setThumbnailSize(platform::CGSize size);
    std::int64_t thumbnailFileLength() const;
    void setThumbnailFileLength(std::int64_t length);

    // Path and key stay in this object; setting them passes nothing on to thumbnailImage_.
    std::optional<std::string> thumbnailRemotePath() const { return thumbnailRemotePath_; }
    void setThumbnailRemotePath(const std::optional<std::string>& path) { thumbnailRemotePath_ = path; }
    std::optional<std::string> thumbnailSecretKey() const { return thumbnailSecretKey_; }
    void setThumbnailSecretKey(const std::optional<std::string>& key) { thumbnailSecretKey_ = key; }
    // Set by a download while the received message's row may be being written.
    KQAttachmentDownloadStatus thumbnailDownloadStatus() const { return thumbnailDownloadStatus_.load(); }
    void setThumbnailDownloadStatus(KQAttachmentDownloadStatus status) { thumbnailDownloadStatus_.store(status); }

    std::string description() const override;

private:
    std::shared_ptr<KQChatImage> image_;
    std::shared_ptr<KQChatImage> thumbnailImage_;
    std::optional<std::string> thumbnailRemotePath_;
    std::optional<std::string> thumbnailSecretKey_;
    // Starts as downloading until a status is stored. The atomic covers this one value; it gives
    // no ordering guarantee that a lock over several fields would, such as status and path
    // changing as one step.
    std::atomic<KQAttachmentDownloadStatus> thumbnailDownloadStatus_{KQAttachmentDownloading};
};
