#pragma once
#include <memory>

#include "ChatService/KQChatManager/internal/KQChatFileInternal.h"
#include "ChatService/KQChatManager/types/IChatImageOptions.h"
#include "platform/media/UIImage.h"

class KQChatImageInternal : public KQChatFileInternal {
public:
    // Saves the picture as JPEG to a temporary file of its own, then adopts that file.
    void initWithUIImage(const std::shared_ptr<platform::UIImage>& image,
                         const std::optional<std::string>& displayName);
    // Decodes the bytes as a picture and adopts it as above.
    void initWithData(const platform::Data& data, const std::optional<std::string>& displayName) override;

    std::shared_ptr<IChatImageOptions> imageOptions() const { return imageOptions_; }
    void setImageOptions(const std::shared_ptr<IChatImageOptions>& options) { imageOptions_ = options; }
    platform::CGSize size() const { return size_; }
    void setSize(platform::CGSize size) { size_ = size; }

    // Also takes the picture's size from the file (0 x 0 when it does not decode; unchanged
    // when there is no file).
    void setLocalPath(const std::optional<std::string>& localPath) override;
    void updateImage();
    // Re-encodes the file in place with the options' quality (none or 0 counts as 1).
    void saveOptimizedImageToDisk();

    std::string description() const override;

private:
    std::shared_ptr<IChatImageOptions> imageOptions_;
    platform::CGSize size_;
};
