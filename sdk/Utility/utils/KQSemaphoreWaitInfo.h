#pragma once
// The outcome of one keyed wait: 0 timed out; 1 refused (key busy) or cancelled;
// 2 signalled, with the signaller's info merged over the initial one.
#include <cstdint>
#include <optional>

#include "platform/Value.h"

class KQSemaphoreWaitInfo {
public:
    static constexpr std::int8_t kTimedOut = 0;
    static constexpr std::int8_t kRefusedOrCancelled = 1;
    static constexpr std::int8_t kSignalled = 2;

    std::int8_t result() const { return result_; }
    void setResult(std::int8_t r) { result_ = r; }
    const std::optional<platform::Value>& info() const { return info_; }
    void setInfo(std::optional<platform::Value> info) { info_ = std::move(info); }

private:
    std::int8_t result_ = kTimedOut;
    std::optional<platform::Value> info_;
};
