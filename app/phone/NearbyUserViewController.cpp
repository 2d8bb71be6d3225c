/*
 * Fills a list from a single location fix. viewDidLoad builds the menu and starts the location
 * manager, the fix is stored as two coordinate texts, and requestList sends them with the filter
 * and rebuilds dataArray, which the table methods read by row. The menu either changes the filter,
 * which waits while there are no coordinates, or asks the server to clear the position and leaves
 * once that succeeds. Replies and the delayed start hold the controller weakly, so they do nothing
 * once it is gone.
 */
#include "phone/NearbyUserViewController.h"

#include <chrono>
#include <cstdio>

#include "accounts/AccountMaterialViewController.h"
#include "accounts/LoginViewController.h"
#include "api/AppClients.h"
#include "api/NearbyClient.h"
#include "base/AppSettings.h"
#include "phone/NearbyUserCell.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

using namespace ui;
using platform::CLLocationManager;

namespace {

// A stored number comes back as text, so 42 gives "42"; a missing value or one of another type
// gives an empty string.
std::string defaultText(const char* key) {
    const auto value = platform::UserDefaults::standardUserDefaults().objectForKey(key);
    if (value && value->is_string()) return value->get<std::string>();
    if (value && value->is_number()) return value->dump();
    return {};
}

// "%f" writes six decimals, so 121.5 becomes "121.500000". snprintf cuts a text that is too long
// for the buffer instead of writing past it.
std::string fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", v);
    return buf;
}

struct MenuItem {
    const char* title;
    const char* icon;
    const char* gender;  // null: clear and leave
};
// The order here is the order on screen. A title is also the key chooseMenuItem searches by, so
// the titles must stay distinct.
constexpr MenuItem kMenu[] = {
    {"只看男", "sex_nan_nearby", "boy"},
    {"只看女", "sex_nv_nearby", "girl"},
    {"查看所有", "alllook_nearby", "all"},
    {"清除位置并退出", "clearposition_nearby", nullptr},
};
constexpr double kMenuWidth = 160;
constexpr double kMenuRowHeight = 40;

}  // namespace

NearbyUserViewController::NearbyUserViewController(std::shared_ptr<AppSession> session)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)) {}

// Built from kMenu on the first call and then kept, so the returned reference stays valid.
const std::vector<std::string>& NearbyUserViewController::menuTitles() {
    static const std::vector<std::string> titles = [] {
        std::vector<std::string> t;
        for (const auto& item : kMenu) t.push_back(item.title);
        return t;
    }();
    return titles;
}

bool NearbyUserViewController::isLocation() { return CLLocationManager::locationServicesEnabled(); }

// With location services off this stops once the menu and table are set up. get and
// locationManager then stay null, which is why the other methods test them before use.
void NearbyUserViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle("附近的人");
    buildMenu();
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("nearbyTable");
    // The alert waits for the screen to be on the window: presented now it would not show.
    if (!isLocation()) {
        alertOnAppear_ = true;
        return;
    }
    get = ProgressHUD::initWithView(view());
    view()->addSubview(get);
    get->setLabelText(kHudText);
    get->show(true);
    locationManager = CLLocationManager::create();
    const auto status = CLLocationManager::authorizationStatus();
    // The permission prompt is answered asynchronously, so the start is put off by
    // kAuthorizationWaitSeconds. The weak pointer lets the screen be freed in the meantime.
    if (status == platform::kCLAuthorizationStatusNotDetermined) {
        locationManager->requestWhenInUseAuthorization();
        std::weak_ptr<NearbyUserViewController> weak = selfAs<NearbyUserViewController>();
        platform::DispatchQueue::main()->after(std::chrono::seconds(int(kAuthorizationWaitSeconds)), [weak] {
            if (auto self = weak.lock()) self->startLocating();
        });
    } else if (status == platform::kCLAuthorizationStatusAuthorizedWhenInUse) {
        startLocating();
    }
}

// The delegate is set before updates start so that the first fix has a receiver, and it is passed
// weakly so that the manager does not keep the controller alive.
void NearbyUserViewController::startLocating() {
    if (!locationManager) return;
    locationManager->setDelegate(std::weak_ptr<platform::CLLocationManagerDelegate>(selfAs<NearbyUserViewController>()));
    locationManager->setDesiredAccuracy(platform::kCLLocationAccuracyBest);
    locationManager->setDistanceFilter(10);
    locationManager->startUpdatingLocation();
}

void NearbyUserViewController::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}

void NearbyUserViewController::viewDidAppear(bool animated) {
    UITableViewController::viewDidAppear(animated);
    // The flag is cleared before presenting, so a later appearance does not raise the alert again.
    if (alertOnAppear_) {
        alertOnAppear_ = false;
        showLocationAlert();
    }
}

