/*
 * Encodes I420 pictures to H.264 and hands the resulting NAL units to a sink. PutPicture queues a
 * picture and wakes the encode thread, which copies it out under the queue mutex and calls
 * EncodeOne; that encodes and calls the sink under the encoder mutex. The code here never takes
 * one of the two mutexes while holding the other, so a slow encode does not hold up PutPicture. A
 * null encoder_ means no usable encoder, and the next EncodeOne tries to open one.
 */
#include "voice/videocodec/X264Codec.h"

#include <chrono>
#include <cstring>

extern "C" {
#include <x264.h>
}

#include "voice/voe/VoeLog.h"

using voe::voeLog;

namespace video {

// Can be destroyed at whatever point open() gave up: the flag keeps x264_picture_clean away from
// planes that were never allocated, and a null handle is skipped.
struct X264Codec::Encoder {
    x264_param_t param{};
    x264_t* handle = nullptr;
    x264_picture_t picture{};
    bool pictureAllocated = false;
    ~Encoder() {
        if (handle) x264_encoder_close(handle);
        if (pictureAllocated) x264_picture_clean(&picture);
    }
};

X264Codec::X264Codec(NalSink session, int width, int height, int bitrate, std::string name)
    : session_(std::move(session)), name_(std::move(name)) {
    {
        platform::MutexLock lock(encoderMutex_);
        bitrate_ = bitrate;
        width_ = width;
        height_ = height;
        open(width, height, bitrate);
    }
    voeLog("x264 codec width:%d,height:%d", width, height);
    platform::MutexLock lock(queueMutex_);
    // The pool is sized once: 320x240 gives 115200 bytes a picture. Re-opening the encoder leaves
    // it unchanged, so PutPicture refuses anything larger for the life of the object.
    const auto size = static_cast<std::uint32_t>(width > 0 && height > 0 ? width * height * 3 / 2 : 0);
    queue_ = std::make_unique<YUVMediaBuffer>(20, 0, size, 0);
}

X264Codec::~X264Codec() {
    // The thread has to be joined before the queue goes, because encodeLoop uses queue_ without a
    // null test.
    Stop();
    platform::MutexLock lock(queueMutex_);
    queue_.reset();
}

void X264Codec::open(int width, int height, int bitrate) {
    auto e = std::make_unique<Encoder>();
    const int ret = x264_param_default_preset(&e->param, "superfast", "zerolatency");
    voeLog("x264_param_default_preset ret:%d", ret);
    // I420 chroma has half the luma's width and height, hence the refusal of odd sides.
    if (ret < 0 || width <= 0 || height <= 0 || width % 2 || height % 2) {
        error_ = "x264: no encoder for " + std::to_string(width) + "x" + std::to_string(height);
        encoder_.reset();
        return;
    }
    x264_param_t& p = e->param;
    p.i_threads = 4;
    p.b_sliced_threads = 1;
    p.i_level_idc = 30;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = bitrate;
    p.i_keyint_max = 15;
    p.i_keyint_min = 15;
    p.i_fps_num = 15;
    p.i_fps_den = 1;
    p.i_bframe = 0;
    p.rc.i_lookahead = 0;
    p.rc.b_mb_tree = 0;
    p.i_log_level = X264_LOG_NONE;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_I420;
    e->handle = x264_encoder_open(&p);
    if (!e->handle) {
        voeLog("x264_encoder_open return hundle:%p\n", static_cast<void*>(e->handle));
        error_ = "x264: the encoder did not open";
        encoder_.reset();
        return;
    }
    voeLog("to alloc picture for x264");
    if (x264_picture_alloc(&e->picture, X264_CSP_I420, width, height) < 0) {
        error_ = "x264: no input picture";
        encoder_.reset();
        return;
    }
    e->pictureAllocated = true;
    e->picture.i_pts = 0;
    e->picture.i_type = X264_TYPE_AUTO;
    error_.clear();
    encoder_ = std::move(e);
}

void X264Codec::close() { encoder_.reset(); }

bool X264Codec::opened() const {
    platform::MutexLock lock(encoderMutex_);
    return encoder_ && encoder_->handle;
}

std::string X264Codec::error() const {
    platform::MutexLock lock(encoderMutex_);
    return error_;
}

int X264Codec::bitrate() const {
    platform::MutexLock lock(encoderMutex_);
    return bitrate_;
}
int X264Codec::width() const {
    platform::MutexLock lock(encoderMutex_);
    return width_;
}
int X264Codec::height() const {
    platform::MutexLock lock(encoderMutex_);
    return height_;
}

std::size_t X264Codec::queued() const {
    platform::MutexLock lock(queueMutex_);
    return queue_ ? queue_->videoQueued() : 0;
}

void X264Codec::Start() {
    if (thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this] { encodeLoop(); });
}

int X264Codec::PutPicture(const std::uint8_t* i420, std::size_t length, int width, int height) {
    platform::MutexLock lock(queueMutex_);
    if (!queue_ || length > queue_->videoPacketSize()) return 0;
    const int queued = queue_->PushVideo(i420, static_cast<std::uint32_t>(length), 0, true, width, height);
    if (queued) queueCondition_.notifyOne();
    return queued;
}

