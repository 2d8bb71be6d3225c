/*
 * Turns periodic measurements of a call into state changes, returning a value only when the state
 * moves. A disconnect is reported at once, a low rate only after it has lasted, and the first
 * check that is neither brings the state back to normal. Checks need increasing times, and reset
 * clears the history between calls.
 */
#include "CallService/KQCallManager/internal/KQCallNetworkWatch.h"

#include "ChatService/KQChatManager/types/KQErrorType.h"

std::optional<KQCallNetworkWatch::Change> KQCallNetworkWatch::check(double now, int remoteKbps, bool disconnected,
                                                                   std::int64_t callType,
                                                                   std::optional<long long> receivedPackets) {
    // Voice with packet counts: low is a trickle of packets, not small ones. The first count
    // only starts the measure.
    std::optional<bool> fewPackets;
    if (callType == 0 && receivedPackets && *receivedPackets >= 0) {
        if (lastPackets_ && now > lastPackets_->second && *receivedPackets >= lastPackets_->first) {
            // 100 packets, then 110 two seconds later, make 5 a second, which is low. A rate of 0
            // is not: total silence is left to the disconnected flag.
            const double rate = double(*receivedPackets - lastPackets_->first) / (now - lastPackets_->second);
            fewPackets = rate > 0 && rate < kLowVoicePacketsPerSecond;
        } else {
            fewPackets = false;
        }
        lastPackets_ = std::pair{*receivedPackets, now};
    }
    if (disconnected) {
        if (status_ == Unavailable) return std::nullopt;
        status_ = Unavailable;
        return Change{0, KQErrorCallNetworkCheckFailure};
    }
    const int low = callType == 0 ? kLowVoiceKbps : callType == 1 ? kLowVideoKbps : 0;
    if (fewPackets ? *fewPackets : remoteKbps >= 1 && remoteKbps <= low) {
        if (badNetworkStartTime_ == 0) badNetworkStartTime_ = now;
        // With checks at 10, 12, 14 and 16 seconds all low, the change is reported at 16.
        if (now - badNetworkStartTime_ >= kDegradedAfterSeconds && status_ != Degraded) {
            status_ = Degraded;
            return Change{0, KQErrorCallNetworkTooSlow};
        }
        return std::nullopt;
    }
    badNetworkStartTime_ = 0;
    if (status_ == Normal) return std::nullopt;
    status_ = Normal;
    return Change{1, 0};
}

void KQCallNetworkWatch::reset() {
    status_ = Normal;
    badNetworkStartTime_ = 0;
    lastPackets_.reset();
}
