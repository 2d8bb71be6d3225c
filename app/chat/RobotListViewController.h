#pragma once
// The list of chat robots: a fetch from the service at load and on every pull-down (the rows in
// the order received; a failed fetch falls back to the chat manager's activated robots), each
// row the robot's nickname (its user name when the nickname is empty), a tap opening the robot
// chat. Reached from the social tab's play segment; until that tab lands, from the me tab.
// Main thread.
#include <memory>
#include <vector>

#include "chatkit/base/VelkRefreshTableViewController.h"

class AppSession;
class KQRobot;

class RobotListViewController : public VelkRefreshTableViewController {
public:
    static std::shared_ptr<RobotListViewController> make(std::shared_ptr<AppSession> session);
    explicit RobotListViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

    void viewDidLoad() override;
    void reloadDataSource();
    void tableViewDidTriggerHeaderRefresh() override;
    void back();

    const std::vector<std::shared_ptr<KQRobot>>& robots() const { return dataSource_; }
    static std::string titleOf(const KQRobot& robot);

    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(dataSource_.size()); }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                     const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    void applyFetch(const std::optional<std::vector<std::shared_ptr<KQRobot>>>& robots, bool failed);

    std::shared_ptr<AppSession> session_;
    std::vector<std::shared_ptr<KQRobot>> dataSource_;
};
