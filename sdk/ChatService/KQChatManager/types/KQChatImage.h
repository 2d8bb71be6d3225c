#pragma once
// Content object of an image body (also the thumbnail of an image body and the cover of a
// video body).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ChatService/KQChatManager/types/KQChatFileBase.h"
#include "ChatService/KQChatManager/types/IChatImageOptions.h"
#include "platform/media/UIImage.h"
#include "platform/Value.h"

class KQChatImage : public KQChatFileBase<KQChatImageInternal> {
public:
    // No file, no display name, length 0.
    KQChatImage();
    // Decodes the bytes and stores the picture as JPEG (size 0 x 0 when they do not decode).
    static std::shared_ptr<KQChatImage> initWithData(const platform::Data& data, const std::optional<std::string>& displayName);
    // Adopts the file as KQChatFile does and reads its picture size.
    static std::shared_ptr<KQChatImage> initWithFile(const std::string& path, const std::optional<std::string>& displayName);
    // Saves the picture as JPEG (quality 0.5, full size up to the area cap) and adopts it.
    static std::shared_ptr<KQChatImage> initWithUIImage(const std::shared_ptr<platform::UIImage>& image,
                                                        const std::optional<std::string>& displayName);

    platform::CGSize size() const;
    void setSize(platform::CGSize size);
    std::shared_ptr<IChatImageOptions> imageOptions() const;
    void setImageOptions(const std::shared_ptr<IChatImageOptions>& options);
    std::shared_ptr<KQChatImageInternal> internal() const { return internal_; }
    void setInternal(const std::shared_ptr<KQChatImageInternal>& internal) { if (internal) internal_ = internal; }
    // Re-encodes the file in place with the options' quality before upload.
    void saveOptimizedImageToDisk();
};
