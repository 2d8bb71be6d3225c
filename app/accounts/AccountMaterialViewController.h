#pragma once
// One member's profile page, of kind "Self" (the signed-in member), "Other" (a member the
// signed-in member chats with) or "Nearby" (a member from the nearby list): the wall behind a
// transparent table whose first row carries the avatar, nickname and signature, the detail
// rows below, and two buttons by kind (edit / wall; message / more; greet / add friend; message
// and greet open the kit's chat screen with the member on the page's stack). The
// own page reloads at every appearance, the others once and again on "laodData"; a remark
// saved on the "更多" screen arrives with "changeRemarks". Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/AccountInformationModel.h"
#include "accounts/AccountMaterialICONCell.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class ProgressHUD;
class UIButton;
class UIImageView;
}  // namespace ui
class AppSession;
class AvatarViewer;
class DatabaseManager;

class AccountMaterialViewController : public ui::UIViewController,
                                      public ui::UITableViewDataSource,
                                      public ui::UITableViewDelegate,
                                      public AccountMaterialICONCellDelegate {
public:
    static constexpr double kHintSeconds = 3;
    static constexpr double kToastSeconds = 2;

    static std::shared_ptr<AccountMaterialViewController> initWithUserName(std::shared_ptr<AppSession> session,
                                                                           const std::string& name,
                                                                           const std::string& key);
    explicit AccountMaterialViewController(std::shared_ptr<AppSession> session);
    ~AccountMaterialViewController() override;

    std::string userName;
    std::string key;
    std::optional<AccountInformationModel> model;
    platform::Value dict;  // null until a profile is loaded
    std::shared_ptr<ui::ProgressHUD> loadHUD;
    std::shared_ptr<DatabaseManager> manager;
    std::shared_ptr<AvatarViewer> viewer;
    std::shared_ptr<ui::UITableView> tableView;
    std::shared_ptr<ui::UIImageView> backgroundImage;
    std::shared_ptr<ui::UIView> buttonBar;
    std::shared_ptr<ui::UIButton> editMaterial;
    std::shared_ptr<ui::UIButton> selfBGI;
    std::vector<std::string> titles;
    std::vector<std::string> keys;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void loadData();
    void reloadBGW(const platform::Value& row);
    void changeRemarks(const platform::Notification& note);
    void dolaodData();
    void editMaterialTapped();
    void selfBackgroundImage();
    bool didBuddyExist();
    void showMessageAlertView();

    // The navigation bar's white alpha for a vertical content offset.
    static double barAlpha(double offsetY);

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void scrollViewDidScroll(const Scroll& scroll) override;
    void AccountMaterialICONCliekd(const std::shared_ptr<ui::UIImageView>& icon) override;

private:
    void requestProfile();
    void requestWall();
    void updateChatUserCache();
    void hideLoad();
    // A request that got no reply: the indicator goes and the time-out hint shows.
    void showConnectionLost();
    void push(const std::shared_ptr<ui::UIViewController>& screen);
    void applyBarAlpha(double offsetY);

    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken remarksObserver_ = 0, reloadObserver_ = 0;
};
