// The voice channel's cost: 60 s of espeak-ng speech through one channel's Opus encoder, RTP,
// receive path and decoder into another's playout, beside libopus encoding and decoding the same
// frames alone; the jitter buffer's cost per packet beside libopus decoding alone; the receive
// path's cost per datagram (an Opus packet, a peer's probe); and the allocations the receive
// path makes per packet (goal: none).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "platform/media/WaveFile.h"
#include "voice/media/MediaControlPacket.h"
#include "voice/voe/Channel.h"
#include "voice/voe/JitterBuffer.h"

namespace {

// Atomic because operator new may run on any thread. It starts from a constant, so allocations
// made before main are counted correctly.
std::atomic<std::uint64_t> gAllocations{0};

constexpr int kRate = voe::Channel::kSampleRate;
// Samples in one 60 ms packet, 960 at 16 kHz; 60 s of speech are therefore 1000 packets.
constexpr int kPacket = voe::Channel::kPacketSamples;

// 60 s of speech at 16 kHz mono: espeak-ng's voice repeated (a synthetic vowel if it is missing).
const std::vector<std::int16_t>& speech() {
    // Built once, on the first call. The benchmarks make that call ahead of their timed loops, so
    // running espeak-ng is not part of any figure.
    static const std::vector<std::int16_t> samples = [] {
        std::vector<std::int16_t> one;
        const std::string path = "/tmp/kq-bench-voice-" + std::to_string(::getpid()) + ".wav";
        const std::string command = "espeak-ng -w " + path +
                                    " 'Two members talk: the caller places a voice call and the callee answers.'";
        if (std::system(command.c_str()) == 0) {
            if (auto wav = platform::WaveFile::read(path)) {
                // Resamples by stepping through the source and taking the sample at or before each
                // position. From 22050 Hz the step is about 1.378, so output sample 3 comes from
                // position 4.13, which is source sample 4. The loop's bound keeps the index inside
                // the file and yields nothing for an empty one.
                const double step = double(wav->sampleRate) / kRate;
                for (double at = 0; at + 1 < wav->samples.size(); at += step)
                    one.push_back(wav->samples[static_cast<std::size_t>(at)]);
            }
            std::remove(path.c_str());
        }
        // One second of a 150 Hz tone whose loudness swings three times a second. The swing factor
        // reaches 2 at most, so the peak is 12000 and fits 16 bits. This also guarantees that the
        // repeating loop below has something to append; with an empty source it would not end.
        if (one.empty())
            for (int i = 0; i < kRate; ++i)
                one.push_back(static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 150 * i / kRate) *
                                                        (1 + std::sin(2 * M_PI * 3 * i / kRate))));
        std::vector<std::int16_t> out;
        while (out.size() < static_cast<std::size_t>(60 * kRate)) out.insert(out.end(), one.begin(), one.end());
        out.resize(60 * kRate);
        return out;
    }();
    return samples;
}

// Hands what one channel sends straight to another's receive path.
class Wire : public voe::Transport {
public:
    explicit Wire(voe::Channel& to) : to_(to) {}
    // Delivery is a direct call: the other channel's receive path runs inside the sender's
    // SendPacket, on the same thread and within the same timed step. The full size is returned to
    // say that everything was sent.
    int SendPacket(int, const std::uint8_t* d, std::size_t n) override {
        to_.ReceivedRTPPacket(d, n);
        return static_cast<int>(n);
    }
    int SendRTCPPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }

private:
    // Not owned; the receiving channel has to live as long as packets are sent through the wire.
    voe::Channel& to_;
};

// Accepts and drops what a channel sends, so the probe benchmark pays for making the echo but not
// for delivering it.
class Sink : public voe::Transport {
public:
    int SendPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    int SendRTCPPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
};

void BM_OpusAlone60s(benchmark::State& state) {
    const auto& pcm = speech();
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &error);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(voe::Channel::kBitrate));
    // 1275 bytes is the largest size of a single Opus frame, and opus_encode takes the buffer's
    // size as its limit.
    std::vector<unsigned char> packet(1275);
    // 5760 samples are 120 ms at 48 kHz, the longest packet Opus allows. At 16 kHz a 60 ms packet
    // fills 960 of them.
    std::vector<std::int16_t> out(5760);
    // Encoder and decoder live across iterations, so their creation is not timed and their state
    // runs on from one pass over the speech to the next.
    for (auto _ : state) {
        for (std::size_t at = 0; at + kPacket <= pcm.size(); at += kPacket) {
            const int n = opus_encode(enc, &pcm[at], kPacket, packet.data(), static_cast<opus_int32>(packet.size()));
            benchmark::DoNotOptimize(opus_decode(dec, packet.data(), n, out.data(), 5760, 0));
        }
    }
    opus_encoder_destroy(enc);
    opus_decoder_destroy(dec);
}

