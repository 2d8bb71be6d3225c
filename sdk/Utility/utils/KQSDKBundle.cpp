#include "Utility/utils/KQSDKBundle.h"

#include <mutex>
#include <string>

namespace {

std::mutex gMutex;
std::shared_ptr<platform::Bundle> gSet;
std::string gFoundMainPath;
std::shared_ptr<platform::Bundle> gFound;

}  // namespace

std::shared_ptr<platform::Bundle> kq_sdkBundle() {
    {
        std::lock_guard lock(gMutex);
        if (gSet) return gSet;
    }
    const auto main = platform::Bundle::mainBundle();
    std::lock_guard lock(gMutex);
    if (gSet) return gSet;
    // One bundle object per main bundle, so its string tables are read once.
    if (gFound && gFoundMainPath == main->bundlePath()) return gFound;
    const auto path = main->pathForResource("TessaVo", "bundle");
    gFound = path ? platform::Bundle::bundleWithPath(*path) : nullptr;
    gFoundMainPath = main->bundlePath();
    return gFound;
}

void kq_setSdkBundle(std::shared_ptr<platform::Bundle> bundle) {
    std::lock_guard lock(gMutex);
    gSet = std::move(bundle);
}
