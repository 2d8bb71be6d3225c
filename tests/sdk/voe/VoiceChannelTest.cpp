// The voice channel's receive path, measurements and voice over real loopback sockets. The
// statistics passes are run by the test (the channel's thread is not started) on a manual
// clock, so each pass sees exactly the time the test gave it.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "support/MovieProbe.h"
#include "support/TempHome.h"
#include "support/ToneAudio.h"
#include "voice/media/MediaClock.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/voe/CallRecorder.h"
#include "voice/voe/Channel.h"
#include "voice/voe/VoiceChannelTransport.h"

namespace {

using Datagram = std::vector<std::uint8_t>;

class ProbeRecordingTransport : public voe::Transport {
public:
    int SendPacket(int, const std::uint8_t* d, std::size_t n) override {
        sent.emplace_back(d, d + n);
        return static_cast<int>(n);
    }
    int SendRTCPPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    std::vector<Datagram> sent;
};

Datagram rtpPacket(std::uint16_t seq, std::size_t length = 20, std::uint8_t pt = 0) {
    Datagram d(length, 0);
    d[0] = 0x80;
    d[1] = pt;
    d[2] = static_cast<std::uint8_t>(seq >> 8);
    d[3] = static_cast<std::uint8_t>(seq);
    return d;
}

int receive(voe::Channel& c, const Datagram& d) { return c.ReceivedRTPPacket(d.data(), d.size()); }

struct Replies {
    int registerOk = 0, serverLost = 0, floorAcks = 0;
    std::uint32_t floorSequence = 0;
};

voe::VoeControlCallbacks callbacksFor(Replies& r) {
    voe::VoeControlCallbacks cb;
    cb.context = &r;
    cb.onRegisterOk = [](void* c) { ++static_cast<Replies*>(c)->registerOk; };
    cb.onServerLost = [](void* c) { ++static_cast<Replies*>(c)->serverLost; };
    cb.onFloorAck = [](void* c, std::uint32_t seq) {
        ++static_cast<Replies*>(c)->floorAcks;
        static_cast<Replies*>(c)->floorSequence = seq;
    };
    return cb;
}

}  // namespace

TEST(VoiceChannel, ProbesMeasureDelayEchoThePeersAndDecideDisconnected) {
    platform::ScopedManualClock clock;
    voe::Channel channel(0, nullptr, false);
    ASSERT_EQ(channel.Init(false), 0);
    ProbeRecordingTransport transport;
    channel.RegisterExternalTransport(transport);

    // Five passes without a probe received: disconnected at the fifth, not before.
    for (int pass = 1; pass <= 5; ++pass) {
        channel.StatisticsPass();
        EXPECT_EQ(channel.networkDisconnected(), pass == 5) << pass;
        clock->advanceSeconds(1);
    }
    ASSERT_EQ(transport.sent.size(), 5u);  // one own probe per pass
    EXPECT_EQ(media::readDelayProbe(transport.sent[0])->probeId, channel.probeId());
    transport.sent.clear();

    // An own probe sent 200 ms ago: delay 100. A probe of the peer comes back byte for byte.
    const auto own = media::buildDelayProbe(channel.probeId(), media::media_now_ms() - 200);
    EXPECT_EQ(receive(channel, Datagram(own.begin(), own.end())), 0);
    EXPECT_EQ(channel.delayMs(), 100u);
    EXPECT_TRUE(transport.sent.empty());
    const auto theirs = media::buildDelayProbe(channel.probeId() + 1, 12345);
    EXPECT_EQ(receive(channel, Datagram(theirs.begin(), theirs.end())), 0);
    ASSERT_EQ(transport.sent.size(), 1u);
    EXPECT_EQ(transport.sent[0], Datagram(theirs.begin(), theirs.end()));
    EXPECT_EQ(channel.delayMs(), 100u);

    // Probes received in this cycle: the tenth pass reports connected; echoes were not counted.
    for (int pass = 6; pass <= 10; ++pass) {
        channel.StatisticsPass();
        clock->advanceSeconds(1);
    }
    EXPECT_FALSE(channel.networkDisconnected());
    EXPECT_EQ(channel.sendKbps(), 0u);
    // A datagram starting 0xFA but shorter than a probe is no probe: the next cycle is silent.
    receive(channel, Datagram{0xFA, 1, 2, 3, 4, 5, 6, 7});
    for (int pass = 11; pass <= 15; ++pass) {
        channel.StatisticsPass();
        clock->advanceSeconds(1);
    }
    EXPECT_TRUE(channel.networkDisconnected());
}

