/*
 * Shows the chat robots the service returns and opens a chat with the one tapped. Loading the view
 * and pulling down both run reloadDataSource, whose completion ends in applyFetch; that rebuilds
 * dataSource_, the vector the row count, the cells and the taps read. A successful fetch also
 * feeds RobotManager's cache. Row indexes are positions in dataSource_, so a change to it must be
 * followed by reloadData.
 */
#include "chat/RobotListViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/BaseTableViewCell.h"
#include "chat/RobotChatViewController.h"
#include "chat/RobotManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

std::shared_ptr<RobotListViewController> RobotListViewController::make(std::shared_ptr<AppSession> session) {
    return makeWithStyle<RobotListViewController>(UITableViewStylePlain, std::move(session));
}

// Used for the row and for the title of the chat it opens, so both show the same name.
std::string RobotListViewController::titleOf(const KQRobot& robot) {
    const std::string nick = robot.nickname();
    return nick.empty() ? robot.username() : nick;
}

void RobotListViewController::viewDidLoad() {
    VelkRefreshTableViewController::viewDidLoad();
    setTitle(appString("title.robotlist"));
    tableView->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView->setBackgroundColor(UIColor::whiteColor());
    tableView->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView->setAccessibilityIdentifier("robotList");
    // The pull-down header stands in for the elastic refresh control.
    setShowRefreshHeader(true);
    setBackBarButton(selfAs<RobotListViewController>(), "robotListBack", &RobotListViewController::back);
    reloadDataSource();
}

void RobotListViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void RobotListViewController::tableViewDidTriggerHeaderRefresh() {
    reloadDataSource();
    // The control ends at once, not when the fetch completes.
    tableViewDidFinishTriggerHeader(true, false);
}

void RobotListViewController::reloadDataSource() {
    // The old HUD goes first, so a pull-down during a running fetch does not stack a second one on
    // it.
    hideHud(*this);
    showHudInView(*this, view(), appString("loadData"));
    // A weak pointer, so a pending fetch does not keep a closed screen alive; its result is then
    // dropped.
    std::weak_ptr<RobotListViewController> weak = selfAs<RobotListViewController>();
    session_->chatManager()->asyncFetchRobotsFromServerWithCompletion(
        [weak](const std::optional<KQChatManager::RobotList>& robots, std::shared_ptr<KQError> error) {
            if (auto self = weak.lock()) self->applyFetch(robots, error != nullptr);
        });
}

void RobotListViewController::applyFetch(const std::optional<std::vector<std::shared_ptr<KQRobot>>>& robots,
                                         bool failed) {
    hideHud(*this);
    // On failure the rows come from the chat manager's own list, activated robots alone, and
    // RobotManager's cache is left untouched. A successful fetch is not filtered by activated().
    if (failed) {
        const auto known = session_->chatManager()->robotList();
        dataSource_.clear();
        for (const auto& robot : known)
            if (robot && robot->activated()) dataSource_.push_back(robot);
        tableView->reloadData();
        return;
    }
    // Null entries are left out on both paths, so the cell and tap code can dereference an element
    // once its index is known to be in range.
    dataSource_.clear();
    if (robots)
        for (const auto& robot : *robots)
            if (robot) dataSource_.push_back(robot);
    tableView->reloadData();
    // An empty result clears the rows above but not the cache, since addRobotsToMemory ignores an
    // empty list.
    RobotManager::sharedInstance().addRobotsToMemory(dataSource_);
}

std::shared_ptr<UITableViewCell> RobotListViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                      const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<BaseTableViewCell>(table->dequeueReusableCellWithIdentifier("GroupCell"));
    if (!cell) cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "GroupCell");
    cell->setAccessibilityIdentifier("robotRow");
    // The sign is tested before the cast, because -1 as size_t would turn into a huge number.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    cell->imageView()->setImage(UIImage::imageNamed("chatListCellHead"));
    cell->textLabel()->setText(titleOf(*dataSource_[std::size_t(indexPath.row)]));
    return cell;
}

void RobotListViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return;
    const auto& robot = dataSource_[std::size_t(indexPath.row)];
    auto chat = RobotChatViewController::make(session_, robot->username(), 0);
    auto nav = navigationController();
    if (!chat || !nav) return;
    chat->setTitle(titleOf(*robot));
    nav->pushViewController(chat, true);
}
