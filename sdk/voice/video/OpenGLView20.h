#pragma once
// The view that shows the peer's picture in a video call, and tells the call screen how to set
// up its camera. Pictures are drawn with OpenGL ES 2.0 (YUVRenderer: its own context on its own
// thread, an RGB565 drawable the size of the view in pixels with a one-pixel border), read back,
// and shown as the layer's contents, so the UI layer's pictures show them too.
//
// Threads: the UI side (initWithFrame, layoutSubviews, the window moves, the capture
// properties' setter) on the main thread. displayYUV420pData runs on the video engine's render
// thread, setVideoSize on its decode thread, clearFrame on any; each hands its drawing to the
// renderer's thread and the drawn picture to the main queue. The capture properties may be read
// from any thread.
#include <atomic>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "platform/Value.h"
#include "platform/media/AVCaptureConstants.h"
#include "platform/ui/UIView.h"
#include "voice/video/IOpenGLView.h"
#include "voice/video/KQVideoDisplay.h"
#include "voice/video/YUVRenderer.h"

namespace video {

class OpenGLView20 : public ui::UIView, public IOpenGLView, public KQVideoDisplay {
public:
    // None, with the reason in *error, when the drawing cannot be set up (no EGL display, no
    // context, a shader that does not compile); the call then goes on without video.
    static std::shared_ptr<OpenGLView20> initWithFrame(ui::CGRect frame, std::string* error = nullptr);
    OpenGLView20();
    ~OpenGLView20() override;

    // The layer, the screen scale and the renderer; false (with the reason) when it fails.
    bool doInit(std::string* error);
    void layoutSubviews() override;
    void willMoveToWindow(const std::shared_ptr<ui::UIWindow>& window) override;

    void displayYUV420pData(const void* data, unsigned width, unsigned height) override;
    void setVideoSize(unsigned width, unsigned height) override;
    void clearFrame() override;

    // The call manager's side (KQVideoDisplay): the frame's height as last laid out, readable
    // from any thread; a new width on the main thread.
    double frameHeight() const override { return frameHeight_.load(); }
    void setFrameWidth(double width) override;

    // The capture preset: AVCaptureSessionPreset640x480 (also for an empty or unknown one) or
    // AVCaptureSessionPreset352x288.
    std::string sessionPreset() const override EXCLUDES(mutex_);
    void setSessionPreset(std::string preset) EXCLUDES(mutex_);
    // Pixel format 420v at the preset's size.
    platform::Value outputSettings();
    // 1/15 s.
    platform::CMTime videoMinFrameDuration() const { return platform::CMTimeMake(1, 15); }

    // The picture size the textures hold, and the screen scale kept at set-up.
    unsigned videoWidth() const { return videoW_.load(); }
    unsigned videoHeight() const { return videoH_.load(); }
    int screenScale() const { return screenScale_; }
    // Drawings handed to the main queue, and those shown in the layer (main thread).
    std::uint64_t picturesDrawn() const { return picturesDrawn_.load(); }
    std::uint64_t picturesShown() const { return picturesShown_; }

private:
    void present(RenderedPicture picture) EXCLUDES(mutex_);
    void showPending() EXCLUDES(mutex_);

    std::unique_ptr<YUVRenderer> renderer_;
    int screenScale_ = 1;
    std::atomic<bool> inWindow_{false};
    std::atomic<unsigned> videoW_{0}, videoH_{0};
    std::atomic<std::uint64_t> picturesDrawn_{0};
    std::uint64_t picturesShown_ = 0;  // main thread

    std::atomic<double> frameHeight_{0};

    mutable platform::Mutex mutex_;
    std::string sessionPreset_ GUARDED_BY(mutex_);
    // The latest drawing not yet shown; one hand-over to the main queue at a time.
    RenderedPicture pending_ GUARDED_BY(mutex_);
    bool handOverQueued_ GUARDED_BY(mutex_) = false;
};

}  // namespace video
