#pragma once
// The notice list ("通知"), newest first, rebuilt from the app database at every appearance,
// with "清空" to clear it. A card without a link opens the text screen, the link of a card
// with one opens the web screen; both are pushed with the bottom bar hidden. Main thread.
#include <memory>
#include <vector>

#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"
#include "shell/NotiAPNSCell.h"

class CalculateNotiGetCount;
class DatabaseManager;

class NotiViewController : public ui::UIViewController,
                           public ui::UITableViewDataSource,
                           public ui::UITableViewDelegate,
                           public NotiAPNSCellDelegate {
public:
    static constexpr const char* kTitle = "通知";
    static constexpr const char* kClearTitle = "清空";

    void initialize() override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    std::shared_ptr<ui::UITableView> tableView;
    std::shared_ptr<CalculateNotiGetCount> getCount;
    std::shared_ptr<DatabaseManager> dManager;
    std::vector<std::shared_ptr<NotiAPNSCellFrame>> modelAry;

    void reloadList();
    void deleteAllNoti();

    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void NotiAPNSCellShowInfoClicked(const std::shared_ptr<NotiAPNSCellFrame>& frame) override;
    void NotiAPNSCellShowURLClicked(const std::shared_ptr<NotiAPNSCellFrame>& frame) override;
};
