/*
 * Creates the shared device manager and switches the audio session between recording, playback and
 * rest. The last category and activity are remembered, so the session is called only for what
 * differs from them.
 */
#include "chatkit/device/KQCDDeviceManager.h"

#include "chatkit/device/KQDeviceError.h"
#include "platform/NeverDestroyed.h"
#include "platform/media/AVAudioSession.h"

std::shared_ptr<KQCDDeviceManager> KQCDDeviceManager::sharedInstance() {
    static platform::NeverDestroyed<std::shared_ptr<KQCDDeviceManager>> instance(create());
    return *instance;
}

std::shared_ptr<KQCDDeviceManager> KQCDDeviceManager::create() {
    auto manager = std::make_shared<KQCDDeviceManager>();
    // Registration needs the probe's result, and its weak reference needs the shared pointer to
    // exist already, so neither step can move into the constructor.
    manager->_setupProximitySensor();
    manager->registerNotifications();
    return manager;
}

KQCDDeviceManager::~KQCDDeviceManager() {
    if (sensorObserver_) platform::NotificationCenter::defaultCenter().removeObserver(sensorObserver_);
}

// After (record, true), a call with (default, false) sets the ambient category and deactivates;
// repeating it then touches nothing.
std::shared_ptr<platform::Error> KQCDDeviceManager::setupAudioSessionCategory(int use, bool isActive) {
    bool activityChanged = false;
    if (isActive != currActive_) {
        currActive_ = isActive;
        activityChanged = true;
    }
    // Any use other than record or playback, the default included, maps to ambient.
    const char* category = use == kAudioSessionRecord     ? platform::AVAudioSessionCategoryRecord
                           : use == kAudioSessionPlayback ? platform::AVAudioSessionCategoryPlayback
                                                          : platform::AVAudioSessionCategoryAmbient;
    auto& session = platform::AVAudioSession::sharedInstance();
    if (currCategory_ != category) session.setCategory(category);  // a failure here is not looked at
    // The option lets other apps resume their audio when this session is deactivated.
    if (activityChanged &&
        !session.setActive(isActive, platform::AVAudioSessionSetActiveOptionNotifyOthersOnDeactivation))
        return kqDeviceError(-1, "error.initPlayerFail");
    currCategory_ = category;
    return nullptr;
}
