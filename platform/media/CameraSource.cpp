/*
 * Keeps one process-wide video path behind a mutex, empty until set. The setter replaces it and
 * the getter returns a copy made under the lock, so callers never hold a reference into shared
 * state.
 */
#include "platform/media/CameraSource.h"

#include <mutex>

#include "platform/NeverDestroyed.h"

namespace platform {

namespace {
struct CameraSourceState {
    std::mutex mutex;
    std::string path;
};
CameraSourceState& cameraSourceState() {
    static NeverDestroyed<CameraSourceState> s;
    return *s;
}
}  // namespace

void CameraSource::setVideoFile(std::string path) {
    std::lock_guard lock(cameraSourceState().mutex);
    cameraSourceState().path = std::move(path);
}

std::string CameraSource::videoFile() {
    std::lock_guard lock(cameraSourceState().mutex);
    return cameraSourceState().path;
}

}  // namespace platform
