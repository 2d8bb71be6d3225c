/*
 * Answers one fixed act/op pair with the stored version string and declines any other with
 * nullopt; a mutex lets setLatest swap that string between replies.
 */
#include "peers/appserver/AppVersion.h"

#include "peers/appserver/Replies.h"

namespace peers::appserver {

std::optional<platform::Value> AppVersion::answer(const std::string& act, const std::string& op) const {
    if (act != "api_upgrade" || op != "isnew_versions") return std::nullopt;
    std::lock_guard lock(mutex_);
    return ok(platform::Value{{"versionname", latest_}});
}

void AppVersion::setLatest(std::string version) {
    std::lock_guard lock(mutex_);
    latest_ = std::move(version);
}

}  // namespace peers::appserver
