#pragma once
// Runs a condition on the session manager's xmpp_queue until it holds, bounded in real time.
#include <chrono>
#include <functional>
#include <thread>

#include "Utility/IMCommon/XMPPManager/XMPPManager.h"

namespace kqtest {

inline bool eventually(XMPPManager& manager, const std::function<bool()>& condition,
                       std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto limit = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < limit) {
        bool holds = false;
        manager.xmppQueue()->sync([&] { holds = condition(); });
        if (holds) return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace kqtest
