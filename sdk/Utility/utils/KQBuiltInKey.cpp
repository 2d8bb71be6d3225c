#include "Utility/utils/KQBuiltInKey.h"

#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKBundle.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr std::size_t kKeyLength = 32;

std::optional<platform::Data> loadBuiltInKey() {
    const auto bundle = kq_sdkBundle();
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
    static const std::optional<platform::Data> key = loadBuiltInKey();
    return key;
}
