/*
 * Shows a title bar over a table and fills the table from one place search around the device's
 * position. Loading the view creates the search and the location manager and either asks for
 * authorisation or starts updates. The first location update that carries a position becomes a
 * search request and stops further updates, and the search result then fills dataSource and
 * reloads the table. The row methods and choiceForRow share one numbering, in which row 0 is the
 * city and row n is place n - 1, so they have to change together.
 */
#include "circle/QQLocationViewController.h"

#include "base/AppSettings.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITableViewCell.h"

using namespace ui;

namespace {
CGSize screenSize() { return UIScreen::mainScreen()->bounds().size; }
}  // namespace

// Built on first use and then kept, so repeated calls return the same table with its data source
// and delegate already set.
const std::shared_ptr<UITableView>& QQLocationViewController::tableView() {
    if (!tableView_) {
        const CGSize s = screenSize();
        // The table starts at 64, the height of the bar from customView(), and takes the rest of
        // the screen; change both numbers together.
        tableView_ = UITableView::initWithFrame(CGRectMake(0, 64, s.width, s.height - 64), UITableViewStylePlain);
        // An empty footer keeps a plain table from drawing separator lines for blank rows below
        // the last place.
        tableView_->setTableFooterView(UIView::initWithFrame(CGRectZero));
        tableView_->setAccessibilityIdentifier("locationTable");
        auto self = selfAs<QQLocationViewController>();
        tableView_->setDataSource(self);
        tableView_->setDelegate(std::static_pointer_cast<UITableViewDelegate>(self));
    }
    return tableView_;
}

const std::shared_ptr<UIView>& QQLocationViewController::customView() {
    if (!customView_) {
        const double w = screenSize().width;
        customView_ = UIView::initWithFrame(CGRectMake(0, 0, w, 64));
        auto back = UIButton::buttonWithType(UIButtonTypeCustom);
        back->setFrame(CGRectMake(10, 20, 44, 44));
        // The shipped chevron is white (it is drawn for bars); on this white title bar it takes the tint.
        back->setImage(UIImage::imageNamed("ic_returnkey_circleoffriends")->imageWithRenderingMode(UIImageRenderingModeAlwaysTemplate),
                       UIControlStateNormal);
        back->setAccessibilityIdentifier("locationBack");
        back->addTarget(selfAs<QQLocationViewController>(), &QQLocationViewController::backBtnClick, UIControlEventTouchUpInside);
        customView_->addSubview(back);
        // The title leaves 54 points free on both sides, the back button's 10 + 44, so it stays
        // centred on the screen: at width 320 it runs from 54 to 266.
        auto title = UILabel::initWithFrame(CGRectMake(54, 20, w - 108, 44));
        title->setText("选择位置");
        title->setTextAlignment(NSTextAlignmentCenter);
        title->setFont(UIFont::systemFontOfSize(17));
        customView_->addSubview(title);
        // A one-point rule on the bar's last row, y 63 of 64, so it touches the table's top edge.
        auto line = UIView::initWithFrame(CGRectMake(0, 63, w, 1));
        line->setBackgroundColor(UIColor::lightGrayColor());
        customView_->addSubview(line);
    }
    return customView_;
}

void QQLocationViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    view()->addSubview(customView());
    view()->addSubview(tableView());
    dataSource.clear();
    view()->setBackgroundColor(UIColor::whiteColor());
    auto self = selfAs<QQLocationViewController>();
    // The key is set before the search object is created; a missing setting gives an empty key.
    platform::PlaceSearch::setApiKey(AppSettings::current()->text("mapSearchKey").value_or(""));
    search_ = platform::PlaceSearch::create(std::static_pointer_cast<platform::PlaceSearchDelegate>(self));
    locationManager_ = platform::CLLocationManager::create();
    locationManager_->setDelegate(std::static_pointer_cast<platform::CLLocationManagerDelegate>(self));
    if (!platform::CLLocationManager::locationServicesEnabled()) {
        auto alert = UIAlertController::alertControllerWithTitle("提示", "没有打开定位", UIAlertControllerStyleAlert);
        // The closures hold the controller weakly, so neither a waiting block nor the alert keeps
        // it alive after it has been closed.
        std::weak_ptr<QQLocationViewController> weak = self;
        alert->addAction(UIAlertAction::actionWithTitle("知道了", UIAlertActionStyleDefault, [weak](const auto&) {
            if (auto s = weak.lock()) s->dismissViewControllerAnimated(true);
        }));
        // Shown once the picker is on screen.
        platform::DispatchQueue::main()->async([weak, alert] {
            if (auto s = weak.lock()) s->presentViewController(alert, true);
        });
    }
    // While the status is undetermined nothing is started here;
    // locationManagerDidChangeAuthorizationStatus starts the updates once the status changes.
    if (platform::CLLocationManager::authorizationStatus() == platform::kCLAuthorizationStatusNotDetermined)
        locationManager_->requestWhenInUseAuthorization();
    else
        locationManager_->startUpdatingLocation();
}

void QQLocationViewController::backBtnClick() { dismissViewControllerAnimated(true); }

void QQLocationViewController::locationManagerDidChangeAuthorizationStatus(
    const std::shared_ptr<platform::CLLocationManager>&, platform::CLAuthorizationStatus) {
    if (locationManager_) locationManager_->startUpdatingLocation();
}

void QQLocationViewController::locationManagerDidUpdateLocations(const std::shared_ptr<platform::CLLocationManager>&,
                                                                 const std::vector<platform::CLLocation>& locations) {
    // An empty update returns before the stop below, so the manager keeps running until a position
    // arrives.
    if (locations.empty()) return;
    platform::PlaceAroundSearchRequest request;
    request.location = locations.front().coordinate();
    request.types = kTypes;
    request.sortrule = 0;
    request.requireExtension = true;
    search_->placeAroundSearch(request);
    // One position is enough. Since onPlaceSearchDone appends its results, a search for each
    // further update would list places again.
    locationManager_->stopUpdatingLocation();
}

void QQLocationViewController::onPlaceSearchDone(const platform::PlaceAroundSearchRequest&,
                                                 const std::vector<platform::PointOfInterest>& pois) {
    // Without results the table is left as it is, which after loading means no rows at all.
    if (pois.empty()) return;
    dataSource.insert(dataSource.end(), pois.begin(), pois.end());
    tableView()->reloadData();
}

// One row more than there are places, for the city on top: 3 places give 4 rows. With no places
// there is no city either, because it is read from the first place.
long QQLocationViewController::tableViewNumberOfRowsInSection(const Table&, long) {
    return dataSource.empty() ? 0 : long(dataSource.size()) + 1;
}

std::shared_ptr<UITableViewCell> QQLocationViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                         const NSIndexPath& ip) {
    auto cell = table->dequeueReusableCellWithIdentifier("locationReuse");
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleSubtitle, "locationReuse");
    if (ip.row == 0) {
        cell->textLabel()->setText(dataSource.front().city);
        // Cells are reused, so the detail text of an earlier place has to be cleared for the city
        // row.
        cell->detailTextLabel()->setText("");
        return cell;
    }
    const auto& p = dataSource.at(std::size_t(ip.row - 1));
    cell->textLabel()->setText(p.name);
    cell->detailTextLabel()->setText(p.province + p.city + p.district);
    cell->detailTextLabel()->setTextColor(UIColor::lightGrayColor());
    return cell;
}

std::string QQLocationViewController::choiceForRow(long row) const {
    // A row equal to the size is still valid because of the city row: with 3 places, row 3 is the
    // last place and row 4 gives an empty string.
    if (dataSource.empty() || row < 0 || std::size_t(row) > dataSource.size()) return {};
    if (row == 0) return dataSource.front().city;
    const auto& p = dataSource[std::size_t(row - 1)];
    return p.province + p.city + p.district + " " + p.name + "·" + p.address;
}

void QQLocationViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
    // The choice is handed over before the dismissal starts, and a picker without a callBack just
    // closes.
    if (callBack) callBack(choiceForRow(ip.row));
    dismissViewControllerAnimated(true);
}
