/*
 * Shows a capture session's pictures as the layer's contents. The session's observer converts each
 * picture to RGB and leaves it in a one-place mailbox, then posts show() to the main queue, which
 * crops or pads the newest picture to the frame's shape and wraps it in an image. Pictures
 * arriving faster than the main queue runs replace one another instead of piling up. The mailbox's
 * mutex guards the hand-over between the two sides.
 */
#include "platform/ui/AVCaptureVideoPreviewLayer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIImage.h"

namespace ui {

// `fresh` says the mailbox holds a picture not yet taken; `queued` says a show() is posted and has
// not started.
struct AVCaptureVideoPreviewLayer::Pending {
    std::mutex mutex;
    std::vector<std::uint32_t> rgb;
    int width = 0, height = 0;
    bool fresh = false, queued = false;
};

std::shared_ptr<AVCaptureVideoPreviewLayer> AVCaptureVideoPreviewLayer::layerWithSession(
    const std::shared_ptr<platform::AVCaptureSession>& session) {
    auto layer = std::make_shared<AVCaptureVideoPreviewLayer>();
    // Must come before setSession, whose observer takes a weak reference to it.
    layer->pending_ = std::make_shared<Pending>();
    layer->setSession(session);
    return layer;
}

AVCaptureVideoPreviewLayer::~AVCaptureVideoPreviewLayer() {
    if (session_ && observer_) session_->removePictureObserver(observer_);
}

void AVCaptureVideoPreviewLayer::setSession(const std::shared_ptr<platform::AVCaptureSession>& session) {
    assertMainThread("AVCaptureVideoPreviewLayer setSession");
    // The observer's number belongs to the old session, so it is removed before session_ is
    // replaced.
    if (session_ && observer_) session_->removePictureObserver(observer_);
    observer_ = 0;
    session_ = session;
    if (!session_) return;
    // Weak references, because the layer holds the session and a strong capture in its observer
    // would form a cycle that keeps both alive.
    std::weak_ptr<AVCaptureVideoPreviewLayer> weak = selfAs<AVCaptureVideoPreviewLayer>();
    std::weak_ptr<Pending> pending = pending_;
    observer_ = session_->addPictureObserver([weak, pending](const std::shared_ptr<platform::CVPixelBuffer>& picture) {
        auto p = pending.lock();
        if (!p || !picture) return;
        // Converted before taking the lock, so show() does not wait for the pixel work.
        auto rgb = rgbOf(*picture);
        if (rgb.empty()) return;
        bool post = false;
        {
            std::lock_guard lock(p->mutex);
            p->rgb = std::move(rgb);
            p->width = picture->width();
            p->height = picture->height();
            p->fresh = true;
            // Three pictures arriving before the main queue runs post one show(), which takes the
            // third.
            post = !p->queued;
            p->queued = true;
        }
        if (post)
            platform::DispatchQueue::main()->async([weak] {
                if (auto layer = weak.lock()) layer->show();
            });
    });
}

// Reads a plane of luma and a half-height plane of interleaved Cb and Cr bytes, giving one
// 0x00RRGGBB word for each pixel. An empty result means that the picture could not be locked or
// its planes are too small for its size.
std::vector<std::uint32_t> AVCaptureVideoPreviewLayer::rgbOf(platform::CVPixelBuffer& picture) {
    if (picture.lockBaseAddress() != 0) return {};
    const std::uint8_t* luma = picture.baseAddressOfPlane(0);
    const std::uint8_t* chroma = picture.baseAddressOfPlane(1);
    const int w = picture.width(), h = picture.height();
    const std::size_t ys = picture.bytesPerRowOfPlane(0), cs = picture.bytesPerRowOfPlane(1);
    std::vector<std::uint32_t> out;
    if (luma && chroma && w > 0 && h > 0 && ys >= std::size_t(w) && cs >= std::size_t(w) &&
        picture.dataSizeOfPlane(0) >= ys * std::size_t(h) && picture.dataSizeOfPlane(1) >= cs * std::size_t(h / 2)) {
        out.resize(std::size_t(w) * std::size_t(h));
        auto clamp = [](double v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L)); };
        for (int y = 0; y < h; ++y) {
            const std::uint8_t* row = luma + std::size_t(y) * ys;
            const std::uint8_t* pairs = chroma + std::size_t(y / 2) * cs;
            for (int x = 0; x < w; ++x) {
                // Video-range luma is stretched to full range: with neutral chroma (128), 16 gives
                // 0 and 235 gives 255.
                const double Y = 1.164 * (row[x] - 16);
                // Two neighbouring pixels share a chroma pair: x = 4 and x = 5 both read bytes 4
                // and 5.
                const double Cb = pairs[x / 2 * 2] - 128, Cr = pairs[x / 2 * 2 + 1] - 128;
                out[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                    clamp(Y + 1.596 * Cr) << 16 | clamp(Y - 0.392 * Cb - 0.813 * Cr) << 8 | clamp(Y + 2.017 * Cb);
            }
        }
    }
    // Reached also when the plane checks fail, so a successful lock is always released.
    picture.unlockBaseAddress();
    return out;
}

