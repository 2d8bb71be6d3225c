/*
 * Shows one user name in a two-row table: picture and name, then nickname. viewDidLoad builds the
 * table and starts a load through the shared UserProfileManager, and the rows can be drawn before
 * it ends. The completion carries no profile: on success it reloads the table, and the nickname
 * row reads the manager's cache again. The picture view and name label belong to the screen, not
 * to a cell, and move into whichever cell serves row 0.
 */
#include "chat/UserProfileViewController.h"

#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/UIImageView+HeadImage.h"
#include "chat/UserProfileManager.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"

using namespace ui;

namespace {
constexpr const char* kProfileCellId = "Cell";
}

UserProfileViewController::UserProfileViewController(std::shared_ptr<AppSession> session, std::string username)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)), username_(std::move(username)) {
    // The manager is shared and keeps only a weak reference, so session_ here holds the session
    // for as long as this screen lives. The parameter has already been moved from, so the member
    // must be passed.
    UserProfileManager::sharedInstance().setSession(session_);
}

std::shared_ptr<UserProfileViewController> UserProfileViewController::initWithUsername(
    std::shared_ptr<AppSession> session, std::string username) {
    return makeController<UserProfileViewController>(std::move(session), std::move(username));
}

void UserProfileViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.profile"));
    view()->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    tableView()->setBackgroundColor(UIColor::whiteColor());
    // An empty footer keeps a plain table from drawing separators for rows past the last one.
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAllowsSelection(false);
    tableView()->setAccessibilityIdentifier("userProfileTable");
    setupBarButtonItem();
    loadUserProfile();
}

void UserProfileViewController::setupBarButtonItem() {
    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setFrame(CGRectMake(0, 0, 44, 44));
    back->setImage(UIImage::imageNamed("ic_back"), UIControlStateNormal);
    back->setAccessibilityIdentifier("userProfileBack");
    back->addTarget(selfAs<UserProfileViewController>(), &UserProfileViewController::back,
                    UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(back));
}

void UserProfileViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::shared_ptr<UIImageView> UserProfileViewController::headImageView() {
    if (!headImageView_) {
        headImageView_ = UIImageView::initWithFrame(CGRectMake(20, 10, 60, 60));
        headImageView_->setContentMode(UIViewContentModeScaleAspectFill);
        headImageView_->setClipsToBounds(true);
        headImageView_->setAccessibilityIdentifier("userProfileHead");
    }
    // Runs on every call, not just the first, so the reload after a finished load asks for the
    // picture again.
    imageWithUsername(headImageView_, username_, nullptr);
    return headImageView_;
}

std::shared_ptr<UILabel> UserProfileViewController::usernameLabel() {
    if (!usernameLabel_) {
        // Starts 10 points right of the picture: 20 + 60 + 10 = 90. Reading the frame through the
        // accessor creates the picture view if it does not exist yet.
        usernameLabel_ = UILabel::initWithFrame(CGRectMake(CGRectGetMaxX(headImageView()->frame()) + 10, 10, 200, 20));
        usernameLabel_->setTextColor(UIColor::lightGrayColor());
        usernameLabel_->setAccessibilityIdentifier("userProfileName");
    }
    return usernameLabel_;
}

void UserProfileViewController::loadUserProfile() {
    hideHud(*this);
    showHudInView(*this, view(), appString("loadData"));
    std::weak_ptr<UserProfileViewController> weak = selfAs<UserProfileViewController>();
    // The weak reference lets the screen go away while the load is running; the completion then
    // does nothing. On failure the HUD still closes and the rows stay as they were.
    UserProfileManager::sharedInstance().loadUserProfileInBackground(
        {username_}, true, [weak](bool success, const std::optional<std::string>&) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (success) self->tableView()->reloadData();
        });
}

long UserProfileViewController::tableViewNumberOfRowsInSection(const Table&, long) { return 2; }

std::shared_ptr<UITableViewCell> UserProfileViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier(kProfileCellId);
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, kProfileCellId);
    // Both rows share one reuse identifier: a reused cell drops what the other row put in it.
    if (indexPath.row == 0) {
        cell->textLabel()->setText("");
        cell->detailTextLabel()->setText("");
        cell->setAccessoryType(UITableViewCellAccessoryNone);
        // A view has one superview, so adding it here also takes it out of any cell that showed it
        // before.
        cell->contentView()->addSubview(headImageView());
        usernameLabel()->setText(username_);
        cell->contentView()->addSubview(usernameLabel());
    } else {
        // Removes the view only if it sits in this very cell; without that test, drawing this row
        // could strip the picture from the cell now serving row 0. The fields are read directly
        // because the accessors would create the views.
        if (headImageView_ && headImageView_->superview() == cell->contentView()) headImageView_->removeFromSuperview();
        if (usernameLabel_ && usernameLabel_->superview() == cell->contentView()) usernameLabel_->removeFromSuperview();
        cell->textLabel()->setText(appString("setting.profileNickname"));
        // For a user "u1" with no cached nickname this shows "u1"; the reload after the load
        // replaces it with the nickname, if one came.
        cell->detailTextLabel()->setText(UserProfileManager::sharedInstance().getNickNameWithUsername(username_));
    }
    return cell;
}

std::optional<double> UserProfileViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                  const NSIndexPath& indexPath) {
    // Row 0 holds the 60-point picture with 10 points above and below: 10 + 60 + 10 = 80.
    return indexPath.row == 0 ? 80 : 50;
}
