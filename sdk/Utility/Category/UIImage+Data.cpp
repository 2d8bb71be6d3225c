/*
 * Shrinks pictures and writes them as JPEG files, by default into a cache folder that is created
 * on demand. One factor steers a save: it scales the sides and, halved, serves as the JPEG
 * quality. saveImageToDisk asks cacheDirectory for the folder, which runs createDir on each call,
 * and then goes through the same saveImage as direct callers.
 */
#include "Utility/Category/UIImage+Data.h"

#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Utility/Category/NSFileManager+KQCategory.h"
#include "Utility/utils/KQLog.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;

namespace UIImageData {

namespace {
constexpr double kMaxArea = 14745600;  // 3840 x 3840
}

double _calculateInSampleSize(platform::CGSize box, platform::CGSize imageSize) {
    const float w = float(imageSize.width), h = float(imageSize.height);
    if (h <= box.height && w <= box.width) return 1.0;
    const float byHeight = float(box.height / double(h));
    const float byWidth = float(box.width / double(w));
    // The smaller factor makes both sides fit: 1920 x 1080 in a 960 x 720 box gives min(0.667,
    // 0.5) = 0.5, so 960 x 540.
    return double(std::min(byHeight, byWidth));
}

double _calculateInSampleSize(platform::CGSize box, const std::shared_ptr<platform::UIImage>& image) {
    // No image counts as size 0 x 0, which fits the box and gives 1, so nothing is divided by
    // zero.
    return _calculateInSampleSize(box, image ? image->size() : platform::CGSize{});
}

std::shared_ptr<platform::UIImage> optimizeImageForJPEG(const std::shared_ptr<platform::UIImage>& image,
                                                        double compressionQuality) {
    if (!image) return nullptr;
    // At factor 1 the caller gets the same image object back, not a copy.
    if (compressionQuality == 1.0) return image;
    const platform::CGSize size = image->size();
    return image->resizedImage({size.width * compressionQuality, size.height * compressionQuality});
}

std::shared_ptr<platform::UIImage> optimizeImageForJPEG(const std::shared_ptr<platform::UIImage>& image) {
    return optimizeImageForJPEG(image, _calculateInSampleSize({960, 720}, image));
}

std::string saveImage(const std::shared_ptr<platform::UIImage>& image, const std::string& path,
                      double compressionQuality) {
    platform::Data bytes;
    if (image) {
        const double area = image->size().width * image->size().height;
        double f = compressionQuality == 0 ? 1.0 : compressionQuality;
        // The factor applies to both sides, so area shrinks by its square. 8000 x 6000 at 0.6
        // would still be 17,280,000, over the cap; f becomes sqrt(14745600 / 48000000), about
        // 0.554, and the JPEG quality about 0.277.
        if (double(float(f * f)) * area > kMaxArea) f = double(float(std::sqrt(kMaxArea / area)));
        if (auto resized = optimizeImageForJPEG(image, f)) bytes = resized->JPEGRepresentation(f * 0.5);
    }
    // A failed write is just logged; the path is returned all the same, so it does not prove that
    // the file exists.
    if (!platform::writeFileAtomically(path, bytes, 0644)) KQLog("failed to write %s.", path.c_str());
    return path;
}

std::string saveImage(const std::shared_ptr<platform::UIImage>& image, const std::string& path, bool optimize) {
    return saveImage(image, path, optimize ? 0.6 : 1.0);
}

std::string saveImageToDisk(const std::shared_ptr<platform::UIImage>& image, const std::string& savedFileName) {
    // Pass a relative name: joining with an absolute one would drop the cache folder.
    const std::string path = (fs::path(cacheDirectory()) / savedFileName).string();
    return saveImage(image, path, true);
}

std::string cacheDirectory() {
    // The caches folder is looked up once per process.
    static const std::string caches = platform::Home::cachesPath();
    const std::string path = (fs::path(caches) / "appdata/imageCache").string();
    createDir(path);
    return path;
}

void createDir(const std::string& path) {
    std::error_code ec;
    // The link itself is looked at, not its target, so a symbolic link to a folder is replaced by
    // a real folder.
    const auto status = fs::symlink_status(path, ec);
    if (fs::is_directory(status)) return;
    if (fs::exists(status)) {
        fs::remove_all(path, ec);
        if (ec) {
            KQLog("failed to get %s.", path.c_str());
            return;
        }
    }
    fs::create_directories(path, ec);
    if (ec) {
        KQLog("failed to get %s.", path.c_str());
        return;
    }
    // Reached just for a folder made here; one that already stood returned early and keeps its
    // attributes. Parent folders created along the way are not marked.
    kqAddSkipBackupAttributeToItemAtPath(path);
}

}  // namespace UIImageData
