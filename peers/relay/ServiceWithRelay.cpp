/*
 * Brings the relay and the messaging service up in the order their links need: relay port,
 * service, then the look-up, which refers to the running service.
 */
#include "peers/relay/ServiceWithRelay.h"

#include "peers/relay/RelayService.h"

namespace peers {

ServiceWithRelay::ServiceWithRelay(MessagingServiceOptions options) : options_(std::move(options)) {}

ServiceWithRelay::~ServiceWithRelay() { stop(); }

bool ServiceWithRelay::start() {
    if (!relay_.start(options_.mediaRelayIp)) {
        error_ = "the media relay cannot bind a port on " + options_.mediaRelayIp;
        return false;
    }
    MessagingServiceOptions options = options_;
    // Written to a copy, so options_ keeps the caller's port value.
    options.mediaRelayPort = relay_.port();
    service_ = std::make_unique<MessagingService>(std::move(options));
    if (!service_->start()) {
        error_ = service_->lastError();
        stop();
        return false;
    }
    relay_.setLookup(relayServiceLookup(*service_));
    return true;
}

void ServiceWithRelay::stop() {
    relay_.stop();
    // Null when the relay failed to bind or start() never ran.
    if (service_) service_->stop();
}

}  // namespace peers
