/*
 * Turns the plain arguments of the call layer into work on a single video session held in gVideo.
 * A start stops the old session, fills a config, and publishes the new session only once it is
 * created and running. Frames, statistics and switches reach it through withVideo, which keeps
 * gVideoMutex locked for the length of the call, so no session can be destroyed while another
 * thread is using it. The adaptive switch alone bypasses the session and its mutex.
 */
#include "voice/video/VideoClient.h"

#include <cstring>
#include <memory>
#include <string>

#include "platform/Mutex.h"
#include "voice/video/VideoWrapper.h"
#include "voice/voe/VoeLog.h"

using voe::voeLog;

namespace {

constexpr int kMaxSide = 4096;

platform::Mutex gVideoMutex;
std::unique_ptr<video::VideoWrapper> gVideo GUARDED_BY(gVideoMutex);

// Stop joins the session's threads before reset frees the object they run on. The mutex stays held
// throughout, so a caller on another thread waits until the old session is gone.
void stopLocked() REQUIRES(gVideoMutex) {
    if (!gVideo) return;
    gVideo->Stop();
    gVideo.reset();
}

// Runs `read` on the session under the video mutex, or answers -1.
template <class Read>
int withVideo(Read read) {
    platform::MutexLock lock(gVideoMutex);
    if (!gVideo) {
        voeLog("video_wrapper not exist");
        return -1;
    }
    return read(*gVideo);
}

}  // namespace

int VideoClient_Start(std::uint16_t localPort, std::uint16_t remotePort, const char* remoteIp,
                      const char* conferenceId, int channelId, const char* name, const char* rcode, int width,
                      int height, int bitrate, VideoDrawCallback draw, VideoSizeCallback size, void* view,
                      bool relay) {
    platform::MutexLock lock(gVideoMutex);
    if (gVideo) {
        voeLog("Before delete video_wrapper");
        stopLocked();
    }
    // These checks come after the old session was stopped, so a refused start also leaves no
    // session. A side of 4096 passes, 4097 does not.
    if (!remoteIp || remotePort == 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        bitrate <= 0) {
        voeLog("video set-up failed: bad address or size");
        return -1;
    }
    video::VideoSessionConfig config;
    config.localPort = localPort;
    config.remotePort = remotePort;
    config.remoteIp = remoteIp;
    // A std::string must not be built from a null pointer, so absent texts become empty ones.
    config.conferenceId = conferenceId ? conferenceId : "";
    config.channelId = channelId;
    config.name = name ? name : "";
    config.rcode = rcode ? rcode : "";
    config.width = width;
    config.height = height;
    config.bitrate = bitrate;
    if (draw) config.draw = draw;
    if (size) config.size = size;
    config.view = view;
    config.relay = relay;
    std::string error;
    auto session = video::VideoWrapper::create(config, &error);
    if (!session) return -1;
    session->Start();
    // The threads are already running here, but the mutex is still held, so no other entry sees a
    // half-started session.
    gVideo = std::move(session);
    return 1;
}

void StopVideo() {
    voeLog("to call StopVideo");
    platform::MutexLock lock(gVideoMutex);
    if (gVideo) {
        voeLog("BBB Before delete video_wrapper");
        stopLocked();
        voeLog("BBB After delete video_wrapper");
    }
    voeLog("quit call StopVideo");
}

void VideoClient_DeliverPreview(const std::uint8_t* frame, int width, int height) {
    if (!frame || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return;
    // I420 has one full-size plane and two quarter-size ones: 640 × 480 gives 460800 bytes.
    const std::size_t length = std::size_t(width) * std::size_t(height) * 3 / 2;
    withVideo([&](video::VideoWrapper& v) {
        v.DeliverYUV(frame, length, width, height);
        return 0;
    });
}

int VideoClient_TakeRemotePicture(const char* path) {
    // The session's answer, or the -1 for no session, is discarded.
    withVideo([&](video::VideoWrapper& v) { return v.TakeRemotePicture(path ? path : ""); });
    return 0;
}

int VideoClient_GetTimedelay() {
    return withVideo([](video::VideoWrapper& v) { return static_cast<int>(v.timeDelay()); });
}
int VideoClient_GetFramerate() {
    return withVideo([](video::VideoWrapper& v) { return v.frameRate(); });
}
int VideoClient_GetLostcnt() {
    return withVideo([](video::VideoWrapper& v) { return static_cast<int>(v.lostPer100()); });
}
int VideoClient_GetWidth() {
    return withVideo([](video::VideoWrapper& v) { return v.width(); });
}
int VideoClient_GetHeight() {
    return withVideo([](video::VideoWrapper& v) { return v.height(); });
}
int VideoClient_GetRemoteBitrate() {
    return withVideo([](video::VideoWrapper& v) { return static_cast<int>(v.remoteKbps()); });
}
int VideoClient_GetLocalBitrate() {
    return withVideo([](video::VideoWrapper& v) { return static_cast<int>(v.localKbps()); });
}

int VideoClient_SetEncodeFlag(int on) {
    voeLog("to set encode flag to:%d\n", on);
    withVideo([&](video::VideoWrapper& v) {
        v.SetEncode(on != 0);
        return 0;
    });
    return 0;
}

int VideoClient_SetAdaptive(int on) {
    // This sets a process-wide flag, so it also works before a start and carries over to later
    // sessions.
    video::setVideoAdaptive(on != 0);
    return 0;
}
