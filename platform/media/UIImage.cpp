/*
 * Decodes JPEG and PNG bytes into packed 8-bit RGB, resizes pictures and encodes them again. The
 * format is chosen by the leading signature bytes, not by the file name, and anything else yields
 * no picture. Decoders fill a buffer and hand it to a new UIImage; resizing and encoding leave
 * that image's pixels alone and return new objects. Resizing works out weights for each axis
 * first, then filters horizontally and vertically in separate passes. Codec state sits in small
 * owning structs, so early returns release it.
 */
#include "platform/media/UIImage.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace platform {

namespace {

// The length is tested first, so short or empty input is rejected before a byte is read.
bool isJPEG(const std::uint8_t* p, std::size_t n) {
    return n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF;
}

bool isPNG(const std::uint8_t* p, std::size_t n) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return n >= 8 && std::memcmp(p, sig, 8) == 0;
}

std::optional<Data> readFile(const std::string& path) {
    // Opening at the end makes tellg report the file's size; the seek back to 0 must come before
    // reading. An empty file gives empty data, not nullopt, and is turned down later by the
    // signature checks.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    Data data(static_cast<std::size_t>(size));
    in.seekg(0);
    if (size > 0 && !in.read(reinterpret_cast<char*>(data.data()), size)) return std::nullopt;
    return data;
}

// Owns a TurboJPEG handle.
struct TJHandle {
    tjhandle h;
    explicit TJHandle(tjhandle handle) : h(handle) {}
    ~TJHandle() {
        if (h) tjDestroy(h);
    }
    TJHandle(const TJHandle&) = delete;
    TJHandle& operator=(const TJHandle&) = delete;
};

// Guards libpng's simplified-API state.
struct PNGImage {
    png_image image;
    PNGImage() {
        // libpng expects the struct zeroed and the version set before its first call, whether
        // reading or writing.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    // Needed when a read has begun but never reaches its finishing call, as when decodePNG rejects
    // the dimensions.
    ~PNGImage() { png_image_free(&image); }
    PNGImage(const PNGImage&) = delete;
    PNGImage& operator=(const PNGImage&) = delete;
};

std::optional<CGSize> jpegHeaderSize(const Data& data) {
    TJHandle tj(tjInitDecompress());
    if (!tj.h) return std::nullopt;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w, &h,
                            &subsamp, &colorspace) != 0 ||
        w <= 0 || h <= 0)
        return std::nullopt;
    return CGSize{double(w), double(h)};
}

// Without a minimum the picture is decoded at full size. With one, the JPEG decoder itself does
// the reduction, which also keeps the RGB buffer small.
std::shared_ptr<UIImage> decodeJPEG(const Data& data, std::optional<CGSize> minimum) {
    TJHandle tj(tjInitDecompress());
    if (!tj.h) return nullptr;
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    if (tjDecompressHeader3(tj.h, data.data(), static_cast<unsigned long>(data.size()), &w, &h,
                            &subsamp, &colorspace) != 0 ||
        w <= 0 || h <= 0)
        return nullptr;
    int outW = w, outH = h;
    if (minimum) {
        // Smallest scale (1/8 at most) that keeps the result at least the minimum size.
        static const int denoms[] = {8, 4, 2};
        // Tried from the strongest reduction down, stopping at the first that fits. For 4000 ×
        // 3000 and a minimum of 600 × 600, 1/8 gives 500 × 375 and fails, 1/4 gives 1000 × 750 and
        // is taken. If none fits, the full size stands.
        for (int d : denoms) {
            tjscalingfactor sf{1, d};
            int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
            if (sw >= std::ceil(minimum->width) && sh >= std::ceil(minimum->height)) {
                outW = sw;
                outH = sh;
                break;
            }
        }
    }
    std::vector<std::uint8_t> rgb(std::size_t(outW) * std::size_t(outH) * 3);
    if (tjDecompress2(tj.h, data.data(), static_cast<unsigned long>(data.size()), rgb.data(),
                      outW, outW * 3, outH, TJPF_RGB, 0) != 0) {
        // Warnings (for example a truncated stream) still leave a usable picture.
        if (tjGetErrorCode(tj.h) != TJERR_WARNING) return nullptr;
    }
    return std::make_shared<UIImage>(outW, outH, std::move(rgb));
}

std::shared_ptr<UIImage> decodePNG(const Data& data) {
    PNGImage png;
    if (!png_image_begin_read_from_memory(&png.image, data.data(), data.size())) return nullptr;
    png.image.format = PNG_FORMAT_RGB;
    const int w = int(png.image.width), h = int(png.image.height);
    if (w <= 0 || h <= 0) return nullptr;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png.image));
    // The output format has no alpha, so libpng lays transparent pixels on this background: they
    // come out black.
    png_color black{0, 0, 0};
    if (!png_image_finish_read(&png.image, &black, rgb.data(), 0, nullptr)) return nullptr;
    return std::make_shared<UIImage>(w, h, std::move(rgb));
}

