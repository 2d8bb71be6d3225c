#pragma once
// Diagnostics: the messaging client's version as it reports it, and a button that uploads the
// client's log files to the service and shows how that went. Main thread.
#include <memory>

#include "platform/ui/UITableViewController.h"

class AppSession;

class DebugViewController : public ui::UITableViewController {
public:
    explicit DebugViewController(std::shared_ptr<AppSession> session,
                                 ui::UITableViewStyle style = ui::UITableViewStylePlain);

    void viewDidLoad() override;
    void back();
    void uploadLogAction();

    long tableViewNumberOfRowsInSection(const Table&, long) override { return 1; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::shared_ptr<AppSession> session_;
    bool uploading_ = false;
};
