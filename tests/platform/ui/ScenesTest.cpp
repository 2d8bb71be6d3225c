// Scenes, nibs and segues from the registry, driven end to end: outlets found by name, typing,
// bar buttons, back, tabs and badges, and scripts.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UIStoryboardSegue.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"
#include "platform/ui/testing/Script.h"
#include "support/TempHome.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// The nib registered below sets userName and registerBtn. That has to happen before viewDidLoad,
// which uses the button at once. A tap then runs toRegister, which performs the segue, and
// prepareForSegue notes where it leads.
class LoginViewController : public UIViewController {
public:
    std::shared_ptr<UITextField> userName;
    std::shared_ptr<UIButton> registerBtn;
    std::string preparedFor;
    void viewDidLoad() override {
        navigationItem()->setTitle("Login");
        registerBtn->addTarget(selfAs<LoginViewController>(), &LoginViewController::toRegister,
                               UIControlEventTouchUpInside);
    }
    void toRegister() { performSegueWithIdentifier("ToRegister", registerBtn); }
    void prepareForSegue(const std::shared_ptr<UIStoryboardSegue>& segue, const std::shared_ptr<NSObject>&) override {
        // The destination already exists when this is called, so its class can be read here.
        preparedFor = segue->identifier() + "->" + segue->destinationViewController()->className();
    }
};

// The pushed screen. Its one action hangs on a bar button, not on a view inside the screen, so a
// test reaches it through the navigation bar.
class RegisterViewController : public UIViewController {
public:
    int saves = 0;
    void viewDidLoad() override {
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle(
            "Save", UIBarButtonItemStyleDone, selfAs<RegisterViewController>(), &RegisterViewController::save));
    }
    void save() { ++saves; }
};

// Scenes are keyed by storyboard and identifier and made by factories that run when asked for.
// That lets "LoginNav" name the "Login" scene before it is registered. The nib carries the
// controller's class name; the login screen gets its view from it without a call that loads it by
// name.
void registerLoginScenes(SceneRegistry& registry) {
    registry.scene("Login", "LoginNav", [] {
        return UINavigationController::initWithRootViewController(
            UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Login"));
    });
    registry.scene("Login", "Login", [] { return makeController<LoginViewController>(); });
    registry.scene("Login", "Register", [] { return makeController<RegisterViewController>(); });
    // Read as: in storyboard "Login", from scene "Login", the segue "ToRegister" shows scene
    // "Register".
    registry.segue("Login", "Login", "ToRegister", SegueKind::Show, "Register");
    registry.nib("LoginViewController", [](const std::shared_ptr<NSObject>& owner) -> std::vector<std::shared_ptr<NSObject>> {
        // The owner comes as a plain NSObject and the result of the cast is used unchecked, so
        // this nib must be loaded with a LoginViewController as its owner.
        auto login = std::dynamic_pointer_cast<LoginViewController>(owner);
        auto root = UIView::initWithFrame(CGRectMake(0, 0, 320, 568));
        login->setView(root);
        // outlet() makes the view, places it in root and gives it the name by which the driver
        // finds it, so the field and the tests refer to one object.
        login->userName = outlet<UITextField>(root, "userName", CGRectMake(20, 100, 280, 40));
        login->registerBtn = outlet<UIButton>(root, "registerBtn", CGRectMake(20, 160, 280, 44));
        login->registerBtn->setTitle("Register", UIControlStateNormal);
        // A label of no size, which the driver has to refuse to tap.
        outlet<UILabel>(root, "hidden", CGRectZero);
        return {root};
    });
}

}  // namespace

