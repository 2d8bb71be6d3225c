#pragma once
// "我的推荐人": the member's own header (background, avatar, nickname) and the member who
// referred them, or "暂无推荐人". Asked afresh at each opening: a store owner's through
// qmr_tuiguang, anyone else's through api_generalize. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "api/WalletClient.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

class RecommendTableViewController : public ui::UITableViewController {
public:
    explicit RecommendTableViewController(std::shared_ptr<AppSession> session);

    std::shared_ptr<ui::UIImage> back, icon;
    std::string nicl;
    std::optional<api::SchemeMember> one;
    std::shared_ptr<ui::ProgressHUD> hud;

    void viewDidLoad() override;
    void getRecommend();     // any other member
    void getRecommendVIP();  // store owner

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return 2; }
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    void load(bool owner);
    std::shared_ptr<AppSession> session_;
};
