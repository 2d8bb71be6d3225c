// Controllers: the appearance order of every transition as a table of recorded logs, and the
// rules of the navigation bar, the tab bar, presentation and the appearance proxy.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UIWindow.h"

using namespace ui;
using uitest::settle;

namespace {

// The shared log of one test: lifecycle calls by name, delegate calls, completions and "|"
// where the main queue turns.
std::vector<std::string> journal;

// One template gives plain, navigation and tab controllers the same logging. The overrides do not
// call Base, yet children of a logged container still get their own calls, so forwarding to
// children must not depend on these methods reaching the base class.
template <class Base>
class Logged : public Base {
public:
    std::string name;
    void viewDidLoad() override { journal.push_back(name + ".viewDidLoad"); }
    void viewWillAppear(bool) override { journal.push_back(name + ".viewWillAppear"); }
    void viewDidAppear(bool) override { journal.push_back(name + ".viewDidAppear"); }
    void viewWillDisappear(bool) override { journal.push_back(name + ".viewWillDisappear"); }
    void viewDidDisappear(bool) override { journal.push_back(name + ".viewDidDisappear"); }
};
using Screen = Logged<UIViewController>;
using Nav = Logged<UINavigationController>;
using Tabs = Logged<UITabBarController>;

// The name is set after creation, so creation must not load the view: viewDidLoad would otherwise
// be logged without a name.
std::shared_ptr<Screen> screen(std::string name) {
    auto s = makeController<Screen>();
    s->name = std::move(name);
    return s;
}

// The container is named before it receives its stack, so whatever that step triggers is logged
// under the right name.
std::shared_ptr<Nav> nav(std::string name, std::vector<std::shared_ptr<UIViewController>> stack) {
    auto n = makeController<Nav>();
    n->name = std::move(name);
    n->setViewControllers(std::move(stack));
    return n;
}

// Inside this struct Nav and Screen are the parameter types inherited from the delegate interface,
// so the logging class of this test has to be reached as ::Screen. The cast result is dereferenced
// unchecked, which means the stacks using this delegate may hold only controllers made by
// screen().
struct NavDelegate : UINavigationControllerDelegate {
    void navigationControllerDidShowViewController(const Nav&, const Screen& shown, bool) override {
        journal.push_back("didShow(" + std::dynamic_pointer_cast<::Screen>(shown)->name + ")");
    }
};

// The separator depends on what has been written so far, so the first entry gets none and an empty
// list gives an empty string.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

// Gives each test a key window and an empty list of diagnostics. The journal is a global shared by
// the logging controllers, so it has to be emptied between acts and between tests.
class Controllers : public ::testing::Test {
public:
    void SetUp() override {
        // Later taps and hit tests use points that rely on this size of 320 by 568.
        window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
        window->makeKeyAndVisible();
        clearDiagnostics();
    }
    void TearDown() override {
        // The order matters: removing the root starts its disappearance, settle() delivers the
        // pending did-calls while the window still exists, and the journal is cleared last because
        // those calls write to it.
        window->setRootViewController(nullptr);
        settle();
        window.reset();
        journal.clear();
    }
    // Shows the root and lets every transition finish, with a clean journal.
    void show(std::shared_ptr<UIViewController> root) {
        // Clearing before settle() would let the did-calls of this transition leak into the
        // journal of the act that follows.
        window->setRootViewController(std::move(root));
        settle();
        journal.clear();
        clearLifecycleLog();
    }
    // Runs the act, marks the turn, runs the next turns; returns the journal.
    std::string record(const std::function<void()>& act) {
        // What the act logs at once lands left of the bar and what waits for the main queue lands
        // right of it. The journal is not cleared here, so the caller must start with an empty
        // one, as show() leaves it.
        act();
        journal.push_back("|");
        settle();
        return joined(journal);
    }
    std::shared_ptr<UIWindow> window;
};

}  // namespace