TEST(Scenes, StoryboardNibAndSegueBuildTheLoginFlow) {
    App app({.screen = {320, 480}, .scenes = registerLoginScenes});
    Driver drv(app);
    drv.setRoot(UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("LoginNav"));
    auto login = drv.top<LoginViewController>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->storyboardIdentifier(), "Login");
    EXPECT_EQ(drv.find("userName"), login->userName);  // the nib's outlets, by name

    ASSERT_TRUE(drv.type("userName", "13800000000"));
    EXPECT_EQ(login->userName->text(), "13800000000");
    EXPECT_EQ(drv.firstResponder(), login->userName);
    EXPECT_TRUE(drv.keyboardVisible());

    // The view's name is "registerBtn" and its title "Register". The driver accepts either, and
    // the script test further down uses the name.
    ASSERT_TRUE(drv.tap("Register"));  // by the button's text
    EXPECT_EQ(login->preparedFor, "ToRegister->RegisterViewController");
    // Inside a navigation controller a Show segue pushes, so the stack grows to two.
    ASSERT_EQ(drv.navigationStack().size(), 2u);
    auto reg = drv.top<RegisterViewController>();
    ASSERT_TRUE(reg);
    // The driver returns from a tap once the push has finished, so the appearance callback is
    // already the last entry.
    EXPECT_EQ(drv.lifecycleLog().back(), "RegisterViewController.viewDidAppear");
    ASSERT_TRUE(drv.tapBarButton("Save"));
    // "right" names the same button by its side of the bar. Together with the tap by title that
    // makes two saves.
    ASSERT_TRUE(drv.tapBarButton("right"));
    EXPECT_EQ(reg->saves, 2);
    ASSERT_TRUE(drv.tapBack());
    // Going back shows the very instance that was there before, not a new one from the factory.
    EXPECT_EQ(drv.topViewController(), login);

    // Misuse is recorded, not thrown.
    EXPECT_EQ(UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("Nope"), nullptr);
    EXPECT_TRUE(UINib::loadNibNamed("NoSuchNib", nullptr).empty());
    login->performSegueWithIdentifier("ToNowhere", nullptr);
    std::vector<std::string> kinds;
    for (const auto& d : drv.diagnostics()) kinds.push_back(d.kind);
    // The kinds follow the order of the three calls above. Comparing the whole list also shows
    // that the login flow itself recorded nothing.
    EXPECT_EQ(kinds, (std::vector<std::string>{"unknown scene", "missing nib", "unknown segue"}));
}

TEST(Scenes, DriverRefusesZeroSizeViewsAndDumpsTheTree) {
    App app({.scenes = registerLoginScenes});
    Driver drv(app);
    // No identifier is given here. The tree checked below shows that the storyboard's initial
    // scene is the navigation controller, the first one registered.
    drv.setRoot(UIStoryboard::storyboardWithName("Login")->instantiateInitialViewController());
    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The driver reports a refused tap as a test failure as well as returning false. The
        // reporter collects those failures so that this test does not fail by them, and its scope
        // ends before the assertions below, which must count.
        EXPECT_FALSE(drv.tap("hidden"));
        EXPECT_FALSE(drv.tap("no such thing"));
    }
    ASSERT_EQ(failures.size(), 2);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("has no size"), std::string::npos);
    const std::string tree = drv.dumpTree();
    EXPECT_NE(tree.find("root=UINavigationController stack=[LoginViewController]"), std::string::npos) << tree;
    EXPECT_NE(tree.find("UITextField (20,100,280,40) #userName"), std::string::npos) << tree;
    // A label takes no touches by default, and the dump marks that beside its empty frame.
    EXPECT_NE(tree.find("UILabel (0,0,0,0) #hidden no-touch"), std::string::npos) << tree;
}

TEST(Scenes, TabsAndBadgesThroughTheDriver) {
    App app;
    Driver drv(app);
    auto chats = UINavigationController::initWithRootViewController(UIViewController::init());
    auto contacts = UINavigationController::initWithRootViewController(UIViewController::init());
    auto tabs = UITabBarController::init();
    tabs->setViewControllers({chats, contacts});
    drv.setRoot(tabs);
    // The badge belongs to the tab item of the navigation controller, the direct child of the tab
    // bar controller. Tabs count from 0, so this one is tab 1.
    contacts->tabBarItem()->setBadgeValue("5");
    EXPECT_EQ(drv.badge(1), "5");
    // A tab without a badge gives no value, which differs from a badge with an empty text.
    EXPECT_EQ(drv.badge(0), std::nullopt);
    ASSERT_TRUE(drv.tapTab(1));
    // The driver looks through the containers: from the tab bar controller to the selected
    // navigation controller to the screen on its stack.
    EXPECT_EQ(drv.topViewController(), contacts->topViewController());
}

