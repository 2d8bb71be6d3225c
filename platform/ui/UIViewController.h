#pragma once
// A screen. view() loads lazily: loadView builds it from the nib registered under nibName
// (the class name by default) or makes a plain screen-sized view, then viewDidLoad runs.
// Appearance: beginAppearanceTransition runs the will-call, endAppearanceTransition the
// did-call, each forwarded parent first to the children on screen (a container's visible
// child, a plain screen's children whose views are inside its view). Transitions
// (push, pop, tab switch, present, dismiss, root swap) make their will-calls and change their
// state inside the call; did-calls and completions run on the next main-queue turn.
// Presenting: the root of the presenting screen's chain presents; presenting while it
// presents is refused and recorded. Full-screen styles take the presenter's view off the
// window after the transition and give it will/did-disappear; the over-full-screen styles
// leave it alone. Every lifecycle call is recorded (lifecycleLog). Main thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/UIResponder.h"
#include "platform/ui/UIView.h"

namespace ui {

class UINavigationController;
class UINavigationItem;
class UIStoryboard;
class UIStoryboardSegue;
class UITabBarController;
class UITabBarItem;

enum UIModalPresentationStyle {
    UIModalPresentationFullScreen = 0,
    UIModalPresentationPageSheet,
    UIModalPresentationFormSheet,
    UIModalPresentationCurrentContext,
    UIModalPresentationCustom,
    UIModalPresentationOverFullScreen,
    UIModalPresentationOverCurrentContext,
};

enum UIModalTransitionStyle {
    UIModalTransitionStyleCoverVertical = 0,
    UIModalTransitionStyleFlipHorizontal,
    UIModalTransitionStyleCrossDissolve,
    UIModalTransitionStylePartialCurl,
};

// Where a screen stands in its appearance.
enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

class UIViewController;

// One recorded lifecycle call ("viewDidLoad", "viewWillAppear", "viewDidAppear",
// "viewWillDisappear", "viewDidDisappear").
struct LifecycleEvent {
    std::weak_ptr<UIViewController> controller;
    std::string className;
    std::string event;
    bool animated = false;
};
const std::vector<LifecycleEvent>& lifecycleLog();
void clearLifecycleLog();

class UIViewController : public UIResponder {
public:
    using Completion = std::function<void()>;

    // init / initWithNibName:bundle:. Subclasses are made with makeController<T>().
    static std::shared_ptr<UIViewController> init();
    static std::shared_ptr<UIViewController> initWithNibName(std::string nibName);
    UIViewController();
    ~UIViewController() override;
    // Runs once right after construction (makeController), with shared_from_this available.
    virtual void initialize() {}

    // The view.
    std::shared_ptr<UIView> view();
    bool isViewLoaded() const { return view_ != nullptr; }
    void setView(std::shared_ptr<UIView> view);
    void loadViewIfNeeded() { view(); }
    // The nib name set at init, else the class name.
    std::string nibName() const { return nibName_.empty() ? className() : nibName_; }
    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool) {}
    virtual void viewDidAppear(bool) {}
    virtual void viewWillDisappear(bool) {}
    virtual void viewDidDisappear(bool) {}

