#pragma once
// The allies of one level of the member's referral tree ("1" to "3"), a row per member in the
// server's order, filtered by account as any text field of the app changes (case-insensitive
// substring). A store owner's come from qmr_tuiguang, any other member's from api_generalize.
// Main thread.
#include <memory>
#include <string>
#include <vector>

#include "api/WalletClient.h"
#include "base/BaseViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "session/AppSession.h"

class MyAllyViewController : public BaseViewController,
                             public ui::UITableViewDataSource,
                             public ui::UITableViewDelegate,
                             public ui::UITextFieldDelegate {
public:
    explicit MyAllyViewController(std::shared_ptr<AppSession> session);
    ~MyAllyViewController() override;

    std::string tag;  // the level as text

    void viewDidLoad() override;

    void getAlly();      // store owner
    void getAllyInfo();  // any other member
    void changeText();
    void endE();

    // The records of `all` whose account contains `typed` in any case, in their order; all of
    // them when `typed` is empty.
    static std::vector<api::SchemeMember> matching(const std::vector<api::SchemeMember>& all, const std::string& typed);

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    std::shared_ptr<ui::UITextField> searchText;
    std::shared_ptr<ui::UITableView> tableView;
    std::vector<api::SchemeMember> pubArray, array;

private:
    void load(bool owner);

    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken textObserver_ = 0;
};
