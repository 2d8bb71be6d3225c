/*
 * Records a call to a .mov file through libavformat: H.264 units are stored as they arrive, and
 * audio is encoded to MP3. The feeds put samples on one timeline in a ring buffer; an audio thread
 * encodes whole frames from it and fills gaps with silence. The header waits for both video
 * parameter sets, or is written at the first samples when no video player exists. close() stops
 * the thread, drains the encoder and writes the trailer. Everything in Media is used under mutex_,
 * and media_ becomes null once output has failed or ended.
 */
#include "voice/voe/CallRecorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "voice/voe/H264Sps.h"
#include "voice/voe/VoeLog.h"

namespace voe {

namespace {

constexpr int kIoBufferSize = 32768;
constexpr int kMaxNameTries = 100;
constexpr int kAudioBitRate = 24000;
constexpr auto kAudioStep = std::chrono::milliseconds(20);
constexpr int kVideoClock = 90000;
// Audio timing, in samples: a block further than this off the timestamp line starts it again;
// a block this much earlier than the line moves it earlier, and a window's least delay this
// much later moves it later; the track is filled with silence up to this long before now.
constexpr std::int64_t kResyncSamples = CallRecorder::kSampleRate;
constexpr std::int64_t kNudgeSamples = CallRecorder::kSampleRate / 50;
constexpr std::int64_t kWindowSamples = 2 * CallRecorder::kSampleRate;
constexpr std::int64_t kHoldBackSamples = CallRecorder::kSampleRate;
constexpr int kQuietLevel = 300;  // about -40 dBFS

// libavformat's write callback. write() may take only part of the data or be interrupted, so it
// loops until all is out. opaque points at the recorder's fd_, which must stay open as long as the
// I/O context is used.
int writeFd(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return AVERROR(errno);
        }
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seekFd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    // A size query, not a move: libavformat expects the file's length and an unchanged position.
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a libavformat flag that lseek does not know, so it is masked off.
    const off_t at = ::lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Needs at least 4 readable bytes; videoIn checks the length first.
bool hasStartCode(const std::uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1; }

// Whether any NAL unit of an Annex B unit is an IDR slice.
bool holdsIdr(const std::uint8_t* unit, std::size_t length) {
    // The three-byte pattern also matches inside a four-byte start code: in 00 00 00 01 65 it is
    // found at index 1, and 0x65 & 0x1F is 5.
    for (std::size_t i = 0; i + 3 < length; ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5) return true;
    }
    return false;
}

}  // namespace

// Owns every libav object of one recording. The streams belong to output and are freed with it.
struct CallRecorder::Media {
    AVFormatContext* output = nullptr;
    AVIOContext* io = nullptr;
    AVStream* video = nullptr;
    AVStream* audio = nullptr;
    AVCodecContext* encoder = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* audioPacket = nullptr;
    AVPacket* videoPacket = nullptr;
    std::vector<std::uint8_t> packetBuffer = std::vector<std::uint8_t>(kPacketCapacity);
    std::uint8_t joined[kParameterSetsCapacity] = {};
    std::uint8_t sps[kSpsCapacity] = {};
    std::uint8_t pps[kPpsCapacity] = {};
    int spsLength = 0, ppsLength = 0;
    int width = 0, height = 0;
    bool prependParameterSets = false;
    bool headerWritten = false;
    // Set at the first attempt to add the audio track, so that a failure is not tried again.
    bool audioTried = false;
    bool encoderFailed = false;
    std::vector<std::int16_t> ring = std::vector<std::int16_t>(kRingSamples);
    // Starts at -1 so that the first picture may have time 0.
    std::int64_t lastVideoPts = -1;

