#pragma once
// The phone tab's contacts page: the contacts of "Contacts.data" in 27 sections "A" to "Z",
// "#" with an index bar, a search bar that filters the same table by name or stored number,
// and the invite button. Tapping a contact places its number (call-back or the phone's
// dialler). On the very first launch ("isFirstLaunch", shared with the dialer, not yet set)
// the page polls every 0.25 s until the import of this run is complete; leaving the page
// stops the poll for good, and "LoadContactsCompleted" (handled on main) refills it at any
// time. Main thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "phone/QQContactModel.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UISearchController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIViewController.h"

class AppSession;

namespace platform {
class DispatchTimer;
}

class QQContactViewController : public ui::UIViewController,
                                public ui::UITableViewDataSource,
                                public ui::UITableViewDelegate,
                                public ui::UISearchBarDelegate,
                                public ui::UISearchResultsUpdating,
                                public ui::UISearchControllerDelegate {
public:
    static constexpr const char* kFirstLaunchKey = "isFirstLaunch";
    static constexpr double kPollSeconds = 0.25;
    static constexpr double kHeaderHeight = 104, kSearchBarHeight = 44;

    explicit QQContactViewController(std::shared_ptr<AppSession> session);
    ~QQContactViewController() override;

    // Made on first use.
    std::shared_ptr<ui::UITableView> tableView();
    std::shared_ptr<ui::UISearchController> searchController();
    std::shared_ptr<ui::UIView> topHeader;
    std::weak_ptr<ui::UIButton> headerBtn;

    std::map<std::string, std::vector<QQContactModel>> sectionDic;
    std::vector<QQContactModel> searchSource, searchList;
    std::string tempNumber;
    bool isPolling() const { return timer_ != nullptr; }

    // The invitation screen belongs to another area of the app; the shell hands its maker in.
    // Until one is set the invite button opens nothing.
    static void setInvitationScreenMaker(std::function<std::shared_ptr<ui::UIViewController>()> maker);

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    void loadContact();
    void updateDataSource();
    void initSearchSource();
    void reloadHeaderView(bool withButton);
    void headerBtnClick();

    // Data source and delegate.
    std::optional<long> numberOfSectionsInTableView(const Table&) override;
    long tableViewNumberOfRowsInSection(const Table&, long section) override;
    Cell tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long section) override;
    std::optional<std::vector<std::string>> sectionIndexTitlesForTableView(const Table&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    // Search.
    void searchBarTextDidBeginEditing(const Bar&) override;
    void searchBarCancelButtonClicked(const Bar&) override;
    void updateSearchResultsForSearchController(const std::shared_ptr<ui::UISearchController>&) override;
    void willDismissSearchController(const Controller&) override;

private:
    const std::vector<QQContactModel>& section(long i) const;
    void stopPolling();

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UITableView> table_;
    std::shared_ptr<ui::UISearchController> search_;
    std::shared_ptr<platform::DispatchTimer> timer_;
    std::optional<platform::NotificationCenter::ObserverToken> observer_;
};
