#pragma once
// What the clients share over the request layer: the transport's outcome read as one reply, and
// the refusal of an operation that sends nothing. For the clients' own sources (the request layer
// is theirs alone). Main thread.
#include <functional>
#include <utility>

#include "api/ApiResult.h"
#include "api/transport/DownloadManager.h"
#include "platform/dispatch/DispatchQueue.h"

namespace api {

// A completion of the request layer that hands `handler` the reply read once.
inline DownloadManager::Completion reading(std::function<void(const Reply&)> handler) {
    return [handler = std::move(handler)](const DownloadReply& r) { handler(Reply::read(r.failed(), r.text)); };
}

// Failure::refused, delivered on a later turn of the main queue as every completion is.
template <class T>
void refuseLater(Callback<T> done) {
    platform::DispatchQueue::main()->async([done = std::move(done)] {
        Result<T> refused;
        refused.failure = Failure::refused;
        done(refused);
    });
}

}  // namespace api
