#pragma once
// The voice channel's receive buffer: Opus packets filed by RTP sequence number, decoded in
// sequence order as soon as they are contiguous (so the recorder hears every packet at once),
// and played out 10 ms at a time.
//
// - Reordering: a packet that arrives after a later one is still played in its place while its
//   turn has not come; one whose turn has passed is dropped as late.
// - Loss: when playout reaches a missing packet and a later one is there, the missing one is
//   concealed: from the next packet's in-band FEC when it has it, else by Opus PLC. Running dry
//   shortly after a packet came, it bridges with PLC while the next one is awaited.
// - Delay: playout starts (and restarts after running dry) once kPrefillSamples are buffered;
//   the buffer's lowest level over each second of playout is its standing backlog, and when
//   that exceeds kDrainAbove the excess down to kKeepSamples is dropped at once. So a burst
//   (a stall, or what queued on the socket before the engine read it) costs at most a second.
//
// No allocation after construction. Not thread-safe: the channel's audio lock guards it.
#include <array>
#include <cstddef>
#include <cstdint>

struct OpusDecoder;

namespace voe {

class JitterBuffer {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kFrameSamples = 160;                  // one playout pull, 10 ms
    static constexpr int kDefaultPacketSamples = 960;          // until a packet says otherwise
    static constexpr std::size_t kSlots = 32;                  // encoded packets waiting, ~1.9 s
    static constexpr std::size_t kMaxPayload = 1280;
    static constexpr int kCapacity = kSampleRate;              // decoded samples, 1 s
    // Playout (re)starts with two packets buffered; a standing level over 80 ms is cut to 50.
    static constexpr int kPrefillSamples = 1920;
    static constexpr int kKeepSamples = 800;
    static constexpr int kDrainAbove = 1280;
    // Run dry within this long of the last arrival, the next packet is late or lost: playout
    // goes on with PLC until it or a later one comes. Past it the sender has stopped: silence.
    static constexpr int kBridgeFrames = 15;
    static constexpr int kWindowFrames = 100;                  // backlog judged per second
    static constexpr int kMaxDecodedSamples = 5760;            // 120 ms, Opus's longest packet

    // What one pulled frame carried.
    enum class Frame : std::uint8_t {
        Idle,       // nothing received yet
        Speech,     // decoded packets only
        Concealed,  // part or all from PLC or FEC
        Silent,     // ran dry: zeros while buffering
    };
    struct Pulled {
        Frame kind = Frame::Idle;
        std::uint16_t sequence = 0;  // the packet of the frame's first sample (Speech/Concealed)
        int offset = 0;              // that sample's place in its packet; -1 bridging a wait
    };
    struct Stats {
        std::uint64_t speechFrames = 0, concealedFrames = 0, silentFrames = 0;
        std::uint32_t decodedPackets = 0, plcPackets = 0, fecDecodes = 0;
        std::uint32_t latePackets = 0, duplicatePackets = 0, resyncs = 0, bridgeFrames = 0;
        std::uint64_t drainedSamples = 0;
    };
    // Every regular decode's samples with their packet's RTP timestamp, in sequence order
    // (concealment has no hook).
    using DecodedHook = void (*)(std::uint32_t timestamp, const std::int16_t* samples, int count);

    explicit JitterBuffer(DecodedHook hook = nullptr);
    ~JitterBuffer();
    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;

    bool valid() const { return decoder_ != nullptr; }

    // Files one packet. With `queue` false the packet is decoded (the hook hears it) but not
    // kept for playout. 0 filed (or dropped as late or duplicate), -1 refused.
    int put(std::uint16_t sequence, std::uint32_t timestamp, const std::uint8_t* payload, std::size_t length,
            bool queue = true);
    // A packet without its timestamp: one nominal packet (kDefaultPacketSamples) per sequence step.
    int put(std::uint16_t sequence, const std::uint8_t* payload, std::size_t length, bool queue = true) {
        return put(sequence, static_cast<std::uint32_t>(sequence * kDefaultPacketSamples), payload, length, queue);
    }
    // 10 ms of playout into `out` (kFrameSamples).
    Pulled pull(std::int16_t* out);

    // Decoded samples waiting plus the span of packets not yet decoded.
    int bufferedSamples() const;
    const Stats& stats() const { return stats_; }

private:
    struct Slot {
        bool filled = false;
        std::uint16_t sequence = 0;
        std::uint16_t length = 0;
        std::uint32_t timestamp = 0;
        std::array<std::uint8_t, kMaxPayload> payload{};
    };
    // A run of decoded samples in the ring from one packet.
    struct Segment {
        std::uint16_t sequence = 0;
        bool concealed = false;
        int offset = 0;     // samples of the packet already played or dropped
        int remaining = 0;  // samples of it still in the ring
    };
    static constexpr std::size_t kSegments = kCapacity / kFrameSamples + 2;

    Slot& slot(std::uint16_t sequence) { return slots_[sequence % kSlots]; }
    int pendingSpan() const;
    void decodeContiguous(bool queue);
    void concealNext(bool queue);
    void append(const std::int16_t* pcm, int count, std::uint16_t sequence, bool concealed, bool queue);
    void take(int count, std::int16_t* out, bool* concealed);
    void dropFront(int count);
    void judgeBacklog(int level);

    OpusDecoder* decoder_ = nullptr;
    DecodedHook hook_;
    std::array<Slot, kSlots> slots_{};
    bool started_ = false;     // a packet was filed: next_ is meaningful
    bool playing_ = false;     // past the prefill
    bool everPlayed_ = false;  // silence before the first prefill is idle, not a dropout
    bool anyDecoded_ = false;
    int framesSinceArrival_ = 0;
    std::uint16_t next_ = 0;   // the next sequence to decode
    std::uint16_t highest_ = 0;
    int packetSamples_ = kDefaultPacketSamples;

    std::array<std::int16_t, kCapacity> ring_{};
    int head_ = 0, size_ = 0;
    std::array<Segment, kSegments> segments_{};
    std::size_t segHead_ = 0, segCount_ = 0;

    int windowFrames_ = 0;
    int windowMin_ = 0;
    std::array<std::int16_t, kMaxDecodedSamples> scratch_{};
    Stats stats_;
};

}  // namespace voe
