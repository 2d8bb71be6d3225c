#include "platform/services/ShareSDK.h"

#include "platform/services/ServiceCallLog.h"

namespace platform::services {

void ShareSDK::registerApp(const std::string& appKey, const std::vector<int>& activePlatforms, Connector onImport,
                           Configurator onConfiguration) {
    Value connectors = Value::object(), configurations = Value::object();
    for (int platform : activePlatforms) {
        const std::string key = std::to_string(platform);
        connectors[key] = onImport ? onImport(platform) : std::string();
        Value config = onConfiguration ? onConfiguration(platform) : Value();
        if (config.is_object())
            for (auto& [k, v] : config.items())
                if (v.is_string() && (k.find("Secret") != std::string::npos || k.find("Key") != std::string::npos))
                    v = ServiceCallLog::secret(v.get<std::string>());
        configurations[key] = std::move(config);
    }
    ServiceCallLog::record("ShareSDK.registerApp", Value{{"appKey", appKey},
                                                         {"activePlatforms", activePlatforms},
                                                         {"connectors", std::move(connectors)},
                                                         {"configurations", std::move(configurations)}});
}

}  // namespace platform::services
