/*
 * Keeps modelAry, a list of laid-out cards, in step with the stored notices and feeds the table
 * from it. viewWillAppear rebuilds it, the data source methods read it by row, and taps come back
 * through the cell delegate with the card's frame, whose model goes to the pushed screen. The
 * table reads modelAry on demand, so a change to it has to be followed by reloadData.
 */
#include "shell/NotiViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "shell/NotiNotUrlViewController.h"
#include "shell/NotificationInfoViewController.h"

using namespace ui;

// reloadList and deleteAllNoti use both pointers without a null check, so this has to run before
// the first appearance.
void NotiViewController::initialize() {
    getCount = CalculateNotiGetCount::sharedCalculateNotiGetCount();
    dManager = DatabaseManager::defaultManager();
}

void NotiViewController::loadView() {
    auto root = UIView::initWithFrame(UIScreen::mainScreen()->bounds());
    tableView = UITableView::initWithFrame(root->bounds());
    tableView->setAccessibilityIdentifier("tableView");
    tableView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    root->addSubview(tableView);
    setView(root);
}

void NotiViewController::viewDidLoad() {
    auto self = selfAs<NotiViewController>();
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    setTitle(kTitle);
    navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithTitle(kClearTitle, UIBarButtonItemStylePlain, self, &NotiViewController::deleteAllNoti));
    // In UIKit an empty footer stops a plain table from drawing separator lines below its last
    // row.
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setDataSource(self);
    tableView->setDelegate(self);
}

void NotiViewController::viewWillAppear(bool animated) {
    UIViewController::viewWillAppear(animated);
    reloadList();
}

void NotiViewController::reloadList() {
    modelAry.clear();
    const auto notices = dManager->selectAllNotify();
    // The stored order is walked backwards: rows a, b, c become cards c, b, a. setModel computes
    // the layout here, so the height callback just reads cellHeight.
    for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
        auto frame = std::make_shared<NotiAPNSCellFrame>();
        frame->setModel(*it);
        modelAry.push_back(frame);
    }
    tableView->reloadData();
}

void NotiViewController::deleteAllNoti() {
    // Each row goes by its own stored key: notices stored after the list was loaded stay.
    for (const auto& frame : modelAry) dManager->deleteNotifyWithModel(frame->model());
    modelAry.clear();
    tableView->reloadData();
    // The counter and the icon badge are reset only if the counter is not clear already, while
    // "loadNumber" is posted in either case.
    if (getCount->isNotClear()) {
        getCount->clearNotiGetCount();
        UIApplication::sharedApplication()->setApplicationIconBadgeNumber(0);
    }
    platform::NotificationCenter::defaultCenter().post("loadNumber");
}

long NotiViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(modelAry.size()); }

std::shared_ptr<UITableViewCell> NotiViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                    const NSIndexPath& indexPath) {
    auto cell = NotiAPNSCell::cellWithTabelView(table);
    // A row outside modelAry gives the cell no new frame, and the height method answers 0 for it.
    if (indexPath.row >= 0 && std::size_t(indexPath.row) < modelAry.size()) cell->setCellFrame(modelAry[indexPath.row]);
    cell->delegate = std::static_pointer_cast<NotiAPNSCellDelegate>(selfAs<NotiViewController>());
    return cell;
}

std::optional<double> NotiViewController::tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= modelAry.size()) return 0.0;
    return modelAry[indexPath.row]->cellHeight;
}

void NotiViewController::NotiAPNSCellShowInfoClicked(const std::shared_ptr<NotiAPNSCellFrame>& frame) {
    // A card with a link is ignored here, since its link has its own callback below. The screen
    // copies the model, so marking it read does not change this card; the rebuild at the next
    // appearance brings in the stored state.
    if (!frame || NotiAPNSCellFrame::hasLink(frame->model())) return;
    auto screen = makeController<NotiNotUrlViewController>();
    screen->setModel(frame->model());
    screen->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void NotiViewController::NotiAPNSCellShowURLClicked(const std::shared_ptr<NotiAPNSCellFrame>& frame) {
    // No link test is made here: the web screen checks the address itself before loading it.
    if (!frame) return;
    auto screen = makeController<NotificationInfoViewController>();
    screen->setModel(frame->model());
    screen->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}