    // Bars.
    const std::string& title() const { return title_; }
    // Also the navigation item's title, and the tab item's when it has none.
    void setTitle(std::string title);
    std::shared_ptr<UINavigationItem> navigationItem();
    std::shared_ptr<UITabBarItem> tabBarItem();
    void setTabBarItem(std::shared_ptr<UITabBarItem> item) { tabBarItem_ = std::move(item); }
    bool hidesBottomBarWhenPushed() const { return hidesBottomBarWhenPushed_; }
    void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBarWhenPushed_ = hides; }
    // The edges the view extends under the bars on (all by default); without the top edge a
    // navigation stack puts the view below its bar, translucent or not.
    unsigned edgesForExtendedLayout() const { return edgesForExtendedLayout_; }
    void setEdgesForExtendedLayout(unsigned edges) { edgesForExtendedLayout_ = edges; }
    // On (the default): as the screen appears, a scroll view that is its view (or the view's
    // first subview) gets content and indicator insets for the translucent bars it lies under
    // (status and navigation bar 64 at the top, tab bar 49 at the bottom), and one resting at
    // its top is moved to show its first row below the bar.
    bool automaticallyAdjustsScrollViewInsets() const { return automaticallyAdjustsInsets_; }
    void setAutomaticallyAdjustsScrollViewInsets(bool adjusts) { automaticallyAdjustsInsets_ = adjusts; }

    // Containment.
    std::shared_ptr<UIViewController> parentViewController() const { return parent_.lock(); }
    const std::vector<std::shared_ptr<UIViewController>>& childViewControllers() const { return children_; }
    void addChildViewController(const std::shared_ptr<UIViewController>& child);
    void removeFromParentViewController();
    virtual void willMoveToParentViewController(const std::shared_ptr<UIViewController>&) {}
    virtual void didMoveToParentViewController(const std::shared_ptr<UIViewController>&) {}
    // The nearest container of that kind above.
    std::shared_ptr<UINavigationController> navigationController() const;
    std::shared_ptr<UITabBarController> tabBarController() const;

    // Presentation.
    UIModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
    void setModalPresentationStyle(UIModalPresentationStyle style) { presentationStyle_ = style; }
    UIModalTransitionStyle modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(UIModalTransitionStyle style) { transitionStyle_ = style; }
    std::shared_ptr<UIViewController> presentingViewController() const;
    std::shared_ptr<UIViewController> presentedViewController() const;
    void presentViewController(const std::shared_ptr<UIViewController>& controller, bool animated,
                               Completion completion = nullptr);
    // Dismisses what this screen (or its chain) presents, else the presentation it is part of.
    void dismissViewControllerAnimated(bool animated, Completion completion = nullptr);

    // Storyboards.
    std::shared_ptr<UIStoryboard> storyboard() const { return storyboard_; }
    const std::string& storyboardIdentifier() const { return storyboardIdentifier_; }
    void setStoryboard(std::shared_ptr<UIStoryboard> storyboard, std::string identifier);
    // Makes the segue's destination, calls prepareForSegue, then shows (pushes, else presents)
    // or presents it. An unknown segue is recorded.
    void performSegueWithIdentifier(const std::string& identifier, const std::shared_ptr<NSObject>& sender);
    virtual void prepareForSegue(const std::shared_ptr<UIStoryboardSegue>&, const std::shared_ptr<NSObject>&) {}

    // Appearance.
    Appearance appearanceState() const { return appearance_; }
    void beginAppearanceTransition(bool appearing, bool animated);
    void endAppearanceTransition();

    // The view's superview, else the parent, else the presenting screen.
    std::shared_ptr<UIResponder> nextResponder() const override;

protected:
    // Runs after viewDidLoad: containers put their visible child's view in.
    virtual void didLoadView() {}
    // The children that appear and disappear with this screen.
    virtual std::vector<std::shared_ptr<UIViewController>> appearanceChildren() const;
    // `from` disappears and `to` appears (either may be null): the will-calls now, the
    // did-calls and then `after` on the next main-queue turn.
    static void transition(const std::shared_ptr<UIViewController>& from, const std::shared_ptr<UIViewController>& to,
                           bool animated, Completion after);

private:
    friend class UIWindow;
    void logEvent(const char* event, bool animated);
    // The top of the parent chain.
    std::shared_ptr<UIViewController> chainRoot();
    void present(const std::shared_ptr<UIViewController>& controller, bool animated, Completion completion);
    void dismissPresented(bool animated, Completion completion);

    std::shared_ptr<UIView> view_;
    std::string nibName_;
    std::string title_;
    std::shared_ptr<UINavigationItem> navigationItem_;
    std::shared_ptr<UITabBarItem> tabBarItem_;
    bool hidesBottomBarWhenPushed_ = false;
    unsigned edgesForExtendedLayout_ = UIRectEdgeAll;
    bool automaticallyAdjustsInsets_ = true;
    UIEdgeInsets adjustedInsets_{};  // what the adjustment added, so a later one replaces it
    void adjustScrollViewInsets();
    std::weak_ptr<UIViewController> parent_;
    std::vector<std::shared_ptr<UIViewController>> children_;
    std::shared_ptr<UIViewController> presented_;
    std::weak_ptr<UIViewController> presenting_;
    // Where the presented view took this screen's view from, to put it back on dismissal.
    std::weak_ptr<UIView> coveredSuperview_;
    UIModalPresentationStyle presentationStyle_ = UIModalPresentationFullScreen;
    UIModalTransitionStyle transitionStyle_ = UIModalTransitionStyleCoverVertical;
    std::shared_ptr<UIStoryboard> storyboard_;
    std::string storyboardIdentifier_;
    Appearance appearance_ = Appearance::Disappeared;
    bool inTransition_ = false;
    bool transitionAnimated_ = false;
    std::vector<std::weak_ptr<UIViewController>> transitionChildren_;
};

// Makes a controller of class T and runs its initialize().
template <class T, class... Args>
std::shared_ptr<T> makeController(Args&&... args) {
    auto controller = std::make_shared<T>(std::forward<Args>(args)...);
    controller->initialize();
    return controller;
}

}  // namespace ui
