#pragma once
// What the call manager needs of the view that shows a call's remote video: the camera preset
// it was set up with (which picks the encoded size), drawing a decoded picture, and fitting the
// view to the remote picture's size. The video view implements it.
//
// Threads: displayYUV420pData, setVideoSize and frameHeight run on the video engine's threads;
// setFrameWidth on the main thread.
#include <cstdint>
#include <string>

#include "platform/media/AVCaptureConstants.h"

inline constexpr const char* KQCaptureSessionPreset640x480 = platform::AVCaptureSessionPreset640x480;

class KQVideoDisplay {
public:
    virtual ~KQVideoDisplay() = default;
    virtual std::string sessionPreset() const = 0;
    // An I420 picture: width × height luma bytes, then the U and the V plane, packed.
    virtual void displayYUV420pData(const void* data, unsigned width, unsigned height) = 0;
    virtual void setVideoSize(unsigned width, unsigned height) = 0;
    virtual double frameHeight() const = 0;
    // Keeps the frame's origin and height.
    virtual void setFrameWidth(double width) = 0;
};
