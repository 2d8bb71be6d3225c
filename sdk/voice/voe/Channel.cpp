/*
 * Carries one voice channel in both directions. Captured frames gather until an Opus packet is
 * full, then get an RTP header and go out through the registered transport. An incoming datagram
 * is sorted into delay probe, RTP or control message, and RTP payloads go to the jitter buffer
 * that playout pulls from. A periodic pass sends a probe and turns byte and probe counts into
 * bitrates and a connection flag. audioMutex_ guards the codec state, transportMutex_ the
 * transport, statsMutex_ the counters; Init has to succeed before audio can flow.
 */
#include "voice/voe/Channel.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/dispatch/ClockWait.h"
#include "voice/media/MediaClock.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/VoeLog.h"

namespace voe {

namespace {

// Breaks in the sequence seen by every channel's receive path since the last copy.
std::atomic<std::uint32_t> gGapCounter{0};

std::uint32_t drawProbeId() {
    std::minstd_rand generator(media::media_now_ms());
    return static_cast<std::uint32_t>(generator());
}

// The voice engine's speech level: the frame's peak amplitude in steps of 1000, mapped to 0..9.
int levelOf(const std::int16_t* samples, int count) {
    static constexpr int kLevels[] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                      7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
    // Widening to int before abs matters: -32768 has no positive 16-bit counterpart. Its peak of
    // 32768 gives index 32, the last entry; a peak of 12000 gives index 12, level 6.
    int peak = 0;
    for (int i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
    return kLevels[std::min(peak / 1000, 32)];
}

// The payload points into the datagram it was parsed from, so a view is usable only while that
// buffer lives.
struct RtpView {
    std::uint8_t payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
};

// Version 2, CSRCs, extension and padding checked against the length.
bool parseRtp(const std::uint8_t* d, std::size_t n, RtpView& out) {
    if (n < 12 || (d[0] >> 6) != 2) return false;
    std::size_t header = 12 + 4u * (d[0] & 0x0F);
    if (header > n) return false;
    if (d[0] & 0x10) {
        if (header + 4 > n) return false;
        // The extension length counts 32-bit words after its own 4-byte header. With two CSRCs and
        // a one-word extension the payload starts at 12 + 8 + 4 + 4 = 28.
        header += 4 + 4u * ((d[header + 2] << 8) | d[header + 3]);
        if (header > n) return false;
    }
    std::size_t end = n;
    if (d[0] & 0x20) {
        // The last byte gives the padding length, itself included, so zero is invalid. Padding may
        // use up the whole payload but not reach into the header.
        const std::size_t pad = d[n - 1];
        if (pad == 0 || pad > end - header) return false;
        end -= pad;
    }
    out.payloadType = d[1] & 0x7F;
    out.sequence = static_cast<std::uint16_t>((d[2] << 8) | d[3]);
    out.timestamp = static_cast<std::uint32_t>(d[4]) << 24 | static_cast<std::uint32_t>(d[5]) << 16 |
                    static_cast<std::uint32_t>(d[6]) << 8 | d[7];
    out.payload = d + header;
    out.payloadLength = end - header;
    return true;
}

}  // namespace

Channel::Channel(int id, const VoeControlCallbacks* callbacks, bool controlMode)
    : id_(id),
      hasCallbacks_(callbacks != nullptr),
      controlMode_(controlMode),
      probeId_(drawProbeId()),
      ssrc_(std::random_device{}()) {
    // The table is copied, so the caller's struct may go away; the context pointer in it is handed
    // back on later calls and must stay usable.
    if (callbacks) callbacks_ = *callbacks;
}

Channel::~Channel() {
    stop_ = true;
    {
        // Taking the mutex after setting stop_ closes the gap between the waiting thread's test of
        // the flag and its sleep; without it the notify could be missed and the join would last
        // until the wait times out.
        std::lock_guard lock(stopMutex_);
        stopCv_.notify_all();
    }
    if (statistics_.joinable()) statistics_.join();
    platform::MutexLock lock(audioMutex_);
    if (encoder_) opus_encoder_destroy(encoder_);
}

int Channel::Init(bool statisticsThread) {
    {
        platform::MutexLock lock(audioMutex_);
        int error = OPUS_OK;
        encoder_ = opus_encoder_create(kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
        if (error != OPUS_OK) encoder_ = nullptr;
        // The cast picks the overload that takes a timestamp; the name alone is ambiguous.
        jitter_ = std::make_unique<JitterBuffer>(
            static_cast<void (*)(std::uint32_t, const std::int16_t*, int)>(&voe::opus_decode_to_recorder));
        if (!encoder_ || !jitter_->valid()) return -1;
        opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(kBitrate));
        // FEC rides in the packets only where the bitrate affords it (libopus leaves it out
        // below about 12 kbit/s at 16 kHz); the receiver asks for it whenever one is lost.
        opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(kExpectedLossPercent));
        captured_.reserve(kPacketSamples);
    }
    // The thread starts last, so a failed Init leaves none running.
    if (statisticsThread) statistics_ = std::thread([this] { statisticsLoop(); });
    return 0;
}

int Channel::RegisterExternalTransport(Transport& transport) {
    platform::MutexLock lock(transportMutex_);
    transport_ = &transport;
    return 0;
}

int Channel::DeRegisterExternalTransport() {
    // Sends hold this mutex throughout, so on return no send is still inside the old transport and
    // it may be destroyed.
    platform::MutexLock lock(transportMutex_);
    transport_ = nullptr;
    return 0;
}

int Channel::sendUncounted(const std::uint8_t* data, std::size_t length) {
    platform::MutexLock lock(transportMutex_);
    return transport_ ? transport_->SendPacket(id_, data, length) : -1;
}

int Channel::SendPacket(const std::uint8_t* data, std::size_t length) {
    platform::MutexLock lock(transportMutex_);
    if (!transport_) return -1;
    {
        // Lock order is transportMutex_, then statsMutex_. Bytes are counted before the send,
        // whatever its result.
        platform::MutexLock stats(statsMutex_);
        sentBytes_ += static_cast<std::uint32_t>(length);
    }
    return transport_->SendPacket(id_, data, length);
}

int Channel::ReceivedRTCPPacket(const std::uint8_t*, std::size_t) { return 0; }

int Channel::ReceivedRTPPacket(const std::uint8_t* data, std::size_t length) {
    if (!data || length == 0 || !receiving_) return -1;
    switch (media::classifyAudio(media::Bytes(data, length), controlMode_)) {
    case media::Kind::DelayProbe: probe(data, length); return 0;
    case media::Kind::Rtp: return rtp(data, length);
    default: control(data, length); return 0;
    }
}

void Channel::control(const std::uint8_t* data, std::size_t length) {
    const media::Bytes bytes(data, length);
    if (data[0] == media::kResendRequestType || data[0] == media::kQuitConferenceType) {
        if (auto text = media::readRelayText(bytes)) {
            platform::MutexLock lock(audioMutex_);
            relayText_ = std::move(*text);
        }
        return;
    }
    auto reply = media::readReply(bytes);
    // Callbacks run on the receiving thread with no channel lock held.
    if (!reply || !hasCallbacks_) return;
    switch (reply->type) {
    case media::kFloorAckType:
        if (reply->status == 0 && callbacks_.onFloorAck) callbacks_.onFloorAck(callbacks_.context, reply->sequence);
        break;
    case media::kRegisterType:
        if (reply->status == 0 && callbacks_.onRegisterOk) callbacks_.onRegisterOk(callbacks_.context);
        break;
    case media::kHeartbeatType:
        if (reply->status == 1 && callbacks_.onServerLost) callbacks_.onServerLost(callbacks_.context);
        break;
    default: break;
    }
}

void Channel::probe(const std::uint8_t* data, std::size_t length) {
    auto p = media::readDelayProbe(media::Bytes(data, length));
    if (!p) return;  // too short to be a probe
    {
        // Own probes coming back and the peer's probes both count as signs of life. The lock is
        // released before the echo below, which takes transportMutex_.
        platform::MutexLock lock(statsMutex_);
        ++tscnt_;
        voeLog("m_tscnt:%d\n", tscnt_);
    }
    if (p->probeId == probeId_) {
        delay_ = media::oneWayDelay(media::media_now_ms(), p->sendTimeMs);
        voeLog("audio Time delay:%d ms\n", delay_.load());
        return;
    }
    sendUncounted(data, media::kDelayProbeSize);  // the peer's probe goes back unchanged
}

int Channel::rtp(const std::uint8_t* data, std::size_t length) {
    if (length < kMinRtp || length > kMaxRtp) {
        voeLog("Invalid packet length: %d", static_cast<int>(length));
        return -1;
    }
    {
        platform::MutexLock lock(statsMutex_);
        receivedBytes_ += static_cast<std::uint32_t>(length);
    }
    RtpView view;
    if (!parseRtp(data, length, view)) return -1;
    const std::uint16_t last = lastSequence_;
    // Counts breaks, not missing packets: 41 then 43 adds one, and so does 41 then 50. The cast
    // lets 65535 be followed by 0 without a break.
    if (view.sequence != static_cast<std::uint16_t>(last + 1)) ++gGapCounter;
    if (view.sequence % 100 == 0) {
        lostPer100_ = gGapCounter.exchange(0);
        voeLog("rtp lost :%d packets per 100 packets\n", lostPer100_.load());
    }
    lastSequence_ = view.sequence;
    // Tested after the sequence is recorded, so a packet of another payload type does not look
    // like a loss.
    if (view.payloadType != kPayloadType) return -1;

    platform::MutexLock lock(audioMutex_);
    if (!jitter_) return -1;
    // Not playing: still decoded, for a running recording, but not kept for playout.
    return jitter_->put(view.sequence, view.timestamp, view.payload, view.payloadLength, playing_);
}

int Channel::CaptureFrame(const std::int16_t* samples) {
    const int level = levelOf(samples, kFrameSamples);
    level_ = level;
    // 12 bytes of RTP header, then room for the largest Opus frame, 1275 bytes.
    std::uint8_t packet[12 + 1275];
    int payload = 0;
    {
        platform::MutexLock lock(audioMutex_);
        captured_.insert(captured_.end(), samples, samples + kFrameSamples);
        if (captured_.size() < static_cast<std::size_t>(kPacketSamples)) return level;
        if (sending_ && encoder_)
            payload = opus_encode(encoder_, captured_.data(), kPacketSamples, packet + 12, sizeof packet - 12);
        captured_.clear();
        // The media clock runs on while nothing is sent: the receiver sees the pause.
        sendTimestamp_ += kPacketSamples;
        if (payload <= 0) return level;
        // The sequence advances only for packets actually built. After three unsent packets it
        // goes from 7 to 8 while the timestamp moves by four times kPacketSamples, which tells a
        // pause from a loss.
        ++sendSequence_;
        // Version 2 without padding, extension or CSRCs; the fields that follow are big-endian.
        packet[0] = 0x80;
        packet[1] = kPayloadType;
        packet[2] = static_cast<std::uint8_t>(sendSequence_ >> 8);
        packet[3] = static_cast<std::uint8_t>(sendSequence_);
        for (int i = 0; i < 4; ++i) {
            packet[4 + i] = static_cast<std::uint8_t>(sendTimestamp_ >> (24 - 8 * i));
            packet[8 + i] = static_cast<std::uint8_t>(ssrc_ >> (24 - 8 * i));
        }
    }
    // Sent from the local buffer after audioMutex_ is released, so a slow transport does not hold
    // up playout or decoding.
    SendPacket(packet, 12 + static_cast<std::size_t>(payload));
    return level;
}

void Channel::PlayoutFrame(std::int16_t* samples) {
    platform::MutexLock lock(audioMutex_);
    if (jitter_) {
        jitter_->pull(samples);
    } else {
        // Before Init there is no jitter buffer, and playout gets silence.
        std::fill(samples, samples + kFrameSamples, 0);
    }
}

JitterBuffer::Stats Channel::jitterStats() const {
    platform::MutexLock lock(audioMutex_);
    return jitter_ ? jitter_->stats() : JitterBuffer::Stats{};
}

std::string Channel::relayText() const {
    platform::MutexLock lock(audioMutex_);
    return relayText_;
}

std::uint32_t Channel::gapCounter() { return gGapCounter; }

void Channel::StatisticsPass() {
    const std::uint32_t now = media::media_now_ms();
    const auto probe = media::buildDelayProbe(probeId_, now);
    // Goes out before statsMutex_ is taken; sending under it would reverse the lock order of
    // SendPacket.
    sendUncounted(probe.data(), probe.size());  // probes are not counted
    platform::MutexLock lock(statsMutex_);
    const std::uint32_t interval = now - lastStatisticsTime_;
    const auto rate = [interval](std::uint32_t bytes) {
        // Bytes over milliseconds become bits per second, then units of 1024: 3000 bytes in 1000
        // ms give 24000, reported as 23. The 64-bit product is needed above 536870 bytes, and a
        // zero interval yields 0.
        return interval ? static_cast<std::uint32_t>((std::uint64_t{bytes} * 8000 / interval) >> 10) : 0u;
    };
    sendKbps_ = rate(sentBytes_);
    receiveKbps_ = rate(receivedBytes_);
    voeLog("audio send bitrate:%d kbps\n", sendKbps_.load());
    voeLog(" audio receive bitrate:%d kbps\n", receiveKbps_.load());
    sentBytes_ = receivedBytes_ = 0;
    // The flag is judged on every fifth pass: no probe received since the last check means
    // disconnected, and a single one clears it at the next check.
    if (++pass_ % 5 == 0) {
        disconnected_ = tscnt_ == 0;
        if (disconnected_) voeLog("network is disconnected");
        tscnt_ = 0;
    }
    lastStatisticsTime_ = now;
}

void Channel::statisticsLoop() {
    while (!stop_) {
        StatisticsPass();
        // Waits about a second between passes, cut short when the destructor sets stop_.
        platform::waitWithClock(stopMutex_, stopCv_, platform::seconds(1), [this] { return stop_.load(); });
    }
    voeLog("quit StatisticsThreadFunc");
}

}  // namespace voe
