/*
 * Adopts pictures through a temporary JPEG file and tracks their pixel size. Raw bytes are decoded
 * first, so both ways in end in the base class's initWithFile(), which calls the setLocalPath()
 * override here once the file is in place. That override has the base store the path and length,
 * then reads the picture's size.
 */
#include "ChatService/KQChatManager/internal/KQChatImageInternal.h"

#include <filesystem>
#include <system_error>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "Utility/Category/UIImage+Data.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;

void KQChatImageInternal::initWithUIImage(const std::shared_ptr<platform::UIImage>& image,
                                          const std::optional<std::string>& displayName) {
    // Each adoption writes its own temporary file, so adoptions may run at the same time.
    const std::string temp = KQModelJSON::appendingPathComponent(
        platform::Home::tmpPath(), "tempImage_" + DirectoryUtils::generateTrimmedUUID() + ".jpg");
    UIImageData::saveImage(image, temp, false);
    // If saving produced no file, the base finds no regular file to adopt and sets only the
    // display name.
    initWithFile(temp, displayName);
    std::error_code ec;
    // Clears the copy's source; if the base moved the file instead, there is nothing left to
    // remove and that is no error.
    fs::remove(temp, ec);
}

void KQChatImageInternal::initWithData(const platform::Data& data, const std::optional<std::string>& displayName) {
    initWithUIImage(platform::UIImage::imageWithData(data), displayName);
}

void KQChatImageInternal::setLocalPath(const std::optional<std::string>& localPath) {
    // The base must store the path first, because updateImage() reads it back through localPath().
    KQChatFileInternal::setLocalPath(localPath);
    updateImage();
}

void KQChatImageInternal::updateImage() {
    auto path = localPath();
    std::error_code ec;
    if (!path || !fs::is_regular_file(*path, ec)) return;
    size_ = platform::UIImage::pixelSizeOfImageAtPath(*path).value_or(platform::CGSize{});
}

void KQChatImageInternal::saveOptimizedImageToDisk() {
    auto path = localPath();
    if (!path) return;
    auto image = platform::UIImage::imageWithContentsOfFile(*path);
    // A file that does not decode is left untouched.
    if (!image) return;
    UIImageData::saveImage(image, *path, imageOptions_ ? imageOptions_->compressionQuality() : 0.0);
}

std::string KQChatImageInternal::description() const {
    return KQModelJSON::extendDescription(KQChatFileInternal::description(), [this](platform::Value& o) {
        o["type"] = "KQChatImageInternal";
        o["image_size_width"] = KQModelJSON::number(size_.width);
        o["image_size_height"] = KQModelJSON::number(size_.height);
    });
}
