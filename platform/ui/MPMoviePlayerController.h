#pragma once
// The movie player stand-in: a content URL, a view to put on screen, and the playback state
// machine with its notifications. Nothing decodes: tests and the media stand-ins end or
// interrupt playback through the hooks. Every state change posts
// MPMoviePlayerPlaybackStateDidChangeNotification; the end posts
// MPMoviePlayerPlaybackDidFinishNotification with the reason under
// MPMoviePlayerPlaybackDidFinishReasonUserInfoKey. Main thread.
#include <memory>
#include <string>

#include "platform/ui/UIView.h"

namespace ui {

inline constexpr const char* MPMoviePlayerPlaybackStateDidChangeNotification =
    "MPMoviePlayerPlaybackStateDidChangeNotification";
inline constexpr const char* MPMoviePlayerPlaybackDidFinishNotification = "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* MPMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";

enum MPMoviePlaybackState {
    MPMoviePlaybackStateStopped,
    MPMoviePlaybackStatePlaying,
    MPMoviePlaybackStatePaused,
    MPMoviePlaybackStateInterrupted,
    MPMoviePlaybackStateSeekingForward,
    MPMoviePlaybackStateSeekingBackward,
};

enum MPMovieFinishReason {
    MPMovieFinishReasonPlaybackEnded,
    MPMovieFinishReasonPlaybackError,
    MPMovieFinishReasonUserExited,
};

enum MPMovieControlStyle { MPMovieControlStyleNone, MPMovieControlStyleEmbedded, MPMovieControlStyleFullscreen, MPMovieControlStyleDefault = MPMovieControlStyleEmbedded };
enum MPMovieScalingMode { MPMovieScalingModeNone, MPMovieScalingModeAspectFit, MPMovieScalingModeAspectFill, MPMovieScalingModeFill };
enum MPMovieRepeatMode { MPMovieRepeatModeNone, MPMovieRepeatModeOne };

class MPMoviePlayerController : public NSObject {
public:
    static std::shared_ptr<MPMoviePlayerController> initWithContentURL(std::string url);

    const std::string& contentURL() const { return url_; }
    void setContentURL(std::string url) { url_ = std::move(url); }
    const std::shared_ptr<UIView>& view() const { return view_; }
    MPMoviePlaybackState playbackState() const { return state_; }
    MPMovieControlStyle controlStyle() const { return controlStyle_; }
    void setControlStyle(MPMovieControlStyle style) { controlStyle_ = style; }
    MPMovieScalingMode scalingMode() const { return scalingMode_; }
    void setScalingMode(MPMovieScalingMode mode) { scalingMode_ = mode; }
    MPMovieRepeatMode repeatMode() const { return repeatMode_; }
    void setRepeatMode(MPMovieRepeatMode mode) { repeatMode_ = mode; }
    bool shouldAutoplay() const { return shouldAutoplay_; }
    void setShouldAutoplay(bool v) { shouldAutoplay_ = v; }
    bool isPreparedToPlay() const { return prepared_; }
    double currentPlaybackTime() const { return currentTime_; }
    void setCurrentPlaybackTime(double t) { currentTime_ = t; }
    double duration() const { return duration_; }

    void prepareToPlay() { prepared_ = true; }
    void play();
    void pause();
    // Stops and posts the finish notification (reason: user exited).
    void stop();

    // Hooks: the movie reached its end (or failed); playback was interrupted (a call, an alarm).
    void endPlayback(MPMovieFinishReason reason = MPMovieFinishReasonPlaybackEnded);
    void interrupt();
    void setDuration(double duration) { duration_ = duration; }

private:
    void setState(MPMoviePlaybackState state);
    void finish(MPMovieFinishReason reason);

    std::string url_;
    std::shared_ptr<UIView> view_;
    MPMoviePlaybackState state_ = MPMoviePlaybackStateStopped;
    MPMovieControlStyle controlStyle_ = MPMovieControlStyleDefault;
    MPMovieScalingMode scalingMode_ = MPMovieScalingModeAspectFit;
    MPMovieRepeatMode repeatMode_ = MPMovieRepeatModeNone;
    bool shouldAutoplay_ = true, prepared_ = false;
    double currentTime_ = 0, duration_ = 0;
};

}  // namespace ui
