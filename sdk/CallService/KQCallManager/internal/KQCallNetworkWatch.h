#pragma once
// The network watch's judgement of one running call, fed every 2 seconds with the time, the
// remote bitrate and whether the audio engine heard nothing in its last period. It says when
// the state changes: unavailable (1046), degraded after 6 s of low bitrate (1047) or normal
// again. Not thread-safe: its owner serialises the calls.
#include <cstdint>
#include <optional>

class KQCallNetworkWatch {
public:
    enum Status : std::int64_t { Normal = 0, Unavailable = 1, Degraded = 2 };
    static constexpr double kDegradedAfterSeconds = 6;
    // Highest remote bitrate (kbps) that counts as low, by call type.
    static constexpr int kLowVoiceKbps = 3;
    static constexpr int kLowVideoKbps = 90;

    struct Change {
        // 0 worse, 1 normal again.
        std::int64_t reason = 0;
        // 1046, 1047, or 0 for none.
        std::int64_t errorCode = 0;
        bool operator==(const Change&) const = default;
    };

    std::optional<Change> check(double now, int remoteKbps, bool disconnected, std::int64_t callType);
    void reset();
    Status status() const { return status_; }

private:
    Status status_ = Normal;
    // Start of the current spell of low bitrate; 0 when none.
    double badNetworkStartTime_ = 0;
};
