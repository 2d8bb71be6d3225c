#pragma once
// A video body: a clip with its cover picture, duration and size.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQFileMessageBodyBase.h"
#include "platform/Value.h"
#include "platform/media/CGGeometry.h"

class KQVideoMessageBody : public KQFileMessageBodyBase<KQVideoMessageBodyInternal> {
public:
    // A body without content object: every content property reads empty.
    KQVideoMessageBody();
    static std::shared_ptr<KQVideoMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

    KQMessageBodyType messageBodyType() const override;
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
    mutable std::optional<std::string> thumbnailUuid_;
};
