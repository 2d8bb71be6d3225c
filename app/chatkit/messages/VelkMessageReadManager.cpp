/*
 * Shows pictures in a full-screen browser and tracks which voice message is playing. For pictures,
 * the new set is stored first and the browser then fetches count and photos back through the
 * delegate methods at the end. For voice, one model at most is held as current; preparing a model
 * flips the flags and tells the caller whether to start the sound, which is not started here. Both
 * halves live in one shared object, and the voice state belongs to the main thread.
 */
#include "chatkit/messages/VelkMessageReadManager.h"

#include <mutex>

#include "chatkit/device/KQCDDeviceManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"

namespace {

constexpr std::int64_t kVoiceBody = 5;  // KQMessageBodyTypeVoice

// Text is not a yes here, unlike in the model's constructor, so an entry holding text such as "no"
// is replaced by a real boolean.
bool isYes(const platform::Value& v) {
    return (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() != 0);
}

}  // namespace

std::shared_ptr<VelkMessageReadManager> VelkMessageReadManager::defaultManager() {
    static std::once_flag once;
    // The pointer is never deleted, so the manager still exists while other static objects are
    // destroyed at exit.
    static std::shared_ptr<VelkMessageReadManager>* manager = nullptr;
    std::call_once(once, [] { manager = new std::shared_ptr<VelkMessageReadManager>(new VelkMessageReadManager()); });
    return *manager;
}

std::shared_ptr<ui::PhotoBrowser> VelkMessageReadManager::photoBrowser() {
    if (!photoBrowser_) {
        // The manager owns the browser, so the browser gets only a weak reference back; a strong
        // one would keep both alive forever.
        photoBrowser_ = ui::PhotoBrowser::initWithDelegate(weak_from_this());
        photoBrowser_->displayActionButton = true;
        photoBrowser_->displayNavArrows = true;
        photoBrowser_->displaySelectionButtons = false;
        photoBrowser_->alwaysShowControls = false;
        photoBrowser_->wantsFullScreenLayout = true;
        photoBrowser_->zoomPhotosToFill = true;
        photoBrowser_->enableGrid = false;
        photoBrowser_->startOnGrid = false;
        photoBrowser_->setCurrentPhotoIndex(0);
    }
    return photoBrowser_;
}

std::shared_ptr<ui::UINavigationController> VelkMessageReadManager::photoNavigationController() {
    if (!photoNavigationController_) {
        photoNavigationController_ = ui::UINavigationController::initWithRootViewController(photoBrowser());
        photoNavigationController_->setModalTransitionStyle(ui::UIModalTransitionStyleCrossDissolve);
    }
    // Reloaded on every call, not just the first, because the photo set may have changed since the
    // controller was made.
    photoBrowser()->reloadData();
    return photoNavigationController_;
}

std::shared_ptr<ui::UIWindow> VelkMessageReadManager::keyWindow() {
    // Kept once taken; taken again only when that window is gone.
    auto window = keyWindow_.lock();
    if (!window) {
        window = ui::UIApplication::sharedApplication()->keyWindow();
        keyWindow_ = window;
    }
    return window;
}

void VelkMessageReadManager::showBrowserWithImages(const std::vector<Picture>& images) {
    // Collected apart from photos_, so a call without a usable picture leaves the earlier set in
    // place.
    std::vector<std::shared_ptr<ui::PhotoBrowserPhoto>> photos;
    for (const auto& picture : images) {
        // An image in memory wins over a URL, and a picture with neither is skipped. Browser
        // indexes can thus differ from those in images: if the second of three is empty, the third
        // gets index 1.
        if (picture.image) photos.push_back(ui::PhotoBrowserPhoto::photoWithImage(picture.image));
        else if (!picture.url.empty()) photos.push_back(ui::PhotoBrowserPhoto::photoWithURL(picture.url));
    }
    if (!photos.empty()) {
        photos_ = std::move(photos);
        // A new set starts at its first picture.
        photoBrowser()->setCurrentPhotoIndex(0);
    }
    // This also reloads the browser, so it must come before the early returns for a browser that
    // is already up to show the new set.
    auto nav = photoNavigationController();
    auto window = keyWindow();
    auto root = window ? window->rootViewController() : nullptr;
    if (!root) return;
    // Already up: it shows the new photos where it is.
    if (nav->presentingViewController()) return;
    // The top of the root's presentation chain presents it, so that a screen already
    // presented over the root does not refuse it.
    auto presenter = root;
    while (auto next = presenter->presentedViewController()) presenter = next;
    presenter->presentViewController(nav, true);
}

