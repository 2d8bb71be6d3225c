#pragma once
// What the video engine's draw and size callbacks call on the view that shows the peer's
// picture. Any thread; implementations say which work they hand to which thread.

namespace video {

class IOpenGLView {
public:
    virtual ~IOpenGLView() = default;
    // Draws one I420 picture: width × height luma bytes, then the U and the V plane of
    // width/2 × height/2 bytes each, packed one after the other.
    virtual void displayYUV420pData(const void* data, unsigned width, unsigned height) = 0;
    // (Re)defines the picture size the view draws.
    virtual void setVideoSize(unsigned width, unsigned height) = 0;
    // Paints the view black.
    virtual void clearFrame() = 0;
};

}  // namespace video
