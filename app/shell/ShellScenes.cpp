/*
 * Tells the scene registry how to build the app's screens, and builds the "Main" tab bar, the
 * About page and the menu row in code. registerAllScenes creates one session source and hands it
 * to each module's registration. The source is called when a screen is built, not when it is
 * registered, so a screen gets the session that is current at that moment. The nib builders create
 * the views and connect them to the members of their controller or cell.
 */
#include "shell/ShellScenes.h"

#include "accounts/AccountsScenes.h"
#include "accounts/ForthViewController.h"
#include "phone/LaunchScreenController.h"
#include "phone/PhoneScenes.h"
#include "phone/QQCommunicationViewController.h"
#include "phone/QQContactViewController.h"
#include "phone/QQInvitationViewController.h"
#include "wallet/WalletScenes.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITabBarController.h"
#include "platform/ui/UITabBarItem.h"
#include "accounts/AboutUsViewController.h"
#include "chat/ChatScenes.h"
#include "chat/ConversationListController.h"
#include "chat/FriendViewController.h"
#include "chat/RobotManager.h"
#include "chat/UserProfileManager.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "base/BaseViewController.h"
#include "shell/ForthNavigationController.h"
#include "base/ListCell.h"
#include "shell/MainViewController.h"
#include "shell/platformViewController.h"
#include "shell/SecondNavigationController.h"
#include "shell/ThirdNavigationController.h"
#include "shell/AppDelegate.h"
#include "platform/ui/UIApplication.h"

using namespace ui;

namespace {

// A tab root: the navigation stack with its root screen, its normal image and title.
template <class Nav>
std::shared_ptr<UINavigationController> tabRoot(std::shared_ptr<UIViewController> root, const std::string& image,
                                                const std::string& title) {
    // The image and title go on the navigation stack's own tab item, because a tab bar shows the
    // items of its direct children. SecondNavigationController sets its title in viewDidLoad,
    // which replaces the empty one passed for it once its view loads.
    auto nav = makeController<Nav>();
    nav->setViewControllers({std::move(root)});
    nav->tabBarItem()->setImage(UIImage::imageNamed(image));
    nav->tabBarItem()->setTitle(title);
    return nav;
}

std::shared_ptr<UIViewController> meTab(const std::shared_ptr<AppSession>& session) {
    auto me = makeController<ForthViewController>(session);
    // This titles the screen itself. The tab item gets the same word separately through tabRoot in
    // makeMain, so a change of wording has to be made in both places.
    me->setTitle("我的");
    return me;
}

// The first tab, the phone tab, sets no item of its own in code: the storyboard gives it both images.
std::shared_ptr<UINavigationController> homeTab(const std::shared_ptr<AppSession>& session) {
    auto nav = tabRoot<UINavigationController>(makeController<QQCommunicationViewController>(session), "ic_home", "");
    nav->tabBarItem()->setSelectedImage(UIImage::imageNamed("ic_click_home"));
    return nav;
}

std::shared_ptr<UIViewController> makeMain(const SessionSource& session) {
    // Asked once and shared by all four tabs. Asking again for each tab could mix sessions, as the
    // source may fall back to AppSession::make() on a call. The result is dereferenced below
    // without a check, so the source must not return null.
    auto member = session();
    // The chat screens' profile cache loads and saves through the signed-in member's session.
    UserProfileManager::sharedInstance().setSession(member);
    // RobotManager is a shared instance that outlives this tab bar, so each build of "Main" clears
    // it before giving it the current member's chat manager.
    RobotManager::sharedInstance().clear();
    RobotManager::sharedInstance().setChatManager(member->chatManager());
    auto tabs = makeController<MainViewController>(member);
    tabs->setViewControllers({
        // Tab 0, the phone tab: call records, contacts and the dialer.
        homeTab(member),
        // Tab 1, the platform tab (notice screens are pushed on it).
        tabRoot<SecondNavigationController>(makeController<platformViewController>(member), "ic_platform", ""),
        // Tab 2, the social tab.
        tabRoot<ThirdNavigationController>(makeController<FriendViewController>(member), "ic_friends", "朋友"),
        // Tab 3, the member's own page.
        tabRoot<ForthNavigationController>(meTab(member), "ic_person", "我的"),
    });
    return tabs;
}

// The About page: the app's name and version in the middle, the rights lines at the bottom.
std::vector<std::shared_ptr<NSObject>> aboutUsNib(const std::shared_ptr<NSObject>& owner) {
    // The owner has to be an AboutUsViewController: the cast result is used at the end without a
    // null check.
    auto about = std::dynamic_pointer_cast<AboutUsViewController>(owner);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithWhite(0.95, 1));
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // Gives the page's labels one common style, centred by default; the two version labels change
    // their alignment afterwards.
    auto label = [&](const char* name, CGRect frame, double size, const UIColor& colour) {
        auto l = outlet<UILabel>(root, name, frame);
        l->setFont(UIFont::systemFontOfSize(size));
        l->setTextColor(colour);
        l->setTextAlignment(NSTextAlignmentCenter);
        return l;
    };
    auto logo = outlet<UIImageView>(root, "logo", CGRectMake((w - 60) / 2, 110, 60, 60));
    logo->setImage(UIImage::imageNamed("ic_click_platform"));
    const auto dark = UIColor::darkGrayColor(), grey = UIColor::grayColor();
    auto appName = label("AppName", CGRectMake(0, 180, w, 24), 20, UIColor::blackColor());
    // The caption and the version number meet at the middle of the screen. With w 320 the caption
    // fills 0 to 160, aligned right, and the number runs from 164 to 320, aligned left, so a gap
    // of 4 stays between them whatever their lengths.
    auto now = label("editionForNowLabel", CGRectMake(0, 210, w / 2, 20), 14, dark);
    now->setText("当前版本:");
    now->setTextAlignment(NSTextAlignmentRight);
    auto edition = label("editionLabel", CGRectMake(w / 2 + 4, 210, w / 2 - 4, 20), 14, dark);
    edition->setTextAlignment(NSTextAlignmentLeft);
    auto slogan = label("slogan", CGRectMake(0, 250, w, 20), 15, grey);
    auto check = outlet<UIButton>(root, "checkLevel", CGRectMake((w - 120) / 2, 290, 120, 36));
    check->setTitle("检查更新", UIControlStateNormal);
    // Places a line by its distance from the bottom edge. With h 568 the three lines start at 492,
    // 512 and 532, and the last ends 20 points above the edge. The flexible top margin keeps these
    // distances when the view's height changes.
    auto bottom = [&](const char* name, double fromBottom) {
        auto l = label(name, CGRectMake(0, h - fromBottom, w, 16), 12, grey);
        l->setAutoresizingMask(UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleWidth);
        return l;
    };
    auto company = bottom("copyrightCompany", 76);
    auto data = bottom("copyrightData", 56);
    auto region = bottom("copyrightRegion", 36);
    // The controller's members point at the same objects as the view tree, so later code can fill
    // labels that have no text yet, such as editionLabel.
    about->setView(root);
    about->AppName = appName;
    about->editionForNowLabel = now;
    about->editionLabel = edition;
    about->slogan = slogan;
    about->checkLevel = check;
    about->copyrightCompany = company;
    about->copyrightData = data;
    about->copyrightRegion = region;
    return {root};
}

