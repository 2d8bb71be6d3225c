#pragma once
// The network watch's judgement of one running call, fed every 2 seconds with the time, the
// remote bitrate, for voice the count of RTP packets received so far, and whether the audio
// engine heard nothing in its last period. It says when the state changes: unavailable (1046),
// degraded after 6 s of a low rate (1047) or normal again. A voice call given packet counts is
// judged by its packet rate: a silent peer's packets are small (Opus VBR silence is under
// 3 kbps) but keep coming. Not thread-safe: its owner serialises the calls.
#include <cstdint>
#include <optional>
#include <utility>

class KQCallNetworkWatch {
public:
    enum Status : std::int64_t { Normal = 0, Unavailable = 1, Degraded = 2 };
    static constexpr double kDegradedAfterSeconds = 6;
    // Highest remote bitrate (kbps) that counts as low, by call type.
    static constexpr int kLowVoiceKbps = 3;
    static constexpr int kLowVideoKbps = 90;
    // Below this many voice packets a second (a sender makes 16.7: 60 ms each) the rate is low.
    static constexpr double kLowVoicePacketsPerSecond = 10;

    struct Change {
        // 0 worse, 1 normal again.
        std::int64_t reason = 0;
        // 1046, 1047, or 0 for none.
        std::int64_t errorCode = 0;
        bool operator==(const Change&) const = default;
    };

    std::optional<Change> check(double now, int remoteKbps, bool disconnected, std::int64_t callType,
                                std::optional<long long> receivedPackets = std::nullopt);
    void reset();
    Status status() const { return status_; }

private:
    Status status_ = Normal;
    // Start of the current spell of low bitrate; 0 when none.
    double badNetworkStartTime_ = 0;
    // The previous check's packet count and time, when it had one.
    std::optional<std::pair<long long, double>> lastPackets_;
};