TEST_F(Controllers, AppearanceOrderFollowsTheTable) {
    const auto completion = [] { journal.push_back("completion"); };
    // One row of the table. The state is built and shown first, and only the transition under test
    // goes into the act, so the calls made while building stay out of the recorded order.
    struct Case {
        const char* event;
        std::function<void(Controllers&, std::function<void()>&)> setUp;  // shows a state, sets the act
        const char* order;
    };
    // Lives outside the table because the rows capture it by reference and run later, in the loop.
    auto delegate = std::make_shared<NavDelegate>();
    std::shared_ptr<UIViewController> keptP;
    // In each order the views load first, then come the will-calls, then the did-calls after the
    // bar. The side that leaves is told before the side that arrives, and a container before its
    // child.
    const Case cases[] = {
        {"push B on A",
         [&](Controllers& t, std::function<void()>& act) {
             auto n = nav("N", {screen("A")});
             n->setDelegate(delegate);
             t.show(n);
             // The act holds the navigation controller by value, since the local pointer is gone
             // by the time the act runs.
             act = [n] { n->pushViewController(screen("B"), true); };
         },
         "B.viewDidLoad A.viewWillDisappear B.viewWillAppear | A.viewDidDisappear B.viewDidAppear didShow(B)"},
        {"pop back to B",
         [&](Controllers& t, std::function<void()>& act) {
             // B lies under A and has not loaded its view yet, which is why popping back to it
             // starts with B.viewDidLoad.
             auto n = nav("N", {screen("B"), screen("A")});
             n->setDelegate(delegate);
             t.show(n);
             act = [n] { n->popViewControllerAnimated(true); };
         },
         "B.viewDidLoad A.viewWillDisappear B.viewWillAppear | A.viewDidDisappear B.viewDidAppear didShow(B)"},
        {"present full screen",
         [&](Controllers& t, std::function<void()>& act) {
             auto n = nav("R", {screen("L")});
             t.show(n);
             // The presentation is asked of L, the top screen, but the whole root disappears: R
             // gets its calls too, ahead of L.
             act = [n, completion] { n->topViewController()->presentViewController(screen("P"), true, completion); };
         },
         "P.viewDidLoad R.viewWillDisappear L.viewWillDisappear P.viewWillAppear | R.viewDidDisappear "
         "L.viewDidDisappear P.viewDidAppear completion"},
        {"present partial curl",
         [&](Controllers& t, std::function<void()>& act) {
             auto n = nav("R", {screen("L")});
             t.show(n);
             act = [n, completion] {
                 auto p = screen("P");
                 // Neither this transition style nor the missing animation changes the order,
                 // which equals that of the plain full-screen case. The did-calls still wait for
                 // the next turn.
                 p->setModalTransitionStyle(UIModalTransitionStylePartialCurl);
                 n->presentViewController(p, false, completion);
             };
         },
         "P.viewDidLoad R.viewWillDisappear L.viewWillDisappear P.viewWillAppear | R.viewDidDisappear "
         "L.viewDidDisappear P.viewDidAppear completion"},
        {"present cross-dissolve, a stack",
         [&](Controllers& t, std::function<void()>& act) {
             t.show(screen("R"));
             act = [&t, completion] {
                 // The presented controller is itself a container, so P and its child Q both load
                 // and appear, P first.
                 auto p = nav("P", {screen("Q")});
                 p->setModalTransitionStyle(UIModalTransitionStyleCrossDissolve);
                 t.window->rootViewController()->presentViewController(p, true, completion);
             };
         },
         "P.viewDidLoad Q.viewDidLoad R.viewWillDisappear P.viewWillAppear Q.viewWillAppear | R.viewDidDisappear "
         "P.viewDidAppear Q.viewDidAppear completion"},
        {"present over full screen",
         [&](Controllers& t, std::function<void()>& act) {
             t.show(nav("R", {screen("L")}));
             act = [&t, completion] {
                 auto p = screen("P");
                 // This style leaves the presenter's view in place, so R and L get no appearance
                 // calls at all.
                 p->setModalPresentationStyle(UIModalPresentationOverFullScreen);
                 t.window->rootViewController()->presentViewController(p, true, completion);
             };
         },
         "P.viewDidLoad P.viewWillAppear | P.viewDidAppear completion"},
        {"dismiss",
         [&](Controllers& t, std::function<void()>& act) {
             auto n = nav("R", {screen("L")});
             t.show(n);
             n->presentViewController(screen("P"), false);
             // The presentation has to finish and its calls have to be cleared, or they would be
             // counted as part of the dismissal.
             settle();
             journal.clear();
             // Dismissal is asked of the presented screen itself here, and of the presenter in the
             // next case. Both ways end the presentation.
             act = [n, completion] { n->presentedViewController()->dismissViewControllerAnimated(true, completion); };
         },
         "P.viewWillDisappear R.viewWillAppear L.viewWillAppear | P.viewDidDisappear R.viewDidAppear "
         "L.viewDidAppear completion"},
        {"dismiss over full screen",
         [&](Controllers& t, std::function<void()>& act) {
             auto n = nav("R", {screen("L")});
             t.show(n);
             auto p = screen("P");
             p->setModalPresentationStyle(UIModalPresentationOverFullScreen);
             n->presentViewController(p, false);
             settle();
             journal.clear();
             // R and L stayed visible underneath, so only P is told and the completion follows its
             // did-call.
             act = [n, completion] { n->dismissViewControllerAnimated(true, completion); };
         },
         "P.viewWillDisappear | P.viewDidDisappear completion"},
        {"tab switch",
         [&](Controllers& t, std::function<void()>& act) {
             auto tabs = makeController<Tabs>();
             tabs->name = "T";
             // The second tab loads on its first selection, so Y and B open the expected order
             // with viewDidLoad.
             tabs->setViewControllers({nav("X", {screen("A")}), nav("Y", {screen("B")})});
             t.show(tabs);
             // Selecting by index takes no animation flag, yet its did-calls come a turn later
             // like those of the other transitions.
             act = [tabs] { tabs->setSelectedIndex(1); };
         },
         "Y.viewDidLoad B.viewDidLoad X.viewWillDisappear A.viewWillDisappear Y.viewWillAppear B.viewWillAppear | "
         "X.viewDidDisappear A.viewDidDisappear Y.viewDidAppear B.viewDidAppear"},
        {"root swap",
         [&](Controllers& t, std::function<void()>& act) {
             t.show(screen("R"));
             act = [&t] { t.window->setRootViewController(screen("S")); };
         },
         "S.viewDidLoad R.viewWillDisappear S.viewWillAppear | R.viewDidDisappear S.viewDidAppear"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        std::function<void()> act;
        c.setUp(*this, act);
        EXPECT_EQ(record(act), c.order);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(diagnostics().empty()) << diagnostics().front().text;
        // Takes the finished case off the window and drains its last calls, so that the next row
        // starts without a root and without foreign entries.
        window->setRootViewController(nullptr);
        settle();
        journal.clear();
    }
}

TEST_F(Controllers, WillCallsChangeTheStackAtOnceAndPoppedScreensAreFreedAfterTheTurn) {
    auto n = UINavigationController::initWithRootViewController(screen("A"));
    show(n);
    std::weak_ptr<UIViewController> b = screen("B");
    {
        // The inner block drops the test's own strong reference. From then on only the controllers
        // keep B alive, and the weak pointer shows when they let go of it.
        auto pushed = screen("B");
        b = pushed;
        n->pushViewController(pushed, true);
    }
    EXPECT_EQ(n->topViewController(), b.lock());  // at once
    // Between the call and the next turn the screen is in the intermediate state, although the
    // stack and the bar already treat it as the top.
    EXPECT_EQ(b.lock()->appearanceState(), Appearance::Appearing);
    EXPECT_EQ(n->navigationBar()->topItem(), b.lock()->navigationItem());
    settle();
    EXPECT_EQ(b.lock()->appearanceState(), Appearance::Appeared);
    ASSERT_FALSE(lifecycleLog().empty());
    EXPECT_TRUE(lifecycleLog().back().animated);  // the flag is recorded

    n->popViewControllerAnimated(false);
    // The stack shrinks inside the call, even though B has to survive until its did-calls have
    // been made.
    EXPECT_EQ(n->viewControllers().size(), 1u);
    EXPECT_FALSE(b.expired());  // its did-calls are still to come
    settle();
    EXPECT_TRUE(b.expired());
}

TEST_F(Controllers, NavigationBarShowsTheTopItemAndItsBackButtonPops) {
    auto a = screen("A");
    a->setTitle("Contacts");
    auto b = screen("B");
    b->setTitle("Details");
    auto n = UINavigationController::initWithRootViewController(a);
    show(n);
    // With a single screen there is nothing to go back to, so the bar has no button at all.
    EXPECT_EQ(n->navigationBar()->backButton(), nullptr);

    struct Target : NSObject {
        int taps = 0;
        // A missing sender adds 100, so the later check for exactly 1 proves both that the action
        // ran once and that it received its item.
        void tapped(const std::shared_ptr<UIBarButtonItem>& sender) { taps += sender ? 1 : 100; }
    };
    auto target = std::make_shared<Target>();
    auto done = UIBarButtonItem::initWithTitle("Done", UIBarButtonItemStyleDone, target, &Target::tapped);
    n->pushViewController(b, true);
    b->navigationItem()->setRightBarButtonItem(done);  // a change after the push shows too
    settle();

    auto bar = n->navigationBar();
    EXPECT_EQ(bar->titleLabel()->text(), "Details");
    ASSERT_NE(bar->backButton(), nullptr);
    // The button takes its text from the screen below, not from the one on top.
    EXPECT_EQ(bar->backButton()->currentTitle(), "Contacts");
    auto doneView = bar->viewForItem(done);
    ASSERT_NE(doneView, nullptr);
    // Taps are given in window coordinates, so a point inside the item's own view is converted.
    // This keeps the test independent of where the bar places it.
    window->sendTap(doneView->convertPointToView({5, 5}, window));
    EXPECT_EQ(target->taps, 1);

    window->sendTap(bar->backButton()->convertPointToView({5, 5}, window));
    // The stack has changed before settle(), within the tap itself. The local pointer keeps B
    // alive, so it can be pushed again below.
    EXPECT_EQ(n->topViewController(), a);
    settle();

    // The back button hides when asked, and a back item renames it.
    n->pushViewController(b, false);
    settle();
    // The back item belongs to A, because it names the way back to A and not the screen being
    // shown.
    a->navigationItem()->setBackBarButtonItem(UIBarButtonItem::initWithTitle("Back", UIBarButtonItemStylePlain));
    n->setViewControllers({a, b});
    EXPECT_EQ(bar->backButton()->currentTitle(), "Back");
    // Hiding, in contrast, is set on the top screen, and the button is gone without waiting for a
    // turn.
    b->navigationItem()->setHidesBackButton(true);
    EXPECT_EQ(bar->backButton(), nullptr);
}

TEST_F(Controllers, InteractivePopNeedsADelegateThatAllowsItAndTwoScreens) {
    // Its answer can be changed between attempts, so one recognizer and one delegate serve the
    // whole test.
    struct Gate : UIGestureRecognizerDelegate {
        bool allow = true;
        std::optional<bool> gestureRecognizerShouldBegin(const std::shared_ptr<UIGestureRecognizer>&) override {
            return allow;
        }
    };
    auto n = UINavigationController::initWithRootViewController(screen("A"));
    show(n);
    auto gate = std::make_shared<Gate>();
    n->interactivePopGestureRecognizer()->setDelegate(gate);
    // The gate already allows the pop, so the depth of the stack is the only thing that can refuse
    // here.
    EXPECT_FALSE(n->performInteractivePop());  // one screen
    n->pushViewController(screen("B"), false);
    settle();
    gate->allow = false;
    EXPECT_FALSE(n->performInteractivePop());
    // A refused pop must leave the stack as it was.
    EXPECT_EQ(n->viewControllers().size(), 2u);
    gate->allow = true;
    // The delegate allows the pop again, so this refusal comes from the disabled recognizer alone.
    n->interactivePopGestureRecognizer()->setEnabled(false);
    EXPECT_FALSE(n->performInteractivePop());
    n->interactivePopGestureRecognizer()->setEnabled(true);
    // Two screens, an enabled recognizer and a consenting delegate: only with all three together
    // does the pop happen, and the stack shrinks at once.
    EXPECT_TRUE(n->performInteractivePop());
    EXPECT_EQ(n->viewControllers().size(), 1u);
}

TEST_F(Controllers, TabBarHidesWhileAStackedScreenHidesTheBottomBar) {
    auto first = UINavigationController::initWithRootViewController(screen("A"));
    auto second = UINavigationController::initWithRootViewController(screen("B"));
    auto tabs = UITabBarController::init();
    tabs->setViewControllers({first, second});
    show(tabs);

    auto root = first->topViewController();
    root->setHidesBottomBarWhenPushed(true);  // the root's own flag does not count
    // The stack is set again after the flag, so the rule for the root is checked with the flag
    // already in place.
    first->setViewControllers({root});
    EXPECT_FALSE(tabs->tabBar()->isHidden());

    auto chat = screen("Chat");
    chat->setHidesBottomBarWhenPushed(true);
    first->pushViewController(chat, true);
    EXPECT_TRUE(tabs->tabBar()->isHidden());  // with the will-calls
    // Profile does not set the flag itself. The bar stays hidden because Chat is still in the
    // stack below it.
    first->pushViewController(screen("Profile"), true);
    EXPECT_TRUE(tabs->tabBar()->isHidden());  // anything above a hiding screen
    // Removes both pushed screens in one step, and the bar is back before the turn ends.
    first->popToRootViewControllerAnimated(true);
    EXPECT_FALSE(tabs->tabBar()->isHidden());
    settle();

    // The bar is a view that takes subviews; items carry badges; a tap on the bar selects.
    auto dot = UIView::initWithFrame(CGRectMake(200, 5, 8, 8));
    tabs->tabBar()->addSubview(dot);
    // Set through the controller and read back through the bar below, which shows that both use
    // the same item.
    second->tabBarItem()->setBadgeValue("3");
    EXPECT_EQ(tabs->tabBar()->items()[1]->badgeValue(), "3");
    // With two tabs, 240 lies in the right half of the 320 wide window, and 548 is 20 points above
    // its lower edge.
    window->sendTap({240, 568 - 20});
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(tabs->tabBar()->selectedItem(), second->tabBarItem());
    settle();
    EXPECT_EQ(second->topViewController()->appearanceState(), Appearance::Appeared);
    EXPECT_EQ(root->appearanceState(), Appearance::Disappeared);
}

TEST_F(Controllers, PresentationCoversTheWindowAndRefusesASecondPresentation) {
    auto r = screen("R");
    show(r);
    auto p = screen("P");
    r->presentViewController(p, true);
    EXPECT_EQ(r->presentedViewController(), p);
    EXPECT_EQ(p->presentingViewController(), r);
    // Checked before settle(): the presented view must take the touches from the moment of the
    // call.
    EXPECT_EQ(window->hitTest({100, 100}, nullptr), p->view());
    settle();
    EXPECT_EQ(r->view()->window(), nullptr);  // full screen: the presenter's view leaves

    // Empties the list, so that the single entry expected below can come only from the refused
    // call.
    clearDiagnostics();
    r->presentViewController(screen("Q"), true);
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics()[0].kind, "presenting while presenting");
    // The refusal leaves the first presentation untouched.
    EXPECT_EQ(r->presentedViewController(), p);

    // Stacked: the presented screen presents; dismissing from the root ends both.
    auto q = screen("Q");
    p->presentViewController(q, false);
    settle();
    EXPECT_EQ(p->presentedViewController(), q);
    journal.clear();
    // P was already covered by Q and had disappeared, so it gets no calls when the chain ends.
    // Only Q leaves and R returns.
    r->dismissViewControllerAnimated(false);
    EXPECT_EQ(r->presentedViewController(), nullptr);
    EXPECT_EQ(r->view()->window(), window);  // back at once, below the leaving views
    settle();
    EXPECT_EQ(joined(journal), "Q.viewWillDisappear R.viewWillAppear Q.viewDidDisappear R.viewDidAppear");
    // The views of both dismissed screens are out of the window once the turn is over.
    EXPECT_EQ(window->subviews(), std::vector<std::shared_ptr<UIView>>{r->view()});

    clearDiagnostics();
    // Nothing is presented any more, so the call is recorded as a diagnostic instead of being
    // carried out.
    r->dismissViewControllerAnimated(false);
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics()[0].kind, "dismissing with nothing presented");
}

