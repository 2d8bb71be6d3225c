#pragma once
// Content object of a file body: any file, adopted into the chat buffer directory.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/IKQChatFile.h"
#include "platform/Value.h"

class KQChatFileInternal;

class KQChatFile : public IKQChatFile {
public:
    // No file, no display name, length 0.
    KQChatFile();
    // Writes the bytes to a new file (no extension) in the chat buffer directory.
    static std::shared_ptr<KQChatFile> initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Copies the file (moves it when it already lies in the chat buffer directory) to a new
    // name there with the same extension; a missing source leaves no local path.
    static std::shared_ptr<KQChatFile> initWithFile(const std::string& path, const std::optional<std::string>& displayName);

    std::optional<std::string> displayName() const override;
    void setDisplayName(const std::optional<std::string>& displayName) override;
    std::optional<std::string> localPath() const override;
    void setLocalPath(const std::optional<std::string>& localPath) override;
    std::int64_t fileLength() const override;
    void setFileLength(std::int64_t fileLength) override;
    std::shared_ptr<IKQMessageBody> messageBody() const override;
    void setMessageBody(const std::shared_ptr<IKQMessageBody>& messageBody) override;
    std::string description() const override;

private:
    std::shared_ptr<KQChatFileInternal> internal_;
};
