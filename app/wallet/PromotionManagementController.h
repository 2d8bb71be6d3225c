#pragma once
// "推广管理": the member's place in the store's referral scheme. A store owner ("is_store")
// reads the store's figures (qmr_tuiguang info), any other member the ally counts and the
// amount that may be withdrawn (api_generalize). With payments on and the key "Owner" the
// screen has six sections; the long layout (referrer, account opening, the grade with its
// upgrade, the base salary, the commissions with the frozen balance's transfer, the allies)
// shows once the store's reply says "is_distrib" "1", else the short one (referrer, the amount,
// the allies) with empty sections after it. The ally header shows or hides the ally rows. Main
// thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"
#include "wallet/PromotionCell.h"

class PromotionManagementController : public ui::UITableViewController, public PromotionCellDelegate {
public:
    static const std::vector<std::string>& allyTitles();
    static const std::vector<std::string>& commissionTitles();

    explicit PromotionManagementController(std::shared_ptr<AppSession> session);

    std::string key = "Owner";  // "Owner" or "UnOwner"
    bool canPay = false;
    std::shared_ptr<ui::UIImage> back, icon;
    std::string nicl, userName;

    std::vector<std::optional<std::string>> allys;  // first, second, third
    std::optional<std::string> allBody;
    std::vector<std::optional<std::string>> moneys;  // cown, distrib, team, country, frozen
    std::optional<std::string> moneyCash;            // the commission total
    std::optional<std::string> salary;
    std::string is_distrib, store_name, store_level;
    bool isShowow = true;
    std::shared_ptr<ui::UILabel> open;
    std::shared_ptr<ui::ProgressHUD> hud;

    void viewDidLoad() override;
    void getPushCentreData();
    void getAllyNumber();
    void getMoney();
    void toShopBalanceWithMoney(const std::optional<std::string>& money);
    void SingleTap();

    // Six sections: payments on and the key "Owner".
    bool sixSections() const { return canPay && key == "Owner"; }
    bool longLayout() const { return sixSections() && is_distrib == "1"; }
    long allySection() const { return longLayout() ? 5 : 2; }

    void ToShopYU(const std::shared_ptr<PromotionCell>& cell) override;
    void ToAccountUp(const std::shared_ptr<PromotionCell>& cell) override;

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return sixSections() ? 6 : 3; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 35; }
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long section) override;
    std::optional<double> tableViewHeightForFooterInSection(const Table&, long) override { return 8; }
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long section) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::shared_ptr<ui::UIView> allyHeader(long section);
    std::shared_ptr<ui::UIView> commissionHeader();
    void push(const std::shared_ptr<ui::UIViewController>& next);
    void openUpgrade();
    void toast(const std::string& text);
    std::shared_ptr<AppSession> session_;
};
