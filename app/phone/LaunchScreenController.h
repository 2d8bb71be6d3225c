#pragma once
// The launch advertisement: the first root when automatic sign-in is stored. A full-screen
// picture ("quinmar_startpage" until the app server's launch picture comes) with a shimmering
// "跳过>>" in the bottom right corner. It hands over to the scene "Main" of storyboard "Main"
// 4 seconds after it appears, or at once when the member touches the skip control (touch-down),
// when there is no network, or when the server's reply is not "ok" or names no picture (null,
// "<null>" or ""). A failed request leaves it to the timer. The first hand-over takes the screen
// off its window; later triggers change nothing. Main thread.
#include <memory>

#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/UIViewController.h"
#include "session/AppSession.h"

namespace ui {
class SceneRegistry;
class UIButton;
class UIImageView;
}  // namespace ui
class QQFadeView;

class LaunchScreenController : public ui::UIViewController {
public:
    static constexpr double kShowSeconds = 4.0;
    static constexpr const char* kPlaceholder = "quinmar_startpage";
    static constexpr const char* kSkipText = "跳过>>";

    explicit LaunchScreenController(std::shared_ptr<AppSession> session);
    ~LaunchScreenController() override;

    std::shared_ptr<ui::UIImageView> lauchScreenIcon;
    std::shared_ptr<QQFadeView> skipView;
    std::shared_ptr<ui::UIButton> passBtn;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // The hand-over: makes the scene "Main" of storyboard "Main" the root of the screen's window.
    void mainRootViewController();
    void exchangeRootVCToMainVC() { mainRootViewController(); }
    void passBtnAction() { mainRootViewController(); }
    // Whether the hand-over has happened.
    bool handedOver() const { return handedOver_; }

private:
    void configerChildControll();
    void requestLauchScreenIcon();
    std::shared_ptr<AppSession> session_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    bool handedOver_ = false;
    bool handOverOnAppearing_ = false;
};

// The nib "LaunchScreenController": its first object is the screen, made with the member's
// session.
void registerLaunchScreenNib(ui::SceneRegistry& registry, const SessionSource& session);