void BM_ChannelToChannel60s(benchmark::State& state) {
    const auto& pcm = speech();
    voe::Channel a(0, nullptr, false), b(1, nullptr, false);
    a.Init(false);
    b.Init(false);
    Wire wire(b);
    a.RegisterExternalTransport(wire);
    a.StartSend();
    b.StartPlayout();
    std::int16_t frame[voe::Channel::kFrameSamples];
    for (auto _ : state) {
        // Each step captures 10 ms at one end and plays 10 ms at the other, so both sides advance
        // at the same pace. An iteration makes 6000 such steps, and every sixth completes a
        // packet.
        for (std::size_t at = 0; at + voe::Channel::kFrameSamples <= pcm.size(); at += voe::Channel::kFrameSamples) {
            a.CaptureFrame(&pcm[at]);
            b.PlayoutFrame(frame);
        }
    }
}

// One received Opus packet (header checks, counts, decode into the playout ring).
void BM_ReceiveOpusDatagram(benchmark::State& state) {
    voe::Channel a(0, nullptr, false), b(1, nullptr, false);
    a.Init(false);
    b.Init(false);
    // Capture one real packet from a.
    struct Keep : voe::Transport {
        std::vector<std::uint8_t> packet;
        int SendPacket(int, const std::uint8_t* d, std::size_t n) override {
            packet.assign(d, d + n);
            return static_cast<int>(n);
        }
        int SendRTCPPacket(int, const std::uint8_t*, std::size_t n) override { return static_cast<int>(n); }
    } keep;
    a.RegisterExternalTransport(keep);
    a.StartSend();
    // Six 10 ms frames fill one 60 ms packet, which makes the channel send. The packet is then
    // copied out of the transport so that its header can be altered.
    for (int i = 0; i < 6; ++i) a.CaptureFrame(&speech()[static_cast<std::size_t>(i) * voe::Channel::kFrameSamples]);
    auto packet = keep.packet;
    b.StartPlayout();
    std::int16_t frame[voe::Channel::kFrameSamples];
    std::uint16_t seq = 1;
    std::uint64_t allocations = 0, packets = 0;
    for (auto _ : state) {
        // Bytes 2 and 3 of an RTP header hold the sequence number, high byte first: 258 is written
        // as 1 and 2. A new number for each pass keeps the resent packet from looking like a
        // duplicate. The 16-bit counter wraps from 65535 to 0, as RTP's does.
        packet[2] = static_cast<std::uint8_t>(seq >> 8);
        packet[3] = static_cast<std::uint8_t>(seq++);
        // Only the receive call lies between the two readings, so allocations made by playout are
        // left out of the count, although playout is part of the measured time.
        const auto before = gAllocations.load();
        b.ReceivedRTPPacket(packet.data(), packet.size());
        allocations += gAllocations.load() - before;
        ++packets;
        // Plays out the 60 ms just received, so audio does not pile up from one iteration to the
        // next.
        for (int i = 0; i < 6; ++i) b.PlayoutFrame(frame);
    }
    state.counters["allocs_per_packet"] = packets ? double(allocations) / double(packets) : 0;
    state.SetItemsProcessed(state.iterations());
}

// The packets of 60 s of speech, as the channel's encoder makes them.
const std::vector<std::vector<unsigned char>>& speechPackets() {
    static const auto packets = [] {
        int error = 0;
        OpusEncoder* enc = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
        opus_encoder_ctl(enc, OPUS_SET_BITRATE(voe::Channel::kBitrate));
        // In-band FEC lets a packet carry a coarse copy of earlier speech, and the expected loss
        // steers how much the encoder spends on it. Both change the packets' contents, and so what
        // decoding them costs.
        opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(voe::Channel::kExpectedLossPercent));
        std::vector<std::vector<unsigned char>> out;
        const auto& pcm = speech();
        for (std::size_t at = 0; at + kPacket <= pcm.size(); at += kPacket) {
            std::vector<unsigned char> packet(1275);
            const int n = opus_encode(enc, &pcm[at], kPacket, packet.data(), static_cast<opus_int32>(packet.size()));
            // opus_encode returns a negative number on failure. That becomes an empty packet
            // instead of a huge size, and it stays in the list so that indexes still match
            // positions in the speech.
            packet.resize(static_cast<std::size_t>(std::max(n, 0)));
            out.push_back(std::move(packet));
        }
        opus_encoder_destroy(enc);
        return out;
    }();
    return packets;
}

// Per packet: libopus decoding alone, beside the jitter buffer filing, decoding and playing it
// out in six 10 ms pulls (the arg: one packet in 20 swapped with the next, one in 20 lost).
void BM_OpusDecodePerPacket(benchmark::State& state) {
    const auto& packets = speechPackets();
    int error = 0;
    OpusDecoder* dec = opus_decoder_create(kRate, 1, &error);
    std::vector<std::int16_t> out(5760);
    std::size_t i = 0;
    for (auto _ : state) {
        // Starts again from the first packet after the last one, while the decoder keeps its
        // state.
        const auto& p = packets[i++ % packets.size()];
        benchmark::DoNotOptimize(opus_decode(dec, p.data(), static_cast<opus_int32>(p.size()), out.data(), 5760, 0));
    }
    opus_decoder_destroy(dec);
    state.SetItemsProcessed(state.iterations());
}

