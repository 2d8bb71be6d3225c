#pragma once
// I420 pictures of ffmpeg's test source at a call's size and rate, read through the camera
// stand-in as a call would get them: `count` of them, or none when ffmpeg or the file fails.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/VideoFileCamera.h"

namespace bench {

inline std::vector<std::vector<std::uint8_t>> testPictures(int width, int height, int count, int rate = 15) {
    std::vector<std::vector<std::uint8_t>> out;
    char pattern[] = "/tmp/bench-pictures-XXXXXX";
    if (!::mkdtemp(pattern)) return out;
    const std::filesystem::path dir = pattern;
    const std::string path = (dir / "source.y4m").string();
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                                std::to_string(height) + ":rate=" + std::to_string(rate) +
                                ":duration=" + std::to_string((count + rate - 1) / rate) + " -pix_fmt yuv420p " + path;
    if (std::system(command.c_str()) == 0) {
        platform::VideoFileCamera camera;
        std::vector<std::uint8_t> p;
        if (camera.open(path, width, height, rate))
            while (static_cast<int>(out.size()) < count && camera.readFrame(p)) out.push_back(p);
    }
    std::filesystem::remove_all(dir);
    return out;
}

}  // namespace bench