TEST(VoiceChannel, ControlRepliesPerMode) {
    Datagram fe0 = {0xFE, 0, 0, 0, 1, 0};
    Datagram fe1 = {0xFE, 0, 0, 0, 1, 1};
    Datagram ff1 = {0xFF, 0, 0, 0, 0, 1};
    Datagram ff0 = {0xFF, 0, 0, 0, 0, 0};
    Datagram fd0 = {0xFD, 0, 0, 0x12, 0x34, 0};
    Datagram shortReply = {0xFE, 0, 0, 0, 1};
    Datagram text = {0xFB, 3, 0, 'a', 'b', 'c'};
    const struct {
        Datagram d;
        bool relay;
        int rc;
        int registerOk, serverLost, floorAcks;
    } cases[] = {
        {fe0, true, 0, 1, 0, 0},
        {fe1, true, 0, 0, 0, 0},
        {ff1, true, 0, 0, 1, 0},
        {ff0, true, 0, 0, 0, 0},
        {fd0, true, 0, 0, 0, 1},
        {shortReply, true, 0, 0, 0, 0},
        {text, true, 0, 0, 0, 0},
        {fe0, false, -1, 0, 0, 0},  // direct mode: the RTP path refuses it
        {ff1, false, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.d[0]) << " relay " << c.relay);
        Replies replies;
        auto cb = callbacksFor(replies);
        voe::Channel channel(0, &cb, c.relay);
        ASSERT_EQ(channel.Init(false), 0);
        EXPECT_EQ(receive(channel, c.d), c.rc);
        EXPECT_EQ(replies.registerOk, c.registerOk);
        EXPECT_EQ(replies.serverLost, c.serverLost);
        EXPECT_EQ(replies.floorAcks, c.floorAcks);
        if (c.floorAcks) EXPECT_EQ(replies.floorSequence, 0x1234u);
    }
    voe::Channel relay(0, nullptr, true);
    ASSERT_EQ(relay.Init(false), 0);
    receive(relay, text);
    EXPECT_EQ(relay.relayText(), "abc");
    receive(relay, Datagram{0xFC, 0xFF, 0xFF, 'x'});  // claims more than arrived: ignored
    EXPECT_EQ(relay.relayText(), "abc");
}

TEST(VoiceChannel, RtpLengthsByteCountsAndSequenceBreaks) {
    platform::ScopedManualClock clock;
    voe::Channel channel(0, nullptr, false);
    ASSERT_EQ(channel.Init(false), 0);
    ProbeRecordingTransport transport;
    channel.RegisterExternalTransport(transport);
    channel.StatisticsPass();
    clock->advanceSeconds(1);

    EXPECT_EQ(receive(channel, rtpPacket(1, 1293)), -1);  // refused, not counted
    EXPECT_EQ(receive(channel, rtpPacket(1, 11)), -1);
    receive(channel, rtpPacket(1, 1292));
    // Sent: an RTP-sized packet and a register packet count; the pass's probe does not.
    const auto reg = *media::buildRegisterPacket(0, "conf", 1, "rc");
    const Datagram out(1268, 0x80);
    channel.SendPacket(out.data(), out.size());
    channel.SendPacket(reg.data(), reg.size());
    channel.StatisticsPass();
    EXPECT_EQ(channel.receiveKbps(), 1292u * 8000 / 1000 >> 10);
    EXPECT_EQ(channel.sendKbps(), (1268u + reg.size()) * 8000 / 1000 >> 10);

    // 1..99 in order (1 was seen above), then 101..200: one break, copied when 200 arrives.
    const auto gapsBefore = voe::Channel::gapCounter();
    for (std::uint16_t s = 2; s <= 99; ++s) receive(channel, rtpPacket(s));
    EXPECT_EQ(voe::Channel::gapCounter(), gapsBefore);
    for (std::uint16_t s = 101; s <= 199; ++s) receive(channel, rtpPacket(s));
    EXPECT_EQ(channel.lostPer100(), 0u);  // no copy at 100, which never came
    receive(channel, rtpPacket(200));
    EXPECT_EQ(channel.lostPer100(), gapsBefore + 1);
    EXPECT_EQ(voe::Channel::gapCounter(), 0u);
}

namespace {

// Routes a transport's datagrams into one channel, as the engine's network interface does.
class ChannelNetwork : public voe::VoENetwork {
public:
    explicit ChannelNetwork(voe::Channel& c) : channel_(c) {}
    int RegisterExternalTransport(int, voe::Transport& t) override { return channel_.RegisterExternalTransport(t); }
    int DeRegisterExternalTransport(int) override { return channel_.DeRegisterExternalTransport(); }
    int ReceivedRTPPacket(int, const std::uint8_t* d, std::size_t n) override {
        const int rc = channel_.ReceivedRTPPacket(d, n);
        std::lock_guard lock(mutex_);
        ++received_;
        cv_.notify_all();
        return rc;
    }
    int ReceivedRTCPPacket(int, const std::uint8_t* d, std::size_t n) override {
        return channel_.ReceivedRTCPPacket(d, n);
    }
    bool waitReceived(int count) { return waitReceivedWithin(count, std::chrono::seconds(10)); }
    bool waitReceivedWithin(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return received_ >= count; });
    }

