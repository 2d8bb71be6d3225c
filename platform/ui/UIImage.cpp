/*
 * Loads, wraps and encodes pictures held as cairo image surfaces. Encoded bytes are recognised by
 * their first bytes, decoded to a surface and wrapped with a scale that turns pixels into points.
 * Bundle pictures are looked up by name through a list of candidate files and kept in a cache
 * shared by all threads under a lock. Each image owns one reference to its surface, and variants
 * of an image share the pixels by taking another reference.
 */
#include "platform/ui/UIImage.h"

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/Mutex.h"
#include "platform/foundation/FileIO.h"
#include "platform/media/UIImage.h"
#include "platform/ui/Diagnostics.h"

namespace ui {

namespace {

struct PngReader {
    const platform::Data* data;
    // Bytes already handed to cairo; it never passes the size of data, so the subtraction in
    // readPng cannot wrap.
    std::size_t at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    // Cairo wants exactly length bytes, so a short rest is an error that fails the decoding of a
    // cut-off file.
    if (reader->data->size() - reader->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data->data() + reader->at, length);
    reader->at += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t writePng(void* closure, const unsigned char* in, unsigned int length) {
    auto* out = static_cast<platform::Data*>(closure);
    out->insert(out->end(), in, in + length);
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decodePng(const platform::Data& data) {
    PngReader reader{&data};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(readPng, &reader);
    // On failure cairo returns a surface in an error state, not null, and that one is destroyed
    // too.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return surface;
}

cairo_surface_t* decodeJpeg(const platform::Data& data) {
    const auto picture = platform::UIImage::imageWithData(data);
    if (!picture) return nullptr;
    const int w = picture->pixelWidth(), h = picture->pixelHeight();
    // RGB24 still takes 32 bits a pixel, with the top byte unused.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto& rgb = picture->rgb();
    for (int y = 0; y < h; ++y) {
        // Rows start stride bytes apart, which may be more than w * 4.
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // Three bytes a pixel with no padding: in a picture 10 wide, x 3 of row 2 starts at
            // (20 + 3) * 3 = 69.
            const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 3;
            // Red 0x12, green 0x34 and blue 0x56 become 0xFF123456.
            row[x] = 0xFF000000u | (std::uint32_t(rgb[i]) << 16) | (std::uint32_t(rgb[i + 1]) << 8) | rgb[i + 2];
        }
    }
    // Tells cairo that the pixels were written behind its back; without it cairo may draw from
    // stale copies.
    cairo_surface_mark_dirty(surface);
    return surface;
}

double scaleOfFileName(const std::string& path) {
    if (path.find("@3x.") != std::string::npos) return 3;
    if (path.find("@2x.") != std::string::npos) return 2;
    return 1;
}

bool hasExtension(const std::string& name) {
    const auto slash = name.rfind('/');
    const auto dot = name.rfind('.');
    // The dot must be in the last path part: "a.b/icon" has no extension. A final ".bundle" does
    // not count as one either.
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           name.compare(dot, std::string::npos, ".bundle") != 0;
}

// Pictures of the bundle, decoded once (images are immutable): by name and file, with the
// file's size and time so that a file replaced on disk is read again.
struct NamedImages {
    struct Entry {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type time;
        std::shared_ptr<UIImage> image;
    };
    platform::Mutex lock;
    std::map<std::string, Entry> entries GUARDED_BY(lock);

