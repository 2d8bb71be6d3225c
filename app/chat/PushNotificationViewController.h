#pragma once
// The push display options: whether pushes show the message text, and the do-not-disturb mode
// (all day 0-24, at night 22-7, off). Edits stay in the screen until save, which sends only
// what changed (the mode travels with its hours) and pops in every case. Main thread.
#include <cstdint>
#include <memory>

#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableViewController.h"

class AppSession;

namespace ui {
class UISwitch;
}

class PushNotificationViewController : public ui::UITableViewController, public ui::UIAlertViewDelegate {
public:
    explicit PushNotificationViewController(std::shared_ptr<AppSession> session,
                                            ui::UITableViewStyle style = ui::UITableViewStylePlain);

    void viewDidLoad() override;

    std::shared_ptr<ui::UISwitch> pushDisplaySwitch();
    void refreshPushOptions();
    void savePushOptions();

    std::int64_t pushDisplayStyle() const { return pushDisplayStyle_; }
    std::int64_t noDisturbingStatus() const { return noDisturbingStatus_; }
    std::int64_t noDisturbingStart() const { return noDisturbingStart_; }
    std::int64_t noDisturbingEnd() const { return noDisturbingEnd_; }

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override { return section == 0 ? 1 : 3; }
    std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long section) override;
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

private:
    void pushDisplayChanged();
    void setMode(std::int64_t status, std::int64_t start, std::int64_t end);

    std::shared_ptr<AppSession> session_;
    std::int64_t pushDisplayStyle_ = 0;
    std::int64_t noDisturbingStatus_ = -1;
    std::int64_t noDisturbingStart_ = -1;
    std::int64_t noDisturbingEnd_ = -1;
    std::shared_ptr<ui::UISwitch> pushDisplaySwitch_;
};