// The me tab's menu row: a 24-point icon, the title after it and the detail right-aligned
// against the disclosure indicator; all three stay centred in the row's height.
std::vector<std::shared_ptr<NSObject>> listCellNib(const std::shared_ptr<NSObject>&) {
    // In UIKit a table finds reusable cells by this identifier, so it has to match the one used by
    // the code that asks for the row.
    auto cell = makeCell<ListCell>(UITableViewCellStyleDefault, "ListCell");
    cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    const auto& content = cell->contentView();
    // The frames are computed from the content view's present size; later changes of size are
    // handled by the autoresizing masks alone.
    const double w = content->bounds().size.width, h = content->bounds().size.height;
    // With both vertical margins flexible, extra height is split between them: a row growing from
    // 44 to 64 points moves its parts down by 10.
    const unsigned centred = UIViewAutoresizingFlexibleTopMargin | UIViewAutoresizingFlexibleBottomMargin;
    auto image = outlet<UIImageView>(content, "typeImage", CGRectMake(15, (h - 24) / 2, 24, 24));
    image->setContentMode(UIViewContentModeScaleAspectFit);
    image->setAutoresizingMask(centred);
    // The 96 points taken off on the right are the detail's width of 80, its right margin of 8 and
    // a gap of 8. With w 320 the name runs from 54 to 224 and the detail from 232 to 312.
    auto name = outlet<UILabel>(content, "typeName", CGRectMake(54, (h - 20) / 2, w - 54 - 96, 20));
    name->setFont(UIFont::systemFontOfSize(15));
    name->setTextColor(UIColor::blackColor());
    // The name alone takes up extra width, while the detail keeps its 80 points and moves with the
    // right edge. At w 375 the name ends at 279 and the detail starts at 287, so the gap of 8 is
    // kept.
    name->setAutoresizingMask(centred | UIViewAutoresizingFlexibleWidth);
    auto detail = outlet<UILabel>(content, "MBLabel", CGRectMake(w - 80 - 8, (h - 20) / 2, 80, 20));
    detail->setFont(UIFont::systemFontOfSize(13));
    detail->setTextColor(UIColor::grayColor());
    detail->setTextAlignment(NSTextAlignmentRight);
    detail->setAutoresizingMask(centred | UIViewAutoresizingFlexibleLeftMargin);
    cell->typeImage = image;
    cell->typeName = name;
    cell->MBLabel = detail;
    return {cell};
}

}  // namespace

namespace app {

void registerShellScenes(SceneRegistry& registry, const SessionSource& session) {
    // The source is captured by value, because the registry calls this factory after
    // registerShellScenes has returned and a reference to the parameter could dangle.
    registry.scene("Main", "Main", [session] { return makeMain(session); });
    registry.nib("AboutUsViewController", aboutUsNib);
    registry.nib("ListCell", listCellNib);
    // The contacts page's invite button presents the invitation screen.
    QQContactViewController::setInvitationScreenMaker(
        [session] { return makeController<QQInvitationViewController>(session()); });
}

void registerAllScenes(SceneRegistry& registry) {
    // The delegate is looked up on each call and nothing is captured, so registration may run
    // before the application object or its delegate exists. Without an application, or with a
    // delegate of another type, the session comes from AppSession::make().
    const SessionSource session = [] {
        auto app = UIApplication::sharedApplication();
        auto delegate = app ? std::dynamic_pointer_cast<AppDelegate>(app->delegate()) : nullptr;
        return delegate ? delegate->session() : AppSession::make();
    };
    registerShellScenes(registry, session);
    registerAccountsScenes(registry, session);
    registerLaunchScreenNib(registry, session);
    registerWalletScenes(registry, session);
    registerPhoneScenes(registry, session);
    registerChatScenes(registry, session);
}

}  // namespace app
