#pragma once
// How the signed-in member receives one group's messages. A member picks among receive with a
// push prompt, receive without one, or block the group, and saves; the owner (who cannot block
// his group) only switches the push prompt, which is sent at once. Main thread.
#include <memory>

#include "platform/ui/UISwitch.h"
#include "platform/ui/UITableViewController.h"

class AppSession;
class KQGroup;

class GroupSettingViewController : public ui::UITableViewController {
public:
    GroupSettingViewController(std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group);
    static std::shared_ptr<GroupSettingViewController> initWithGroup(std::shared_ptr<AppSession> session,
                                                                     std::shared_ptr<KQGroup> group);

    bool isOwner() const { return isOwner_; }
    const std::shared_ptr<ui::UISwitch>& pushSwitch() const { return pushSwitch_; }
    const std::shared_ptr<ui::UISwitch>& blockSwitch() const { return blockSwitch_; }

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void pushSwitchChanged();
    void blockSwitchChanged();
    void saveAction();
    void isIgnoreGroup(bool ignore);
    void back();

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    Cell tableViewCellForRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    void tableViewDidSelectRowAtIndexPath(const Table& table, const ui::NSIndexPath& indexPath) override;

private:
    std::shared_ptr<AppSession> session_;
    std::shared_ptr<KQGroup> group_;
    bool isOwner_ = false;
    std::shared_ptr<ui::UISwitch> pushSwitch_, blockSwitch_;
};