void BM_JitterBufferPerPacket(benchmark::State& state) {
    const auto& packets = speechPackets();
    const bool disorder = state.range(0) != 0;
    voe::JitterBuffer buffer;
    std::int16_t frame[voe::JitterBuffer::kFrameSamples];
    std::uint16_t seq = 0;
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        // s is the number of the packet that arrives at step seq. With disorder, step 5 brings
        // packet 6 and step 6 brings packet 5, and likewise at 25 and 26; the other steps bring
        // their own.
        std::uint16_t s = seq;
        if (disorder && seq % 20 == 5) s = static_cast<std::uint16_t>(seq + 1);
        if (disorder && seq % 20 == 6) s = static_cast<std::uint16_t>(seq - 1);
        const auto& p = packets[s % packets.size()];
        const auto before = gAllocations.load();
        // Packets 13, 33, 53 and so on are not filed, but the six pulls still take place, so the
        // buffer has to play over the gap.
        if (!(disorder && s % 20 == 13)) buffer.put(s, p.data(), p.size());
        for (int f = 0; f < 6; ++f) benchmark::DoNotOptimize(buffer.pull(frame));
        // Here the count covers filing and pulling together, unlike the datagram benchmark, which
        // counts reception alone.
        allocations += gAllocations.load() - before;
        ++seq;
    }
    state.counters["allocs_per_packet"] = state.iterations() ? double(allocations) / double(state.iterations()) : 0;
    state.SetItemsProcessed(state.iterations());
}

// A peer's probe: recognised, counted and echoed.
void BM_ReceiveProbeDatagram(benchmark::State& state) {
    voe::Channel b(1, nullptr, false);
    b.Init(false);
    Sink sink;
    b.RegisterExternalTransport(sink);
    // An id other than b's own makes the probe come from a peer. The same bytes are sent in each
    // iteration.
    const auto probe = media::buildDelayProbe(b.probeId() + 1, 1);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = gAllocations.load();
        b.ReceivedRTPPacket(probe.data(), probe.size());
        allocations += gAllocations.load() - before;
    }
    state.counters["allocs_per_packet"] = state.iterations() ? double(allocations) / double(state.iterations()) : 0;
    state.SetItemsProcessed(state.iterations());
}

// The 60 s runs get a fixed number of iterations; the short benchmarks below leave it to the
// library to choose one.
BENCHMARK(BM_OpusAlone60s)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));
BENCHMARK(BM_ChannelToChannel60s)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));
BENCHMARK(BM_ReceiveOpusDatagram);
BENCHMARK(BM_ReceiveProbeDatagram);
BENCHMARK(BM_OpusDecodePerPacket);
// The argument becomes part of the name, "/0" in order and "/1" disordered, and main looks the
// figures up by those names.
BENCHMARK(BM_JitterBufferPerPacket)->Arg(0)->Arg(1);

}  // namespace

// Replaces the global operator new, and the default array form calls it too. What C code such as
// libopus takes from malloc directly is not counted. A size of 0 asks for 1 byte, because
// malloc(0) may return null, which would be taken here for a lack of memory.
void* operator new(std::size_t n) {
    ++gAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
// The compiler may call the sized form instead of the plain one, so both have to hand the block
// back to free, to match the malloc above.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
    // The callback returns true whatever the figures are: allocations per packet are printed for
    // the reader to compare with the goal, not judged.
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        bench::printTable("60 s of speech, Opus encode + decode", "ms",
                          {{"libopus alone", figures.realTime("BM_OpusAlone60s")},
                           {"channel to channel (RTP, receive path, playout)", figures.realTime("BM_ChannelToChannel60s")}});
        bench::printTable("one 60 ms packet received and played", "ns",
                          {{"libopus decoding alone", figures.realTime("BM_OpusDecodePerPacket")},
                           {"jitter buffer, in order", figures.realTime("BM_JitterBufferPerPacket/0")},
                           {"jitter buffer, 5% swapped, 5% lost", figures.realTime("BM_JitterBufferPerPacket/1")}});
        std::printf("\n%-44s %12s %10s\n", "receive path per datagram", "ns", "allocs");
        for (const char* name : {"BM_ReceiveOpusDatagram", "BM_ReceiveProbeDatagram", "BM_JitterBufferPerPacket/0"})
            std::printf("  %-42s %12.0f %10.2f\n", name, figures.realTime(name),
                        figures.counter(name, "allocs_per_packet"));
        return true;
    });
}
