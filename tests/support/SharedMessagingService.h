#pragma once
// The program's one local messaging service (default options), started on first use and
// stopped when the program ends. Tests that share it keep apart by the names they make with
// uniqueName(): accounts, rooms and resources of one test are never those of another.
// Header-only: the suites that use it link peer_messaging.
#include <string>

#include "peers/messaging/MessagingService.h"

namespace kqtest {

// Started once, from the first test that asks (the main thread, which outlives it). When it
// did not come up, isRunning() is false and lastError() says why; it is not tried again.
inline peers::MessagingService& sharedMessagingService() {
    static peers::MessagingService service;
    static const bool started = service.start();
    (void)started;
    return service;
}

// "<prefix><n>": a name no other call in this program returns.
inline std::string uniqueName(const std::string& prefix) {
    static int next = 0;
    return prefix + std::to_string(++next);
}

}  // namespace kqtest
