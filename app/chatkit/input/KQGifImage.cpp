/*
 * Decodes a GIF held in memory into full-canvas pictures with their durations and a loop count;
 * other data goes to the plain image loader. imageNamed leads to imageWithContentsOfFile and that
 * to imageWithData, where giflib pulls bytes through readGif, record by record. Image records are
 * painted onto one shared canvas, copied out by snapshot and then disposed of, so they must be
 * handled in file order. Reading that stops early keeps the frames finished so far.
 */
#include "chatkit/input/KQGifImage.h"

#include <cairo.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"

namespace {

struct Reader {
    const platform::Data* data;
    std::size_t at = 0;
};

int readGif(GifFileType* gif, GifByteType* out, int length) {
    auto* reader = static_cast<Reader*>(gif->UserData);
    if (length <= 0) return 0;
    // The position never passes the size, so the subtraction cannot wrap; at the end of the data n
    // is 0, which giflib takes as a failed read.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), reader->data->size() - reader->at);
    std::memcpy(out, reader->data->data() + reader->at, n);
    reader->at += n;
    return static_cast<int>(n);
}

bool isGif(const platform::Data& data) {
    return data.size() >= 6 && (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

struct Surface {
    cairo_surface_t* s;
    ~Surface() { cairo_surface_destroy(s); }
};

// The canvas frames are drawn on, as premultiplied ARGB words.
struct Canvas {
    int width, height;
    std::vector<std::uint32_t> pixels;
};

std::shared_ptr<ui::UIImage> snapshot(const Canvas& canvas) {
    Surface surface{cairo_image_surface_create(CAIRO_FORMAT_ARGB32, canvas.width, canvas.height)};
    if (cairo_surface_status(surface.s) != CAIRO_STATUS_SUCCESS) return nullptr;
    cairo_surface_flush(surface.s);
    unsigned char* data = cairo_image_surface_get_data(surface.s);
    const int stride = cairo_image_surface_get_stride(surface.s);
    // Copied row by row because the surface may pad its rows: the stride is in bytes and can
    // exceed width * 4, while the canvas is packed.
    for (int y = 0; y < canvas.height; ++y)
        std::memcpy(data + static_cast<std::ptrdiff_t>(y) * stride, canvas.pixels.data() + static_cast<std::ptrdiff_t>(y) * canvas.width,
                    static_cast<std::size_t>(canvas.width) * 4);
    cairo_surface_mark_dirty(surface.s);
    return ui::UIImage::imageWithSurface(surface.s, 1);
}

}  // namespace

double KQGifImage::durationForDelay(double delay) {
    // A delay under about 0.02 s becomes 0.1 and a long one is capped at 0.3: 0.01 gives 0.1, 0.02
    // stays 0.02, 1.0 gives 0.3. The threshold sits just under 0.02, so a delay of two hundredths
    // is kept.
    double duration = delay < 0.01999988079071045 ? 0.1 : delay;
    return std::min(duration, 0.3);
}

// The base is built before the members, so frames is still full when its first surface is read;
// the move into frames_ comes later. Each branch passes a reference of its own, and without frames
// the surface is 0 by 0.
KQGifImage::KQGifImage(std::vector<std::shared_ptr<ui::UIImage>> frames, std::vector<double> durations,
                       std::uint64_t loopCount)
    : ui::UIImage(frames.empty() ? cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0)
                                 : cairo_surface_reference(frames.front()->surface()),
                  1, {}, false),
      frames_(std::move(frames)),
      frameDurations_(std::move(durations)),
      loopCount_(loopCount) {}

ui::CGSize KQGifImage::size() const { return frames_.empty() ? ui::CGSize{0, 0} : frames_.front()->size(); }

std::optional<double> KQGifImage::frameDurationWithIndex(std::size_t index) const {
    if (index >= frameDurations_.size()) return std::nullopt;
    return frameDurations_[index];
}

std::shared_ptr<ui::UIImage> KQGifImage::imageWithData(const platform::Data& data) {
    if (!isGif(data)) return ui::UIImage::imageWithData(data);
    // Declared before gif, so it outlives the decoder that reads through its address.
    Reader reader{&data};
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, readGif, &error));
    if (!gif) return nullptr;
    const std::int64_t sw = gif->SWidth, sh = gif->SHeight;
    // Checked before the canvas is allocated, in 64 bits so that the product cannot overflow.
    if (sw <= 0 || sh <= 0 || sw * sh > kMaxPixels) return nullptr;
    Canvas canvas{static_cast<int>(sw), static_cast<int>(sh), {}};  // filled at the first frame

    std::vector<std::shared_ptr<ui::UIImage>> frames;
    std::vector<double> durations;
    double total = 0;
    std::uint64_t loopCount = 0;
    GraphicsControlBlock gcb{};
    bool haveGcb = false;
    std::vector<GifPixelType> raster;
    bool stop = false;
    while (!stop) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
        if (type == TERMINATE_RECORD_TYPE) break;
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) break;
            bool netscape = false;
            bool first = true;
            while (block) {
                const int length = block[0];
                if (code == GRAPHICS_EXT_FUNC_CODE && first) {
                    haveGcb = DGifExtensionToGCB(static_cast<std::size_t>(length), block + 1, &gcb) == GIF_OK;
                } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
                    netscape = length == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
                } else if (netscape && length >= 3 && block[1] == 1) {
                    // The count is little-endian: bytes 5 and 1 give 5 + 256 = 261. Without this
                    // block loopCount stays 0.
                    loopCount = static_cast<std::uint64_t>(block[2]) | (static_cast<std::uint64_t>(block[3]) << 8);
                }
                first = false;
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    stop = true;
                    break;
                }
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) break;

        // One frame of the source: its duration is kept whether or not it decodes.
        const double delay = haveGcb ? std::max(0, gcb.DelayTime) / 100.0 : 0;
        const double duration = durationForDelay(delay);
        // Pushed before the pixels are read, so there can be more durations than frames; total
        // counts the decoded frames alone.
        durations.push_back(duration);
        const GraphicsControlBlock frameGcb = haveGcb ? gcb : GraphicsControlBlock{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
        // A control block applies to the next image only, so it is used up here.
        haveGcb = false;

        const GifImageDesc desc = gif->Image;
        const std::int64_t fw = desc.Width, fh = desc.Height;
        if (fw <= 0 || fh <= 0 || fw * fh > kMaxPixels) break;  // cannot be read past
        raster.assign(static_cast<std::size_t>(fw * fh), 0);
        bool complete = true;
        if (desc.Interlace) {
            // Rows arrive in four passes: with 10 rows the order is 0, 8, then 4, then 2, 6, then
            // 1, 3, 5, 7, 9.
            static constexpr int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && complete; ++pass)
                for (std::int64_t y = offsets[pass]; y < fh && complete; y += steps[pass])
                    complete = DGifGetLine(gif.get(), raster.data() + y * fw, static_cast<int>(fw)) == GIF_OK;
        } else {
            for (std::int64_t y = 0; y < fh && complete; ++y)
                complete = DGifGetLine(gif.get(), raster.data() + y * fw, static_cast<int>(fw)) == GIF_OK;
        }
        if (!complete) break;  // cut short: this frame and everything after it are lost
        // Counts the frame about to be added: with nine frames kept on a 100 by 100 canvas, the
        // tenth tests 10 * 10000 = 100000 pixels.
        if (static_cast<std::int64_t>(frames.size() + 1) * sw * sh > kMaxTotalPixels) break;

        const ColorMapObject* colours = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        if (!colours || !colours->Colors) continue;  // a frame without colours does not decode
        if (canvas.pixels.empty()) canvas.pixels.assign(static_cast<std::size_t>(sw * sh), 0);
        // Saved before drawing, as this disposal brings back the canvas from before the frame;
        // other modes skip the copy.
        const std::vector<std::uint32_t> before =
            frameGcb.DisposalMode == DISPOSE_PREVIOUS ? canvas.pixels : std::vector<std::uint32_t>();
        for (std::int64_t y = 0; y < fh; ++y) {
            const std::int64_t cy = desc.Top + y;
            if (cy < 0 || cy >= sh) continue;
            for (std::int64_t x = 0; x < fw; ++x) {
                const std::int64_t cx = desc.Left + x;
                if (cx < 0 || cx >= sw) continue;
                const int index = raster[static_cast<std::size_t>(y * fw + x)];
                // A transparent pixel keeps what earlier frames left there; an index past the
                // colour table is treated alike.
                if (index == frameGcb.TransparentColor || index >= colours->ColorCount) continue;
                const GifColorType c = colours->Colors[index];
                canvas.pixels[static_cast<std::size_t>(cy * sw + cx)] =
                    0xFF000000u | (std::uint32_t(c.Red) << 16) | (std::uint32_t(c.Green) << 8) | c.Blue;
            }
        }
        if (auto frame = snapshot(canvas)) {
            frames.push_back(std::move(frame));
            total += duration;
        }
        // Done after the snapshot, so the clearing shows in the next frame and not in this one.
        // The loop bounds clip the frame to the canvas.
        if (frameGcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (std::int64_t y = std::max<std::int64_t>(0, desc.Top); y < std::min(sh, desc.Top + fh); ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, desc.Left); x < std::min(sw, desc.Left + fw); ++x)
                    canvas.pixels[static_cast<std::size_t>(y * sw + x)] = 0;
        } else if (frameGcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas.pixels = before;
        }
    }
    // Null when no image record was reached; with durations but no decoded frame the result is an
    // image of size 0 by 0.
    if (durations.empty()) return nullptr;
    auto image = std::make_shared<KQGifImage>(std::move(frames), std::move(durations), loopCount);
    image->totalDuration_ = total;
    return image;
}

std::shared_ptr<ui::UIImage> KQGifImage::imageWithContentsOfFile(const std::string& path) {
    const auto data = platform::readFileData(path);
    if (!data) return nullptr;
    return imageWithData(*data);
}

std::shared_ptr<ui::UIImage> KQGifImage::imageNamed(const std::string& name) {
    // Only a plain file name is taken, so the name cannot lead to another directory.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return nullptr;
    return imageWithContentsOfFile(platform::Bundle::mainBundle()->bundlePath() + "/" + name);
}
