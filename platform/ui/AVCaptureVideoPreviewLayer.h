#pragma once
// A layer that shows what a capture session's camera films: each picture the session makes is
// turned into RGB on the camera's thread and shown as the layer's contents on the main queue
// (the newest one; pictures that come while one is on its way replace it). The video gravity
// says how the picture fills the layer's frame. Main thread, except as said.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/CALayer.h"

namespace platform {
class AVCaptureSession;
class CVPixelBuffer;
}  // namespace platform

namespace ui {

inline constexpr const char* AVLayerVideoGravityResize = "AVLayerVideoGravityResize";
inline constexpr const char* AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
inline constexpr const char* AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";

class AVCaptureVideoPreviewLayer : public CALayer {
public:
    static std::shared_ptr<AVCaptureVideoPreviewLayer> layerWithSession(
        const std::shared_ptr<platform::AVCaptureSession>& session);
    ~AVCaptureVideoPreviewLayer() override;

    // Null after setSession(nullptr): the layer keeps its last picture and takes no more.
    const std::shared_ptr<platform::AVCaptureSession>& session() const { return session_; }
    void setSession(const std::shared_ptr<platform::AVCaptureSession>& session);
    void setVideoGravity(std::string gravity) { gravity_ = std::move(gravity); }
    const std::string& videoGravity() const { return gravity_; }
    // Pictures shown so far.
    long picturesShown() const { return shown_; }

    // The picture as RGB (0x00RRGGBB per pixel, row by row), BT.601 video range; any thread.
    static std::vector<std::uint32_t> rgbOf(platform::CVPixelBuffer& picture);

    struct Pending;

private:
    void show();

    std::shared_ptr<platform::AVCaptureSession> session_;
    int observer_ = 0;
    std::string gravity_ = AVLayerVideoGravityResizeAspect;
    std::shared_ptr<Pending> pending_;
    long shown_ = 0;
};

}  // namespace ui
