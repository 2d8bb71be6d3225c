#pragma once
// A screen with a video from the app's resources playing behind its content, filling the view
// (aspect fill, no controls), named by STLVideoFunctions' settings file. It plays while the
// screen is shown and stops when it goes; with "Mode Loop" it plays again whenever playback
// stops, pauses or is interrupted while shown. Without the settings file, or when the file
// names a video the bundle lacks, the screen has no player and behaves as a plain screen.
// Subclasses call viewDidLoad first, then add their content above the player's view.
// Main thread.
#include <memory>

#include "platform/NotificationCenter.h"
#include "platform/ui/MPMoviePlayerController.h"
#include "platform/ui/UIViewController.h"

class STLVideoViewController : public ui::UIViewController {
public:
    ~STLVideoViewController() override;

    const std::shared_ptr<ui::MPMoviePlayerController>& player() const { return player_; }
    void setPlayer(std::shared_ptr<ui::MPMoviePlayerController> player) { player_ = std::move(player); }
    bool isLoop() const { return isLoop_; }
    void setIsLoop(bool loop) { isLoop_ = loop; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // Builds the player once.
    void preparePlayback();
    // Observes every player's state changes (delivered on the main queue's next turn).
    void getPlayerNotifications();
    void moviePlayerStateChangeNotification(const platform::Notification& notification);

private:
    void stopObserving();

    std::shared_ptr<ui::MPMoviePlayerController> player_;
    bool isLoop_ = false;
    platform::NotificationCenter::ObserverToken stateObserver_ = 0;
};
