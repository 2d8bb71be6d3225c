/*
 * Keeps a process-wide table of sounds and a log of what was done with them, both behind one
 * mutex. Creating a sound gives the id that the other calls look up; playing one logs an event and
 * posts its completion to the main queue. The log grows until clearSystemSoundEvents empties it,
 * which leaves the sounds registered.
 */
#include "platform/media/AudioServices.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

namespace {

struct Sound {
    std::string path;
    std::function<void(SystemSoundID)> completion;
};

struct Registry {
    std::mutex mutex;
    std::map<SystemSoundID, Sound> sounds;
    SystemSoundID next = 4097;  // past the system's own ids
    std::vector<SystemSoundEvent> events;
};
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

OSStatus AudioServicesCreateSystemSoundID(const std::string& path, SystemSoundID* outSoundID) {
    std::error_code ec;
    // The error_code overload reports a failed file check as false instead of throwing. A refused
    // call uses up no id and logs nothing.
    if (path.empty() || !std::filesystem::is_regular_file(path, ec) || !outSoundID)
        return kAudioServicesBadSpecifierError;
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    const SystemSoundID id = r.next++;
    r.sounds[id] = Sound{path, nullptr};
    r.events.push_back({SystemSoundEvent::Created, id, path});
    *outSoundID = id;
    return 0;
}

OSStatus AudioServicesAddSystemSoundCompletion(SystemSoundID sound, std::function<void(SystemSoundID)> completion) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The vibration is never created, so operator[] makes its entry here on first use. Other ids
    // must already exist. A second completion replaces the first.
    if (sound == kSystemSoundID_Vibrate) {
        r.sounds[sound].completion = std::move(completion);
        return 0;
    }
    const auto it = r.sounds.find(sound);
    if (it == r.sounds.end()) return kAudioServicesBadSpecifierError;
    it->second.completion = std::move(completion);
    return 0;
}

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    auto& r = registry();
    std::function<void(SystemSoundID)> completion;
    {
        std::lock_guard lock(r.mutex);
        const auto it = r.sounds.find(sound);
        if (sound == kSystemSoundID_Vibrate) {
            r.events.push_back({SystemSoundEvent::Vibrated, sound, ""});
        } else if (it == r.sounds.end()) {
            // An unknown or disposed id is ignored: no event, no completion.
            return;
        } else {
            r.events.push_back({SystemSoundEvent::Played, sound, it->second.path});
        }
        if (it != r.sounds.end()) completion = it->second.completion;
    }
    // Posted after the lock is released, with its own copy of the completion, so disposing of the
    // sound meanwhile does not cancel it.
    if (completion) DispatchQueue::main()->async([completion, sound] { completion(sound); });
}

OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.sounds.erase(sound) == 0) return kAudioServicesBadSpecifierError;
    r.events.push_back({SystemSoundEvent::Disposed, sound, ""});
    return 0;
}

std::vector<SystemSoundEvent> systemSoundEvents() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.events;
}

void clearSystemSoundEvents() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.events.clear();
}

}  // namespace platform
