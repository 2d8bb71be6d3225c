/*
 * Opens a media file with FFmpeg just long enough to read its duration and whether it has a video
 * stream, then closes it. The asset keeps only these values, so it holds no open file.
 */
#include "platform/media/AVURLAsset.h"

#include <cmath>
#include <limits>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace platform {

namespace {
void quietFFmpeg() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}
}  // namespace

std::shared_ptr<AVURLAsset> AVURLAsset::assetWithPath(const std::string& path) {
    quietFFmpeg();
    AVFormatContext* fmt = nullptr;
    // A failed open frees the context itself; from here on each way out must close it.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return nullptr;
    }
    double duration = std::numeric_limits<double>::quiet_NaN();
    // Container time counts in microseconds: 2500000 gives 2.5 s. Without it, the first stream
    // that states a duration decides, scaled by its own time base.
    if (fmt->duration != AV_NOPTS_VALUE && fmt->duration >= 0) {
        duration = double(fmt->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (st->duration != AV_NOPTS_VALUE && st->duration >= 0) {
                duration = double(st->duration) * av_q2d(st->time_base);
                break;
            }
        }
    }
    const bool hasVideo = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) >= 0;
    avformat_close_input(&fmt);
    return std::make_shared<AVURLAsset>(path, duration, hasVideo);
}

}  // namespace platform
