#pragma once
// The media side of one video call: camera pictures go to the encoder and out as H.264 over
// RTP; the peer's packets are filed by sequence number into a 1024-slot ring, handed to the
// player in order, asked for again when missing and given up when too old. Delay probes measure
// the path once a second and, when adaptation is on, step the encoder's bitrate every 5 seconds.
// A relayed call registers its channel with the media server and keeps it with heartbeats.
//
// Threads: the owner's thread runs create/Start/Stop/destruction and the readings; the camera's
// thread runs DeliverYUV; the session runs a receive, a jitter (20 ms), a statistics (1 s) and,
// for relayed calls, a register and heartbeat thread, besides the encoder's and the player's.
// Locks, taken in this order: the encoder's (around SendNal) -> the session mutex (the RTP
// session, the ring and its window, every send) -> the statistics mutex (probe counters, delay).
// Only datagrams from the negotiated remote address and port are read.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Mutex.h"
#include "voice/video/VideoJitterWindow.h"
#include "voice/videocodec/VideoPlayer.h"
#include "voice/videocodec/X264Codec.h"

namespace video {

struct rtp;

// The "second" of the statistics and heartbeat loops (1 s). Tests shorten it here.
void setVideoSessionSecond(platform::Duration second);
platform::Duration videoSessionSecond();

// The process-wide adaptive flag: off at start, kept across calls.
void setVideoAdaptive(bool on);
bool videoAdaptive();

enum class BitrateStep { Keep, Up, Down };

struct VideoSessionConfig {
    std::uint16_t localPort = 0;  // 0: an ephemeral port
    std::uint16_t remotePort = 0;
    std::string remoteIp;
    std::string conferenceId;  // at most 255 bytes
    int channelId = 3;
    std::string name;
    std::string rcode;  // at most 255 bytes
    int width = 480, height = 640, bitrate = 400;
    VideoPlayer::DrawCallback draw;
    VideoPlayer::SizeCallback size;
    void* view = nullptr;
    bool relay = false;
};

class VideoWrapper {
public:
    static constexpr std::size_t kSlotPacketSize = VideoJitterWindow::kPacketSize;
    static constexpr std::size_t kMaxDatagram = 2000;
    static constexpr int kProbesPerPass = 20;
    static constexpr int kAdaptEveryPasses = 5;
    static constexpr int kHeartbeatEvery = 10;  // seconds
    static constexpr std::uint16_t kMaxResendSpan = 1024;  // one history's worth
    static constexpr int kQosTickMs = 20;

    // None, with the reason in *error, when a text is too long or the encoder or the decoder
    // cannot be made: the call then goes on without video.
    static std::unique_ptr<VideoWrapper> create(const VideoSessionConfig& config, std::string* error);
    ~VideoWrapper();
    VideoWrapper(const VideoWrapper&) = delete;
    VideoWrapper& operator=(const VideoWrapper&) = delete;

    void Start();
    void Stop();

    // A camera picture (length bytes of I420, as delivered: width and height turned a quarter).
    void DeliverYUV(const std::uint8_t* i420, std::size_t length, int width, int height);
    // One NAL unit from the encoder, sent through the packetiser.
    void SendNal(const std::uint8_t* nal, std::size_t length, bool last);
    void SetEncode(bool on);
    int TakeRemotePicture(const std::string& path);

    std::uint32_t timeDelay() const { return delay_.load(); }
    int frameRate() const { return player_->frameRate(); }
    std::uint32_t lostPer100() const { return lostPer100_.load(); }
    int width() const { return player_->width(); }
    int height() const { return player_->height(); }
    std::uint32_t remoteKbps() const { return receiveKbps_.load(); }
    std::uint32_t localKbps() const { return sendKbps_.load(); }
    bool registered() const { return registered_.load() != 0; }
    bool rtpOpen() const EXCLUDES(sessionMutex_);
    std::uint16_t localPort() const EXCLUDES(sessionMutex_);

    // What happened, for the owner's logs and the tests.
    struct Counters {
        std::uint64_t rtpFiled = 0;            // RTP packets accepted from the peer
        std::uint64_t delivered = 0;           // handed to the player
        std::uint64_t resendRequests = 0;      // asked of the peer
        std::uint64_t resendsServed = 0;       // packets sent again for the peer
        std::uint64_t dropped = 0;             // datagrams from elsewhere, cut, or of no use
        std::uint64_t framesEncoded = 0;       // camera pictures handed to the encoder
        std::uint64_t registersSent = 0;
        std::uint64_t qosPasses = 0;
        std::uint64_t statisticsPasses = 0;
        std::uint32_t lastQosPassMs = 0;       // the clock reading the last jitter pass ran at
        std::uint32_t ownProbesReturned = 0;   // since the last 5-second check
        std::uint32_t peerProbesEchoed = 0;
        std::uint32_t arrivalRate = 0;         // of the last 5-second check
    };
    Counters counters() const EXCLUDES(statisticsMutex_);

