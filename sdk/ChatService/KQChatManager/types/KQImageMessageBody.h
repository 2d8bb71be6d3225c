#pragma once
// An image body: a picture and its thumbnail.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQFileMessageBodyBase.h"
#include "platform/Value.h"
#include "platform/media/CGGeometry.h"

class KQChatImage;

class KQImageMessageBody : public KQFileMessageBodyBase<KQImageMessageBodyInternal> {
public:
    // A body without content object: every content property reads empty.
    KQImageMessageBody();
    static std::shared_ptr<KQImageMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);
    // With no thumbnail, or the image itself as thumbnail, one is generated within 160 x 270.
    static std::shared_ptr<KQImageMessageBody> initWithImage(const std::shared_ptr<KQChatImage>& image,
                                                             const std::shared_ptr<KQChatImage>& thumbnailImage);

    KQMessageBodyType messageBodyType() const override;
    std::shared_ptr<KQChatImage> image() const;
    std::shared_ptr<KQChatImage> thumbnailImage() const;
    platform::CGSize size() const;
    void setSize(platform::CGSize value);
    std::optional<std::string> thumbnailDisplayName() const;
    void setThumbnailDisplayName(const std::optional<std::string>& value);
    std::optional<std::string> thumbnailLocalPath() const;
    void setThumbnailLocalPath(const std::optional<std::string>& value);
    std::int64_t thumbnailFileLength() const;
    void setThumbnailFileLength(std::int64_t value);
    platform::CGSize thumbnailSize() const;
    void setThumbnailSize(platform::CGSize value);
    std::optional<std::string> thumbnailRemotePath() const;
    void setThumbnailRemotePath(const std::optional<std::string>& value);
    std::optional<std::string> thumbnailSecretKey() const;
    void setThumbnailSecretKey(const std::optional<std::string>& value);
    KQAttachmentDownloadStatus thumbnailDownloadStatus() const;
    void setThumbnailDownloadStatus(KQAttachmentDownloadStatus value);
    // The body's own thumbnail file id; when empty, the last path component of the thumbnail
    // remote path (stored from then on).
    std::optional<std::string> thumbnailUuid() const;
    void setThumbnailUuid(const std::optional<std::string>& value) { thumbnailUuid_ = value; }
    // A received-style body from a body dictionary in the server's form for the chatter;
    // nullptr (logged) for no chatter, a foreign "type" or no "url".
    static std::shared_ptr<KQImageMessageBody> imageMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter);

private:
    mutable std::optional<std::string> thumbnailUuid_;
};
