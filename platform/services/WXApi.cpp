#include "platform/services/WXApi.h"

#include "platform/NeverDestroyed.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {
std::string& appId() {
    static NeverDestroyed<std::string> id;
    return *id;
}
}  // namespace

bool WXApi::registerApp(const std::string& id) {
    ServiceCallLog::record("WXApi.registerApp", Value{{"appId", id}});
    if (id.empty()) return false;
    appId() = id;
    return true;
}

bool WXApi::handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>&) {
    ServiceCallLog::record("WXApi.handleOpenURL", Value{{"url", url}});
    return !appId().empty() && url.rfind(appId() + "://", 0) == 0;
}

const std::string& WXApi::registeredAppId() { return appId(); }

}  // namespace platform::services
