/*
 * Models the photo album as one static list of assets shared by all library objects, with an
 * access flag beside it. Photos and videos enter through one helper that mints the address, and
 * the address is later parsed back to name the representation. Changes to the album take effect at
 * once; only the answers to callers wait for the main queue. The album has no lock, so its users
 * must stay on one thread.
 */
#include "platform/ui/ALAssetsLibrary.h"

#include <algorithm>
#include <filesystem>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileIO.h"
#include "platform/ui/UIImage.h"

namespace ui {

namespace {

struct Album {
    std::vector<std::shared_ptr<ALAsset>> assets;
    // Not reset by resetAlbum, so an address from before a reset does not come to mean a new
    // asset.
    long nextId = 1;
    bool denied = false;
};

Album& album() {
    static Album a;
    return a;
}

std::string add(std::string type, const std::string& ext, std::shared_ptr<UIImage> image, platform::Data data,
                std::string filePath) {
    auto& a = album();
    const std::string url = "assets-library://asset/asset." + ext + "?id=" + std::to_string(a.nextId++) + "&ext=" + ext;
    a.assets.push_back(std::make_shared<ALAsset>(url, std::move(type), std::move(image), std::move(data), std::move(filePath)));
    return url;
}

std::string upperExtension(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    // Drops the leading dot: "a.jpg" gives "JPG". A path without an extension also gives "JPG",
    // whatever the asset's type.
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return ext.empty() ? "JPG" : ext;
}

platform::Error deniedError() {
    return {ALAssetsLibraryErrorDomain, ALAssetsLibraryAccessUserDeniedError, "User denied access"};
}

}  // namespace

ALAsset::ALAsset(std::string url, std::string type, std::shared_ptr<UIImage> image, platform::Data data, std::string filePath)
    : url_(std::move(url)), type_(std::move(type)), image_(std::move(image)), data_(std::move(data)), filePath_(std::move(filePath)) {}

std::shared_ptr<ALAssetRepresentation> ALAsset::defaultRepresentation() const {
    const auto q = url_.find("?id=");
    // Skips the four characters of "?id=" and stops before "&": "?id=12&ext=PNG" gives "12" and so
    // the filename "IMG_12.PNG". Without the marker the whole address serves as the id.
    const std::string id = q == std::string::npos ? url_ : url_.substr(q + 4, url_.find('&', q) - q - 4);
    const auto dot = url_.rfind("ext=");
    const std::string ext = dot == std::string::npos ? "" : url_.substr(dot + 4);
    long long size = static_cast<long long>(data_.size());
    // A video keeps no bytes in memory, so its size is asked of the disk at each call. The
    // error_code form does not throw when the file is gone; the size then stays that of the stored
    // data.
    if (!filePath_.empty()) {
        std::error_code ec;
        const auto fileSize = std::filesystem::file_size(filePath_, ec);
        if (!ec) size = static_cast<long long>(fileSize);
    }
    return std::make_shared<ALAssetRepresentation>(url_, "IMG_" + id + "." + ext, size);
}

std::shared_ptr<ALAssetsLibrary> ALAssetsLibrary::init() { return std::make_shared<ALAssetsLibrary>(); }

void ALAssetsLibrary::assetForURL(const std::string& url, ResultBlock result, FailureBlock failure) const {
    // Access and asset are both settled now, not when the block runs, so a reset in between does
    // not change the answer. The captured pointer keeps the asset alive.
    const bool denied = album().denied;
    auto asset = denied ? nullptr : assetWithURL(url);
    platform::DispatchQueue::main()->async([denied, asset, result = std::move(result), failure = std::move(failure)] {
        if (denied) {
            if (failure) failure(deniedError());
        } else if (result) {
            result(asset);
        }
    });
}

std::string ALAssetsLibrary::addPhoto(const std::shared_ptr<UIImage>& image, platform::Data stored) {
    return add(ALAssetTypePhoto, "PNG", image, std::move(stored), {});
}

std::optional<std::string> ALAssetsLibrary::addPhotoFile(const std::string& path) {
    auto data = platform::readFileData(path);
    // A non-null image implies that the file was read, which is what allows *data to be moved
    // below.
    auto image = data ? UIImage::imageWithData(*data) : nullptr;
    if (!image) return std::nullopt;
    // The file's own bytes are stored rather than a new encoding, so the reported size matches the
    // file.
    return add(ALAssetTypePhoto, upperExtension(path), image, std::move(*data), {});
}

std::string ALAssetsLibrary::addVideoFile(const std::string& path) { return add(ALAssetTypeVideo, upperExtension(path), nullptr, {}, path); }

std::shared_ptr<ALAsset> ALAssetsLibrary::assetWithURL(const std::string& url) {
    for (const auto& asset : album().assets)
        if (asset->referenceURL() == url) return asset;
    return nullptr;
}

std::vector<std::shared_ptr<ALAsset>> ALAssetsLibrary::allAssets() { return album().assets; }

void ALAssetsLibrary::setAccessDenied(bool denied) { album().denied = denied; }

void ALAssetsLibrary::resetAlbum() {
    album().assets.clear();
    album().denied = false;
}

void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<UIImage>& image,
                                    std::function<void(const std::shared_ptr<UIImage>&, std::optional<platform::Error>)> completion) {
    std::optional<platform::Error> error;
    // Denial is tested first, so nothing is encoded or added then. A null image and a failed
    // encoding both give empty data and share the last error.
    if (album().denied)
        error = deniedError();
    else if (auto data = image ? UIImagePNGRepresentation(image) : platform::Data{}; !data.empty())
        ALAssetsLibrary::addPhoto(image, std::move(data));
    else
        error = platform::Error{ALAssetsLibraryErrorDomain, -1, "The image could not be saved"};
    platform::DispatchQueue::main()->async([image, error, completion = std::move(completion)] {
        if (completion) completion(image, error);
    });
}

}  // namespace ui