// True tells the caller to start playing. Tapping A gives completion(null, A) and true; then B
// gives (A, B) and true; B again gives (B, null) and false. A null or non-voice model returns
// false without calling completion.
bool VelkMessageReadManager::prepareMessageAudioModel(const std::shared_ptr<IMessageModel>& model,
                                                      const UpdateViewCompletion& completion) {
    if (!model || model->bodyType() != kVoiceBody) return false;
    auto previous = audioMessageModel_;
    audioMessageModel_ = model;
    std::shared_ptr<IMessageModel> current;
    bool play = false;
    if (model->isMediaPlaying()) {
        model->setIsMediaPlaying(false);
        audioMessageModel_ = nullptr;
        KQCDDeviceManager::sharedInstance()->stopPlaying();
    } else {
        model->setIsMediaPlaying(true);
        // The same model can come round again after its flag was cleared; without the second test
        // the flag set just above would be switched off again.
        if (previous && previous != model) previous->setIsMediaPlaying(false);
        if (!model->isMediaPlayed()) {
            model->setIsMediaPlayed(true);
            if (auto message = model->message()) {
                const auto ext = message->ext();
                // Starts from a copy of the existing extension so that its other entries survive;
                // one that isn't an object is replaced by a new object.
                platform::Value updated = ext && ext->is_object() ? *ext : platform::Value::object();
                const auto it = updated.find("isPlayed");
                if (!ext || it == updated.end() || !isYes(*it)) {
                    updated["isPlayed"] = true;
                    // The save call takes no value, so the message must hold the new extension
                    // first.
                    message->setExt(updated);
                    message->updateMessageExtToDB();
                }
            }
        }
        current = model;
        play = true;
    }
    // Called last, so a callback that reads the models finds their flags settled.
    if (completion) completion(previous, current);
    return play;
}

std::shared_ptr<IMessageModel> VelkMessageReadManager::stopMessageAudioModel() {
    // A synchronous call to the main queue from the main thread would wait for itself forever,
    // hence the direct call.
    if (platform::RunLoop::isMainThread()) return stopOnMain();
    // The play state belongs to the main thread (the cells read it there).
    std::shared_ptr<IMessageModel> stopped;
    platform::DispatchQueue::main()->sync([&] { stopped = stopOnMain(); });
    return stopped;
}

std::shared_ptr<IMessageModel> VelkMessageReadManager::stopOnMain() {
    if (!audioMessageModel_ || audioMessageModel_->bodyType() != kVoiceBody) return nullptr;
    auto model = std::move(audioMessageModel_);
    audioMessageModel_ = nullptr;
    // Read before the flag is cleared. A held model that had already stopped is forgotten too, but
    // null is returned for it. The audio device is not touched here.
    const bool wasPlaying = model->isMediaPlaying();
    model->setIsMediaPlaying(false);
    return wasPlaying ? model : nullptr;
}

std::size_t VelkMessageReadManager::numberOfPhotosInPhotoBrowser(const std::shared_ptr<ui::PhotoBrowser>&) {
    return photos_.size();
}

std::shared_ptr<ui::PhotoBrowserPhoto> VelkMessageReadManager::photoBrowserPhotoAtIndex(
    const std::shared_ptr<ui::PhotoBrowser>&, std::size_t index) {
    // With two photos, index 2 gives null instead of reading past the end.
    return index < photos_.size() ? photos_[index] : nullptr;
}