TEST(Scenes, ScriptLinesDriveTheApp) {
    App app({.scenes = registerLoginScenes});
    Driver drv(app);
    drv.setRoot(UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("LoginNav"));
    // The first word of a line is the command. For "type", the word after it names the view and
    // the rest is the text, so the spaces in the number are kept.
    std::istringstream script(
        "# sign-up path\n"
        "type userName 138 0000 0000\n"
        "tap registerBtn\n"
        "tap-bar Save\n"
        "advance 2.5\n"
        "snap register\n"
        "tap-back\n");
    EXPECT_EQ(ui::test::runScript(drv, script, false), 0);
    // The last line went back, so the login screen is on top again and still holds the text typed
    // by the first command.
    auto login = std::dynamic_pointer_cast<LoginViewController>(drv.topViewController());
    ASSERT_TRUE(login);
    EXPECT_EQ(login->userName->text(), "138 0000 0000");
    // The name given to "snap" gets a .png ending, and without a folder of its own the picture
    // lands in the app's home.
    EXPECT_EQ(drv.snapshots(), std::vector<std::string>{app.home() + "/register.png"});
    EXPECT_TRUE(std::filesystem::is_regular_file(app.home() + "/register.png"));
    EXPECT_FALSE(ui::test::runScriptLine(drv, "fly away"));
}

namespace {

// A launched app's delegate: a window showing one labelled screen.
struct SnapDelegate : UIApplicationDelegate {
    std::shared_ptr<UIWindow> window_;
    bool applicationDidFinishLaunchingWithOptions(const App&, const platform::Value&) override {
        // The size comes from the main screen, so the window follows the --ui-screen argument
        // passed in the test below.
        window_ = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
        auto screen = UIViewController::init();
        screen->view()->setBackgroundColor(UIColor::whiteColor());
        outlet<UILabel>(screen->view(), "hello", CGRectMake(20, 100, 200, 30))->setText("你好");
        window_->setRootViewController(screen);
        return true;
    }
    std::shared_ptr<UIWindow> window() const override { return window_; }
};

}  // namespace

TEST(Scenes, ApplicationMainRunsAScriptThatLeavesPicturesInTheSnapFolder) {
    kqtest::ScopedTempHome home;
    platform::ScopedManualClock clock;
    // The launch changes the size of the shared main screen, so the old one is kept here to be put
    // back at the end.
    const CGSize screenBefore = UIScreen::mainScreen()->bounds().size;
    const std::string script = home.path() + "/demo.ui", pictures = home.path() + "/pictures/run";
    // The stream is a temporary that closes at the end of this statement, so the script is
    // completely on disk before the app reads it.
    std::ofstream(script) << "wait-text 你好 5\nsnap launched\nsnap /escape\n";
    // This has to come before UIApplicationMain, which then finds a host for the script argument.
    ui::test::installScriptHost();
    std::vector<std::string> args = {"app", "--ui-screen", "320x480", "--ui-script", script, "--ui-snap-dir", pictures};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until
    // UIApplicationMain has returned.
    for (auto& a : args) argv.push_back(a.data());
    ::testing::TestPartResultArray failures;
    int status = -1;
    testing::internal::CaptureStdout();
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The call returns when the script stops, so the status and the captured output can be
        // checked right after it.
        status = UIApplicationMain(int(argv.size()), argv.data(), [] { return std::make_shared<SnapDelegate>(); });
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);  // stopped at the line that names no file
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("is no file name"), std::string::npos);
    EXPECT_NE(out.find("pictures: " + pictures), std::string::npos);
    // A PNG of the whole 320 × 480 screen at scale 2 (its IHDR's width and height).
    std::ifstream png(pictures + "/launched.png", std::ios::binary);
    // 24 bytes reach just far enough: an 8 byte signature, the first chunk's 4 byte length and 4
    // byte type, then the width at 16 and the height at 20.
    unsigned char header[24] = {};
    ASSERT_TRUE(png.read(reinterpret_cast<char*>(header), sizeof header));
    // The signature's first byte is not a letter, so the three letters are read from byte 1.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 1, 3), "PNG");
    // PNG stores numbers with the high byte first. A width of 640 is 0, 0, 2, 128, which gives 2 ×
    // 256 + 128.
    auto be32 = [&](int at) { return header[at] << 24 | header[at + 1] << 16 | header[at + 2] << 8 | header[at + 3]; };
    EXPECT_EQ(be32(16), 640);
    EXPECT_EQ(be32(20), 960);
    // The refused name must leave no file, neither in the home folder nor at the root of the file
    // system.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escape.png"));
    EXPECT_FALSE(std::filesystem::exists("/escape.png"));

    // The application and the screen are shared and outlive this test, so the delegate and the
    // size are undone by hand.
    UIApplication::sharedApplication()->setDelegate(nullptr);
    UIScreen::mainScreen()->setSize(screenBefore);
    // Lets work still queued on the main loop run now, while the manual clock and the temporary
    // home exist.
    platform::RunLoop::main().runOnce();
}
