/*
 * Plays a bundled video behind the screen's content and ties it to the screen's visibility.
 * Loading reads the settings and builds the player, appearing starts observation and then
 * playback, and disappearing stops the player and then the observation. With looping on, a halt
 * reported in between starts playback again.
 */
#include "accounts/STLVideoViewController.h"

#include "accounts/STLVideoFunctions.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"

STLVideoViewController::~STLVideoViewController() { stopObserving(); }

void STLVideoViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (!STLVideoFunctions::getUrlInfo()) return;
    isLoop_ = STLVideoFunctions::getLoopMode();
    preparePlayback();
}

void STLVideoViewController::preparePlayback() {
    // A player that was already built or handed in through setPlayer is kept.
    if (player_) return;
    const auto path = platform::Bundle::mainBundle()->pathForResource(STLVideoFunctions::getVideoUrl(),
                                                                      STLVideoFunctions::getVideoType());
    if (!path) return;  // the named video is not in the bundle: no video
    player_ = ui::MPMoviePlayerController::initWithContentURL("file://" + *path);
    player_->setControlStyle(ui::MPMovieControlStyleNone);
    player_->prepareToPlay();
    auto v = view();
    player_->view()->setFrame(v->frame());
    v->addSubview(player_->view());
    // addSubview puts the video on top, where it would cover views the scene already holds.
    v->sendSubviewToBack(player_->view());
    player_->setScalingMode(ui::MPMovieScalingModeAspectFill);
}

void STLVideoViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    getPlayerNotifications();
    if (player_) player_->play();
}

void STLVideoViewController::viewWillDisappear(bool animated) {
    UIViewController::viewWillDisappear(animated);
    if (player_) player_->stop();
    stopObserving();
}

void STLVideoViewController::getPlayerNotifications() {
    // Two appearances without a disappearance between them would otherwise leave two observers,
    // with the first token lost.
    stopObserving();
    std::weak_ptr<STLVideoViewController> weak = selfAs<STLVideoViewController>();
    // On the main queue, as the phone delivers it: the stop of viewWillDisappear reaches no
    // one, since observation ends in the same turn.
    stateObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::MPMoviePlayerPlaybackStateDidChangeNotification, nullptr, platform::DispatchQueue::main(),
        [weak](const platform::Notification& n) {
            if (auto self = weak.lock()) self->moviePlayerStateChangeNotification(n);
        });
}

void STLVideoViewController::moviePlayerStateChangeNotification(const platform::Notification& notification) {
    auto changed = std::static_pointer_cast<ui::MPMoviePlayerController>(notification.object);
    if (!changed) return;
    // The state is read on delivery, a queue turn after the change, so it can already be a newer
    // one than the one announced.
    switch (changed->playbackState()) {
        case ui::MPMoviePlaybackStateStopped:
        case ui::MPMoviePlaybackStatePaused:
        case ui::MPMoviePlaybackStateInterrupted:
            if (!isLoop_) return;
            changed->setControlStyle(ui::MPMovieControlStyleNone);
            if (player_) player_->play();
            return;
        default:
            return;
    }
}

void STLVideoViewController::stopObserving() {
    // Token 0 means not observing, which lets the destructor call this again after
    // viewWillDisappear.
    if (stateObserver_ == 0) return;
    platform::NotificationCenter::defaultCenter().removeObserver(stateObserver_);
    stateObserver_ = 0;
}
