/*
 * Hands out one process-wide resource bundle: an explicitly set one wins, else the one found
 * through the main bundle is cached under that bundle's path. A changed main path makes the cached
 * one stale.
 */
#include "Utility/utils/KQSDKBundle.h"

#include <string>

#include "platform/Mutex.h"

namespace {

platform::Mutex gMutex;
std::shared_ptr<platform::Bundle> gSet GUARDED_BY(gMutex);
std::string gFoundMainPath GUARDED_BY(gMutex);
std::shared_ptr<platform::Bundle> gFound GUARDED_BY(gMutex);

}  // namespace

std::shared_ptr<platform::Bundle> kq_sdkBundle() {
    {
        platform::MutexLock lock(gMutex);
        if (gSet) return gSet;
    }
    const auto main = platform::Bundle::mainBundle();
    const std::string mainPath = main->bundlePath();
    {
        platform::MutexLock lock(gMutex);
        if (gSet) return gSet;
        // One bundle object per main bundle, so its string tables are read once.
        if (gFound && gFoundMainPath == mainPath) return gFound;
    }
    // The lookup runs without gMutex, so both cases are checked again once the lock is retaken.
    const auto path = main->pathForResource("TessaVo", "bundle");
    auto found = path ? platform::Bundle::bundleWithPath(*path) : nullptr;
    platform::MutexLock lock(gMutex);
    if (gSet) return gSet;
    if (gFound && gFoundMainPath == mainPath) return gFound;  // another thread looked first
    // A null result is stored too but never matches above, so a missing bundle is looked up again
    // on the next call.
    gFound = std::move(found);
    gFoundMainPath = mainPath;
    return gFound;
}

void kq_setSdkBundle(std::shared_ptr<platform::Bundle> bundle) {
    platform::MutexLock lock(gMutex);
    gSet = std::move(bundle);
}
