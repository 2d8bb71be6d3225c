#pragma once
// The RTP library's log: level 1 (errors) to 7 (detail); levels 1 to 3 go to the voice
// engine's log writer as "HH:MM:SS.mmm-rtp-<level>: <text>". Threads: any.
namespace video {

void rtp_log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace video