void X264Codec::Stop() {
    stop_ = true;
    voeLog("to stop encode thread");
    {
        // Notifying under the mutex closes the gap between the loop's test of stop_ and its sleep;
        // otherwise the wake-up could be missed until the one-second timeout.
        platform::MutexLock lock(queueMutex_);
        queueCondition_.notifyAll();
    }
    if (thread_.joinable()) thread_.join();
    voeLog("after stop encode thread");
    platform::MutexLock lock(encoderMutex_);
    close();
}

void X264Codec::encodeLoop() {
    std::vector<std::uint8_t> picture;
    while (!stop_) {
        int w = 0, h = 0;
        {
            platform::MutexLock lock(queueMutex_);
            const MediaPacket* p = queue_->PopVideo();
            while (!p && !stop_) {
                queueCondition_.waitFor(lock, std::chrono::seconds(1), [&] {
                    queueMutex_.assertHeld();
                    return stop_ || queue_->videoQueued() > 0;
                });
                p = queue_->PopVideo();
            }
            if (!p) break;
            // A late encoder skips to the newest pictures.
            while (queue_->videoQueued() >= 6) p = queue_->PopVideo();
            // With ten queued, the first pop leaves nine and the skip takes four more, so the
            // fifth is encoded and five stay. The copy is made while the mutex still protects the
            // pool's packet.
            picture.assign(p->data.begin(), p->data.begin() + p->length);
            w = p->width;
            h = p->height;
        }
        EncodeOne(picture.data(), picture.size(), w, h);
    }
}

void X264Codec::EncodeOne(const std::uint8_t* i420, std::size_t length, int deliveredWidth, int deliveredHeight) {
    struct Unit {
        const std::uint8_t* data;
        std::size_t length;
    };
    std::vector<Unit> units;
    {
        platform::MutexLock lock(encoderMutex_);
        // Null after a failed open or a Stop. The delivered sizes count only here: 640x480 opens a
        // 480x640 encoder, while an open encoder keeps its size whatever arrives.
        if (!encoder_) {
            // The picture arrives turned a quarter: its delivered height is the encoded width.
            width_ = deliveredHeight;
            height_ = deliveredWidth;
            open(width_, height_, bitrate_);
        }
        if (!encoder_ || !encoder_->handle) {
            voeLog("x264 encoder handle is NULL,can not encode video");
            return;
        }
        const std::size_t luma = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
        // A picture shorter than the encoder's size would be read past its end.
        if (length < luma * 3 / 2) {
            voeLog("picture of %zu bytes is short of %zux3/2, dropped", length, luma);
            return;
        }
        x264_picture_t& in = encoder_->picture;
        // For 320x240, luma takes 76800 bytes, U starts at 76800 and V at 96000, 19200 bytes each.
        // Copying whole planes relies on x264_picture_alloc laying out I420 rows without padding.
        std::memcpy(in.img.plane[0], i420, luma);
        std::memcpy(in.img.plane[1], i420 + luma, luma / 4);
        std::memcpy(in.img.plane[2], i420 + luma + luma / 4, luma / 4);
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t out;
        const int size = x264_encoder_encode(encoder_->handle, &nals, &count, &in, &out);
        in.i_pts += 1;
        if (size < 0) return;
        for (int i = 0; i < count; ++i) {
            const std::uint8_t* d = nals[i].p_payload;
            std::size_t n = static_cast<std::size_t>(nals[i].i_payload);
            // Start codes have four or three bytes: 00 00 00 01 67 leaves 67, whose low five bits
            // give type 7.
            if (n >= 4 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1) {
                d += 4;
                n -= 4;
            }
            if (n >= 3 && d[0] == 0 && d[1] == 0 && d[2] == 1) {
                d += 3;
                n -= 3;
            }
            if (n == 0) continue;
            const int type = d[0] & 0x1F;
            // Slices, IDR slices, SPS and PPS go out; SEI and the like are dropped. Units are
            // collected first so that the last flag lands on the last one kept.
            if (type == 1 || type == 5 || type == 7 || type == 8) units.push_back({d, n});
        }
        // The sink runs under the encoder mutex: the units live in the encoder's buffer until the
        // next encode or re-open, which that mutex holds off.
        for (std::size_t i = 0; i < units.size(); ++i)
            if (session_) session_(units[i].data, units[i].length, i + 1 == units.size());
    }
}

// Steps up by half or down by a third within a range chosen by the encoded width; unlisted widths
// keep their bitrate. At width 320, 100 rises to 150, then to the cap of 200 (225 is cut), or
// falls to 66, then to the floor of 50 (44 is raised).
void X264Codec::ChangeBitrate(bool up) {
    platform::MutexLock lock(encoderMutex_);
    int cap, floor;
    switch (width_) {
    case 240:
    case 288:
    case 320:
    case 352:
        cap = 200;
        floor = 50;
        break;
    case 480:
    case 640:
        cap = 400;
        floor = 100;
        break;
    default:
        return;
    }
    const int old = bitrate_;
    int next = old;
    if (up && old < cap) next = old * 3 / 2 > cap ? cap : old * 3 / 2;
    if (!up && old > floor) next = old * 2 / 3 < floor ? floor : old * 2 / 3;
    if (next == old) return;
    voeLog("bitrate:%d--%d\n", next, old);
    bitrate_ = next;
    voeLog("to release encoder");
    // The new rate comes with a new encoder, which starts on a key frame with pts 0. Holding the
    // mutex throughout hides the gap between close and open from EncodeOne.
    close();
    open(width_, height_, bitrate_);
    voeLog("got encoder");
}

}  // namespace video