    ~Media() {
        av_packet_free(&videoPacket);
        av_packet_free(&audioPacket);
        av_frame_free(&frame);
        avcodec_free_context(&encoder);
        // Before the I/O context, which output->pb points to.
        if (output) avformat_free_context(output);
        if (io) {
            // Freed through the context, because libavformat may have replaced the buffer
            // allocated in open().
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

// Builds "directory/year-month-day-hour.minute.second.mov" without doubling a final slash. tm_mon
// counts from 0, so 2 is written as 03. A name that does not fit gives an empty string, never a
// shortened path.
std::string recordingFileName(const char* directory, const std::tm& t) {
    if (!directory) return {};
    const std::size_t n = std::strlen(directory);
    const char* format = n > 0 && directory[n - 1] == '/' ? "%s%d-%02d-%02d-%02d.%02d.%02d.mov"
                                                         : "%s/%d-%02d-%02d-%02d.%02d.%02d.mov";
    char name[CallRecorder::kNameCapacity];
    const int written = std::snprintf(name, sizeof name, format, directory, t.tm_year + 1900, t.tm_mon + 1,
                                      t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof name) return {};
    return name;
}

CallRecorder::CallRecorder() = default;

CallRecorder::~CallRecorder() { close(); }

// A recorder is good for one recording: open() refuses while a file is open and after close(). The
// muxer and the MP3 encoder are checked before the file is created, so those failures leave
// nothing on disk; later ones remove the file again.
int CallRecorder::open(const char* directory, std::time_t now) {
    if (!directory || !*directory || fd_ >= 0 || closed_) return -1;
    std::tm t{};
    localtime_r(&now, &t);
    const std::string base = recordingFileName(directory, t);
    if (base.empty()) {
        voeLog("recording directory of %zu bytes refused", std::strlen(directory));
        return -1;
    }
    voeLog("m_MOVFileName:%s\n", base.c_str());

    auto media = std::make_unique<Media>();
    if (avformat_alloc_output_context2(&media->output, nullptr, nullptr, base.c_str()) < 0 || !media->output) {
        voeLog("init out param fail!!!");
        return -1;
    }
    if (!avcodec_find_encoder(AV_CODEC_ID_MP3)) {
        voeLog("no MP3 encoder");
        return -1;
    }
    // A name already taken (a second recording in the same second) gets a suffix: the earlier
    // file is never opened again, let alone truncated.
    const std::string stem = base.substr(0, base.size() - 4);
    std::string name = base;
    int fd = -1;
    // The second try is named "stem-2.mov". Only EEXIST leads to another try; an error such as a
    // missing directory would not go away with a new name.
    for (int k = 1; k <= kMaxNameTries && fd < 0; ++k) {
        if (k > 1) name = stem + "-" + std::to_string(k) + ".mov";
        if (name.size() >= kNameCapacity) break;
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        voeLog("Could not open output file '%s'", name.c_str());
        return -1;
    }
    fd_ = fd;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    media->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, &fd_, nullptr, writeFd, seekFd) : nullptr;
    media->videoPacket = av_packet_alloc();
    if (!media->io || !media->videoPacket) {
        // Without an I/O context the buffer still belongs to this function; otherwise Media frees
        // it.
        if (!media->io) av_free(buffer);
        voeLog("Could not open output file '%s'", name.c_str());
        ::close(fd_);
        ::unlink(name.c_str());
        fd_ = -1;
        return -1;
    }
    media->output->pb = media->io;
    // Tells libavformat that pb is ours, so it does not close or free it.
    media->output->flags |= AVFMT_FLAG_CUSTOM_IO;
    fileName_ = name;
    // Time zero for both tracks: picture times and audio positions are counted from here.
    origin_ = platform::Clock::current()->now();
    {
        platform::MutexLock lock(mutex_);
        // In place before the thread starts, since audioProc works on media_.
        media_ = std::move(media);
    }
    try {
        audioThread_ = std::thread([this] { audioProc(); });
    } catch (const std::system_error&) {
        voeLog("create AudioProc failed");
        {
            platform::MutexLock lock(mutex_);
            media_.reset();
        }
        ::close(fd_);
        ::unlink(fileName_.c_str());
        fd_ = -1;
        fileName_.clear();
        return -1;
    }
    return 0;
}

// Adds the MP3 track; call it under mutex_ and before the header, as libavformat takes no new
// streams afterwards. The result of the first attempt stands for the rest of the recording.
bool CallRecorder::addAudioStream() {
    Media& m = *media_;
    if (m.audioTried) return m.audio != nullptr;
    m.audioTried = true;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    AVCodecContext* c = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!c) {
        voeLog("start open_audio ret:::%d\n", AVERROR_ENCODER_NOT_FOUND);
        return false;
    }
    c->sample_rate = kSampleRate;
    av_channel_layout_default(&c->ch_layout, 1);
    c->bit_rate = kAudioBitRate;
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    c->time_base = AVRational{1, kSampleRate};
    if (m.output->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(c, codec, nullptr);
    // The ring is read in steps of kFrameSamples, so an encoder that wants another frame size
    // cannot be used.
    if (opened < 0 || c->frame_size != kFrameSamples) {
        voeLog("start open_audio ret:::%d\n", opened < 0 ? opened : AVERROR(EINVAL));
        avcodec_free_context(&c);
        return false;
    }
    voeLog("frame_size:%d\n", c->frame_size);
    AVStream* st = avformat_new_stream(m.output, nullptr);
    m.frame = av_frame_alloc();
    m.audioPacket = av_packet_alloc();
    if (!st || !m.frame || !m.audioPacket || avcodec_parameters_from_context(st->codecpar, c) < 0) {
        voeLog("start open_audio ret:::%d\n", AVERROR(ENOMEM));
        avcodec_free_context(&c);
        return false;
    }
    st->time_base = AVRational{1, kSampleRate};
    m.frame->nb_samples = kFrameSamples;
    m.frame->format = c->sample_fmt;
    av_channel_layout_copy(&m.frame->ch_layout, &c->ch_layout);
    m.frame->sample_rate = kSampleRate;
    // Stored only now that everything has succeeded, so a set audio stream always has an encoder,
    // frame and packet.
    m.encoder = c;
    m.audio = st;
    return true;
}

// Adds the video stream if both parameter sets are known, then the audio stream, then writes the
// header. A missing audio track is accepted here and leaves a video-only file. On failure media_
// is gone, so callers must test it again before using it.
void CallRecorder::writeHeader() {
    Media& m = *media_;
    if (m.spsLength > 0 && m.ppsLength > 0) {
        std::memcpy(m.joined, m.sps, static_cast<std::size_t>(m.spsLength));
        std::memcpy(m.joined + m.spsLength, m.pps, static_cast<std::size_t>(m.ppsLength));
        const int joined = m.spsLength + m.ppsLength;
        AVStream* st = avformat_new_stream(m.output, nullptr);
        // libav requires the zeroed padding behind extradata, since its parsers may read past the
        // end. Once assigned, the block belongs to the stream.
        auto* extradata = static_cast<std::uint8_t*>(av_mallocz(joined + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!st || !extradata) {
            av_free(extradata);
            voeLog("Error occurred when write wov file header");
            freeOutput();
            return;
        }
        std::memcpy(extradata, m.joined, static_cast<std::size_t>(joined));
        st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        st->codecpar->codec_id = AV_CODEC_ID_H264;
        st->codecpar->codec_tag = 0;
        st->codecpar->width = m.width;
        st->codecpar->height = m.height;
        st->codecpar->extradata = extradata;
        st->codecpar->extradata_size = joined;
        st->time_base = AVRational{1, kVideoClock};
        m.video = st;
    }
    addAudioStream();
    if (avformat_write_header(m.output, nullptr) < 0) {
        voeLog("Error occurred when write wov file header");
        freeOutput();
        return;
    }
    m.headerWritten = true;
    // The first picture after the header also carries both sets in its own data; videoIn clears
    // this.
    m.prependParameterSets = true;
    wake_.notifyAll();
}

void CallRecorder::freeOutput() {
    // A header that could not be written: the feeds find no output and write nothing.
    media_.reset();
}

void CallRecorder::writePacket(void* p) {
    auto* packet = static_cast<AVPacket*>(p);
    // Worked out before the write, because libavformat takes the packet over and leaves it blank.
    const bool audio = media_->audio && packet->stream_index == media_->audio->index;
    if (av_interleaved_write_frame(media_->output, packet) < 0)
        voeLog(audio ? "Error muxing audio packet!!!" : "Error muxing video packet!!!");
}

std::int64_t CallRecorder::elapsedSamples() const {
    const auto elapsed = platform::Clock::current()->now() - origin_;
    // Multiplied before dividing to keep the precision: 500000 microseconds give exactly half of
    // kSampleRate.
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() * kSampleRate / 1000000;
}

// The first samples: a voice-only call writes its header now.
void CallRecorder::startAudio() {
    audioStarted_ = true;
    Media& m = *media_;
    // With a video player present the header waits for the parameter sets from videoIn, and
    // samples gather in the ring meanwhile.
    if (!m.headerWritten && !m.audioTried && !videoPresent()) {
        if (!addAudioStream()) {
            freeOutput();
            voeLog("Error occurred when write wov file header");
            return;
        }
        writeHeader();
    }
}

// Places a block by its timestamp, so uneven arrival does not shift it. A block's position is its
// unwrapped timestamp plus offset_, the line that links timestamps to time since the origin.
// Example: the first block is due at 1000, so offset_ is 1000; the next is stamped 960 later but
// arrives at 2500 instead of 1960, and is still placed at 960 + 1000 = 1960.
void CallRecorder::audioIn(std::uint32_t timestamp, const std::int16_t* samples, int count) {
    if (!samples || count <= 0) return;
    platform::MutexLock lock(mutex_);
    if (!media_ || stop_) return;
    startAudio();
    if (!media_) return;
    // Where the block would start had it come with the least delay so far.
    const std::int64_t arrived = elapsedSamples() - count;
    if (!timed_) {
        timed_ = true;
        unwrapped_ = 0;
        offset_ = windowMin_ = arrived;
        windowEnd_ = arrived + kWindowSamples;
    } else {
        // The signed 32-bit difference survives a wrap: from 0xFFFFFF00 to 0x00000040 it is 320. A
        // block that comes out of order gives a negative step.
        unwrapped_ += static_cast<std::int32_t>(timestamp - lastTimestamp_);
    }
    lastTimestamp_ = timestamp;
    const std::int64_t delay = arrived - unwrapped_;
    if (delay - offset_ > kResyncSamples || offset_ - delay > kResyncSamples) {
        voeLog("recorded audio timestamps jumped by %lld samples", static_cast<long long>(delay - offset_));
        offset_ = windowMin_ = delay;
        windowEnd_ = arrived + kWindowSamples;
    } else if (delay < offset_ - kNudgeSamples) {
        offset_ = delay;  // this one came sooner: the earlier ones were held up
    }
    // The least delay in the window decides, so one late block cannot move the line later; the
    // whole window must have been late.
    windowMin_ = std::min(windowMin_, delay);
    if (arrived >= windowEnd_) {
        // A whole window later than the line: the delay grew (or the clocks drift apart).
        if (windowMin_ > offset_ + kNudgeSamples) offset_ = windowMin_;
        windowMin_ = delay;
        windowEnd_ = arrived + kWindowSamples;
    }
    placeAudio(unwrapped_ + offset_, samples, count);
}

// For samples without a timestamp: the block ends now or follows the end of the track, whichever
// is later. It never overlaps, so placeAudio drops nothing from it.
void CallRecorder::audioIn(const std::int16_t* samples, int count) {
    if (!samples || count <= 0) return;
    platform::MutexLock lock(mutex_);
    if (!media_ || stop_) return;
    startAudio();
    if (!media_) return;
    placeAudio(std::max(audioEnd_, elapsedSamples() - count), samples, count);
}

void CallRecorder::placeAudio(std::int64_t position, const std::int16_t* samples, int count) {
    // A block due before the end of the track (or before the origin) gives up the quiet part of
    // that overlap and follows what is there: nothing audible is dropped, and the lag is taken
    // back in the next quiet stretch or gap.
    samplesIn_ += count;
    // Example: the track ends at 5000 and 960 samples are due at 4700, an overlap of 300. If the
    // first 120 are quiet they are dropped and the other 840 follow at 5000, so the lag shrinks
    // from 300 to 180.
    if (position < audioEnd_) {
        const int overlap = static_cast<int>(std::min<std::int64_t>(audioEnd_ - position, count));
        int quiet = 0;
        while (quiet < overlap && std::abs(samples[quiet]) < kQuietLevel) ++quiet;
        samples += quiet;
        count -= quiet;
        if (count == 0) return;
    }
    fillSilenceTo(position);
    writeRing(samples, count);
}

// Appends silence in pieces no larger than the ring. A position at or before the end of the track,
// even a negative one, adds nothing.
void CallRecorder::fillSilenceTo(std::int64_t position) {
    while (media_ && audioEnd_ < position)
        writeRing(nullptr, static_cast<int>(std::min<std::int64_t>(position - audioEnd_, kRingSamples)));
}

// Appends samples, or silence when samples is null. It keeps one invariant: the oldest waiting
// sample has track position audioEnd_ - waiting_ and lies at readPosition_. encodeFrame takes its
// time from that.
void CallRecorder::writeRing(const std::int16_t* samples, int count) {
    Media& m = *media_;
    // Room is made by encoding now (a gap in the frames' times would not survive the muxer);
    // a block larger than the ring keeps its newest part, and before the header is written
    // the oldest samples give way (the track then starts later).
    if (kRingSamples - waiting_ < std::min(count, kRingSamples)) encodeWaiting();
    // Advances by the full count even when part of the block is dropped below, so later blocks
    // keep their times.
    audioEnd_ += count;
    if (count > kRingSamples) {
        if (samples) samples += count - kRingSamples;
        count = kRingSamples;
    }
    for (int done = 0; done < count;) {
        // Copies up to the end of the ring, then from its start: 300 samples with 100 places left
        // go in as 100 and 200.
        const int run = std::min(count - done, kRingSamples - writePosition_);
        std::int16_t* to = m.ring.data() + writePosition_;
        if (samples) {
            std::memcpy(to, samples + done, static_cast<std::size_t>(run) * 2);
        } else {
            std::fill(to, to + run, 0);
        }
        writePosition_ = (writePosition_ + run) % kRingSamples;
        done += run;
    }
    waiting_ += count;
    if (waiting_ > kRingSamples) {
        // The oldest samples were overwritten: reading resumes at the first whole frame after
        // what was just written (the frames keep their times: the track has a gap there).
        readPosition_ = ((writePosition_ + kFrameSamples - 1) / kFrameSamples * kFrameSamples) % kRingSamples;
        // Counted again from the two positions, or the frame times would be wrong. The read
        // position was rounded up to a frame boundary because encodeFrame reads a frame in one
        // piece: for frames of 1152 samples, a write position of 2000 resumes at 2304.
        waiting_ = (writePosition_ - readPosition_ + kRingSamples) % kRingSamples;
    }
}

// Encodes one frame, or drains the encoder when samples is null. It must run before the caller
// lowers waiting_, which the frame's time is computed from.
void CallRecorder::encodeFrame(const std::int16_t* samples) {
    Media& m = *media_;
    // Points straight into the ring without a copy. The frame is not reference-counted, so
    // libavcodec copies what it needs to keep, and the space may be reused afterwards.
    m.frame->data[0] = reinterpret_cast<std::uint8_t*>(const_cast<std::int16_t*>(samples));
    m.frame->extended_data = m.frame->data;
    m.frame->linesize[0] = kFrameSamples * 2;
    m.frame->pts = audioEnd_ - waiting_;
    if (avcodec_send_frame(m.encoder, samples ? m.frame : nullptr) < 0) {
        voeLog("Failed to encode!");
        m.encoderFailed = true;
        return;
    }
    // The encoder buffers, so one frame may yield no packet or several. EAGAIN means it wants more
    // input, EOF that draining is complete.
    for (;;) {
        const int got = avcodec_receive_packet(m.encoder, m.audioPacket);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
        if (got < 0) {
            voeLog("Failed to encode!");
            m.encoderFailed = true;
            break;
        }
        av_packet_rescale_ts(m.audioPacket, m.encoder->time_base, m.audio->time_base);
        m.audioPacket->stream_index = m.audio->index;
        writePacket(m.audioPacket);
        av_packet_unref(m.audioPacket);
    }
}

// Encodes only whole frames; a shorter rest stays in the ring. It does nothing before the header
// is written or after the encoder has failed.
void CallRecorder::encodeWaiting() {
    while (media_ && media_->headerWritten && media_->audio && !media_->encoderFailed && waiting_ >= kFrameSamples) {
        encodeFrame(media_->ring.data() + readPosition_);
        readPosition_ = (readPosition_ + kFrameSamples) % kRingSamples;
        waiting_ -= kFrameSamples;
        ++framesEncoded_;
    }
}

// The audio thread. It first waits for samples or the stop, then about every 20 ms fills gaps and
// encodes. waitFor gives up mutex_ while it sleeps, and only then can the feeds get in.
void CallRecorder::audioProc() {
    platform::MutexLock lock(mutex_);
    bool logged = false;
    while (!stop_ && !audioStarted_) {
        if (!logged) voeLog("wait start recode audio be true");
        logged = true;
        wake_.waitFor(lock, kAudioStep, [&] {
            mutex_.assertHeld();
            return stop_ || audioStarted_;
        });
    }
    while (!stop_) {
        // Nothing covers the time up to shortly before now: silence there.
        if (media_ && audioStarted_) fillSilenceTo(elapsedSamples() - kHoldBackSamples);
        // Silence stopped one second short of now, so a block that comes somewhat late still finds
        // its place free: 10 s into the call, silence reaches 9 s at most.
        encodeWaiting();
        // Ends only this thread. media_ stays, so pictures are still written.
        if (media_ && media_->encoderFailed) break;
        wake_.waitFor(lock, kAudioStep, [&] {
            mutex_.assertHeld();
            return stop_;
        });
    }
    voeLog("quit audio rec thread");
}

long long CallRecorder::audioFramesEncoded() const {
    platform::MutexLock lock(mutex_);
    return framesEncoded_;
}

long long CallRecorder::audioSamplesIn() const {
    // Counts the samples fed in, including quiet ones that placeAudio then dropped, but not
    // silence added by the recorder.
    platform::MutexLock lock(mutex_);
    return samplesIn_;
}

// Takes one unit that begins with a four-byte start code; the type is the low 5 bits of the next
// byte (0x67 gives 7, an SPS). The parameter sets are stored until both are there, in either
// order, and then the header is written. Pictures that come before that are dropped.
void CallRecorder::videoIn(const std::uint8_t* unit, std::size_t length) {
    if (!unit || length < 5 || !hasStartCode(unit)) return;
    platform::MutexLock lock(mutex_);
    if (!media_ || stop_) return;
    Media& m = *media_;
    const int type = unit[4] & 0x1F;
    switch (type) {
        // Carry no picture of the main stream, such as SEI (6), access unit delimiters (9) and
        // filler data (12).
        case 6: case 9: case 10: case 11: case 12: case 13: case 19:
            return;
        case 7:
            // The first set wins: it went into the extradata, which cannot change once the header
            // is out.
            if (m.spsLength > 0) return;
            // Checks the sum as well, so that writeHeader can join both sets without a test of its
            // own. The parser gets the unit without its start code.
            if (length > kSpsCapacity || m.ppsLength + length > kParameterSetsCapacity ||
                !video::h264_parse_sps(unit + 4, length - 4, &m.width, &m.height)) {
                voeLog("SPS of %zu bytes not recorded", length);
                return;
            }
            std::memcpy(m.sps, unit, length);
            m.spsLength = static_cast<int>(length);
            break;
        case 8:
            if (m.ppsLength > 0) return;
            if (length > kPpsCapacity || m.spsLength + length > kParameterSetsCapacity) {
                voeLog("PPS of %zu bytes not recorded", length);
                return;
            }
            std::memcpy(m.pps, unit, length);
            m.ppsLength = static_cast<int>(length);
            break;
        default: {
            // Empty either because the header is not written yet or because it was written for
            // voice only.
            if (!m.video) return;
            const std::uint8_t* data = unit;
            std::size_t size = length;
            if (m.prependParameterSets) {
                m.prependParameterSets = false;
                const std::size_t sets = static_cast<std::size_t>(m.spsLength + m.ppsLength);
                // A unit too large to join goes alone: the stream's extradata holds both sets.
                if (sets + length <= kPacketCapacity) {
                    std::memcpy(m.packetBuffer.data(), m.joined, sets);
                    std::memcpy(m.packetBuffer.data() + sets, unit, length);
                    data = m.packetBuffer.data();
                    size = sets + length;
                }
            }
            // Arrival since the origin; a packet never goes out before the last one.
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                platform::Clock::current()->now() - origin_).count();
            // Uses the stream's own time base, since writing the header may have changed it from
            // 1/90000. At 1/90000, 40 ms become 3600.
            std::int64_t pts = av_rescale_q(us, AVRational{1, 1000000}, m.video->time_base);
            // Times must rise: a second unit within the same tick gets the last time plus one.
            if (pts <= m.lastVideoPts) pts = m.lastVideoPts + 1;
            m.lastVideoPts = pts;
            AVPacket* p = m.videoPacket;
            av_packet_unref(p);
            p->data = const_cast<std::uint8_t*>(data);
            p->size = static_cast<int>(size);
            p->stream_index = m.video->index;
            // Units are stored in arrival order, with decoding and display time the same.
            p->pts = p->dts = pts;
            // The nominal picture time: the last picture of the file keeps its place.
            p->duration = std::max<std::int64_t>(1, av_rescale_q(1, AVRational{1, 15}, m.video->time_base));
            if (holdsIdr(unit, length)) p->flags |= AV_PKT_FLAG_KEY;
            writePacket(p);
            // The packet only borrowed the caller's bytes or packetBuffer; it must not keep
            // pointing at them.
            p->data = nullptr;
            p->size = 0;
            return;
        }
    }
    if (m.spsLength > 0 && m.ppsLength > 0 && !m.video) {
        if (m.headerWritten) {
            voeLog("video after a voice-only header is not recorded");
            return;
        }
        writeHeader();
    }
}

// Finishes the file and returns its name, or nothing when no header was written or the recorder
// was never open or is already closed. The order matters: stop the thread, encode what is left,
// write the trailer, free the output, and only then close the descriptor that the I/O context
// writes through.
std::optional<std::string> CallRecorder::close() {
    if (closed_) return std::nullopt;
    closed_ = true;
    {
        platform::MutexLock lock(mutex_);
        stop_ = true;
        wake_.notifyAll();
    }
    // Outside the lock, because audioProc needs mutex_ to see stop_ and return.
    if (audioThread_.joinable()) audioThread_.join();
    bool written = false;
    {
        platform::MutexLock lock(mutex_);
        if (media_ && media_->headerWritten) {
            Media& m = *media_;
            // The track runs to the close; then every whole frame waiting is encoded.
            if (audioStarted_) fillSilenceTo(elapsedSamples());
            encodeWaiting();
            if (m.audio && !m.encoderFailed) encodeFrame(nullptr);  // drains the encoder
            if (av_write_trailer(m.output) < 0) voeLog("Error writing the trailer of '%s'", fileName_.c_str());
            written = true;
        }
        media_.reset();
    }
    if (fd_ < 0) return std::nullopt;
    ::close(fd_);
    fd_ = -1;
    if (!written) {
        // Nothing reached the file: no empty movie is left behind.
        ::unlink(fileName_.c_str());
        return std::nullopt;
    }
    return fileName_;
}

// The process-wide recording.

namespace {
// Taken before a recorder's own mutex_, never after it. The audio thread never takes this lock, so
// stopRecording can join that thread while holding it.
platform::Mutex gRecorderLock;
std::unique_ptr<CallRecorder> gRecorder GUARDED_BY(gRecorderLock);
// Lets the feeds return without locking when nothing is recorded. They test it again under the
// lock, since a stop may have come in between.
std::atomic<bool> gRecording{false};  // written under the recorder lock
std::atomic<int> gVideoPlayers{0};
}  // namespace

// Returns 0 once recording runs, and -1 for an empty directory, a failed open or a recording
// already under way, which goes on undisturbed.
int startRecording(const char* directory) {
    if (gRecording.load()) {
        voeLog("Recording has been opened, without opening again");
        return -1;
    }
    platform::MutexLock lock(gRecorderLock);
    if (gRecording.load()) {
        voeLog("Recording has been opened, without opening again");
        return -1;
    }
    gRecorder.reset();
    if (!directory || !*directory) return -1;
    auto recorder = std::make_unique<CallRecorder>();
    const int result = recorder->open(directory, std::time(nullptr));
    if (result != 0) return result;
    // The flag is set only after the recorder is in place, and both change under the lock.
    gRecorder = std::move(recorder);
    gRecording = true;
    return 0;
}

// Feeds that arrive during the close wait for the lock, then find the flag cleared and drop their
// data.
std::optional<std::string> stopRecording() {
    platform::MutexLock lock(gRecorderLock);
    std::optional<std::string> path;
    if (gRecording.load() && gRecorder) {
        path = gRecorder->close();
        gRecorder.reset();
    }
    gRecording = false;
    return path;
}

bool recording() { return gRecording.load(); }

long long recordedSamples() {
    platform::MutexLock lock(gRecorderLock);
    return gRecording.load() && gRecorder ? gRecorder->audioSamplesIn() : 0;
}

void recordVideo(const std::uint8_t* unit, std::size_t length) {
    if (!gRecording.load()) return;
    platform::MutexLock lock(gRecorderLock);
    if (gRecording.load() && gRecorder) gRecorder->videoIn(unit, length);
}

// Does no decoding: it hands samples that are already decoded to the recorder, if there is one.
void opus_decode_to_recorder(std::uint32_t timestamp, const std::int16_t* samples, int count) {
    if (!gRecording.load()) return;
    platform::MutexLock lock(gRecorderLock);
    if (gRecording.load() && gRecorder) gRecorder->audioIn(timestamp, samples, count);
}

void opus_decode_to_recorder(const std::int16_t* samples, int count) {
    if (!gRecording.load()) return;
    platform::MutexLock lock(gRecorderLock);
    if (gRecording.load() && gRecorder) gRecorder->audioIn(samples, count);
}

// Each creation needs its matching destruction. The count is read at the first audio samples,
// where it decides whether the header waits for video.
void videoPlayerCreated() { ++gVideoPlayers; }
void videoPlayerDestroyed() { --gVideoPlayers; }
bool videoPresent() { return gVideoPlayers.load() > 0; }

}  // namespace voe
