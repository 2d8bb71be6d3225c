/*
 * Turns decoded I420 pictures into the contents of a view's layer. A picture goes through the
 * renderer, comes back as RGBA bytes, waits in a single pending slot and is turned into an image
 * on the main queue. Drawing needs a renderer, which set-up creates, and a window, while a size
 * change needs only the renderer. The mutex guards the pending slot and the capture preset, and
 * atomics carry the sizes, the frame height and the window state between threads.
 */
#include "voice/video/OpenGLView20.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "voice/voe/VoeLog.h"

namespace video {

namespace {

// The drawing as an opaque Cairo picture (ARGB32 words) at the view's scale.
std::shared_ptr<ui::UIImage> imageOf(const RenderedPicture& picture, int scale) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture.width, picture.height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        // Cairo returns a surface object even on failure, so it is released here too.
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const std::uint8_t* in = picture.rgba.data();
    for (int y = 0; y < picture.height; ++y) {
        // Rows start at Cairo's stride, which may exceed width × 4, while the input is read with
        // no gap between rows. The input's alpha byte is ignored: bytes 10 20 30 00 (hex) become
        // the word 0xFF102030.
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::size_t(stride) * y);
        for (int x = 0; x < picture.width; ++x, in += 4)
            row[x] = 0xFF000000u | std::uint32_t(in[0]) << 16 | std::uint32_t(in[1]) << 8 | in[2];
    }
    cairo_surface_mark_dirty(surface);
    auto image = ui::UIImage::imageWithSurface(surface, scale, "OpenGLView20");
    cairo_surface_destroy(surface);
    return image;
}

}  // namespace

std::shared_ptr<OpenGLView20> OpenGLView20::initWithFrame(ui::CGRect frame, std::string* error) {
    auto view = ui::makeView<OpenGLView20>(frame);
    std::string failure;
    if (!view->doInit(&failure)) {
        if (error) *error = failure;
        return nullptr;
    }
    return view;
}

OpenGLView20::OpenGLView20() = default;

OpenGLView20::~OpenGLView20() = default;

bool OpenGLView20::doInit(std::string* error) {
    setOpaque(true);
    // The scale is cut to a whole number and kept at 1 or more, so 2.6 gives 2 and 0.5 gives 1.
    screenScale_ = std::max(1, static_cast<int>(ui::UIScreen::mainScreen()->scale()));
    frameHeight_ = frame().size.height;
    renderer_ = YUVRenderer::create(error);
    if (!renderer_) return false;
    setNeedsLayout();
    return true;
}

void OpenGLView20::layoutSubviews() {
    ui::UIView::layoutSubviews();
    frameHeight_ = frame().size.height;
    if (!renderer_) return;
    const ui::CGSize size = bounds().size;
    // Layout sizes are in points and the drawable needs pixels: a width of 160.5 at scale 2 gives
    // 321.
    const int width = static_cast<int>(std::lround(size.width * screenScale_));
    const int height = static_cast<int>(std::lround(size.height * screenScale_));
    if (!renderer_->resize(width, height)) voe::voeLog("video view of %dx%d pixels cannot be drawn", width, height);
}

void OpenGLView20::willMoveToWindow(const std::shared_ptr<ui::UIWindow>& window) {
    ui::UIView::willMoveToWindow(window);
    inWindow_ = window != nullptr;
}

void OpenGLView20::displayYUV420pData(const void* data, unsigned width, unsigned height) {
    // Outside a window the picture is dropped, not kept for later.
    if (!renderer_ || !inWindow_.load()) return;
    if (!YUVRenderer::sizeInRange(width, height)) {
        voe::voeLog("picture %ux%u not drawn", width, height);
        return;
    }
    RenderedPicture picture;
    if (!renderer_->draw(static_cast<const std::uint8_t*>(data), width, height, &picture)) return;
    // Stored only after a successful draw, so a refused picture leaves the reported size as it
    // was.
    videoW_ = width;
    videoH_ = height;
    present(std::move(picture));
}

void OpenGLView20::setVideoSize(unsigned width, unsigned height) {
    if (!renderer_ || !renderer_->setVideoSize(width, height)) {
        voe::voeLog("video size %ux%u refused", width, height);
        return;
    }
    videoW_ = width;
    videoH_ = height;
}

void OpenGLView20::clearFrame() {
    if (!renderer_ || !inWindow_.load()) return;
    RenderedPicture picture;
    if (renderer_->clear(&picture)) present(std::move(picture));
}

void OpenGLView20::present(RenderedPicture picture) {
    ++picturesDrawn_;
    {
        platform::MutexLock lock(mutex_);
        pending_ = std::move(picture);
        // A hand-over already queued will take this newer picture. Three pictures arriving before
        // the main queue runs cost one hand-over: picturesDrawn_ grows by 3, picturesShown_ by at
        // most 1.
        if (handOverQueued_) return;
        handOverQueued_ = true;
    }
    // Not shared_from_this: the engine's thread holds no reference, and the view may be going.
    platform::DispatchQueue::main()->async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) std::static_pointer_cast<OpenGLView20>(self)->showPending();
    });
}

void OpenGLView20::showPending() {
    RenderedPicture picture;
    {
        platform::MutexLock lock(mutex_);
        picture = std::move(pending_);
        // Moving leaves the old width and height in place, so the slot is reset to read as empty.
        pending_ = {};
        // Cleared under the same lock that takes the picture, so one arriving later queues its own
        // hand-over. The pixel conversion then runs unlocked and does not hold up the drawing
        // threads.
        handOverQueued_ = false;
    }
    if (picture.width <= 0 || picture.height <= 0) return;
    if (auto image = imageOf(picture, screenScale_)) {
        layer()->contents = std::move(image);
        ++picturesShown_;
    }
}

std::string OpenGLView20::sessionPreset() const {
    platform::MutexLock lock(mutex_);
    if (sessionPreset_ != platform::AVCaptureSessionPreset640x480 &&
        sessionPreset_ != platform::AVCaptureSessionPreset352x288)
        return platform::AVCaptureSessionPreset640x480;
    return sessionPreset_;
}

void OpenGLView20::setFrameWidth(double width) {
    auto rect = frame();
    rect.size.width = width;
    setFrame(rect);
    // Refreshed here so that other threads need not wait for the next layout.
    frameHeight_ = rect.size.height;
}

void OpenGLView20::setSessionPreset(std::string preset) {
    platform::MutexLock lock(mutex_);
    sessionPreset_ = std::move(preset);
}

platform::Value OpenGLView20::outputSettings() {
    // The preset is read once, so width and height belong together even if another thread changes
    // it meanwhile. sessionPreset() takes the lock itself, so mutex_ must not be held here.
    const bool large = sessionPreset() == platform::AVCaptureSessionPreset640x480;
    platform::Value settings = platform::Value::object();
    settings[platform::kCVPixelBufferPixelFormatTypeKey] = platform::kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange;
    settings[platform::kCVPixelBufferWidthKey] = large ? 640 : 352;
    settings[platform::kCVPixelBufferHeightKey] = large ? 480 : 288;
    return settings;
}

}  // namespace video
