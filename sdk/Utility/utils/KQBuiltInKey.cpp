#include "Utility/utils/KQBuiltInKey.h"

#include <mutex>

#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKBundle.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr std::size_t kKeyLength = 32;

std::optional<platform::Data> loadBuiltInKey(const std::shared_ptr<platform::Bundle>& bundle) {
    const auto path = bundle ? bundle->pathForResource("KQSettings", "plist") : std::nullopt;
    std::string problem;
    auto key = path ? KQReadBuiltInKey(*path, &problem) : std::nullopt;
    if (!path) problem = bundle ? "KQSettings.plist is missing from the client bundle" : "the client bundle is missing";
    // Logged once: the key is read once. The reason never contains the key.
    if (!key) KQLog("no built-in key (%s); built-in key operations will fail.", problem.c_str());
    return key;
}

}  // namespace

std::optional<platform::Data> KQReadBuiltInKey(const std::string& settingsPath, std::string* problem) {
    const auto fail = [&](const char* why) -> std::optional<platform::Data> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    const auto settings = platform::PropertyList::readFile(settingsPath);
    if (!settings || !settings->is_object()) return fail("the settings file cannot be read");
    const auto it = settings->find("builtInKey");
    if (it == settings->end() || !it->is_string()) return fail("the setting \"builtInKey\" is missing");
    const auto& text = it->get_ref<const std::string&>();
    if (text.size() != kKeyLength) return fail("the setting \"builtInKey\" is not 32 bytes long");
    return platform::Data(text.begin(), text.end());
}

std::optional<platform::Data> KQBuiltInKey() {
    // Read once per client bundle: a bundle set later brings its own key.
    static std::mutex mutex;
    static std::shared_ptr<platform::Bundle> readFrom;
    static std::optional<platform::Data> key;
    static bool read = false;
    const auto bundle = kq_sdkBundle();
    std::lock_guard lock(mutex);
    if (!read || bundle != readFrom) {
        key = loadBuiltInKey(bundle);
        readFrom = bundle;
        read = true;
    }
    return key;
}
