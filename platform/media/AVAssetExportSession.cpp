/*
 * Exports an asset by copying its audio and video packets into a new MP4 file, without decoding or
 * encoding them. A session is made for the one supported preset, needs its output path and file
 * type before the export starts, and then works on a global queue. There run does the whole copy
 * and leaves its reason in error_ when it fails; the status is set next and the handler called
 * last. The FFmpeg contexts belong to unique_ptrs, so each early return releases them.
 */
#include "platform/media/AVAssetExportSession.h"

#include <filesystem>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/dispatch/DispatchQueue.h"
#include "platform/media/AVURLAsset.h"

namespace platform {

namespace {

struct InputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFreer {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context doesn't close the file, so that must come first. pb is still null
        // when the export stops before avio_open.
        if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Finds out whether there is any audio or video stream at all. Whether MP4 can carry its codec is
// tested later, in run.
std::vector<std::string> AVAssetExportSession::exportPresetsCompatibleWithAsset(const AVURLAsset& asset) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, asset.path().c_str(), nullptr, nullptr) < 0) return {};
    std::unique_ptr<AVFormatContext, InputCloser> in(raw);
    if (avformat_find_stream_info(in.get(), nullptr) < 0) return {};
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const auto type = in->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) return {AVAssetExportPresetHighestQuality};
    }
    return {};
}

std::shared_ptr<AVAssetExportSession> AVAssetExportSession::exportSessionWithAsset(std::shared_ptr<AVURLAsset> asset,
                                                                                   std::string presetName) {
    if (!asset || presetName != AVAssetExportPresetHighestQuality) return nullptr;
    return std::make_shared<AVAssetExportSession>(std::move(asset), std::move(presetName));
}

void AVAssetExportSession::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    status_ = AVAssetExportSessionStatus::Exporting;
    // Keeps the session alive until the handler has returned, even if the caller lets go of it.
    auto self = shared_from_this();
    DispatchQueue::global()->async([self, handler = std::move(handler)] {
        // The output context is local to run, so the file is already closed when the status
        // changes and the handler runs.
        const bool ok = self->run();
        if (!ok) {
            std::error_code ec;
            // Only a file this export began: an existing one was refused before opening.
            if (self->error_ != "output exists") std::filesystem::remove(self->outputPath_, ec);
        }
        self->status_ = ok ? AVAssetExportSessionStatus::Completed : AVAssetExportSessionStatus::Failed;
        if (handler) handler();
    });
}

bool AVAssetExportSession::run() {
    if (outputPath_.empty() || fileType_ != AVFileTypeMPEG4) {
        error_ = "no output";
        return false;
    }
    std::error_code ec;
    // Opening for writing would truncate an existing file. The completion code compares this error
    // text, so the two must change together.
    if (std::filesystem::exists(outputPath_, ec)) {
        error_ = "output exists";
        return false;
    }
    AVFormatContext* raw = nullptr;
    if (int rc = avformat_open_input(&raw, asset_->path().c_str(), nullptr, nullptr); rc < 0) {
        error_ = avText(rc);
        return false;
    }
    // Wrapped only after a successful open: on failure FFmpeg frees the context itself.
    std::unique_ptr<AVFormatContext, InputCloser> in(raw);
    if (int rc = avformat_find_stream_info(in.get(), nullptr); rc < 0) {
        error_ = avText(rc);
        return false;
    }
    AVFormatContext* rawOut = nullptr;
    if (int rc = avformat_alloc_output_context2(&rawOut, nullptr, "mp4", outputPath_.c_str()); rc < 0 || !rawOut) {
        error_ = avText(rc);
        return false;
    }
    std::unique_ptr<AVFormatContext, OutputFreer> out(rawOut);
    // Maps input stream numbers to output ones, -1 for streams left out: video, subtitle, audio
    // gives 0, -1, 1.
    std::vector<int> map(in->nb_streams, -1);
    int next = 0;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVCodecParameters* par = in->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        // 1 means the container can hold the codec. Both 0 and the negative "unknown" are refused,
        // and one such stream fails the whole export.
        if (avformat_query_codec(out->oformat, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            error_ = std::string("codec not allowed in MP4: ") + avcodec_get_name(par->codec_id);
            return false;
        }
        AVStream* s = avformat_new_stream(out.get(), nullptr);
        if (!s || avcodec_parameters_copy(s->codecpar, par) < 0) {
            error_ = "stream";
            return false;
        }
        // The source container's tag may not be valid in MP4; 0 lets the muxer choose its own.
        s->codecpar->codec_tag = 0;
        s->time_base = in->streams[i]->time_base;
        map[i] = next++;
    }
    if (next == 0) {
        error_ = "no audio or video";
        return false;
    }
    // Opened only after the streams are checked, so an unsuitable input creates no file.
    if (int rc = avio_open(&out->pb, outputPath_.c_str(), AVIO_FLAG_WRITE); rc < 0) {
        error_ = avText(rc);
        return false;
    }
    AVDictionary* options = nullptr;
    // Moves the index to the front of the file when the trailer is written, so playback can begin
    // before the download is complete.
    if (optimizeForNetwork_) av_dict_set(&options, "movflags", "faststart", 0);
    const int header = avformat_write_header(out.get(), &options);
    // FFmpeg leaves unused options in the dictionary, so it is freed whether or not the header
    // succeeded.
    av_dict_free(&options);
    if (header < 0) {
        error_ = avText(header);
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    int rc = 0;
    while ((rc = av_read_frame(in.get(), packet)) >= 0) {
        // Some formats reveal streams only while being read; those lie past the end of the map and
        // are skipped.
        const int target = packet->stream_index < int(map.size()) ? map[packet->stream_index] : -1;
        if (target < 0) {
            av_packet_unref(packet);
            continue;
        }
        // Must come before stream_index is overwritten, which still selects the input's time base.
        // The output's is read here because writing the header may have changed it: 3003 at
        // 1/90000 becomes 1001 at 1/30000.
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, out->streams[target]->time_base);
        packet->stream_index = target;
        // The byte position belonged to the input file; -1 marks it unknown.
        packet->pos = -1;
        // Takes over the packet's data and leaves the packet blank for the next read, so no unref
        // is needed here.
        if (int w = av_interleaved_write_frame(out.get(), packet); w < 0) {
            av_packet_free(&packet);
            error_ = avText(w);
            return false;
        }
    }
    av_packet_free(&packet);
    // The loop ends on any negative code, and only end of file means that everything was read.
    if (rc != AVERROR_EOF) {
        error_ = avText(rc);
        return false;
    }
    // Writes the MP4 index, without which players can't read the file.
    if (int t = av_write_trailer(out.get()); t < 0) {
        error_ = avText(t);
        return false;
    }
    return true;
}

}  // namespace platform
