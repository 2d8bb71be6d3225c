#pragma once
// The local messaging service with its media relay beside it: the relay binds first (on the
// service's relay address) so the service's allocations can name its port, then takes its
// allocations from the service. The relay stops before the service its look-ups read, on
// stop() and on destruction.
//
// Threads: start(), stop() and destruction from one thread; service() and relay() as their
// own classes allow.
#include <memory>
#include <string>

#include "peers/messaging/MessagingService.h"
#include "peers/relay/MediaRelay.h"

namespace peers {

class ServiceWithRelay {
public:
    // `options.mediaRelayIp` is where the relay binds; `options.mediaRelayPort` is replaced by
    // the port it gets.
    explicit ServiceWithRelay(MessagingServiceOptions options = {});
    ~ServiceWithRelay();
    ServiceWithRelay(const ServiceWithRelay&) = delete;
    ServiceWithRelay& operator=(const ServiceWithRelay&) = delete;

    // Starts the relay, then the service. False (with the reason in lastError()) when either
    // does not come up; what did is stopped again.
    bool start();
    // The relay, then the service. Safe to call twice.
    void stop();

    // Valid after a successful start(), until destruction.
    MessagingService& service() { return *service_; }
    MediaRelay& relay() { return relay_; }
    const std::string& lastError() const { return error_; }

private:
    MessagingServiceOptions options_;
    // Declared before the relay, so that it is destroyed after it.
    std::unique_ptr<MessagingService> service_;
    MediaRelay relay_;
    std::string error_;
};

}  // namespace peers
