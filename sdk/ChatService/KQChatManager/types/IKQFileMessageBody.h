#pragma once
// Bodies that carry an attachment file.
#include <cstdint>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQMessageBody.h"

class IKQFileMessageBody : public IKQMessageBody {
public:
    // The attachment's file id on the server; when none is stored, the last path component
    // of the remote path (kept from then on).
    virtual std::optional<std::string> uuid() const = 0;
    virtual void setUuid(const std::optional<std::string>& uuid) = 0;
    virtual std::optional<std::string> displayName() const = 0;
    virtual void setDisplayName(const std::optional<std::string>& displayName) = 0;
    virtual std::optional<std::string> localPath() const = 0;
    virtual void setLocalPath(const std::optional<std::string>& localPath) = 0;
    virtual std::optional<std::string> remotePath() const = 0;
    virtual void setRemotePath(const std::optional<std::string>& remotePath) = 0;
    virtual std::optional<std::string> secretKey() const = 0;
    virtual void setSecretKey(const std::optional<std::string>& secretKey) = 0;
    virtual KQAttachmentDownloadStatus attachmentDownloadStatus() const = 0;
    virtual void setAttachmentDownloadStatus(KQAttachmentDownloadStatus status) = 0;
    virtual std::int64_t fileLength() const = 0;
    virtual void setFileLength(std::int64_t fileLength) = 0;
};
