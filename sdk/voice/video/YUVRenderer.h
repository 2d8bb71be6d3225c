#pragma once
// Drawing I420 pictures with OpenGL ES 2.0 off screen: one context (EGL on the device's
// surfaceless platform, Mesa's software renderer where there is no GPU), three one-channel
// textures for the Y, U and V planes, a shader program that turns YUV into RGB while it draws
// a quad over the viewport, and a frame buffer with an RGB565 colour render buffer that is read
// back after each drawing.
//
// Threads: the context is current on one thread the renderer owns; every public call hands its
// work to that thread and returns when it is done, so any thread may call (calls are serialised).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace video {

// A read-back drawing: RGBA bytes, rows top first.
struct RenderedPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

class YUVRenderer {
public:
    // Pictures outside [kMinSide, kMaxSide] on either side are not drawn: 1-pixel pictures have
    // no chroma planes, and the decoder's sizes come from the peer.
    static constexpr unsigned kMinSide = 2;
    static constexpr unsigned kMaxSide = 4096;

    struct Sources {
        std::string vertex;
        std::string fragment;
    };
    static const Sources& shaderSources();

    // None, with the reason in *error, when there is no EGL display, no OpenGL ES 2.0 context,
    // or a shader does not compile or link (sources other than the built-in ones are for tests).
    static std::unique_ptr<YUVRenderer> create(std::string* error);
    static std::unique_ptr<YUVRenderer> create(const Sources& sources, std::string* error);
    ~YUVRenderer();
    YUVRenderer(const YUVRenderer&) = delete;
    YUVRenderer& operator=(const YUVRenderer&) = delete;

    // Rebuilds the frame and render buffers at width × height pixels, cleared black; the
    // viewport leaves a one-pixel border. False when the size cannot be drawn (then nothing
    // is drawn until a size that can).
    bool resize(int width, int height);
    // (Re)defines the textures for a picture size (zero-filled). False for a size out of range.
    bool setVideoSize(unsigned width, unsigned height);
    // Uploads one packed I420 picture of width × height (redefining the textures first when the
    // size changed), draws it and reads the drawing back into *out. False, drawing nothing, for
    // no data, a size out of range, or no drawable.
    bool draw(const std::uint8_t* i420, unsigned width, unsigned height, RenderedPicture* out);
    // Clears the drawing to black and reads it back.
    bool clear(RenderedPicture* out);

    // Bytes of a packed I420 picture as drawn here (chroma planes of width/2 × height/2).
    static std::size_t pictureBytes(unsigned width, unsigned height);
    static bool sizeInRange(unsigned width, unsigned height);

private:
    struct GL;
    YUVRenderer();
    // Runs the task on the GL thread and waits for it.
    void run(const std::function<void()>& task) EXCLUDES(mutex_);
    void threadMain() EXCLUDES(mutex_);

    std::unique_ptr<GL> gl_;  // the GL thread's
    platform::Mutex mutex_;
    platform::CondVar condition_;
    std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
    bool quit_ GUARDED_BY(mutex_) = false;
    std::thread thread_;  // last: it starts with the members above in place
};

}  // namespace video
