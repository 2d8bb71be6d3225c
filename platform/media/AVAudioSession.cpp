/*
 * Keeps the audio session's settings in one shared object and plays the part of the system's
 * microphone prompt. The setters only record values for the getters to return; no audio hardware
 * is touched. What setPromptAnswer, setActivationFails and setRecordPermission store decides how
 * later requests turn out. Each method that touches the state takes the same mutex, so calls may
 * come from different threads.
 */
#include "platform/media/AVAudioSession.h"

#include "platform/dispatch/DispatchQueue.h"

namespace platform {

namespace {

std::shared_ptr<Error> sessionError(std::int64_t code, const std::string& text) {
    return std::make_shared<Error>(Error{"NSOSStatusErrorDomain", code, text});
}

}  // namespace

AVAudioSession& AVAudioSession::sharedInstance() {
    static NeverDestroyed<AVAudioSession> session;
    return *session;
}

bool AVAudioSession::setCategory(const std::string& category, std::shared_ptr<Error>* error) {
    // An unknown name is refused before anything is stored, so the previous category stays in
    // force.
    if (category != AVAudioSessionCategoryAmbient && category != AVAudioSessionCategoryPlayback &&
        category != AVAudioSessionCategoryRecord && category != AVAudioSessionCategorySoloAmbient &&
        category != AVAudioSessionCategoryPlayAndRecord) {
        if (error) *error = sessionError(-50, "unknown audio session category " + category);
        return false;
    }
    std::lock_guard lock(mutex_);
    category_ = category;
    return true;
}

std::string AVAudioSession::category() const {
    std::lock_guard lock(mutex_);
    // Returned by value, so the caller's copy is made while the lock is still held.
    return category_;
}

bool AVAudioSession::setActive(bool active, unsigned options, std::shared_ptr<Error>* error) {
    std::lock_guard lock(mutex_);
    // A refused change leaves both the active flag and the last options as they were.
    // lastActiveOptions() therefore tells the options of the last call that succeeded, whether it
    // activated or deactivated the session.
    if (activationFails_) {
        if (error) *error = sessionError(560557684, "the audio session cannot change its activation");
        return false;
    }
    active_ = active;
    lastOptions_ = options;
    return true;
}

bool AVAudioSession::isActive() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool AVAudioSession::overrideOutputAudioPort(bool speaker) {
    std::lock_guard lock(mutex_);
    speaker_ = speaker;
    return true;
}

bool AVAudioSession::isOutputOverriddenToSpeaker() const {
    std::lock_guard lock(mutex_);
    return speaker_;
}

unsigned AVAudioSession::lastActiveOptions() const {
    std::lock_guard lock(mutex_);
    return lastOptions_;
}

AVAudioSessionRecordPermission AVAudioSession::recordPermission() const {
    std::lock_guard lock(mutex_);
    return permission_;
}

void AVAudioSession::requestRecordPermission(std::function<void(bool granted)> response) {
    bool granted;
    {
        std::lock_guard lock(mutex_);
        // The prompt is answered at most once: the first request moves the permission to granted
        // or denied, and later ones reuse that answer without raising the count. If the permission
        // was set beforehand, no prompt is counted at all.
        if (permission_ == AVAudioSessionRecordPermission::Undetermined) {
            ++prompts_;
            permission_ = promptGrants_ ? AVAudioSessionRecordPermission::Granted : AVAudioSessionRecordPermission::Denied;
        }
        // Copied out under the lock, so the response gets the answer that held at the time of the
        // request, even if the permission changes before it runs.
        granted = permission_ == AVAudioSessionRecordPermission::Granted;
    }
    // Checked only here, so a request without a response still counts as a prompt and settles the
    // permission.
    if (!response) return;
    // The response runs later on a global queue and without the lock, so it may call back into the
    // session; code that needs the main queue must switch to it.
    DispatchQueue::global()->async([response = std::move(response), granted] { response(granted); });
}

void AVAudioSession::setRecordPermission(AVAudioSessionRecordPermission permission) {
    std::lock_guard lock(mutex_);
    permission_ = permission;
}

void AVAudioSession::setPromptAnswer(bool grants) {
    std::lock_guard lock(mutex_);
    promptGrants_ = grants;
}

void AVAudioSession::setActivationFails(bool fails) {
    std::lock_guard lock(mutex_);
    activationFails_ = fails;
}

int AVAudioSession::promptCount() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

void AVAudioSession::reset() {
    std::lock_guard lock(mutex_);
    // Puts back every field the methods above change, in one locked step, so no other thread sees
    // a half-reset session. With the permission undetermined again, the next request prompts anew,
    // and it is granted unless setPromptAnswer says otherwise.
    category_ = AVAudioSessionCategorySoloAmbient;
    active_ = false;
    speaker_ = false;
    lastOptions_ = 0;
    permission_ = AVAudioSessionRecordPermission::Undetermined;
    promptGrants_ = true;
    activationFails_ = false;
    prompts_ = 0;
}

}  // namespace platform