private:
    voe::Channel& channel_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int received_ = 0;
};

// A port the system hands out for a moment; free again when this returns.
std::uint16_t freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Largest normalised cross-correlation of b against a over lags 0..maxLag.
double bestCorrelation(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b, int maxLag) {
    double best = 0;
    for (int lag = 0; lag <= maxLag; ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (std::size_t i = 0; i + lag < b.size() && i < a.size(); ++i) {
            ab += double(a[i]) * b[i + lag];
            aa += double(a[i]) * a[i];
            bb += double(b[i + lag]) * b[i + lag];
        }
        if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
    }
    return best;
}

}  // namespace

TEST(VoiceChannel, VoiceFlowsBothWaysInOrderOverLoopbackSockets) {
    voe::Channel a(0, nullptr, false), b(1, nullptr, false);
    ASSERT_EQ(a.Init(false), 0);
    ASSERT_EQ(b.Init(false), 0);
    ChannelNetwork netA(a), netB(b);
    voe::VoiceChannelTransport ta(netA, 0), tb(netB, 1);
    ASSERT_EQ(ta.SetLocalReceiver(0), -1);  // no port and no destination: refused
    EXPECT_EQ(ta.udp().LastError(), voe::UdpTransportImpl::kNoPort);
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    ASSERT_EQ(ta.SetLocalReceiver(portA), 0);
    ASSERT_EQ(tb.SetLocalReceiver(portB), 0);
    ASSERT_EQ(ta.SetSendDestination("127.0.0.1", portB), 0);
    ASSERT_EQ(tb.SetSendDestination("127.0.0.1", portA), 0);
    for (auto* c : {&a, &b}) {
        c->StartPlayout();
        c->StartSend();
    }

    // One second of a 300 Hz tone each way: 16 packets of 60 ms.
    constexpr int kPackets = 16;
    std::vector<std::int16_t> tone(kPackets * voe::Channel::kPacketSamples);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 300 * double(i) / voe::Channel::kSampleRate));
    for (std::size_t at = 0; at < tone.size(); at += voe::Channel::kFrameSamples) {
        EXPECT_EQ(a.CaptureFrame(&tone[at]), 5);  // peak 8000 of 32767
        b.CaptureFrame(&tone[at]);
    }
    ASSERT_TRUE(netB.waitReceived(kPackets));
    ASSERT_TRUE(netA.waitReceived(kPackets));
    for (auto* c : {&a, &b}) {
        std::vector<std::int16_t> heard(tone.size() + voe::Channel::kFrameSamples);
        for (std::size_t at = 0; at < heard.size(); at += voe::Channel::kFrameSamples) c->PlayoutFrame(&heard[at]);
        // Every packet decoded once: the last 10 ms are silence, the rest follows the tone.
        EXPECT_EQ(heard.back(), 0);
        EXPECT_NE(heard[tone.size() - 1], 0);
        EXPECT_GT(bestCorrelation(std::vector<std::int16_t>(tone.begin() + 1920, tone.end()),
                                  std::vector<std::int16_t>(heard.begin() + 1920, heard.end()), 400),
                  0.8);
    }
    EXPECT_EQ(a.lostPer100(), 0u);

    // Stopped sending: the next full packet does not go out.
    a.StopSend();
    for (int i = 0; i < 6; ++i) a.CaptureFrame(&tone[0]);
    b.CaptureFrame(&tone[0]);
    for (int i = 0; i < 5; ++i) b.CaptureFrame(&tone[0]);  // b's next packet: a receives it
    ASSERT_TRUE(netA.waitReceived(kPackets + 1));
    EXPECT_FALSE(netB.waitReceivedWithin(kPackets + 1, std::chrono::milliseconds(0)));
}

