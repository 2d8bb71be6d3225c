#pragma once
// The photo album and its library: assets (photos and videos) with a reference address
// ("assets-library://asset/asset.PNG?id=N&ext=PNG") and their stored bytes. Tests seed the
// album; images saved with UIImageWriteToSavedPhotosAlbum join it. Lookups answer on the main
// queue's next turn: the asset, null for an address the album does not hold, or the failure
// when access is denied. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "platform/ui/NSObject.h"

namespace ui {

class UIImage;

inline constexpr const char* ALAssetTypePhoto = "ALAssetTypePhoto";
inline constexpr const char* ALAssetTypeVideo = "ALAssetTypeVideo";
inline constexpr const char* ALAssetsLibraryErrorDomain = "ALAssetsLibraryErrorDomain";
inline constexpr long ALAssetsLibraryAccessUserDeniedError = -3311;

class ALAssetRepresentation : public NSObject {
public:
    ALAssetRepresentation(std::string url, std::string filename, long long size)
        : url_(std::move(url)), filename_(std::move(filename)), size_(size) {}
    // The stored bytes' count.
    long long size() const { return size_; }
    const std::string& url() const { return url_; }
    const std::string& filename() const { return filename_; }

private:
    std::string url_, filename_;
    long long size_;
};

class ALAsset : public NSObject {
public:
    ALAsset(std::string url, std::string type, std::shared_ptr<UIImage> image, platform::Data data, std::string filePath);
    const std::string& referenceURL() const { return url_; }
    // ALAssetTypePhoto or ALAssetTypeVideo.
    const std::string& type() const { return type_; }
    std::shared_ptr<ALAssetRepresentation> defaultRepresentation() const;
    // The photo (null for a video).
    const std::shared_ptr<UIImage>& image() const { return image_; }
    const platform::Data& data() const { return data_; }
    // A video's file.
    const std::string& filePath() const { return filePath_; }

private:
    std::string url_, type_;
    std::shared_ptr<UIImage> image_;
    platform::Data data_;
    std::string filePath_;
};

class ALAssetsLibrary : public NSObject {
public:
    using ResultBlock = std::function<void(const std::shared_ptr<ALAsset>&)>;
    using FailureBlock = std::function<void(const platform::Error&)>;

    static std::shared_ptr<ALAssetsLibrary> init();
    void assetForURL(const std::string& url, ResultBlock result, FailureBlock failure) const;

    // The album (tests and the image picker). Each add returns the new asset's address.
    static std::string addPhoto(const std::shared_ptr<UIImage>& image, platform::Data stored);
    // A PNG or JPEG file; nullopt when it is no picture.
    static std::optional<std::string> addPhotoFile(const std::string& path);
    static std::string addVideoFile(const std::string& path);
    static std::shared_ptr<ALAsset> assetWithURL(const std::string& url);
    static std::vector<std::shared_ptr<ALAsset>> allAssets();
    static void setAccessDenied(bool denied);
    // Empties the album and allows access (a fresh test app).
    static void resetAlbum();
};

// Saves the image (as PNG) into the album; the completion gets the image and, on failure, the
// error, on the main queue's next turn.
void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<UIImage>& image,
                                    std::function<void(const std::shared_ptr<UIImage>&, std::optional<platform::Error>)> completion);

}  // namespace ui