void AVCaptureVideoPreviewLayer::show() {
    std::vector<std::uint32_t> rgb;
    int w = 0, h = 0;
    {
        std::lock_guard lock(pending_->mutex);
        // Cleared before the early return; left set, it would keep later pictures from posting
        // another show().
        pending_->queued = false;
        if (!pending_->fresh) return;
        pending_->fresh = false;
        // The swap empties the mailbox without copying pixels under the lock.
        rgb.swap(pending_->rgb);
        w = pending_->width;
        h = pending_->height;
    }
    // The session may have been taken away between the posting and this turn.
    if (!session_ || rgb.empty()) return;
    // The part of the picture shown (aspect fill crops it to the frame's shape) and the box it
    // goes to in the contents (aspect fit leaves black bars).
    int sx = 0, sy = 0, sw = w, sh = h, cw = w, ch = h, dx = 0, dy = 0;
    const double fw = frame.size.width, fh = frame.size.height;
    if (fw > 0 && fh > 0 && gravity_ != AVLayerVideoGravityResize) {
        const double frameAspect = fw / fh, pictureAspect = double(w) / h;
        if (gravity_ == AVLayerVideoGravityResizeAspectFill) {
            // A 640x480 picture in a square frame keeps its middle 480 columns: sw = 480, sx = 80,
            // and the contents are 480x480. The lower bound of 1 keeps an extreme frame shape from
            // rounding the crop to nothing.
            if (pictureAspect > frameAspect) sw = std::max(1, int(std::lround(h * frameAspect)));
            else sh = std::max(1, int(std::lround(w / frameAspect)));
            sx = (w - sw) / 2;
            sy = (h - sh) / 2;
            cw = sw;
            ch = sh;
        } else {
            // Here the picture stays whole and the box grows: 640x480 in a square frame gives ch =
            // 640 and dy = 80, so 80 black rows above and below.
            if (pictureAspect > frameAspect) ch = std::max(h, int(std::lround(w / frameAspect)));
            else cw = std::max(w, int(std::lround(h * frameAspect)));
            dx = (cw - w) / 2;
            dy = (ch - h) / 2;
        }
    }
    // This format stores a pixel as a native 32-bit word with the top byte unused, which matches
    // rgbOf's words, so rows can be copied directly.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
    // Cairo requires a flush before its pixels are touched directly and mark_dirty afterwards.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::fill(data, data + std::size_t(stride) * std::size_t(ch), 0);
    // The stride counts bytes, so the row is found before the cast, while dx is added after it in
    // pixels.
    for (int y = 0; y < sh; ++y)
        std::copy_n(&rgb[std::size_t(sy + y) * std::size_t(w) + std::size_t(sx)], sw,
                    reinterpret_cast<std::uint32_t*>(data + std::size_t(dy + y) * std::size_t(stride)) + dx);
    cairo_surface_mark_dirty(surface);
    contents = UIImage::imageWithSurface(surface, 1);
    cairo_surface_destroy(surface);
    // Counts only pictures that reached the contents, not those replaced or dropped on the way.
    ++shown_;
}

}  // namespace ui
