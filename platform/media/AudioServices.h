#pragma once
// System sounds and vibration, as the stand-in of the phone's sound services: sounds are made
// from files, played, and disposed of; nothing is heard, every call is kept as an event that
// tests read. A sound "plays" at once: its completion runs on the main queue after the play.
// Any thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

using SystemSoundID = std::uint32_t;
using OSStatus = std::int32_t;

// The vibration, played as a system sound.
inline constexpr SystemSoundID kSystemSoundID_Vibrate = 4095;
// A sound id that names no sound.
inline constexpr OSStatus kAudioServicesBadSpecifierError = 561211770;

// Makes a sound from a file; 0 and the new id, or an error when the file does not exist.
OSStatus AudioServicesCreateSystemSoundID(const std::string& path, SystemSoundID* outSoundID);
OSStatus AudioServicesAddSystemSoundCompletion(SystemSoundID sound, std::function<void(SystemSoundID)> completion);
void AudioServicesPlaySystemSound(SystemSoundID sound);
OSStatus AudioServicesDisposeSystemSoundID(SystemSoundID sound);

struct SystemSoundEvent {
    enum Kind { Created, Played, Vibrated, Disposed } kind;
    SystemSoundID sound;
    std::string path;  // the sound's file, for Created and Played
};
std::vector<SystemSoundEvent> systemSoundEvents();
void clearSystemSoundEvents();

}  // namespace platform
