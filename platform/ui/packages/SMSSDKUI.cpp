/*
 * Runs the verification flow in a window of its own and supplies the country data and screen that
 * go with it. One flow is kept at a time, in the state behind flow(): showVerificationCodeView
 * fills it and discardFlow empties it, whether the flow ends through its done callback, is closed
 * from code or gives way to a new one. The country screen shows the zones it is given and takes
 * their names from the local property list.
 */
#include "platform/ui/packages/SMSSDKUI.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"

namespace ui {

using platform::Value;

namespace {

// The window is owned here, which keeps the flow alive; the earlier key window is held weakly so
// that the flow doesn't prolong its life.
struct Flow {
    std::shared_ptr<UIWindow> window;
    std::weak_ptr<UIWindow> previousKey;
};

Flow& flow() {
    // Allocated once and not destroyed at exit, so the window isn't torn down during static
    // destruction.
    static auto* f = new Flow;
    return *f;
}

}  // namespace

void SMSSDKUI::showVerificationCodeView(ScreenMaker makeScreen, Result result) {
    // An open flow goes first, so that the key is handed back before the key window is saved
    // below.
    discardFlow();
    auto& f = flow();
    f.previousKey = UIApplication::sharedApplication()->keyWindow();
    auto window = UIWindow::initWithFrame(UIScreen::mainScreen()->bounds());
    auto root = UIViewController::init();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    f.window = window;
    // Weak, because the screen may keep done and the window holds the screen through its root:
    // strong captures would close a cycle.
    std::weak_ptr<UIViewController> weakRoot = root;
    std::weak_ptr<UIWindow> weakWindow = window;
    Result done = [result, weakRoot, weakWindow](int type, const std::string& phone, const std::string& zone,
                                                 std::shared_ptr<platform::services::SMSSDKError> error) {
        // The result goes out before the dismissal, so its handler may already have opened a new
        // flow when the checks below run.
        if (result) result(type, phone, zone, error);
        auto root = weakRoot.lock();
        if (!root) return;
        root->dismissViewControllerAnimated(true, [weakWindow] {
            // Only the flow that ended goes; a newer one stays.
            if (flow().window && flow().window == weakWindow.lock()) discardFlow();
        });
    };
    // No maker, or one that returns null, closes the window again without calling result.
    auto screen = makeScreen ? makeScreen(done) : nullptr;
    if (!screen) {
        discardFlow();
        return;
    }
    root->presentViewController(UINavigationController::initWithRootViewController(screen), true);
}

std::shared_ptr<UIWindow> SMSSDKUI::flowWindow() { return flow().window; }

void SMSSDKUI::discardFlow() {
    auto& f = flow();
    if (!f.window) return;
    // Its screens end with it.
    if (auto root = f.window->rootViewController(); root && root->presentedViewController())
        root->dismissViewControllerAnimated(false);
    f.window->setHidden(true);
    if (auto previous = f.previousKey.lock()) previous->makeKeyWindow();
    f.window.reset();
    f.previousKey.reset();
}

std::shared_ptr<platform::Bundle> SMSSDKUI::bundle() {
    const auto main = platform::Bundle::mainBundle();
    const auto path = main->pathForResource("SMSSDKUI", "bundle");
    auto found = path ? platform::Bundle::bundleWithPath(*path) : nullptr;
    return found ? found : main;
}

std::string SMSSDKUI::text(const std::string& key) { return bundle()->localizedStringForKey(key, "", "Localizable"); }

// The file is read at each call. Entries without a string zone and rule are dropped; a missing
// name is let through, and countryName deals with it.
Value SMSSDKUI::localCountryList() {
    const auto path = platform::Bundle::mainBundle()->pathForResource("country", "plist");
    const auto list = path ? platform::PropertyList::readFile(*path) : std::nullopt;
    if (!list || !list->is_array()) return Value::array();
    Value out = Value::array();
    for (const auto& entry : *list)
        if (entry.is_object() && entry.contains("zone") && entry["zone"].is_string() && entry.contains("rule") &&
            entry["rule"].is_string())
            out.push_back(entry);
    return out;
}

// An entry without a string name is passed over for a later one of the same zone; with none left,
// zone "86" gives "+86".
std::string SMSSDKUI::countryName(const std::string& zone) {
    for (const auto& entry : localCountryList())
        if (entry["zone"] == zone && entry.contains("name") && entry["name"].is_string())
            return entry["name"].get<std::string>();
    return "+" + zone;
}

void SMSSDKUI::showBusyIndicator(const std::shared_ptr<UIView>& view, const std::string& text) {
    if (!view) return;
    auto hud = ProgressHUD::showHUDAddedTo(view, true);
    hud->setLabelText(text);
    hud->hide(true, kBusySeconds);
}

void SMSSDKCountryListViewController::viewDidLoad() {
    const double w = view()->bounds().size.width, h = view()->bounds().size.height;
    view()->setBackgroundColor(UIColor::whiteColor());
    auto title = UILabel::initWithFrame(CGRectMake(60, 20, w - 120, 44));
    title->setText("国家和地区");
    title->setTextAlignment(NSTextAlignmentCenter);
    title->setFont(UIFont::boldSystemFontOfSize(17));
    view()->addSubview(title);
    auto backButton = UIButton::buttonWithType(UIButtonTypeSystem);
    backButton->setFrame(CGRectMake(5, 20, 60, 44));
    backButton->setTitle("返回", UIControlStateNormal);
    backButton->addTarget(selfAs<SMSSDKCountryListViewController>(), &SMSSDKCountryListViewController::back,
                          UIControlEventTouchUpInside);
    view()->addSubview(backButton);
    // The table starts where the 44-point bar at y = 20 ends; a view 568 high leaves it 504. Sizes
    // are taken once, at load.
    table_ = UITableView::initWithFrame(CGRectMake(0, 64, w, h - 64));
    table_->setAccessibilityIdentifier("countryList");
    table_->setDataSource(selfAs<SMSSDKCountryListViewController>());
    table_->setDelegate(selfAs<SMSSDKCountryListViewController>());
    view()->addSubview(table_);
}

void SMSSDKCountryListViewController::back() { dismissViewControllerAnimated(true); }

// setAreaArray doesn't reload the table, so set the list before the rows are first asked for; a
// value that isn't an array gives no rows.
long SMSSDKCountryListViewController::tableViewNumberOfRowsInSection(const Table&, long) {
    return areaArray_.is_array() ? static_cast<long>(areaArray_.size()) : 0;
}

std::shared_ptr<UITableViewCell> SMSSDKCountryListViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier("SMSSDKCountryCell");
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, "SMSSDKCountryCell");
    const auto& entry = areaArray_[static_cast<std::size_t>(indexPath.row)];
    const std::string zone = entry.value("zone", "");
    cell->textLabel()->setText(SMSSDKUI::countryName(zone));
    cell->detailTextLabel()->setText("+" + zone);
    return cell;
}

void SMSSDKCountryListViewController::tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    const auto& entry = areaArray_[static_cast<std::size_t>(indexPath.row)];
    const std::string zone = entry.value("zone", "");
    // The name comes from the local list, not from the row's own entry, and the delegate is told
    // before the screen closes.
    const Value country{{"name", SMSSDKUI::countryName(zone)}, {"zone", zone}};
    if (auto d = delegate_.lock()) d->countryChosen(country);
    dismissViewControllerAnimated(true);
}

}  // namespace ui
