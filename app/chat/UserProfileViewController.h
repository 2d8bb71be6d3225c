#pragma once
// A read-only chat profile of one user name: picture and name, and the nickname. The profile is
// loaded from the member corner on load. Main thread.
#include <memory>
#include <string>

#include "chat/UserProfileEntity.h"
#include "platform/ui/UITableViewController.h"

class AppSession;

namespace ui {
class UIImageView;
class UILabel;
}  // namespace ui

class UserProfileViewController : public ui::UITableViewController {
public:
    UserProfileViewController(std::shared_ptr<AppSession> session, std::string username);
    // initWithUsername:.
    static std::shared_ptr<UserProfileViewController> initWithUsername(std::shared_ptr<AppSession> session,
                                                                       std::string username);

    void viewDidLoad() override;

    const std::string& username() const { return username_; }
    std::shared_ptr<UserProfileEntity> user;  // not shown
    std::shared_ptr<ui::UIImageView> headImageView();
    std::shared_ptr<ui::UILabel> usernameLabel();

    void loadUserProfile();
    void setupBarButtonItem();
    void back();

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

private:
    std::shared_ptr<AppSession> session_;
    std::string username_;
    std::shared_ptr<ui::UIImageView> headImageView_;
    std::shared_ptr<ui::UILabel> usernameLabel_;
};
