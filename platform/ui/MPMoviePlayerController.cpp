/*
 * Drives a playback state without decoding anything: setState posts a notification when the state
 * really changes, and the calls and hooks go through it. Endings pass through finish, which sets
 * the stopped state before it posts the reason, so the state-change notice comes ahead of the
 * finish notice.
 */
#include "platform/ui/MPMoviePlayerController.h"

#include "platform/NotificationCenter.h"

namespace ui {

std::shared_ptr<MPMoviePlayerController> MPMoviePlayerController::initWithContentURL(std::string url) {
    auto player = std::make_shared<MPMoviePlayerController>();
    player->url_ = std::move(url);
    player->view_ = UIView::initWithFrame(CGRectZero);
    player->view_->setBackgroundColor(UIColor::blackColor());
    return player;
}

void MPMoviePlayerController::setState(MPMoviePlaybackState state) {
    if (state == state_) return;
    state_ = state;
    platform::NotificationCenter::defaultCenter().post(MPMoviePlayerPlaybackStateDidChangeNotification,
                                                       selfAs<MPMoviePlayerController>());
}

void MPMoviePlayerController::finish(MPMovieFinishReason reason) {
    setState(MPMoviePlaybackStateStopped);
    platform::NotificationCenter::defaultCenter().post(MPMoviePlayerPlaybackDidFinishNotification,
                                                       selfAs<MPMoviePlayerController>(),
                                                       platform::Value{{MPMoviePlayerPlaybackDidFinishReasonUserInfoKey, int(reason)}});
}

void MPMoviePlayerController::play() {
    prepared_ = true;
    setState(MPMoviePlaybackStatePlaying);
}

void MPMoviePlayerController::pause() {
    // A stopped or interrupted player keeps its state, so pausing it posts nothing.
    if (state_ == MPMoviePlaybackStatePlaying) setState(MPMoviePlaybackStatePaused);
}

void MPMoviePlayerController::stop() {
    // Without this return a second stop would post another finish notification.
    if (state_ == MPMoviePlaybackStateStopped) return;
    currentTime_ = 0;
    finish(MPMovieFinishReasonUserExited);
}

void MPMoviePlayerController::endPlayback(MPMovieFinishReason reason) {
    if (state_ == MPMoviePlaybackStateStopped) return;
    // With repeat on, a natural end rewinds to 0 and leaves the state as it is, so observers hear
    // nothing.
    if (reason == MPMovieFinishReasonPlaybackEnded && repeatMode_ == MPMovieRepeatModeOne) {
        currentTime_ = 0;
        return;
    }
    // A natural end leaves the time at the duration, 90 for a 90-second movie; an error keeps the
    // time reached.
    currentTime_ = reason == MPMovieFinishReasonPlaybackEnded ? duration_ : currentTime_;
    finish(reason);
}

void MPMoviePlayerController::interrupt() {
    if (state_ == MPMoviePlaybackStatePlaying) setState(MPMoviePlaybackStateInterrupted);
}

}  // namespace ui
