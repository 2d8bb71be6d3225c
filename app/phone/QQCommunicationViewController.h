#pragma once
// The phone tab: two pages side by side — the call-back calls placed from this phone, newest
// first (read afresh from the app database at every appearance; swipe to delete, a bar above
// the list to clear all, a tap to call again), and the contacts page — with the buttons for
// the two pages and the dialer ("DialView" of "Main", presented). After the call-back screen
// closed because the phone rang ("DismissFromCallBack") the records page shows. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"
#include "session/QQCallHistoryModel.h"

class AppSession;
class QQContactViewController;

class QQCommunicationViewController : public ui::UIViewController,
                                      public ui::UITableViewDataSource,
                                      public ui::UITableViewDelegate {
public:
    static constexpr double kClearBarHeight = 40;

    explicit QQCommunicationViewController(std::shared_ptr<AppSession> session);
    ~QQCommunicationViewController() override;

    std::weak_ptr<ui::UIButton> callRecordBtn, dialingBtn, contactsBtn;
    std::weak_ptr<ui::UIScrollView> scrollView;
    std::weak_ptr<ui::UIView> bgView;
    std::vector<QQCallHistoryModel> dataSource;
    std::shared_ptr<ui::UITableView> tableView;
    std::shared_ptr<QQContactViewController> contactVC;
    std::string tempNumber;
    // The page height c of a W × H screen.
    static double pageHeight(double w, double h);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void callRecordBtnClick();
    void contectsBtnClick();
    void dialingBtnClick();
    void deleteAllBtnClick();
    void didReceiveNotification();

    // Data source and delegate.
    long tableViewNumberOfRowsInSection(const Table&, long) override;
    Cell tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(const Table&, ui::UITableViewCellEditingStyle,
                                                      const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void scrollViewWillBeginDecelerating(const Scroll&) override;

private:
    void reloadRecords();

    std::shared_ptr<AppSession> session_;
    std::optional<platform::NotificationCenter::ObserverToken> observer_;
};
