#pragma once
// What the video path tests share: a source video made by ffmpeg's test source, the pictures
// read back from it, PSNR, and ffmpeg run as a program.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/VideoFileCamera.h"

extern char** environ;

namespace videotest {

using Picture = std::vector<std::uint8_t>;

// Starts a program with its output sent to a log file; returns its pid or -1.
inline pid_t spawn(const std::vector<std::string>& args, const std::string& log) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

inline int waitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run(const std::vector<std::string>& args, const std::string& log) {
    const pid_t pid = spawn(args, log);
    return pid < 0 ? -1 : waitExit(pid);
}

// A test source video (480 wide, 640 high, 15 pictures a second), raw I420 in a y4m file so
// the reference pictures are exact.
inline std::string makeSourceVideo(const std::filesystem::path& dir, int seconds) {
    const std::string path = (dir / "source.y4m").string();
    const int rc = run({"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i",
                        "testsrc=size=480x640:rate=15:duration=" + std::to_string(seconds), "-pix_fmt", "yuv420p",
                        path},
                       (dir / "source.log").string());
    return rc == 0 ? path : std::string();
}

inline std::vector<Picture> readPictures(const std::string& path, int count) {
    platform::VideoFileCamera camera;
    std::vector<Picture> out;
    if (!camera.open(path, 480, 640, 15)) return out;
    Picture p;
    while (static_cast<int>(out.size()) < count && camera.readFrame(p)) out.push_back(p);
    return out;
}

// Luma PSNR in dB (99 for identical pictures).
inline double psnr(const std::uint8_t* a, const std::uint8_t* b, std::size_t luma) {
    double sum = 0;
    for (std::size_t i = 0; i < luma; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * double(luma) / sum);
}

// Matches each shown picture to the source picture it is closest to, moving forward only
// (pictures may be skipped, never reordered); returns the PSNR of each match.
inline std::vector<double> matchPsnr(const std::vector<Picture>& shown, const std::vector<Picture>& source,
                                     std::size_t luma) {
    std::vector<double> out;
    std::size_t from = 0;
    for (const auto& s : shown) {
        double best = -1;
        std::size_t at = from;
        for (std::size_t j = from; j < source.size() && j < from + 30; ++j) {
            const double q = psnr(s.data(), source[j].data(), luma);
            if (q > best) {
                best = q;
                at = j;
            }
        }
        out.push_back(best);
        from = at;
    }
    return out;
}

}  // namespace videotest
