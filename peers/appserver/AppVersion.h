#pragma once
// The app server's version check (api_upgrade/isnew_versions): the newest version of the app,
// changeable while the server runs. Thread-safe.
#include <mutex>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace peers::appserver {

class AppVersion {
public:
    explicit AppVersion(std::string latest) : latest_(std::move(latest)) {}
    // The reply for act/op when it is the version check.
    std::optional<platform::Value> answer(const std::string& act, const std::string& op) const;
    void setLatest(std::string version);

private:
    mutable std::mutex mutex_;
    std::string latest_;
};

}  // namespace peers::appserver
