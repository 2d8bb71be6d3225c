#pragma once
// The social-sharing client stand-in: registration with the active platforms and the two
// set-up callbacks, which it asks once per active platform at registration (as the client
// does when it connects them), recording what they answered: the connector's client name
// ("" for none) and the configuration's keys (values of keys containing "Secret" or "Key" as
// "(set)"). Main thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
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

    // The share menu with its default platforms, for the parameters ({"text", "image", "url",
    // "title", "type", "clientShare"}): recorded as "ShareSDK.showShareActionSheet"; the member's
    // outcome (see setNextOutcome) reaches the handler on the main queue's next turn.
    enum class ShareState { Begin, Success, Fail, Cancel };
    using ShareHandler = std::function<void(ShareState, const std::optional<platform::Error>&)>;
    static void showShareActionSheet(const Value& parameters, ShareHandler handler);
    // What the next share menu reports (Success by default; the error goes with Fail).
    static void setNextOutcome(ShareState state, std::optional<platform::Error> error = std::nullopt);
};

}  // namespace platform::services
