#pragma once
// Waiting on work that waits on the manual clock.
#include <chrono>
#include <functional>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/testing/Driver.h"

namespace kqtest {

// Runs the main loop while the driver moves the manual clock in 0.1 s steps, until the condition
// holds (30 s of clock at most); whether it holds.
inline bool stepClockUntil(ui::test::Driver& drv, const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) return true;
        drv.advance(0.1);
        platform::RunLoop::main().runUntil(condition, std::chrono::milliseconds(100));
    }
    return condition();
}

}  // namespace kqtest