// For one axis: each output sample is a weighted sum of consecutive source samples.
struct Contribution {
    int first = 0;
    std::vector<float> weights;
};

// Maps dstCount output samples onto the source stretch from origin to origin + extent. The weights
// of an output sample add up to 1 within rounding, so flat areas keep their brightness. The
// indexes are clamped to the whole source, not to the stretch, so enlarging may blend in a sample
// just outside a crop.
std::vector<Contribution> contributions(double origin, double extent, int srcCount, int dstCount) {
    std::vector<Contribution> out(static_cast<std::size_t>(dstCount));
    const double step = extent / dstCount;
    for (int i = 0; i < dstCount; ++i) {
        Contribution& c = out[std::size_t(i)];
        if (step >= 1.0) {
            // Shrinking: average the covered source samples, edges by their coverage.
            const double a = origin + i * step, b = origin + (i + 1) * step;
            int first = std::clamp(int(std::floor(a)), 0, srcCount - 1);
            // With 10 samples shrunk to 4 the step is 2.5, and output 1 covers 2.5 to 5: samples
            // 2, 3 and 4 with coverage 0.5, 1 and 1, giving weights 0.2, 0.4 and 0.4.
            int last = std::clamp(int(std::ceil(b)) - 1, first, srcCount - 1);
            c.first = first;
            double total = 0;
            for (int s = first; s <= last; ++s) {
                double cover = std::min(b, double(s + 1)) - std::max(a, double(s));
                if (cover < 0) cover = 0;
                c.weights.push_back(float(cover));
                total += cover;
            }
            // Guards the division when rounding leaves no coverage: the first sample is then taken
            // alone.
            if (total <= 0) {
                c.weights.assign(c.weights.size(), 0.f);
                c.weights[0] = 1.f;
            } else {
                for (float& wgt : c.weights) wgt = float(wgt / total);
            }
        } else {
            // Enlarging: linear interpolation between the two nearest samples.
            double centre = origin + (i + 0.5) * step - 0.5;
            int s0 = int(std::floor(centre));
            double t = centre - s0;
            int lo = std::clamp(s0, 0, srcCount - 1), hi = std::clamp(s0 + 1, 0, srcCount - 1);
            c.first = lo;
            // At the picture's border both neighbours clamp to the same sample, so one full weight
            // replaces the pair. Output 0 of the 2-to-4 case, centred at -0.25, ends up here.
            if (hi == lo) {
                c.weights = {1.f};
            } else {
                c.weights = {float(1 - t), float(t)};
            }
        }
    }
    return out;
}

}  // namespace

UIImage::UIImage(int pixelWidth, int pixelHeight, std::vector<std::uint8_t> rgb)
    : UIImage(pixelWidth, pixelHeight, std::move(rgb), CGSize{double(pixelWidth), double(pixelHeight)}) {}

UIImage::UIImage(int pixelWidth, int pixelHeight, std::vector<std::uint8_t> rgb, CGSize size)
    : width_(pixelWidth), height_(pixelHeight), rgb_(std::move(rgb)), size_(size) {
    // Forces the buffer to exactly width * height * 3 bytes, padding with black or cutting the
    // excess. The resizer and encoders index by the dimensions alone and rely on this.
    rgb_.resize(std::size_t(std::max(width_, 0)) * std::size_t(std::max(height_, 0)) * 3);
}

std::shared_ptr<UIImage> UIImage::imageWithData(const Data& data) {
    if (isJPEG(data.data(), data.size())) return decodeJPEG(data, std::nullopt);
    if (isPNG(data.data(), data.size())) return decodePNG(data);
    return nullptr;
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return nullptr;
    return imageWithData(*data);
}

// The minimum matters only for JPEG; a PNG is decoded at full size, so callers must accept a
// result larger than they asked for.
std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path,
                                                          CGSize minimumPixelSize) {
    auto data = readFile(path);
    if (!data) return nullptr;
    if (isJPEG(data->data(), data->size())) return decodeJPEG(*data, minimumPixelSize);
    return imageWithData(*data);
}

std::optional<CGSize> UIImage::pixelSizeOfImageAtPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::uint8_t head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file shorter than eight bytes fails the read, but gcount still tells how many bytes
    // arrived, which the signature checks need.
    const auto got = std::size_t(in.gcount());
    if (isPNG(head, got)) {
        PNGImage png;
        if (!png_image_begin_read_from_file(&png.image, path.c_str())) return std::nullopt;
        if (png.image.width == 0 || png.image.height == 0) return std::nullopt;
        return CGSize{double(png.image.width), double(png.image.height)};
    }
    if (isJPEG(head, got)) {
        // The whole file is loaded because the size can come after metadata of any length, but no
        // pixels are decoded.
        auto data = readFile(path);
        if (!data) return std::nullopt;
        return jpegHeaderSize(*data);
    }
    return std::nullopt;
}

