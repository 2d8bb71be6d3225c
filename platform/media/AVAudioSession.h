#pragma once
// The shared audio session stand-in: the category, whether the session is active, and the
// microphone permission. Tests set the permission (as the member would answer the prompt) and
// can make activation fail. Any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Error.h"
#include "platform/NeverDestroyed.h"

namespace platform {

inline constexpr const char* AVAudioSessionCategoryAmbient = "AVAudioSessionCategoryAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayback = "AVAudioSessionCategoryPlayback";
inline constexpr const char* AVAudioSessionCategoryRecord = "AVAudioSessionCategoryRecord";
inline constexpr const char* AVAudioSessionCategorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
inline constexpr const char* AVAudioSessionCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
inline constexpr unsigned AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation = 1;

enum class AVAudioSessionRecordPermission { Undetermined, Denied, Granted };

class AVAudioSession {
public:
    static AVAudioSession& sharedInstance();

    // False (with the error) for a category the session does not know.
    bool setCategory(const std::string& category, std::shared_ptr<Error>* error = nullptr);
    std::string category() const;
    // False (with the error) while activation is set to fail.
    bool setActive(bool active, unsigned options, std::shared_ptr<Error>* error = nullptr);
    bool isActive() const;
    // The output routed to the loudspeaker (true) or back to the default route (false).
    bool overrideOutputAudioPort(bool speaker);
    bool isOutputOverriddenToSpeaker() const;
    // The options of the last setActive.
    unsigned lastActiveOptions() const;

    AVAudioSessionRecordPermission recordPermission() const;
    // Asks for the microphone: the first time the member is prompted and the permission becomes
    // the prompt's answer; the answer reaches `response` later, on a global queue, as on the
    // phone.
    void requestRecordPermission(std::function<void(bool granted)> response);

    // Stand-in settings.
    void setRecordPermission(AVAudioSessionRecordPermission permission);
    // What the member answers when prompted (default: grants).
    void setPromptAnswer(bool grants);
    void setActivationFails(bool fails);
    // The prompts shown so far.
    int promptCount() const;
    // Back to the start state: solo ambient, inactive, permission undetermined, prompt grants.
    void reset();

    AVAudioSession() = default;
    friend class NeverDestroyed<AVAudioSession>;

private:
    mutable std::mutex mutex_;
    std::string category_ = AVAudioSessionCategorySoloAmbient;
    bool active_ = false;
    bool speaker_ = false;
    unsigned lastOptions_ = 0;
    AVAudioSessionRecordPermission permission_ = AVAudioSessionRecordPermission::Undetermined;
    bool promptGrants_ = true;
    bool activationFails_ = false;
    int prompts_ = 0;
};

}  // namespace platform
