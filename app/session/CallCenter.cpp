#include "session/CallCenter.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

namespace {

// Never destroyed: screens torn down at process exit (after the statics of this file) still ask
// for it.
std::shared_ptr<CallCenter>& slot() {
    static auto* center = new std::shared_ptr<CallCenter>();
    return *center;
}

}  // namespace

std::shared_ptr<CallCenter> CallCenter::shared() { return slot(); }
void CallCenter::install(std::shared_ptr<CallCenter> center) { slot() = std::move(center); }

void CallCenter::addDelegate(const std::weak_ptr<CallCenterDelegate>& delegate) {
    if (!delegate.expired()) delegates_.push_back(delegate);
}

void CallCenter::removeDelegate(const CallCenterDelegate* delegate) {
    std::erase_if(delegates_, [&](const auto& d) {
        auto strong = d.lock();
        return !strong || strong.get() == delegate;
    });
}

bool CallCenter::hasDelegate(const CallCenterDelegate* delegate) const {
    return std::any_of(delegates_.begin(), delegates_.end(),
                       [&](const auto& d) { return !d.expired() && d.lock().get() == delegate; });
}

void CallCenter::notifyStatusChanged(const CallSession& session, std::int64_t reason, const std::string& error) {
    for (const auto& d : delegates_) {
        platform::DispatchQueue::main()->async([d, session, reason, error] {
            if (auto delegate = d.lock()) delegate->callSessionStatusChanged(session, reason, error);
        });
    }
}

bool CallCenter::markSilence(const std::string& sessionId, bool) { return !sessionId.empty(); }

void CallCenter::setBitrate(std::int32_t kbps) { bitrate_ = std::clamp(kbps, 150, 1000); }

void CallCenter::processPreviewData(const std::uint8_t*, std::int32_t, std::int32_t) {
    // No media engine: the picture has nowhere to go.
}

void CallCenter::setDisplayView(const std::string&, std::shared_ptr<KQVideoDisplay>) {
    // No media engine: nothing draws the remote picture.
}
