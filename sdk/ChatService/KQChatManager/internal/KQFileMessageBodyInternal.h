#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/internal/KQMessageBodyInternal.h"

class KQFileMessageBodyInternal : public KQMessageBodyInternal {
public:
    using KQMessageBodyInternal::KQMessageBodyInternal;
    std::int64_t messageBodyType() const override { return 6; }

    std::optional<std::string> displayName() const;
    void setDisplayName(const std::optional<std::string>& displayName);
    std::optional<std::string> localPath() const;
    void setLocalPath(const std::optional<std::string>& localPath);
    std::int64_t fileLength() const;
    void setFileLength(std::int64_t fileLength);

    std::optional<std::string> remotePath() const { return remotePath_; }
    void setRemotePath(const std::optional<std::string>& remotePath) { remotePath_ = remotePath; }
    std::optional<std::string> secretKey() const { return secretKey_; }
    void setSecretKey(const std::optional<std::string>& secretKey) { secretKey_ = secretKey; }
    // The stored file id; when none (or empty), the last path component of the remote path,
    // stored from then on.
    std::optional<std::string> uuid() const;
    void setUuid(const std::optional<std::string>& uuid) { uuid_ = uuid; }
    // Set by a download while the received message's row may be being written.
    KQAttachmentDownloadStatus attachmentDownloadStatus() const { return attachmentDownloadStatus_.load(); }
    void setAttachmentDownloadStatus(KQAttachmentDownloadStatus status) { attachmentDownloadStatus_.store(status); }

    std::string description() const override;

private:
    std::optional<std::string> remotePath_;
    std::optional<std::string> secretKey_;
    mutable std::optional<std::string> uuid_;
    std::atomic<KQAttachmentDownloadStatus> attachmentDownloadStatus_{KQAttachmentDownloading};
};
