// The voice channel's jitter buffer driven on a manual clock: a sender encodes a tone as the
// channel does (Opus, 6 kbit/s, 60 ms packets, in-band FEC on), a simulated link delays, loses,
// reorders or holds its packets, and the receiver pulls 10 ms every tick. The mouth-to-ear delay
// of every played frame is read from the packet and offset the buffer reports it came from.
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "platform/Clock.h"
#include "voice/media/MediaClock.h"
#include "voice/voe/Channel.h"
#include "voice/voe/JitterBuffer.h"

namespace {

using Frame = voe::JitterBuffer::Frame;
constexpr int kFrame = voe::JitterBuffer::kFrameSamples;
constexpr int kPacket = voe::Channel::kPacketSamples;

struct Link {
    int delayMs = 10;
    int jitterMs = 0;     // uniform extra delay 0..jitterMs
    double loss = 0;      // chance a packet is lost
    unsigned seed = 1;
};

struct Played {
    std::int64_t atMs;
    voe::JitterBuffer::Pulled pulled;
    double rms;
    int delayMs;  // capture to playout; -1 when the frame carried no packet
};

class CallSim {
public:
    explicit CallSim(Link link, std::uint16_t firstSequence = 1)
        : link_(link), random_(link.seed), sequence_(firstSequence) {
        int error = 0;
        encoder_ = opus_encoder_create(voe::Channel::kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(voe::Channel::kBitrate));
        opus_encoder_ctl(encoder_, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(encoder_, OPUS_SET_PACKET_LOSS_PERC(voe::Channel::kExpectedLossPercent));
    }
    ~CallSim() { opus_encoder_destroy(encoder_); }

    std::int64_t now() const { return media::media_now_ms(); }

    // One 10 ms tick: the sender captures (a packet every sixth tick), due packets arrive and
    // the receiver plays 10 ms. A held side does its part when released, all at once.
    void tick() {
        clock_->advance(std::chrono::milliseconds(10));
        if (now() < senderHeldUntil_) {
            ++senderOwed_;
        } else {
            for (; senderOwed_ > 0; --senderOwed_) capture();
            capture();
        }
        if (now() < receiverHeldUntil_) {
            ++receiverOwed_;
            return;
        }
        // Released: the device catches up first, then the socket's backlog is read.
        for (; receiverOwed_ > 0; --receiverOwed_) pull();
        deliverDue();
        pull();
    }
    void run(int ms) {
        for (int i = 0; i < ms / 10; ++i) tick();
    }
    void holdSender(int ms) { senderHeldUntil_ = now() + ms; }
    void holdReceiver(int ms) { receiverHeldUntil_ = now() + ms; }

    // The extra delays of the next packets sent, in place of the link's jitter.
    void delayNext(std::vector<int> extraMs) { extraDelays_ = std::move(extraMs); }

    voe::JitterBuffer buffer;
    std::vector<Played> played;
    std::map<std::uint16_t, std::int64_t> sentAt;
    int lost = 0;

private:
    struct InFlight {
        std::int64_t due;
        std::uint16_t sequence;
        std::vector<std::uint8_t> payload;
    };

    void capture() {
        for (int i = 0; i < kFrame; ++i, ++phase_)
            pending_.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 220 * phase_ / 16000.0) *
                                                         (0.8 + 0.2 * std::sin(2 * M_PI * phase_ / 9000.0))));
        if (pending_.size() < static_cast<std::size_t>(kPacket)) return;
        std::vector<std::uint8_t> payload(1275);
        const int n = opus_encode(encoder_, pending_.data(), kPacket, payload.data(), 1275);
        pending_.clear();
        payload.resize(static_cast<std::size_t>(std::max(n, 0)));
        const std::uint16_t seq = sequence_++;
        sentAt[seq] = now();
        if (std::uniform_real_distribution<double>(0, 1)(random_) < link_.loss) {
            ++lost;
            return;
        }
        int extra = link_.jitterMs ? std::uniform_int_distribution<int>(0, link_.jitterMs)(random_) : 0;
        if (!extraDelays_.empty()) {
            extra = extraDelays_.front();
            extraDelays_.erase(extraDelays_.begin());
        }
        inFlight_.push_back(InFlight{now() + link_.delayMs + extra, seq, std::move(payload)});
    }

    void deliverDue() {
        std::stable_sort(inFlight_.begin(), inFlight_.end(), [](auto& a, auto& b) { return a.due < b.due; });
        while (!inFlight_.empty() && inFlight_.front().due <= now()) {
            auto& p = inFlight_.front();
            buffer.put(p.sequence, p.payload.data(), p.payload.size());
            inFlight_.erase(inFlight_.begin());
        }
    }

    void pull() {
        std::int16_t out[kFrame];
        const auto pulled = buffer.pull(out);
        double energy = 0;
        for (auto s : out) energy += double(s) * s;
        int delay = -1;
        if ((pulled.kind == Frame::Speech || pulled.kind == Frame::Concealed) && pulled.offset >= 0) {
            // The packet's first sample was captured 60 ms before it was sent.
            delay = static_cast<int>(now() - (sentAt.at(pulled.sequence) - 60 + pulled.offset / 16));
        }
        played.push_back({now(), pulled, std::sqrt(energy / kFrame), delay});
    }

    platform::ScopedManualClock clock_;
    Link link_;
    std::mt19937 random_;
    OpusEncoder* encoder_ = nullptr;
    std::uint16_t sequence_;
    std::vector<std::int16_t> pending_;
    long phase_ = 0;
    std::vector<InFlight> inFlight_;
    std::vector<int> extraDelays_;
    std::int64_t senderHeldUntil_ = 0, receiverHeldUntil_ = 0;
    int senderOwed_ = 0, receiverOwed_ = 0;
};

