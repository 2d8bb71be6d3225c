/*
 * Plays the new-message sound from a resource bundle and the system vibration. The sound's ID is
 * created anew for each call and released by a completion callback; 0 is returned when the bundle,
 * the file or the ID cannot be had.
 */
#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/foundation/Bundle.h"

namespace {

void disposeWhenPlayed(platform::SystemSoundID sound) { platform::AudioServicesDisposeSystemSoundID(sound); }

}  // namespace

platform::SystemSoundID KQCDDeviceManager::playNewMessageSound() {
    const auto bundlePath = platform::Bundle::mainBundle()->pathForResource("TessaVo", "bundle");
    if (!bundlePath) return 0;
    const auto bundle = platform::Bundle::bundleWithPath(*bundlePath);
    const auto soundPath = bundle ? bundle->pathForResource("in", "caf") : std::nullopt;
    if (!soundPath) return 0;
    platform::SystemSoundID sound = 0;
    // A status other than 0 is a failure, and then there is no ID to release.
    if (platform::AudioServicesCreateSystemSoundID(*soundPath, &sound) != 0) return 0;
    // Registered before playing starts, so the end of even a very short sound releases its ID.
    platform::AudioServicesAddSystemSoundCompletion(sound, disposeWhenPlayed);
    platform::AudioServicesPlaySystemSound(sound);
    return sound;
}

void KQCDDeviceManager::playVibration() {
    platform::AudioServicesAddSystemSoundCompletion(platform::kSystemSoundID_Vibrate, disposeWhenPlayed);
    platform::AudioServicesPlaySystemSound(platform::kSystemSoundID_Vibrate);
}
