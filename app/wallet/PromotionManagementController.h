#pragma once
// "推广管理": the member's place in the store's referral scheme: the referrer, the amount that
// may be withdrawn and the allies on three levels (a header that shows or hides their rows).
// Its rows open the referrer screen, the withdrawal and the ally list of a level. Main thread.
//
// Seam: a store owner's figures (qmr_tuiguang info: commissions, frozen balance and its
// transfer, the grade with its upgrade, the account opening row) are a later change; this
// screen shows every member the short layout, with a store owner's withdrawal row opening
// nothing.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

class PromotionManagementController : public ui::UITableViewController {
public:
    static const std::vector<std::string>& allyTitles();

    explicit PromotionManagementController(std::shared_ptr<AppSession> session);

    std::string key = "Owner";  // "Owner" or "UnOwner"
    bool canPay = false;
    std::shared_ptr<ui::UIImage> back, icon;
    std::string nicl, userName;

    std::vector<std::optional<std::string>> allys;  // first, second, third
    std::optional<std::string> allBody;
    std::optional<std::string> salary;
    bool isShowow = true;
    std::shared_ptr<ui::UILabel> open;
    std::shared_ptr<ui::ProgressHUD> hud;

    void viewDidLoad() override;
    void getAllyNumber();
    void getMoney();
    void SingleTap();
    // "¥%.2f" of a decimal amount (read as double: cents survive in the tens of millions).
    static std::string moneyText(const std::optional<std::string>& amount);

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 3; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 35; }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::optional<double> tableViewHeightForFooterInSection(const Table&, long) override { return 8; }
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::shared_ptr<AppSession> session_;
};
