#pragma once
// The dialer (scene "DialView" of "Main"): a keypad whose typed digits find phone contacts by
// name initials or number, the best match in the list's header, all of them once the header
// is expanded (the keypad slides away). The call key places the typed number, a match places
// its stored number. The contacts come from "SearchSource.data"; on the very first launch
// ("isFirstLaunch" not yet set) the screen polls every 0.25 s until this run's import is
// complete, and "LoadContactsCompleted" (handled on main) reloads them at any time. Closes by
// its back button or when the call-back screen posts "DismissFromCallBack". Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/QQContactModel.h"
#include "phone/QQKeypadSearch.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

class AppSession;

namespace platform {
class DispatchTimer;
}

class QQDialViewController : public ui::UIViewController,
                             public ui::UITableViewDataSource,
                             public ui::UITableViewDelegate {
public:
    static constexpr double kPollSeconds = 0.25;
    static constexpr double kNumberBottom = 114;  // the list starts below the number row

    explicit QQDialViewController(std::shared_ptr<AppSession> session);
    ~QQDialViewController() override;

    std::vector<QQContactModel> dataSource;
    std::vector<QQDialMatch> searchList;
    std::weak_ptr<ui::UITextField> textNumber;
    std::weak_ptr<ui::UITableView> tableView;
    std::weak_ptr<ui::UIView> dialPadView;
    std::weak_ptr<ui::UIButton> deleteBtn;
    std::shared_ptr<ui::NSLayoutConstraint> dialViewHeight, tableViewHeight;
    std::string tempNumber;
    double tempTableHeight = 0, tempDialHeight = 0;
    bool hasCell = false;
    bool isPolling() const { return timer_ != nullptr; }
    // The key size d of this screen.
    double keySize() const { return keySize_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void backBtnClick();
    void deleteBtnClick();
    void numberKeyDidPressed(const std::shared_ptr<ui::UIButton>& key);
    void dialBtnClick();
    void updateSearchSource();
    void loadSearchSource();
    void updateSearchListWithKeyWords(const std::string& typed);
    void tapHeaderView();
    void keyEntrance();

    // Data source and delegate.
    long tableViewNumberOfRowsInSection(const Table&, long) override;
    Cell tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForHeaderInSection(const Table&, long) override;
    std::shared_ptr<ui::UIView> tableViewViewForHeaderInSection(const Table&, long) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    void buildKeypad();
    void expandChanged();
    void placeMatch(std::size_t index);
    std::string typed() const;
    void setTyped(const std::string& text);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::vector<platform::NotificationCenter::ObserverToken> observers_;
    double keySize_ = 0;
};
