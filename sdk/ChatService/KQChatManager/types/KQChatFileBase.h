#pragma once
// What every file content object (file, image, video, voice) forwards to its internal object:
// the file's display name, local path and length, and the body link. A content class derives
// from the base of its internal type and adds its own properties.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatFile.h"
#include "platform/Value.h"

class KQChatFileInternal;
class KQChatImageInternal;
class KQChatVideoInternal;
class KQChatVoiceInternal;

template <class Internal>
class KQChatFileBase : public IKQChatFile {
public:
    std::optional<std::string> displayName() const override;
    void setDisplayName(const std::optional<std::string>& displayName) override;
    std::optional<std::string> localPath() const override;
    void setLocalPath(const std::optional<std::string>& localPath) override;
    std::int64_t fileLength() const override;
    void setFileLength(std::int64_t fileLength) override;
    std::shared_ptr<IKQMessageBody> messageBody() const override;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) override;
    std::string description() const override;

protected:
    explicit KQChatFileBase(std::shared_ptr<Internal> internal);

    // A new content object of the deriving class whose internal object adopted the bytes or
    // the file (instantiated where the internal type is complete).
    template <class Self>
    static std::shared_ptr<Self> adoptingData(const platform::Data& data, const std::optional<std::string>& displayName) {
        auto object = std::make_shared<Self>();
        object->internal_->initWithData(data, displayName);
        return object;
    }
    template <class Self>
    static std::shared_ptr<Self> adoptingFile(const std::string& path, const std::optional<std::string>& displayName) {
        auto object = std::make_shared<Self>();
        object->internal_->initWithFile(path, displayName);
        return object;
    }

    std::shared_ptr<Internal> internal_;
};

// Instantiated once, with the internal types complete, in KQChatFileBase.cpp.
extern template class KQChatFileBase<KQChatFileInternal>;
extern template class KQChatFileBase<KQChatImageInternal>;
extern template class KQChatFileBase<KQChatVideoInternal>;
extern template class KQChatFileBase<KQChatVoiceInternal>;