// Stopping here covers leaving before a fix has come. The menu has to be removed by hand because
// toggleMenu may have put it in the navigation controller's view, which outlives this screen.
void NearbyUserViewController::viewWillDisappear(bool animated) {
    UITableViewController::viewWillDisappear(animated);
    if (locationManager) locationManager->stopUpdatingLocation();
    if (menu_) menu_->removeFromSuperview();
}

void NearbyUserViewController::showLocationAlert() {
    auto alert = UIAlertController::alertControllerWithTitle("警告", "您的定位权限未打开,请前往设置中设置!",
                                                             UIAlertControllerStyleAlert);
    alert->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleCancel, nullptr));
    presentViewController(alert, true, nullptr);
}

void NearbyUserViewController::locationManagerDidUpdateLocations(const std::shared_ptr<CLLocationManager>& manager,
                                                                 const std::vector<platform::CLLocation>& locations) {
    // An empty batch leaves the manager running, so a later update can still supply the position.
    if (locations.empty()) return;
    const auto at = locations.front().coordinate();
    // Both texts are stored before requestList, which reads them from the members. Updates stop
    // after that, since one position is enough.
    longitudeStr = fixed(at.longitude);
    latitudeStr = fixed(at.latitude);
    if (manager) manager->stopUpdatingLocation();
    requestList(pendingGender_);
}

void NearbyUserViewController::getNearbyListWithGender(const std::string& gender) {
    // Kept even when it cannot be sent yet: "boy" and then "girl" chosen before the fix send
    // nothing, and the fix then makes one request with "girl".
    pendingGender_ = gender;
    // Without a position there is nothing to send yet: the first fix sends the latest filter.
    if (longitudeStr.empty() || latitudeStr.empty()) return;
    requestList(gender);
}

// Both coordinates must be set by now: the location callback has just stored them, and
// getNearbyListWithGender returns early when either is empty.
void NearbyUserViewController::requestList(const std::string& gender) {
    api::NearbyQuery query{defaultText("username"), defaultText("doublestoreid"), longitudeStr, latitudeStr, gender};
    std::weak_ptr<NearbyUserViewController> weak = selfAs<NearbyUserViewController>();
    session_->clients().nearby->nearbyInfo(query, [weak](const api::Result<std::vector<api::NearbyMember>>& r) {
        auto self = weak.lock();
        if (!self) return;
        // No reply: the indicator stays and the list is as it was.
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused)
            return;
        // Failures other than the two above also empty the list, since only an ok reply refills
        // it. The reload comes after the change so that the table's row count matches dataArray.
        self->dataArray.clear();
        if (self->get) self->get->hide(true);
        if (r.ok()) {
            for (const auto& member : r.value) {
                // The row's geometry is computed here, once per member in a reply, so the height
                // method only has to read it.
                auto frame = std::make_shared<NearbyUserCellFrame>();
                frame->setModel(NearbyUserModel::modelWithDic(member));
                self->dataArray.push_back(frame);
            }
        }
        self->tableView()->reloadData();
    });
}

// The screen is left only after the server confirms; on failure it stays open. An absent sign-in
// key or absent settings go out as empty strings.
void NearbyUserViewController::clearDistanceAndExit() {
    const std::string key = LoginViewController::signInKey().value_or("");
    const auto settings = AppSettings::current();
    std::weak_ptr<NearbyUserViewController> weak = selfAs<NearbyUserViewController>();
    session_->clients().nearby->delPlace(defaultText("username"), settings ? settings->storeId() : std::string(), key,
                                         [weak](const api::Result<api::Done>& r) {
                                             auto self = weak.lock();
                                             if (!self || !r.ok()) return;
                                             if (auto nav = self->navigationController())
                                                 nav->popViewControllerAnimated(true);
                                         });
}

