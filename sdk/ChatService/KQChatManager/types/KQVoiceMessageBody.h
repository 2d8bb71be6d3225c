#pragma once
// A voice body: a recorded clip and its duration.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "platform/Value.h"

class KQVoiceMessageBodyInternal;

class KQVoiceMessageBody : public IKQFileMessageBody {
public:
    // A body without content object: every content property reads empty.
    KQVoiceMessageBody();
    static std::shared_ptr<KQVoiceMessageBody> initWithChatObject(const std::shared_ptr<IKQChatObject>& chatObject);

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
    // A received-style body from a body dictionary in the server's form for the chatter;
    // nullptr (logged) for no chatter, a foreign "type" or no "url".
    static std::shared_ptr<KQVoiceMessageBody> voiceMessageBodyFromBodyDict(const platform::Value& bodyDict, const std::string& chatter);

private:
    std::shared_ptr<KQVoiceMessageBodyInternal> internal_;
};
