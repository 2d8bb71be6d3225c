#pragma once
// Add friend: the member types a phone number, the member corner names the member found, a
// tap on his row asks for a request message and sends the buddy request. The request waits
// for the messaging client off the main thread; a row is not sent twice at once. Main thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/chatterModel.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITextField.h"

class AppSession;

class AddFriendViewController : public ui::UITableViewController,
                                public ui::UITextFieldDelegate,
                                public ui::UIAlertViewDelegate {
public:
    explicit AddFriendViewController(std::shared_ptr<AppSession> session,
                                     ui::UITableViewStyle style = ui::UITableViewStylePlain);
    static std::shared_ptr<AddFriendViewController> initWithStyle(std::shared_ptr<AppSession> session,
                                                                  ui::UITableViewStyle style);

    void viewDidLoad() override;

    const std::shared_ptr<ui::UITextField>& textField();
    const std::vector<std::shared_ptr<chatterModel>>& dataSource() const { return dataSource_; }
    const std::optional<ui::NSIndexPath>& selectedIndexPath() const { return selectedIndexPath_; }

    void searchAction();
    bool didBuddyExist(const std::string& username) const;
    void showMessageAlertView();
    void sendFriendApplyAtIndexPath(const ui::NSIndexPath& indexPath, const std::string& message);
    void backAction();
    // Whether the buddy request is on its way.
    bool isSending() const { return sending_; }

    // The text the request carries: "<own name>：<message>", else the invitation text.
    static std::string requestMessage(const std::string& ownName, const std::string& typed);

    std::optional<bool> textFieldShouldReturn(const Field& field) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override { return 50; }
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::string loginUsername() const;
    void showToast(const std::string& text);

    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UITextField> textField_;
    std::shared_ptr<ui::UIView> headerView_;
    std::vector<std::shared_ptr<chatterModel>> dataSource_;
    std::optional<ui::NSIndexPath> selectedIndexPath_;
    bool sending_ = false;
};