    static NamedImages& shared() {
        static auto* images = new NamedImages;  // outlives threads that still draw at exit
        return *images;
    }
};

// True for a name that is empty, absolute, or has an empty, "." or ".." part: "a/../b", "a//b" and
// "a/" are refused, while "a..b" passes.
bool leavesFolder(const std::string& name) {
    if (name.empty() || name.front() == '/') return true;
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

// Takes over one reference to the surface, which the destructor gives back; a caller that only
// borrows a surface must reference it first. A scale of 0 or less becomes 1, so size never divides
// by zero.
UIImage::UIImage(cairo_surface_t* surface, double scale, std::string name, bool missing)
    : surface_(surface), scale_(scale > 0 ? scale : 1), name_(std::move(name)), missing_(missing) {}

UIImage::~UIImage() { cairo_surface_destroy(surface_); }

std::shared_ptr<UIImage> UIImage::imageWithSurface(cairo_surface_t* surface, double scale, std::string name) {
    if (surface == nullptr) return nullptr;
    return std::make_shared<UIImage>(cairo_surface_reference(surface), scale, std::move(name), false);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const platform::Data& data, double scale) {
    cairo_surface_t* surface = nullptr;
    // The type is told from the content, not from a file name. Each length is checked before its
    // bytes are read, and data of any other type gives null.
    if (data.size() >= 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        surface = decodePng(data);
    else if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        surface = decodeJpeg(data);
    if (surface == nullptr) return nullptr;
    return std::make_shared<UIImage>(surface, scale, std::string(), false);
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    const auto data = platform::readFileData(path);
    if (!data) return nullptr;
    auto image = imageWithData(*data, scaleOfFileName(path));
    if (image) image->name_ = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    return image;
}

std::shared_ptr<UIImage> UIImage::imageNamed(const std::string& name) {
    if (auto image = imageNamedIfPresent(name)) return image;
    diagnose("missing image", name);
    return std::make_shared<UIImage>(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1), 1, name, true);
}

std::shared_ptr<UIImage> UIImage::animatedImageWithImages(std::vector<std::shared_ptr<UIImage>> images,
                                                          double duration) {
    // Nulls go first, because the first remaining frame supplies the surface, scale and name of
    // the whole.
    std::erase(images, nullptr);
    if (images.empty()) return nullptr;
    const auto& first = images.front();
    auto image = std::make_shared<UIImage>(cairo_surface_reference(first->surface()), first->scale(), first->name(),
                                           false);
    image->frames_ = std::move(images);
    image->duration_ = duration;
    return image;
}

std::shared_ptr<UIImage> UIImage::imageNamedIfPresent(const std::string& name) {
    if (!leavesFolder(name)) {
        const std::string root = platform::Bundle::mainBundle()->bundlePath();
        // A plain name is looked for in the images folder, a name with a slash from the bundle's
        // root.
        const std::string base = root + (name.find('/') == std::string::npos ? "/images/" : "/") + name;
        std::vector<std::string> candidates;
        if (hasExtension(name)) {
            const auto dot = base.rfind('.');
            candidates = {base.substr(0, dot) + "@2x" + base.substr(dot), base};
        } else {
            // The first file that exists and decodes wins, so @2x is preferred and @3x is used
            // only when neither @2x nor the plain .png will do.
            candidates = {base + "@2x.png", base + ".png", base + "@3x.png", base + ".jpg", base};
        }
        auto& cache = NamedImages::shared();
        for (const auto& path : candidates) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            // A file that is absent or cannot be examined just passes the turn to the next
            // candidate.
            if (ec) continue;
            const auto time = std::filesystem::last_write_time(path, ec);
            if (ec) continue;
            const std::string key = name + '\n' + path;
            {
                // Held for the lookup only, so reading and decoding below do not block other
                // threads. Two threads may then decode the same file; the later one replaces the
                // entry, and both images stay valid through their shared pointers.
                platform::MutexLock lock(cache.lock);
                auto it = cache.entries.find(key);
                if (it != cache.entries.end() && it->second.size == size && it->second.time == time)
                    return it->second.image;
            }
            if (auto image = imageWithContentsOfFile(path)) {
                // Replaces the file name set by the loader with the name asked for, before the
                // image enters the cache and other threads can see it.
                image->name_ = name;
                platform::MutexLock lock(cache.lock);
                // Overwrites an entry whose size or time no longer matches the file.
                cache.entries[key] = {size, time, image};
                return image;
            }
        }
    }
    return nullptr;
}

int UIImage::pixelWidth() const { return cairo_image_surface_get_width(surface_); }
int UIImage::pixelHeight() const { return cairo_image_surface_get_height(surface_); }
// In points: 200 pixels at scale 2 are 100 points.
CGSize UIImage::size() const { return {pixelWidth() / scale_, pixelHeight() / scale_}; }

// Returns 0 outside the picture. Inside, the value is cairo's 32-bit pixel with alpha in the top
// byte and, for ARGB32, colours already multiplied by it.
std::uint32_t UIImage::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return 0;
    cairo_surface_flush(surface_);
    const unsigned char* row = cairo_image_surface_get_data(surface_) +
                               static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface_);
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    // The top byte of an RGB24 pixel is undefined, so it is set to opaque.
    if (cairo_image_surface_get_format(surface_) == CAIRO_FORMAT_RGB24) pixel |= 0xFF000000u;
    return pixel;
}

std::shared_ptr<UIImage> UIImage::resizableImageWithCapInsets(UIEdgeInsets insets) const {
    // The copy shares the surface, so only the insets differ and no pixels are duplicated.
    auto copy = std::make_shared<UIImage>(cairo_surface_reference(surface_), scale_, name_, missing_);
    copy->capInsets_ = insets;
    copy->renderingMode_ = renderingMode_;
    return copy;
}

std::shared_ptr<UIImage> UIImage::imageWithRenderingMode(UIImageRenderingMode mode) const {
    auto copy = std::make_shared<UIImage>(cairo_surface_reference(surface_), scale_, name_, missing_);
    copy->capInsets_ = capInsets_;
    copy->renderingMode_ = mode;
    return copy;
}

std::shared_ptr<UIImage> UIImage::stretchableImageWithLeftCapWidth(int left, int top) const {
    // The right and bottom caps leave one stretched point, as the phone does.
    const CGSize s = size();
    // In the order top, left, bottom, right. A width of 21 with a left cap of 10 gives a right cap
    // of 21 - 10 - 1 = 10. A cap of 0 leaves both sides at 0, so that whole direction stretches.
    return resizableImageWithCapInsets({double(top), double(left), top ? s.height - top - 1 : 0,
                                        left ? s.width - left - 1 : 0});
}

platform::Data UIImagePNGRepresentation(const std::shared_ptr<UIImage>& image) {
    platform::Data out;
    // A failed write returns empty data, not the part already written.
    if (!image || cairo_surface_write_to_png_stream(image->surface(), writePng, &out) != CAIRO_STATUS_SUCCESS)
        return {};
    return out;
}

platform::Data UIImageJPEGRepresentation(const std::shared_ptr<UIImage>& image, double quality) {
    if (!image) return {};
    const int w = image->pixelWidth(), h = image->pixelHeight();
    // Row by row from the surface's memory (32-bit pixels, RGB in the low three bytes).
    cairo_surface_t* surface = image->surface();
    // Finishes pending drawing, so that the memory read below holds the final pixels.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    if (!data || w <= 0 || h <= 0) return {};
    // The cast comes first, so the product is worked out in size_t and not in int.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    std::uint8_t* out = rgb.data();
    for (int y = 0; y < h; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < w; ++x) {
            // Alpha is dropped. Since ARGB32 colours are premultiplied, half-transparent white,
            // 0x80808080, comes out as mid grey, as if drawn on black.
            const std::uint32_t p = row[x];
            *out++ = (p >> 16) & 0xFF;
            *out++ = (p >> 8) & 0xFF;
            *out++ = p & 0xFF;
        }
    }
    return platform::UIImage(w, h, std::move(rgb)).JPEGRepresentation(quality);
}

}  // namespace ui
