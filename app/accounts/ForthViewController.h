#pragma once
// The me tab: the signed-in member's own page. A header with the background wall, the round
// avatar, the nickname and signature, the phone-credit balance, the sign-in and share buttons;
// under it the menu (nine rows, ten when the server turns payment on), which opens the own
// profile, the friend circle, the QR code, top-up, promotion, the shop's pages and the about
// page, and clears the caches. "退出" signs out of the messaging service and shows "Login".
// Every appearance refreshes the menu, the header, the balance and the sign-in permission.
// Main thread; the sign-out waits for the messaging session's end without blocking main.
#include <memory>
#include <string>
#include <vector>

#include "api/AccountInformationModel.h"
#include "platform/Value.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class UIBarButtonItem;
class UIButton;
class UIImageView;
class UILabel;
}  // namespace ui
class AppSession;
class AvatarViewer;
class DatabaseManager;

class ForthViewController : public ui::UIViewController,
                            public ui::UITableViewDataSource,
                            public ui::UITableViewDelegate {
public:
    static constexpr double kHintSeconds = 3;

    explicit ForthViewController(std::shared_ptr<AppSession> session);

    bool canSignin = false;
    bool canPay = false;
    std::shared_ptr<ui::UIImageView> backImage;
    std::shared_ptr<ui::UIImageView> userIcon;
    std::shared_ptr<AvatarViewer> viewer;
    std::shared_ptr<ui::UILabel> usernickname;
    std::shared_ptr<ui::UILabel> userSign;
    std::optional<AccountInformationModel> accountModel;
    platform::Value dict;
    std::shared_ptr<ui::UIBarButtonItem> signOut;
    std::string userName;
    std::shared_ptr<DatabaseManager> datManager;
    std::shared_ptr<ui::UIButton> topUp;
    std::shared_ptr<ui::UIButton> T_DBCode;
    std::shared_ptr<ui::UIButton> share;
    std::shared_ptr<ui::UITableView> tableView;
    std::vector<std::string> ListNameAry;
    std::vector<std::string> ListTypeAry;
    std::shared_ptr<ui::UIView> navigationBack;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void secritNet();
    void loadData();
    void loadNetData();
    void loadBGNetData();
    void reloadAccountViewData();
    void reloadBGWall(const platform::Value& row);

    void tapToChangeBackImage();
    void iconTapGo();
    void showT_DBCode();
    void toShared();
    void toTopUpVC() {}
    void signOutAction();

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    // Megabytes of every entry under the folder (0 when it does not exist).
    static float folderSizeAtPath(const std::string& path);
    static long long fileSizeAtPath(const std::string& path);
    static void clearCache(const std::string& path);
    // The balance text for the reply's "datas" (nullptr: the reply had none).
    static std::string balanceText(const platform::Value* datas);
    // The key promotion management is opened with.
    static std::string promotionKey();

private:
    void showHint(const std::string& text);
    void loadBalance();
    void loadSignPermission();
    void push(const std::shared_ptr<ui::UIViewController>& screen);
    void clearCacheRow();

    std::shared_ptr<AppSession> session_;
};
