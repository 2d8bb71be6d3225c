#pragma once
// The phone's back camera as the capture screens find it: the stand-in plays a video file or a
// numbered picture sequence ("frame%03d.png") through VideoFileCamera. Whoever runs the app
// names the file (tests, the app program); none named: the phone has no camera. Any thread.
#include <string>

namespace platform {

class CameraSource {
public:
    static void setVideoFile(std::string path);
    // "" when there is no camera.
    static std::string videoFile();
};

}  // namespace platform