// Creates the menu without showing it; toggleMenu attaches it to a view later. Its height follows
// kMenu: four rows of 40 make 160.
void NearbyUserViewController::buildMenu() {
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(0, 0, 44, 44));
    button->setImage(UIImage::imageNamed("ic_setquery_nearby"), UIControlStateNormal);
    button->setAccessibilityIdentifier("nearbyMenu");
    button->addTarget(selfAs<NearbyUserViewController>(), &NearbyUserViewController::toggleMenu,
                      UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(button));

    menu_ = UIView::initWithFrame(CGRectMake(0, 0, kMenuWidth, kMenuRowHeight * double(std::size(kMenu))));
    menu_->setBackgroundColor(UIColor::whiteColor());
    menu_->setAccessibilityIdentifier("nearbyMenuList");
    double y = 0;
    for (const auto& item : kMenu) {
        auto row = UIButton::buttonWithType(UIButtonTypeCustom);
        row->setFrame(CGRectMake(0, y, kMenuWidth, kMenuRowHeight));
        row->setImage(UIImage::imageNamed(item.icon), UIControlStateNormal);
        row->setTitle(std::string(item.title), UIControlStateNormal);
        row->setTitleColor(UIColor::colorWithWhite(0.4, 1), UIControlStateNormal);
        row->titleLabel()->setFont(UIFont::systemFontOfSize(13));
        row->setContentHorizontalAlignment(UIControlContentHorizontalAlignmentLeft);
        row->setAccessibilityIdentifier(std::string("nearbyMenu.") + item.title);
        row->addTarget(selfAs<NearbyUserViewController>(), &NearbyUserViewController::menuRowTapped,
                       UIControlEventTouchUpInside);
        menu_->addSubview(row);
        // A separator lies on the top edge of each row but the first, at y 40, 80 and 120. It is
        // added after its row so that it is drawn above it.
        if (y > 0) {
            auto line = UIView::initWithFrame(CGRectMake(0, y, kMenuWidth, 0.5));
            line->setBackgroundColor(UIColor::colorWithWhite(229.0 / 255, 1));
            menu_->addSubview(line);
        }
        y += kMenuRowHeight;
    }
}

// Having a superview is the menu's only open state, so removing the view from any place also
// closes the menu.
bool NearbyUserViewController::menuShown() const { return menu_ && menu_->superview(); }

void NearbyUserViewController::toggleMenu() {
    if (menuShown()) return menu_->removeFromSuperview();
    auto nav = navigationController();
    // Hosted in the navigation controller's view, the menu does not scroll with the table, and the
    // bar's frame is already in that view's coordinates.
    auto host = nav ? nav->view() : view();
    const double top = nav ? CGRectGetMaxY(nav->navigationBar()->frame()) : 0;
    // On a host 320 wide, x is 320 - 160 - 8 = 152, leaving a margin of 8 at the right. The frame
    // is set at each opening, so it follows the current width and bar position.
    menu_->setFrame(CGRectMake(host->bounds().size.width - kMenuWidth - 8, top, kMenuWidth, menu_->frame().size.height));
    host->addSubview(menu_);
}

// The rows carry no index, so the tapped button's title leads back to its kMenu entry.
void NearbyUserViewController::menuRowTapped(const std::shared_ptr<UIButton>& row) {
    if (row && row->titleLabel()) chooseMenuItem(row->titleLabel()->text());
}

// A title not found in kMenu just closes the menu.
void NearbyUserViewController::chooseMenuItem(const std::string& title) {
    if (menu_) menu_->removeFromSuperview();
    for (const auto& item : kMenu) {
        if (title != item.title) continue;
        // Tested first because a null gender must not reach the std::string parameter below. It
        // also lets the position be cleared while location services are off.
        if (!item.gender) return clearDistanceAndExit();
        if (!isLocation()) return showLocationAlert();
        // Shown again for the new request; the reply handler in requestList hides it.
        if (get) get->show(true);
        return getNearbyListWithGender(item.gender);
    }
}

long NearbyUserViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(dataArray.size()); }

std::shared_ptr<UITableViewCell> NearbyUserViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                         const NSIndexPath& ip) {
    auto cell = NearbyUserCell::cellWithTabelView(table);
    // An index outside dataArray still returns a cell, without giving it a frame, because the
    // table needs one for the row.
    if (ip.row >= 0 && std::size_t(ip.row) < dataArray.size()) {
        cell->setCellFrame(dataArray[std::size_t(ip.row)]);
        cell->setAccessibilityIdentifier("nearbyRow." + dataArray[std::size_t(ip.row)]->model()->member_name);
    }
    return cell;
}

std::optional<double> NearbyUserViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& ip) {
    if (ip.row < 0 || std::size_t(ip.row) >= dataArray.size()) return NearbyUserCellFrame::kCellHeight;
    return dataArray[std::size_t(ip.row)]->cellHeight;
}

void NearbyUserViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, false);
    if (ip.row < 0 || std::size_t(ip.row) >= dataArray.size()) return;
    // The profile is looked up by member_name and not by displayName, which may be the nickname.
    auto page = AccountMaterialViewController::initWithUserName(session_, dataArray[std::size_t(ip.row)]->model()->member_name,
                                                                "Nearby");
    // Has to be set before the push, which is when the navigation controller reads it.
    page->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(page, true);
}
