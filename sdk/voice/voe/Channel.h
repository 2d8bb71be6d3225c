#pragma once
// One voice channel: Opus at 16 kHz mono in 60 ms packets (payload type 120, in-band FEC on)
// over RTP, a jitter buffer on the receive side (JitterBuffer.h: reordering, loss concealment,
// a bounded playout delay), and the channel's own
// measurements: a delay probe to the peer every second, send and receive bitrates, sequence
// breaks per 100 packets, and every fifth pass whether any probe arrived at all. In control
// mode (a call through the media server) the server's replies are recognised before RTP and
// handed to the engine's control callbacks.
//
// Threads: the receive path runs on the socket worker, sends on the capture thread, the
// statistics on the channel's own thread (or the caller of StatisticsPass), playout on the
// audio device's thread. The statistics lock guards the byte counts, the probe count and the
// disconnected decision; the transport lock guards the transport pointer and every send; the
// audio lock guards the codec state and the jitter buffer.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"
#include "voice/voe/JitterBuffer.h"
#include "voice/voe/Transport.h"

struct OpusEncoder;

namespace voe {

// The audio engine's callbacks for control replies, with the engine as context.
struct VoeControlCallbacks {
    void* context = nullptr;
    void (*onRegisterOk)(void* context) = nullptr;
    void (*onServerLost)(void* context) = nullptr;
    void (*onFloorAck)(void* context, std::uint32_t sequence) = nullptr;
    void (*onFloorReleased)(void* context) = nullptr;
};

class Channel {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 160;         // 10 ms, the device's unit
    static constexpr int kPacketSamples = 960;        // 60 ms per RTP packet
    static constexpr int kPayloadType = 120;
    static constexpr int kBitrate = 6000;
    static constexpr std::size_t kMinRtp = 12;
    static constexpr std::size_t kMaxRtp = 1292;
    static constexpr int kExpectedLossPercent = 10;  // tells the encoder how much FEC to carry

    Channel(int id, const VoeControlCallbacks* callbacks, bool controlMode);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Makes the codec; with `statisticsThread` starts the pass once a second on the one clock.
    // -1 when the codec cannot be made.
    int Init(bool statisticsThread = true);
    int id() const { return id_; }

    int RegisterExternalTransport(Transport& transport) EXCLUDES(transportMutex_);
    int DeRegisterExternalTransport() EXCLUDES(transportMutex_);

    // Receive path; 0 consumed, -1 refused.
    int ReceivedRTPPacket(const std::uint8_t* data, std::size_t length);
    int ReceivedRTCPPacket(const std::uint8_t* data, std::size_t length);
    // Counted send of one packet (RTP or an engine control packet); bytes sent or -1.
    int SendPacket(const std::uint8_t* data, std::size_t length) EXCLUDES(transportMutex_, statsMutex_);

    void StartSend() { sending_ = true; }
    void StopSend() { sending_ = false; }
    bool Sending() const { return sending_; }
    void StartPlayout() { playing_ = true; }
    void StopPlayout() { playing_ = false; }
    void StartReceive() { receiving_ = true; }
    void StopReceive() { receiving_ = false; }

    // 10 ms of microphone input; every sixth frame completes a packet that goes out while
    // sending. Returns the speech level of the frame, 0..9.
    int CaptureFrame(const std::int16_t* samples) EXCLUDES(audioMutex_);
    // 10 ms of playout from the jitter buffer: speech in order, concealment where a packet was
    // lost, silence while it refills or when not playing.
    void PlayoutFrame(std::int16_t* samples) EXCLUDES(audioMutex_);
    JitterBuffer::Stats jitterStats() const EXCLUDES(audioMutex_);
    int SpeechInputLevel() const { return level_; }

    // One statistics pass (probe, rates, every fifth pass the disconnected decision).
    void StatisticsPass() EXCLUDES(statsMutex_, transportMutex_);

    std::uint32_t probeId() const { return probeId_; }
    std::uint32_t delayMs() const { return delay_; }
    std::uint32_t lostPer100() const { return lostPer100_; }
    std::uint32_t receiveKbps() const { return receiveKbps_; }
    std::uint32_t sendKbps() const { return sendKbps_; }
    bool networkDisconnected() const { return disconnected_; }
    std::string relayText() const EXCLUDES(audioMutex_);

    // The sequence breaks counted by every channel of the process since the last copy.
    static std::uint32_t gapCounter();

private:
    int sendUncounted(const std::uint8_t* data, std::size_t length) EXCLUDES(transportMutex_);
    void control(const std::uint8_t* data, std::size_t length);
    void probe(const std::uint8_t* data, std::size_t length) EXCLUDES(statsMutex_, transportMutex_);
    int rtp(const std::uint8_t* data, std::size_t length) EXCLUDES(statsMutex_, audioMutex_);
    void statisticsLoop();

    const int id_;
    VoeControlCallbacks callbacks_{};
    const bool hasCallbacks_;
    const bool controlMode_;
    const std::uint32_t probeId_;

    platform::Mutex transportMutex_;
    Transport* transport_ GUARDED_BY(transportMutex_) = nullptr;

    platform::Mutex statsMutex_;
    std::uint32_t receivedBytes_ GUARDED_BY(statsMutex_) = 0;
    std::uint32_t sentBytes_ GUARDED_BY(statsMutex_) = 0;
    std::uint32_t tscnt_ GUARDED_BY(statsMutex_) = 0;
    std::uint32_t pass_ GUARDED_BY(statsMutex_) = 0;
    std::uint32_t lastStatisticsTime_ GUARDED_BY(statsMutex_) = 0;

    // Written by one thread each, read without a lock.
    std::atomic<std::uint32_t> delay_{0};
    std::atomic<std::uint32_t> lostPer100_{0};
    std::atomic<std::uint32_t> receiveKbps_{0};
    std::atomic<std::uint32_t> sendKbps_{0};
    std::atomic<bool> disconnected_{false};
    std::atomic<std::uint16_t> lastSequence_{0};
    std::atomic<bool> sending_{false}, playing_{false}, receiving_{true};
    std::atomic<int> level_{0};

    mutable platform::Mutex audioMutex_;
    OpusEncoder* encoder_ GUARDED_BY(audioMutex_) = nullptr;
    std::vector<std::int16_t> captured_ GUARDED_BY(audioMutex_);
    std::unique_ptr<JitterBuffer> jitter_ GUARDED_BY(audioMutex_);
    std::uint16_t sendSequence_ GUARDED_BY(audioMutex_) = 0;
    std::uint32_t sendTimestamp_ GUARDED_BY(audioMutex_) = 0;
    std::uint32_t ssrc_ = 0;
    std::string relayText_ GUARDED_BY(audioMutex_);

    // Wakes the statistics thread for its stop; waits run on the one clock.
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    std::atomic<bool> stop_{false};
    std::thread statistics_;
};

}  // namespace voe
