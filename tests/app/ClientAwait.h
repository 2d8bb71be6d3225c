#pragma once
// Runs an app-server client's operation to its completion on the main loop: the completion must
// run exactly once; its result (a network failure saying "no completion" when it never ran).
#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "api/ApiResult.h"
#include "platform/dispatch/RunLoop.h"

namespace kqtest {

template <class T, class Start>
api::Result<T> awaitOnce(Start start) {
    using namespace std::chrono_literals;
    std::optional<api::Result<T>> got;
    int calls = 0;
    start([&](const api::Result<T>& r) {
        got = r;
        ++calls;
    });
    EXPECT_TRUE(platform::RunLoop::main().runUntil([&] { return got.has_value(); }, 30s));
    platform::RunLoop::main().runOnce();  // a second completion would run here
    EXPECT_EQ(calls, 1);
    return got.value_or(api::Result<T>{api::Failure::network, "no completion", {}});
}

}  // namespace kqtest
