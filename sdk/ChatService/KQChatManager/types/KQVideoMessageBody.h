#pragma once
// A video body: a clip with its cover picture, duration and size.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "platform/Value.h"
#include "platform/media/CGGeometry.h"

class KQVideoMessageBodyInternal;

class KQVideoMessageBody : public IKQFileMessageBody {
public:
    // A body without content object: every content property reads empty.
    KQVideoMessageBody();
    static std::shared_ptr<KQVideoMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
    std::shared_ptr<IKQChatObject> chatObject() const override;
    std::shared_ptr<KQMessage> message() const override;
    void setMessage(const std::shared_ptr<KQMessage>& message) override;
    std::string description() const override;
    std::optional<std::string> displayName() const override;
    void setDisplayName(const std::optional<std::string>& value) override;
    std::optional<std::string> localPath() const override;
    void setLocalPath(const std::optional<std::string>& value) override;
    std::optional<std::string> remotePath() const override;
    void setRemotePath(const std::optional<std::string>& value) override;
    std::optional<std::string> secretKey() const override;
    void setSecretKey(const std::optional<std::string>& value) override;
    std::optional<std::string> uuid() const override;
    void setUuid(const std::optional<std::string>& value) override;
    KQAttachmentDownloadStatus attachmentDownloadStatus() const override;
    void setAttachmentDownloadStatus(KQAttachmentDownloadStatus value) override;
    std::int64_t fileLength() const override;
    void setFileLength(std::int64_t value) override;
    std::int64_t duration() const;
    void setDuration(std::int64_t value);
    platform::CGSize size() const;
    void setSize(platform::CGSize value);
    std::optional<std::string> thumbnailLocalPath() const;
    void setThumbnailLocalPath(const std::optional<std::string>& value);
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
    static std::shared_ptr<KQVideoMessageBody> videoMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter);

private:
    std::shared_ptr<KQVideoMessageBodyInternal> internal_;
    mutable std::optional<std::string> thumbnailUuid_;
};