// While a recording runs, the decoder on the receive thread hands every decoded frame to it:
// the recorded file carries the sender's tone.
TEST(VoiceChannel, TheDecoderFeedsARunningRecording) {
    kqtest::ScopedTempHome home;
    voe::Channel a(0, nullptr, false), b(1, nullptr, false);
    ASSERT_EQ(a.Init(false), 0);
    ASSERT_EQ(b.Init(false), 0);
    ChannelNetwork netA(a), netB(b);
    voe::VoiceChannelTransport ta(netA, 0), tb(netB, 1);
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    ASSERT_EQ(ta.SetLocalReceiver(portA), 0);
    ASSERT_EQ(tb.SetLocalReceiver(portB), 0);
    ASSERT_EQ(ta.SetSendDestination("127.0.0.1", portB), 0);
    ASSERT_EQ(tb.SetSendDestination("127.0.0.1", portA), 0);
    a.StartPlayout();
    b.StartSend();
    ASSERT_EQ(voe::startRecording(home.path().c_str()), 0);

    constexpr int kPackets = 16;
    std::vector<std::int16_t> tone(kPackets * voe::Channel::kPacketSamples);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 1000 * double(i) / voe::Channel::kSampleRate));
    for (std::size_t at = 0; at < tone.size(); at += voe::Channel::kFrameSamples) b.CaptureFrame(&tone[at]);
    ASSERT_TRUE(netA.waitReceived(kPackets));
    EXPECT_EQ(voe::recordedSamples(), static_cast<long long>(tone.size()));
    const auto path = voe::stopRecording();
    ASSERT_TRUE(path);
    const auto samples = kqtest::decodeMovieAudio(*path);
    EXPECT_GE(samples.size(), tone.size() / 576 * 576);
    EXPECT_GT(kqtest::powerAt(samples, 1000) / std::max(kqtest::powerAt(samples, 2500), 1.0), 100);
}

// Two channels over loopback sockets, the receiver's playout starting 0.6 s after the sender
// began (its packets queued meanwhile): within 5 s the speech heard lags the speech sent by
// under 150 ms. The source is a tone keyed on and off per packet by a pseudo-random pattern, so
// the lag is where the heard envelope best matches the sent one. Ticks are driven in lockstep,
// each sent packet awaited at the receiver, so the lag is the channels' own.
TEST(VoiceChannel, AReceiverStartingLateCatchesUpOverLoopbackSockets) {
    voe::Channel a(0, nullptr, false), b(1, nullptr, false);
    ASSERT_EQ(a.Init(false), 0);
    ASSERT_EQ(b.Init(false), 0);
    ChannelNetwork netA(a), netB(b);
    voe::VoiceChannelTransport ta(netA, 0), tb(netB, 1);
    const std::uint16_t portA = freeUdpPort(), portB = freeUdpPort();
    ASSERT_EQ(ta.SetLocalReceiver(portA), 0);
    ASSERT_EQ(tb.SetLocalReceiver(portB), 0);
    ASSERT_EQ(ta.SetSendDestination("127.0.0.1", portB), 0);
    ASSERT_EQ(tb.SetSendDestination("127.0.0.1", portA), 0);
    a.StartSend();
    b.StartPlayout();

    constexpr int kFrame = voe::Channel::kFrameSamples;
    constexpr int kTicks = 560;  // 0.6 s unheard, then 5 s
    std::vector<bool> keyed(kTicks);
    unsigned lfsr = 0xACE1u;
    for (int t = 0; t < kTicks; t += 6) {
        lfsr = (lfsr >> 1) ^ (-(lfsr & 1u) & 0xB400u);
        for (int i = t; i < std::min(t + 6, kTicks); ++i) keyed[static_cast<std::size_t>(i)] = lfsr & 1u;
    }
    std::vector<double> heard(kTicks, 0);
    int packets = 0;
    std::int16_t in[kFrame], out[kFrame];
    for (int t = 0; t < kTicks; ++t) {
        for (int i = 0; i < kFrame; ++i)
            in[i] = keyed[static_cast<std::size_t>(t)]
                        ? static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 300 * double(t * kFrame + i) / 16000))
                        : 0;
        a.CaptureFrame(in);
        if (t % 6 == 5) ASSERT_TRUE(netB.waitReceived(++packets));
        if (t < 60) continue;  // the receiver's device has not started
        b.PlayoutFrame(out);
        double energy = 0;
        for (auto s : out) energy += double(s) * s;
        heard[static_cast<std::size_t>(t)] = std::sqrt(energy / kFrame);
    }
    // The lag (in ticks) at which the last 2 s heard best match the keying.
    int bestLag = -1, bestScore = -1;
    for (int lag = 0; lag <= 80; ++lag) {
        int score = 0;
        for (int t = kTicks - 200; t < kTicks; ++t)
            score += (heard[static_cast<std::size_t>(t)] > 1500) == keyed[static_cast<std::size_t>(t - lag)];
        if (score > bestScore) bestScore = score, bestLag = lag;
    }
    std::printf("late receiver: heard %d ms behind the sender, %d of 200 frames matching\n", bestLag * 10, bestScore);
    EXPECT_GT(bestScore, 180);
    EXPECT_LT(bestLag * 10, 150);
    EXPECT_GT(b.jitterStats().drainedSamples, 0u);
}
