#pragma once
// The platform tab (tab 1): platformViewController is the tab's root, with the title
// "Varomelt平台", the scan button (the QR scanner), the tab's unread-notice badge and, while on
// screen, the "gotoNotiView" observer that opens a notice page ({"Key": "ToNoti", "url"} in the
// notification's userInfo; any other key opens nothing). Its content is SecendViewControllerJK:
// a strip of four entries (shop, company page, notice list, online customer service) with the
// unread count on the notice entry, a scrolling system announcement, and the announcement
// pictures, each opening its page. The content reaches the app server through the session's
// platform and chat clients; the store's service account is cached in the app database (only
// from an "ok" reply naming it) and its chat opens with the account's messaging name (the
// member name with the store id after it, bare for the platform's main store). Without an
// account yet, the customer-service entry shows "正在加载..." for 3 seconds and asks again.
// The announcement moves 0.5 point every 0.013 s while the tab is on screen, one ticker at a
// time. Main thread.
//
// Notifications observed: "gotoNotiView" (platform screen, while on screen) and "showFlag"
// (content screen: refreshes the badge and the announcement).
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIViewController.h"

class AppSession;
class CalculateNotiGetCount;
namespace ui {
class UIButton;
class UIImageView;
class UILabel;
}  // namespace ui

// One announcement picture. Made from a reply entry: "pic" and "pic_url" as text; other keys
// are ignored.
struct SystemNotifyModel {
    std::string pic;      // an address when it starts with "http://", else a file of the shop upload folder
    std::string pic_url;  // the page the picture opens; "" for none
    static SystemNotifyModel SystemNotifyModelWithDictionary(const platform::Value& dictionary);
    // The picture's address under the server root.
    std::string pictureAddress(const std::string& serverRoot) const;
};

// A picture row: the picture fills the cell.
class SystemMessageCell : public ui::UITableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "SystemMessageCell";
    using UITableViewCell::UITableViewCell;
    void initialize() override;
    std::shared_ptr<ui::UIImageView> image;
};

// The store's customer-service account as the tab keeps it.
struct PlatformServiceAccount {
    std::string userName, nickname, avatarURLPath, storeName;
};

class SecendViewControllerJK : public ui::UIViewController,
                               public ui::UITableViewDataSource,
                               public ui::UITableViewDelegate {
public:
    static constexpr const char* kTimeoutText = "链接超时,请检查网络";
    static constexpr const char* kLoadingText = "正在加载...";
    static constexpr double kHintSeconds = 3;
    static constexpr double kTickSeconds = 0.013;
    static constexpr double kStripHeight = 90;
    static constexpr double kNoticeHeight = 36;

    explicit SecendViewControllerJK(std::shared_ptr<AppSession> session);
    ~SecendViewControllerJK() override;

    // The nib's outlets.
    std::shared_ptr<ui::UILabel> shopTitle, companyTitle;
    std::shared_ptr<ui::UIView> buttonBackView;
    std::shared_ptr<ui::UIButton> weiShop, companyShow, noti, CsOL;
    std::shared_ptr<ui::UIView> notiBackView;
    std::shared_ptr<ui::UILabel> label;
    std::shared_ptr<ui::UIView> backView;
    std::shared_ptr<ui::UITableView> tableView;
    // The four transparent tap areas over the strip, left to right.
    std::vector<std::shared_ptr<ui::UIButton>> entries;

    std::shared_ptr<ui::UILabel> systemNoti;
    std::vector<SystemNotifyModel> urlString;
    std::vector<PlatformServiceAccount> storeArr;
    std::shared_ptr<CalculateNotiGetCount> getCount;
    std::shared_ptr<platform::DispatchTimer> time;
    int number = 0;
    ui::CGSize size{0, 0};

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void enterWeiShop();
    void enterCompanyShow();
    void showTheNoti();
    void csOL();
    void showFlag();
    void loadNetData();
    void requeststoreData();
    void reloadSystemNotify();
    void goLoop();
    // Stops the ticker.
    void stopTicker();
    // Whether a request for the service account is out (a second one is not sent meanwhile).
    bool storeRequestOut() const { return storeAsked_; }

    // Table.
    std::optional<long> numberOfSectionsInTableView(const Table&) override;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 1; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForFooterInSection(const Table&, long section) override;
    std::shared_ptr<ui::UIView> tableViewViewForFooterInSection(const Table&, long section) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void scrollViewDidScroll(const Scroll& scroll) override;

private:
    void updateBadge();
    void push(std::shared_ptr<ui::UIViewController> screen);
    void startTicker();
    std::shared_ptr<AppSession> session_;
    std::string root_, storeId_;
    bool storeAsked_ = false;
    platform::NotificationCenter::ObserverToken showFlagObserver_ = 0;
};

class platformViewController : public ui::UIViewController {
public:
    static constexpr const char* kTitle = "Varomelt平台";

    explicit platformViewController(std::shared_ptr<AppSession> session);
    ~platformViewController() override;

    std::shared_ptr<CalculateNotiGetCount> getCount;
    std::shared_ptr<SecendViewControllerJK> content;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // {"Key": "ToNoti", "url"}: a notice page for the link.
    void gotoNotiView(const platform::Value& object);
    void scan();

private:
    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken notiObserver_ = 0;
};
