#pragma once
// What every message body offers, and the kinds of bodies.
#include <cstdint>
#include <memory>
#include <string>

class IKQChatObject;
class KQMessage;

enum KQMessageBodyType : std::int64_t {
    KQMessageBodyTypeText = 1,
    KQMessageBodyTypeImage = 2,
    KQMessageBodyTypeVideo = 3,
    KQMessageBodyTypeLocation = 4,
    KQMessageBodyTypeVoice = 5,
    KQMessageBodyTypeFile = 6,
    KQMessageBodyTypeCommand = 7,
};

enum KQAttachmentDownloadStatus : std::uint64_t {
    KQAttachmentDownloading = 0,
    KQAttachmentDownloadSucceeded = 1,
    KQAttachmentDownloadFailed = 2,
    KQAttachmentDownloadPending = 3,
};

class IKQMessageBody {
public:
    virtual ~IKQMessageBody() = default;

    virtual KQMessageBodyType messageBodyType() const = 0;
    virtual std::shared_ptr<IKQChatObject> chatObject() const = 0;
    // The owning message (weak); set and cleared by the message.
    virtual std::shared_ptr<KQMessage> message() const = 0;
    virtual void setMessage(const std::shared_ptr<KQMessage>& message) = 0;

    virtual std::string description() const = 0;
};
