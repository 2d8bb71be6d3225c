#pragma once
// The call events the app hears from the call manager, each on the queue the delegate was
// registered with. The status to show is read from the session when the event is handled.
#include <cstdint>
#include <memory>
#include <string_view>

#include "CallService/KQCallManager/KQCallSession.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "platform/dispatch/MulticastDelegate.h"

class KQCallManagerCallDelegate : public virtual platform::DelegateBase {
public:
    static constexpr const char* kStatusChanged = "callSessionStatusChanged:changeReason:error:";
    static constexpr const char* kNetWorkStatusChanged = "callSessionNetWorkStatusChanged:changeReason:error:";
    static constexpr const char* kDataStatusChanged = "callSessionDataStatusChanged:status:";

    // Session (may be null when an error names no known call), change reason, error or null.
    virtual void callSessionStatusChanged(const KQCallSessionPtr& /*session*/, std::int64_t /*reason*/,
                                          const std::shared_ptr<KQError>& /*error*/) {}
    // Reason 0 worse (error 1046 or 1047), 1 normal again (no error).
    virtual void callSessionNetWorkStatusChanged(const KQCallSessionPtr& /*session*/, std::int64_t /*reason*/,
                                                 const std::shared_ptr<KQError>& /*error*/) {}
    // 0 the peer muted, 1 unmuted, 2 paused its video, 3 resumed it.
    virtual void callSessionDataStatusChanged(const KQCallSessionPtr& /*session*/, std::int64_t /*status*/) {}
};

class KQCallManagerDelegate : public KQCallManagerCallDelegate {};