std::shared_ptr<UIImage> UIImage::resizedImage(CGSize size) const {
    // Written as negated comparisons so that NaN is refused along with zero and negative sizes.
    if (!(size.width > 0) || !(size.height > 0) || width_ <= 0 || height_ <= 0) return nullptr;
    const int dstW = std::max(1, int(std::lround(size.width)));
    const int dstH = std::max(1, int(std::lround(size.height)));
    // No filtering is needed when the rounded pixel size matches; the copy just takes the new
    // point size. Asking 99.6 × 50 of a 100 × 50 picture lands here.
    if (dstW == width_ && dstH == height_) {
        return std::make_shared<UIImage>(width_, height_, rgb_, size);
    }
    // Source region with the target's aspect ratio, centred: the rest is trimmed.
    double cropW = width_, cropH = height_;
    const double targetAspect = size.width / size.height;
    // A 400 × 300 picture asked for 100 × 100 has cropW cut to 300 and x0 at 50, so 50 columns go
    // from each side.
    if (cropW / cropH > targetAspect) {
        cropW = cropH * targetAspect;
    } else {
        cropH = cropW / targetAspect;
    }
    const double x0 = (width_ - cropW) / 2, y0 = (height_ - cropH) / 2;
    const auto cols = contributions(x0, cropW, width_, dstW);
    const auto rows = contributions(y0, cropH, height_, dstH);

    // Source rows the vertical pass needs.
    const int rowFirst = rows.front().first;
    const int rowLast = rows.back().first + int(rows.back().weights.size()) - 1;
    const int rowCount = rowLast - rowFirst + 1;

    // Kept as floats so rounding happens once, after the vertical pass. Row 0 here is source row
    // rowFirst, which is why the vertical pass subtracts it.
    std::vector<float> horizontal(std::size_t(rowCount) * std::size_t(dstW) * 3);
    for (int y = 0; y < rowCount; ++y) {
        const std::uint8_t* src = rgb_.data() + std::size_t(rowFirst + y) * std::size_t(width_) * 3;
        float* dst = horizontal.data() + std::size_t(y) * std::size_t(dstW) * 3;
        for (int x = 0; x < dstW; ++x) {
            const Contribution& c = cols[std::size_t(x)];
            float r = 0, g = 0, b = 0;
            const std::uint8_t* p = src + std::size_t(c.first) * 3;
            for (float wgt : c.weights) {
                r += wgt * p[0];
                g += wgt * p[1];
                b += wgt * p[2];
                p += 3;
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }
    std::vector<std::uint8_t> out(std::size_t(dstW) * std::size_t(dstH) * 3);
    std::vector<float> acc(std::size_t(dstW) * 3);
    for (int y = 0; y < dstH; ++y) {
        const Contribution& c = rows[std::size_t(y)];
        std::fill(acc.begin(), acc.end(), 0.f);
        for (std::size_t k = 0; k < c.weights.size(); ++k) {
            const float wgt = c.weights[k];
            const float* src =
                horizontal.data() + std::size_t(c.first - rowFirst + int(k)) * std::size_t(dstW) * 3;
            for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wgt * src[i];
        }
        std::uint8_t* dst = out.data() + std::size_t(y) * std::size_t(dstW) * 3;
        for (std::size_t i = 0; i < acc.size(); ++i) {
            // Float error can push a sum slightly past the byte range, and an unclamped 256 would
            // wrap to 0.
            dst[i] = std::uint8_t(std::clamp(std::lround(acc[i]), 0L, 255L));
        }
    }
    return std::make_shared<UIImage>(dstW, dstH, std::move(out), size);
}

Data UIImage::JPEGRepresentation(double quality) const {
    if (width_ <= 0 || height_ <= 0) return {};
    TJHandle tj(tjInitCompress());
    if (!tj.h) return {};
    // Quality 0.8 becomes 80, while 0 is raised to 1, the lowest TurboJPEG accepts.
    const int q = std::clamp(int(std::lround(quality * 100)), 1, 100);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    // With a null buffer TurboJPEG allocates the output itself. It must go back through tjFree,
    // even on failure, so the bytes are copied out first.
    int rc = tjCompress2(tj.h, rgb_.data(), width_, width_ * 3, height_, TJPF_RGB, &buffer, &length,
                         TJSAMP_420, q, 0);
    Data out;
    if (rc == 0 && buffer) out.assign(buffer, buffer + length);
    if (buffer) tjFree(buffer);
    return out;
}

Data UIImage::PNGRepresentation() const {
    if (width_ <= 0 || height_ <= 0) return {};
    PNGImage png;
    png.image.width = png_uint_32(width_);
    png.image.height = png_uint_32(height_);
    png.image.format = PNG_FORMAT_RGB;
    png_alloc_size_t length = 0;
    // A null destination only computes the needed length; the second call writes the bytes and
    // updates length to what was used.
    if (!png_image_write_to_memory(&png.image, nullptr, &length, 0, rgb_.data(), 0, nullptr))
        return {};
    Data out(length);
    if (!png_image_write_to_memory(&png.image, out.data(), &length, 0, rgb_.data(), 0, nullptr))
        return {};
    out.resize(length);
    return out;
}

}  // namespace platform
