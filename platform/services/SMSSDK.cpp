#include "platform/services/SMSSDK.h"

#include "platform/services/ServiceCallLog.h"

namespace platform::services {

void SMSSDK::registerApp(const std::string& appKey, const std::string& appSecret) {
    ServiceCallLog::record("SMSSDK.registerApp", Value{{"appKey", appKey}, {"appSecret", ServiceCallLog::secret(appSecret)}});
}

}  // namespace platform::services