    // Called for every packet handed to the player (sequence number), on the thread handing it
    // and under the session mutex. Set it before Start.
    void setDeliveryObserver(std::function<void(std::uint16_t)> observer) { deliveryObserver_ = std::move(observer); }

    X264Codec& encoder() { return *codec_; }
    VideoPlayer& player() { return *player_; }

    // The decisions of the statistics loop.
    static std::uint32_t arrivalRate(std::uint32_t ownReturned, std::uint32_t peerEchoed);
    static BitrateStep adaptStep(std::uint32_t rate, std::uint32_t delayMs);

private:
    explicit VideoWrapper(const VideoSessionConfig& config);
    void open(const VideoSessionConfig& config) EXCLUDES(sessionMutex_);

    void RecvProc();
    void QosProc();
    void HeartBeatProc();
    void StatisticsThreadFunc();

    void handleDatagram(const std::uint8_t* data, std::size_t length);
    void fileRtp(const std::uint8_t* data, std::size_t length) EXCLUDES(sessionMutex_);
    void deliverPacket(const std::uint8_t* data, std::size_t length, std::uint16_t seq) REQUIRES(sessionMutex_);
    void SendResendingRequest(std::uint16_t seq) REQUIRES(sessionMutex_);
    void SendRegister() EXCLUDES(sessionMutex_);
    void SendQuitConference() REQUIRES(sessionMutex_);
    int sendRaw(const std::uint8_t* data, std::size_t length) REQUIRES(sessionMutex_);
    bool acceptOwnProbe(std::uint32_t sendTime) REQUIRES(statisticsMutex_);
    // Sleeps on the one clock; false once `flag` is set.
    bool pause(platform::Duration d, const std::atomic<bool>& flag);
    // Sleeps until `when` on the one clock (a schedule: a late sleeper does not sleep); false
    // once `flag` is set.
    bool pauseUntil(platform::TimePoint when, const std::atomic<bool>& flag);
    bool waitFor(platform::Duration d, const std::function<bool()>& done);
    void wake();

    const std::string conferenceId_, rcode_, name_;
    const std::uint16_t channelId_;
    const bool relay_;

    std::unique_ptr<VideoPlayer> player_;
    std::unique_ptr<X264Codec> codec_;

    std::atomic<std::uint32_t> controlCounter_{0};
    std::atomic<std::uint32_t> heartbeatCounter_{0};
    std::atomic<std::uint32_t> lastRegisterSequence_{0};
    std::atomic<std::uint32_t> registered_{0};
    std::atomic<bool> stopHeartbeat_{false}, stopReceive_{false}, stopStatistics_{false};
    std::atomic<bool> encode_{false};

    mutable platform::Mutex sessionMutex_;
    rtp* rtp_ GUARDED_BY(sessionMutex_) = nullptr;
    int dataFd_ = -1;  // the data socket's, for the receive thread; valid until it is joined
    // Its callbacks run under the session mutex.
    VideoJitterWindow window_ GUARDED_BY(sessionMutex_);
    std::uint16_t previousSeq_ GUARDED_BY(sessionMutex_) = 0;
    std::atomic<bool> firstPacket_{false};  // wakes the jitter loop's wait for the first packet
    std::function<void(std::uint16_t)> deliveryObserver_;

    std::uint32_t probeId_ = 0;
    std::atomic<std::uint32_t> delay_{0}, lostPer100_{0}, receiveKbps_{0}, sendKbps_{0};
    std::atomic<std::uint64_t> receivedBytes_{0}, sentBytes_{0};
    mutable platform::Mutex statisticsMutex_;
    std::uint32_t ownProbesReturned_ GUARDED_BY(statisticsMutex_) = 0;
    std::uint32_t peerProbesEchoed_ GUARDED_BY(statisticsMutex_) = 0;
    std::uint32_t arrivalRate_ GUARDED_BY(statisticsMutex_) = 0;
    // Send times of the latest probe bursts: a returned own probe must carry one of them.
    std::array<std::uint32_t, 64> probeTimes_ GUARDED_BY(statisticsMutex_){};
    std::size_t probeTimesUsed_ GUARDED_BY(statisticsMutex_) = 0;
    std::uint32_t lastStatisticsMs_ = 0;

    std::atomic<std::uint64_t> rtpFiled_{0}, delivered_{0}, resendRequests_{0}, resendsServed_{0}, dropped_{0},
        framesEncoded_{0}, registersSent_{0}, qosPasses_{0}, statisticsPasses_{0};
    std::atomic<std::uint32_t> lastQosPassMs_{0};

    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    std::thread recvThread_, qosThread_, heartbeatThread_, statisticsThread_;
    bool startedThreads_ = false;
    bool stopped_ = false;
};

}  // namespace video
