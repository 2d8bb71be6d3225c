#pragma once
// A window: a root view with a level (normal, status bar, alert). The application lists its
// windows by level; one is the key window. Taps are delivered here (sendTap; a finger's whole
// sequence is a TouchSequence, which ends in sendTap when no control tracked it): the touched
// view is hit-tested; from it upwards, an enabled control gets touch-down and
// touch-up-inside, else the first willing tap recogniser fires, else the touches go up the
// responder chain.
// Setting the root view controller swaps roots like a push: the old root (or the top of what
// it presents, whose presentation ends) disappears and the new one loads and appears, the
// will-calls now and the did-calls on the next main-queue turn; a hidden window's root
// appears when it is made visible. Main thread.
#include <memory>

#include "platform/ui/UIView.h"

namespace ui {

using UIWindowLevel = double;
inline constexpr UIWindowLevel UIWindowLevelNormal = 0;
inline constexpr UIWindowLevel UIWindowLevelStatusBar = 1000;
inline constexpr UIWindowLevel UIWindowLevelAlert = 2000;

inline constexpr const char* UIWindowDidBecomeKeyNotification = "UIWindowDidBecomeKeyNotification";
inline constexpr const char* UIWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";

class UIViewController;

class UIWindow : public UIView {
public:
    static std::shared_ptr<UIWindow> initWithFrame(CGRect frame);
    void initialize() override;

    UIWindowLevel windowLevel() const { return level_; }
    void setWindowLevel(UIWindowLevel level) { level_ = level; }

    void makeKeyAndVisible();
    void makeKeyWindow();
    bool isKeyWindow() const;
    virtual void becomeKeyWindow() {}
    virtual void resignKeyWindow() {}

    // Delivers a tap at the point (window coordinates); returns the view hit (null for none).
    std::shared_ptr<UIView> sendTap(CGPoint point);

    std::shared_ptr<UIResponder> nextResponder() const override;

    const std::shared_ptr<UIViewController>& rootViewController() const { return root_; }
    void setRootViewController(std::shared_ptr<UIViewController> controller);

private:
    UIWindowLevel level_ = UIWindowLevelNormal;
    std::shared_ptr<UIViewController> root_;
};

}  // namespace ui
