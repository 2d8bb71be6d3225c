#include "Utility/utils/KQBuiltInKey.h"

#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKBundle.h"
#include "platform/Mutex.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr std::size_t kKeyLength = 32;

std::optional<platform::Data> loadBuiltInKey(const std::shared_ptr<platform::Bundle>& bundle) {
    const auto path = bundle ? bundle->pathForResource("KQSettings", "plist") : std::nullopt;
    std::string problem;
    auto key = path ? KQReadBuiltInKey(*path, &problem) : std::nullopt;
    if (!path) problem = bundle ? "KQSettings.plist is missing from the client bundle" : "the client bundle is missing";
    // Logged when read (once per bundle). The reason never contains the key.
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

namespace {

// The key last read and the bundle it came from.
struct KeyCache {
    platform::Mutex mutex;
    std::shared_ptr<platform::Bundle> readFrom GUARDED_BY(mutex);
    std::optional<platform::Data> key GUARDED_BY(mutex);
    bool read GUARDED_BY(mutex) = false;
};

}  // namespace

std::optional<platform::Data> KQBuiltInKey() {
    // Read once per client bundle: a bundle set later brings its own key.
    static KeyCache cache;
    const auto bundle = kq_sdkBundle();
    {
        platform::MutexLock lock(cache.mutex);
        if (cache.read && bundle == cache.readFrom) return cache.key;
    }
    auto key = loadBuiltInKey(bundle);  // reads the bundle's settings file: outside the lock
    platform::MutexLock lock(cache.mutex);
    cache.key = std::move(key);
    cache.readFrom = bundle;
    cache.read = true;
    return cache.key;
}
