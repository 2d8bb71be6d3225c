#pragma once
// What every attachment body (file, image, video, voice) forwards to its internal object:
// the content object, the message link and the attachment's file properties. A body class
// derives from the base of its internal type and adds its own properties.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"

class KQFileMessageBodyInternal;
class KQImageMessageBodyInternal;
class KQVideoMessageBodyInternal;
class KQVoiceMessageBodyInternal;

template <class Internal>
class KQFileMessageBodyBase : public IKQFileMessageBody {
public:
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

protected:
    explicit KQFileMessageBodyBase(std::shared_ptr<Internal> internal);
    std::shared_ptr<Internal> internal_;
};

// Instantiated once, with the internal types complete, in KQFileMessageBodyBase.cpp.
extern template class KQFileMessageBodyBase<KQFileMessageBodyInternal>;
extern template class KQFileMessageBodyBase<KQImageMessageBodyInternal>;
extern template class KQFileMessageBodyBase<KQVideoMessageBodyInternal>;
extern template class KQFileMessageBodyBase<KQVoiceMessageBodyInternal>;
