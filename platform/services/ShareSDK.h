#pragma once
// The social-sharing client stand-in: registration with the active platforms and the two
// set-up callbacks, which it asks once per active platform at registration (as the client
// does when it connects them), recording what they answered: the connector's client name
// ("" for none) and the configuration's keys (values of keys containing "Secret" or "Key" as
// "(set)"). Main thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/Value.h"

namespace platform::services {

class ShareSDK {
public:
    // The native client to attach for a platform number ("" for none).
    using Connector = std::function<std::string(int platform)>;
    // The credentials for a platform number (null for none).
    using Configurator = std::function<Value(int platform)>;

    static void registerApp(const std::string& appKey, const std::vector<int>& activePlatforms, Connector onImport,
                            Configurator onConfiguration);
};

}  // namespace platform::services
