#pragma once
// The image loader: an address into an image view or a button. The placeholder shows at once;
// a picture in the memory cache shows at once too, else the disk cache (Caches/ImageLoader)
// and then the network are tried on a global queue, and the picture shows on the main queue
// if the view still waits for that address. Fetched pictures go into both caches. With
// ImageLoaderRefreshCached a cached picture shows and is fetched again all the same; the new
// one replaces it. Failures (no loopback host, refused, non-2xx, no picture) leave the view
// as it is and reach the completion with the error. Fetches go to loopback addresses only.
// The completion runs once per load, on the main queue. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.h"
#include "platform/Value.h"

namespace ui {

class UIButton;
class UIImage;
class UIImageView;
class UIView;

enum ImageLoaderOptions : unsigned {
    ImageLoaderRefreshCached = 1 << 0,
};

enum class ImageCacheType { None, Memory, Disk };

inline constexpr const char* ImageLoaderErrorDomain = "ImageLoaderErrorDomain";

struct ImageLoadResult {
    std::shared_ptr<UIImage> image;
    std::optional<platform::Error> error;
    ImageCacheType cacheType = ImageCacheType::None;
    std::string url;
};
using ImageLoaderCompletion = std::function<void(const ImageLoadResult&)>;

// Pictures by address: in memory (main thread) and as files under Caches (any thread).
class ImageCache {
public:
    static ImageCache& shared();

    std::shared_ptr<UIImage> imageFromMemoryCache(const std::string& url) const;
    void storeInMemory(const std::string& url, std::shared_ptr<UIImage> image);
    // The file a picture of that address is kept in.
    static std::string diskPathForURL(const std::string& url);
    static std::shared_ptr<UIImage> imageFromDiskCache(const std::string& url);
    static bool storeOnDisk(const std::string& url, const platform::Data& data);
    void clearMemory();
    static void clearDisk();

private:
    std::map<std::string, std::shared_ptr<UIImage>> memory_;
};

class ImageLoader {
public:
    static void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url,
                                std::shared_ptr<UIImage> placeholder = nullptr, unsigned options = 0,
                                ImageLoaderCompletion completion = nullptr);
    // The button's image for the state.
    static void setImageWithURL(const std::shared_ptr<UIButton>& button, const std::string& url, unsigned state,
                                std::shared_ptr<UIImage> placeholder = nullptr, unsigned options = 0,
                                ImageLoaderCompletion completion = nullptr);
    // The view stops waiting (its completion will not run).
    static void cancelCurrentImageLoad(const std::shared_ptr<UIView>& view);
    // The address the view waits for or last showed ("" for none).
    static std::string imageURL(const std::shared_ptr<UIView>& view);
};

}  // namespace ui