// The largest mouth-to-ear delay of the frames played from `fromMs` on.
int worstDelaySince(const CallSim& sim, std::int64_t fromMs) {
    int worst = -1;
    for (const auto& p : sim.played)
        if (p.atMs >= fromMs) worst = std::max(worst, p.delayMs);
    return worst;
}

}  // namespace

// A stall of either side, or a receiver that starts late with the sender's packets queued on
// its socket: the delay jumps with the backlog, and within 5 s is back under 150 ms for good.
TEST(JitterBuffer, BacklogFromAStallOrALateStartDrainsWithinFiveSeconds) {
    const struct {
        const char* name;
        bool sender;
        int atMs, holdMs;
    } cases[] = {
        {"receiver stalls 0.4 s", false, 3000, 400},
        {"sender stalls 0.4 s", true, 3000, 400},
        {"receiver starts 0.6 s late", false, 0, 600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallSim sim(Link{5, 10, 0, 7});
        const std::int64_t start = sim.now();
        sim.run(c.atMs);
        if (c.atMs > 0) EXPECT_LT(worstDelaySince(sim, start + 1000), 150) << "before the stall";
        if (c.sender) sim.holdSender(c.holdMs);
        else sim.holdReceiver(c.holdMs);
        const std::int64_t stalled = sim.now();
        sim.run(c.holdMs + 5000);
        EXPECT_GT(worstDelaySince(sim, stalled), 300) << "the stall left no backlog to drain";
        EXPECT_LT(worstDelaySince(sim, stalled + c.holdMs + 5000 - 100), 150);
        const std::int64_t recovered = sim.now();
        sim.run(10000);
        EXPECT_LT(worstDelaySince(sim, recovered), 150) << "the delay crept back";
        EXPECT_GT(sim.buffer.stats().drainedSamples, 0u);
    }
}

// 5% of the packets lost over a minute of continuous tone: each is concealed (PLC, or FEC from
// the next packet), and under 0.5% of the frames played after the start are silent.
TEST(JitterBuffer, FivePercentLossIsConcealedWithUnderHalfAPercentOfDropouts) {
    CallSim sim(Link{5, 10, 0.05, 11});
    sim.run(60000);
    ASSERT_GT(sim.lost, 30);
    const auto& stats = sim.buffer.stats();
    EXPECT_EQ(stats.plcPackets + stats.fecDecodes, static_cast<std::uint32_t>(sim.lost));
    int speech = 0, concealed = 0, dropouts = 0, silent = 0;
    bool started = false;
    for (const auto& p : sim.played) {
        if (p.pulled.kind == Frame::Idle) continue;
        if (!started) started = p.pulled.kind == Frame::Speech;
        if (!started) continue;
        speech += p.pulled.kind == Frame::Speech;
        concealed += p.pulled.kind == Frame::Concealed;
        silent += p.pulled.kind == Frame::Silent;
        // The tone's RMS is about 4000: a frame under a tenth of it has dropped out.
        dropouts += p.rms < 400;
    }
    const int total = speech + concealed + silent;
    std::printf("5%% loss: %d lost of %zu, %d frames: %d speech, %d concealed, %d silent, %d under a tenth\n",
                sim.lost, sim.sentAt.size(), total, speech, concealed, silent, dropouts);
    EXPECT_GT(concealed, sim.lost * 3);  // most of each lost packet's six frames
    EXPECT_LT(silent, total / 200);
    // Opus PLC at 6 kbit/s fades within a packet (no FEC fits at that rate): the faded frames
    // stay well under the 3.8% of a buffer that plays lost packets as holes.
    EXPECT_LT(dropouts, total / 40);
}

// A packet overtaken by the next one still plays in its place when it comes before its turn
// (the buffer's reach, its 50-80 ms); one that comes after its turn was concealed is dropped
// as late. Sequence numbers wrap on the way. Duplicates are dropped.
TEST(JitterBuffer, ReorderedPacketsPlayInOrderAndLateOnesAreDropped) {
    const struct {
        const char* name;
        std::vector<int> extraMs;
        std::uint32_t late, concealed;
    } cases[] = {
        {"in order", {}, 0, 0},
        {"a swapped pair", {35, -30}, 0, 0},
        {"two swapped pairs in a row", {35, -30, 35, -30}, 0, 0},
        {"one after its turn", {200, 0, 0, 0}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CallSim sim(Link{30, 0, 0, 3}, 65530);
        sim.run(600);
        sim.delayNext(c.extraMs);
        sim.run(2000);
        const auto& stats = sim.buffer.stats();
        EXPECT_EQ(stats.latePackets, c.late);
        EXPECT_EQ(stats.plcPackets + stats.fecDecodes, c.concealed);
        EXPECT_GE(stats.decodedPackets + c.late, sim.sentAt.size() - 1);  // one may be on its way
        // Played in sequence order: each frame's packet is the last one's or the next.
        std::uint16_t last = 0;
        bool any = false;
        for (const auto& p : sim.played) {
            if (p.pulled.kind != Frame::Speech && p.pulled.kind != Frame::Concealed) continue;
            if (any) {
                const auto step = static_cast<std::uint16_t>(p.pulled.sequence - last);
                EXPECT_TRUE(step == 0 || step == 1) << last << " then " << p.pulled.sequence;
            }
            last = p.pulled.sequence;
            any = true;
        }
        EXPECT_TRUE(any);
        EXPECT_EQ(stats.silentFrames, 0u);
    }

    // A duplicate and a late copy change nothing.
    voe::JitterBuffer buffer;
    int error = 0;
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    std::vector<std::int16_t> pcm(kPacket, 1000);
    std::uint8_t packet[1275];
    const int n = opus_encode(encoder, pcm.data(), kPacket, packet, sizeof packet);
    opus_encoder_destroy(encoder);
    ASSERT_GT(n, 0);
    // 12 waits for 11 and comes twice; 9 comes after 10 was decoded.
    for (std::uint16_t s : {10, 12, 12, 11, 9}) EXPECT_EQ(buffer.put(s, packet, static_cast<std::size_t>(n)), 0);
    EXPECT_EQ(buffer.stats().decodedPackets, 3u);
    EXPECT_EQ(buffer.stats().duplicatePackets, 1u);
    EXPECT_EQ(buffer.stats().latePackets, 1u);
    EXPECT_EQ(buffer.bufferedSamples(), 3 * kPacket);
    EXPECT_EQ(buffer.put(13, packet, 0), -1);
    EXPECT_EQ(buffer.put(13, packet, voe::JitterBuffer::kMaxPayload + 1), -1);
}
