#pragma once
// The media relay's allocations from the relay service: a look-up that asks the messaging
// service (its call module) for the call that holds a conference id.
//
// Threads: the look-up may run on any thread; the service outlives the relay that uses it.
#include "peers/messaging/MessagingService.h"
#include "peers/relay/MediaRelay.h"

namespace peers {

MediaRelay::Lookup relayServiceLookup(const MessagingService& service);

}  // namespace peers
