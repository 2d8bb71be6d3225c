#pragma once
// The video call's entry functions: at most one video session in the process, started from the
// negotiated ICE pair, fed camera pictures, read for its statistics and stopped. Every entry
// holds the process-wide video mutex for its whole run; without a session every entry but
// VideoClient_Start does nothing (getters answer -1; the setters and the picture answer 0).
//
// Threads: any. The draw and size callbacks run on the player's threads and must not call these
// entries (a stopping session waits for those threads under the video mutex).
#include <cstdint>

// (view handle, I420 bytes, width, height) for every picture to show.
using VideoDrawCallback = void (*)(void* view, const std::uint8_t* i420, int width, int height);
// (view handle, width, height) when the received picture size changes.
using VideoSizeCallback = void (*)(void* view, int width, int height);

// Stops a running session and starts a new one: 1. -1, with the call going on without video,
// when a text is over 255 bytes, a port or size is out of range, or the encoder or the decoder
// cannot be made.
int VideoClient_Start(std::uint16_t localPort, std::uint16_t remotePort, const char* remoteIp,
                      const char* conferenceId, int channelId, const char* name, const char* rcode, int width,
                      int height, int bitrate, VideoDrawCallback draw, VideoSizeCallback size, void* view,
                      bool relay);
void StopVideo();
// One camera picture of width × height × 3 / 2 bytes of I420, as the camera delivers it.
void VideoClient_DeliverPreview(const std::uint8_t* frame, int width, int height);
int VideoClient_TakeRemotePicture(const char* path);
int VideoClient_GetTimedelay();
int VideoClient_GetFramerate();
int VideoClient_GetLostcnt();
int VideoClient_GetWidth();
int VideoClient_GetHeight();
int VideoClient_GetRemoteBitrate();
int VideoClient_GetLocalBitrate();
int VideoClient_SetEncodeFlag(int on);
int VideoClient_SetAdaptive(int on);
