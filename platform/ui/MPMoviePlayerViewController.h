/*
 * Wraps a movie player in a view controller: the player is made with the screen, its view is added
 * when the screen's view loads, and the presenting function starts playback from the completion of
 * the presentation.
 */
#pragma once
// The system's full-screen movie screen: a view controller around a movie player whose view
// fills it, presented modally as a movie player. Main thread.
#include <memory>
#include <string>

#include "platform/ui/MPMoviePlayerController.h"
#include "platform/ui/UIView.h"
#include "platform/ui/UIViewController.h"

namespace ui {

enum MPMovieSourceType { MPMovieSourceTypeUnknown, MPMovieSourceTypeFile, MPMovieSourceTypeStreaming };

class MPMoviePlayerViewController : public UIViewController {
public:
    static std::shared_ptr<MPMoviePlayerViewController> initWithContentURL(std::string url) {
        auto screen = makeController<MPMoviePlayerViewController>();
        screen->player_ = MPMoviePlayerController::initWithContentURL(std::move(url));
        return screen;
    }
    const std::shared_ptr<MPMoviePlayerController>& moviePlayer() const { return player_; }
    MPMovieSourceType movieSourceType() const { return sourceType_; }
    void setMovieSourceType(MPMovieSourceType type) { sourceType_ = type; }

    void viewDidLoad() override {
        UIViewController::viewDidLoad();
        // A screen made without initWithContentURL has no player and loads as an empty view.
        if (player_ && player_->view()) {
            // The bounds are used because a subview's frame is given in its parent's own
            // coordinates.
            player_->view()->setFrame(view()->bounds());
            view()->addSubview(player_->view());
        }
    }

private:
    std::shared_ptr<MPMoviePlayerController> player_;
    MPMovieSourceType sourceType_ = MPMovieSourceTypeUnknown;
};

// presentMoviePlayerViewControllerAnimated: full screen, playing once shown.
inline void presentMoviePlayerViewControllerAnimated(UIViewController& presenter,
                                                     const std::shared_ptr<MPMoviePlayerViewController>& player) {
    // The style is set before presenting, so that it is in place when the presentation starts.
    player->setModalPresentationStyle(UIModalPresentationFullScreen);
    // The block holds its own shared pointer, which keeps the screen alive for as long as the
    // block is kept.
    presenter.presentViewController(player, true, [player] {
        if (player->moviePlayer()) player->moviePlayer()->play();
    });
}

}  // namespace ui
