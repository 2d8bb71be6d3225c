#include "Utility/utils/KQSDKBundle.h"

#include <mutex>
#include <string>

// The SDK configuration will own this bundle once it exists; until then this is the one
// place that locates it.
std::shared_ptr<platform::Bundle> kq_sdkBundle() {
    static std::mutex mutex;
    static std::string cachedMainPath;
    static std::shared_ptr<platform::Bundle> cached;

    const auto main = platform::Bundle::mainBundle();
    std::lock_guard lock(mutex);
    // One bundle object per main bundle, so its string tables are read once.
    if (cached && cachedMainPath == main->bundlePath()) return cached;
    const auto path = main->pathForResource("TessaVo", "bundle");
    cached = path ? platform::Bundle::bundleWithPath(*path) : nullptr;
    cachedMainPath = main->bundlePath();
    return cached;
}
