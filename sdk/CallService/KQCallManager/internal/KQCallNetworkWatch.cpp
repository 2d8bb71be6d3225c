#include "CallService/KQCallManager/internal/KQCallNetworkWatch.h"

#include "ChatService/KQChatManager/types/KQErrorType.h"

std::optional<KQCallNetworkWatch::Change> KQCallNetworkWatch::check(double now, int remoteKbps, bool disconnected,
                                                                   std::int64_t callType) {
    if (disconnected) {
        if (status_ == Unavailable) return std::nullopt;
        status_ = Unavailable;
        return Change{0, KQErrorCallNetworkCheckFailure};
    }
    const int low = callType == 0 ? kLowVoiceKbps : callType == 1 ? kLowVideoKbps : 0;
    if (remoteKbps >= 1 && remoteKbps <= low) {
        if (badNetworkStartTime_ == 0) badNetworkStartTime_ = now;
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
}