namespace {

// Adds nothing of its own, so whatever look it has must come from the values recorded for its base
// class.
class TintedBar : public UINavigationBar {};

}  // namespace

TEST_F(Controllers, AppearanceProxyReplaysOnNewBarsAndExplicitValuesWin) {
    // The recorded values outlive a single test. They are cleared here to start from nothing and
    // again at the end, so that bars made by other tests are not tinted.
    appearance::reset();
    // Values are recorded per setter, so the blue set below replaces the red while the
    // translucency between them stays.
    UINavigationBar::appearance().set(&UINavigationBar::setBarTintColor, UIColor::redColor());
    UINavigationBar::appearance().set(&UINavigationBar::setTranslucent, false);
    UINavigationBar::appearance().set(&UINavigationBar::setBarTintColor, UIColor::blueColor());  // last wins

    auto made = makeView<TintedBar>(CGRectMake(0, 0, 320, 44));  // a subclass too
    EXPECT_EQ(made->barTintColor(), UIColor::blueColor());
    EXPECT_FALSE(made->isTranslucent());
    // Set after the values were replayed at creation. A second replay on joining the window would
    // turn the bar blue again.
    made->setBarTintColor(UIColor::greenColor());
    window->addSubview(made);  // joining a window does not replay again
    EXPECT_EQ(made->barTintColor(), UIColor::greenColor());

    auto n = UINavigationController::initWithRootViewController(screen("A"));
    // The bar that a navigation controller makes for itself has the recorded tint before it joins
    // any window.
    EXPECT_EQ(n->navigationBar()->barTintColor(), UIColor::blueColor());
    EXPECT_EQ(UINavigationBar::appearance().value(&UINavigationBar::setBarTintColor), UIColor::blueColor());
    // The tab bar has a setter of the same name, but values are kept per class, so nothing is
    // found for it.
    EXPECT_EQ(UITabBar::appearance().value(&UITabBar::setBarTintColor), std::nullopt);

    // A view made without makeView gets the calls before it first joins a window.
    auto plain = std::make_shared<UINavigationBar>();
    // make_shared skips the step that replays the values, so the view is initialized by hand and
    // has no tint until it is added to the window.
    plain->initialize();
    EXPECT_EQ(plain->barTintColor(), std::nullopt);
    window->addSubview(plain);
    EXPECT_EQ(plain->barTintColor(), UIColor::blueColor());
    appearance::reset();
}
