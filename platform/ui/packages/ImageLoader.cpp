/*
 * Loads pictures by address into image views and buttons, through a memory map, files on disk and
 * loopback HTTP. Each load takes a number in the waiting map on the main thread, shows the
 * placeholder, then tries memory; failing that, or on a refresh, a global queue task reads the
 * disk or fetches. Results come back to the main queue, where they reach the view only if its
 * number is still the one in the map. A newer load or a cancel therefore silences an older one,
 * completion included.
 */
#include "platform/ui/packages/ImageLoader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/net/HTTPRequest.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/LoopbackURL.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"

namespace ui {

namespace {

constexpr double kFetchTimeout = 15;

// What each view waits for: the address and the load's number.
struct Waiting {
    std::weak_ptr<UIView> view;
    std::string url;
    std::uint64_t load = 0;
};

// Keyed by raw pointer and unlocked, so it must be touched on the main thread only. The weak
// pointer in each entry tells a live view from a dead one whose address may be reused.
std::unordered_map<const UIView*, Waiting>& waiting() {
    static std::unordered_map<const UIView*, Waiting> map;
    return map;
}

std::uint64_t beginLoad(const std::shared_ptr<UIView>& view, const std::string& url) {
    static std::uint64_t next = 0;
    auto& map = waiting();
    // Dead views are swept out here, at the start of each load, which keeps the map from growing
    // with views long gone.
    std::erase_if(map, [](const auto& e) { return e.second.view.expired(); });
    map[view.get()] = Waiting{view, url, ++next};
    return next;
}

bool stillWaiting(const std::shared_ptr<UIView>& view, std::uint64_t load) {
    // The number is compared, not the address, so two loads of the same address stay distinct. If
    // a view starts load 7 and then load 8, the map holds 8 and the result of 7 is dropped.
    auto it = waiting().find(view.get());
    return it != waiting().end() && it->second.load == load && !it->second.view.expired();
}

platform::Error loaderError(long code, std::string text) { return {ImageLoaderErrorDomain, code, std::move(text)}; }

// The disk copy, else the network, on the calling (global) thread.
ImageLoadResult fetch(const std::string& url, bool skipDisk) {
    ImageLoadResult result;
    result.url = url;
    // A refresh skips this because load has already read the disk copy itself.
    if (!skipDisk)
        if (auto image = ImageCache::imageFromDiskCache(url)) {
            result.image = std::move(image);
            result.cacheType = ImageCacheType::Disk;
            return result;
        }
    // Checked after the disk, so a picture already on disk is still served for an address that may
    // not be fetched.
    if (!isLoopbackURL(url)) {
        result.error = platform::Error{"NSURLErrorDomain", -1003, "A server with the specified hostname could not be found: " + url};
        return result;
    }
    platform::net::HTTPRequest request(url);
    request.setTimeOutSeconds(kFetchTimeout);
    request.startSynchronous();
    const long status = request.responseStatusCode();
    if (request.failed()) {
        result.error = loaderError(-1, request.errorDescription());
    } else if (status < 200 || status > 299) {
        result.error = loaderError(status, "HTTP " + std::to_string(status) + " for " + url);
    } else if (auto image = UIImage::imageWithData(request.responseData())) {
        // Stored only once the bytes have decoded, so a bad body is not cached. The write's
        // outcome is ignored: the picture shows even if it could not be saved.
        ImageCache::storeOnDisk(url, request.responseData());
        result.image = std::move(image);
    } else {
        result.error = loaderError(-2, "Downloaded image has no data or cannot be decoded: " + url);
    }
    return result;
}

void load(const std::shared_ptr<UIView>& view, const std::string& url, const std::shared_ptr<UIImage>& placeholder,
          unsigned options, ImageLoaderCompletion completion,
          std::function<void(const std::shared_ptr<UIImage>&)> show) {
    assertMainThread("ImageLoader::setImageWithURL");
    // Taken before anything else, so even an empty address supersedes the load in progress.
    const std::uint64_t token = beginLoad(view, url);
    // With no placeholder this passes null, so the previous picture does not linger under the new
    // address.
    show(placeholder);
    const bool refresh = options & ImageLoaderRefreshCached;
    if (url.empty()) {
        if (completion) completion({nullptr, loaderError(-3, "Trying to load a nil url"), ImageCacheType::None, url});
        return;
    }
    if (auto cached = ImageCache::shared().imageFromMemoryCache(url)) {
        show(cached);
        // Without a refresh a memory hit ends here, and the completion runs before setImageWithURL
        // returns.
        if (!refresh) {
            if (completion) completion({cached, std::nullopt, ImageCacheType::Memory, url});
            return;
        }
    }
    // The task holds the view weakly, so a slow fetch does not keep a discarded view alive.
    std::weak_ptr<UIView> weak = view;
    platform::DispatchQueue::global()->async([weak, url, token, refresh, completion = std::move(completion),
                                              show = std::move(show)] {
        // A refresh shows the disk copy first, then fetches.
        std::shared_ptr<UIImage> diskCopy = refresh ? ImageCache::imageFromDiskCache(url) : nullptr;
        if (diskCopy)
            platform::DispatchQueue::main()->async([weak, token, diskCopy, show] {
                if (auto v = weak.lock(); v && stillWaiting(v, token)) show(diskCopy);
            });
        ImageLoadResult result = fetch(url, refresh);
        // A failed refresh falls back to the disk copy but keeps the error, so the completion can
        // receive both a picture and an error.
        if (!result.image && diskCopy) {
            result.image = diskCopy;
            result.cacheType = ImageCacheType::Disk;
        }
        platform::DispatchQueue::main()->async([weak, token, result = std::move(result), completion, show] {
            // Done before the waiting check, so a superseded load still fills the cache. The error
            // test keeps the fallback copy of a failed refresh out of memory.
            if (result.image && !result.error) ImageCache::shared().storeInMemory(result.url, result.image);
            auto v = weak.lock();
            if (!v || !stillWaiting(v, token)) return;
            if (result.image) show(result.image);
            if (completion) completion(result);
        });
    });
}

}  // namespace

ImageCache& ImageCache::shared() {
    static ImageCache cache;
    return cache;
}

std::shared_ptr<UIImage> ImageCache::imageFromMemoryCache(const std::string& url) const {
    auto it = memory_.find(url);
    return it == memory_.end() ? nullptr : it->second;
}

// Replaces an existing entry, which is how a refreshed picture takes over. Entries stay until
// clearMemory.
void ImageCache::storeInMemory(const std::string& url, std::shared_ptr<UIImage> image) {
    memory_.insert_or_assign(url, std::move(image));
}

std::string ImageCache::diskPathForURL(const std::string& url) {
    // FNV-1a 64 of the address.
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned bytes keep non-ASCII characters from being sign-extended, and the multiplication
    // wraps at 64 bits. Changing either constant would orphan the files already on disk.
    for (unsigned char c : url) h = (h ^ c) * 1099511628211ull;
    // Sixteen zero-padded hex digits and the terminator.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(h));
    return platform::Home::cachesPath() + "/ImageLoader/" + name;
}

std::shared_ptr<UIImage> ImageCache::imageFromDiskCache(const std::string& url) {
    auto data = platform::readFileData(diskPathForURL(url));
    return data ? UIImage::imageWithData(*data) : nullptr;
}

bool ImageCache::storeOnDisk(const std::string& url, const platform::Data& data) {
    const std::string path = diskPathForURL(url);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // A failure to make the folder is not reported on its own; the return value comes from the
    // write alone.
    return platform::writeFileAtomically(path, data, 0644);
}

void ImageCache::clearMemory() { memory_.clear(); }

void ImageCache::clearDisk() {
    std::error_code ec;
    // The error code overload does not throw, and a missing folder is no error. storeOnDisk makes
    // the folder again when needed.
    std::filesystem::remove_all(platform::Home::cachesPath() + "/ImageLoader", ec);
}

void ImageLoader::setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url,
                                  std::shared_ptr<UIImage> placeholder, unsigned options, ImageLoaderCompletion completion) {
    if (!view) return;
    std::weak_ptr<UIImageView> weak = view;
    // The closure travels with the background task, so it too must hold the view weakly.
    load(view, url, placeholder, options, std::move(completion), [weak](const std::shared_ptr<UIImage>& image) {
        if (auto v = weak.lock()) v->setImage(image);
    });
}

void ImageLoader::setImageWithURL(const std::shared_ptr<UIButton>& button, const std::string& url, unsigned state,
                                  std::shared_ptr<UIImage> placeholder, unsigned options, ImageLoaderCompletion completion) {
    if (!button) return;
    std::weak_ptr<UIButton> weak = button;
    load(button, url, placeholder, options, std::move(completion), [weak, state](const std::shared_ptr<UIImage>& image) {
        if (auto b = weak.lock()) b->setImage(image, state);
    });
}

void ImageLoader::cancelCurrentImageLoad(const std::shared_ptr<UIView>& view) {
    // Only the entry goes: a fetch under way runs on and can still fill the caches, and the view
    // keeps its current picture.
    if (view) waiting().erase(view.get());
}

std::string ImageLoader::imageURL(const std::shared_ptr<UIView>& view) {
    // Entries outlive their load, so this still answers after the picture is shown, until a cancel
    // or the view's end.
    auto it = view ? waiting().find(view.get()) : waiting().end();
    return it == waiting().end() || it->second.view.expired() ? std::string() : it->second.url;
}

}  // namespace ui
