#pragma once
// Run-once for lazily made singletons: `static DispatchOnce once; dispatchOnce(once, [&]{...});`
#include <mutex>
#include <utility>

namespace platform {

using DispatchOnce = std::once_flag;

template <class Fn>
void dispatchOnce(DispatchOnce& flag, Fn&& fn) {
    std::call_once(flag, std::forward<Fn>(fn));
}

}  // namespace platform
