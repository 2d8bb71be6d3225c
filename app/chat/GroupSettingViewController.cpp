/*
 * Two switches hold the unsaved choice, and the table and the chat manager calls are driven from
 * them. viewDidLoad creates them from the group's current state; the row count and the cell text
 * then read the switches, so a value change reloads the table. Ownership, settled at construction,
 * picks the path: the owner's push change goes straight to isIgnoreGroup, while a member's choices
 * wait for saveAction, which compares the switches with the group and sends only what differs.
 * Requests complete on the main queue, where the progress HUD is hidden and a hint tells the
 * outcome.
 */
#include "chat/GroupSettingViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/GroupOwnership.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

// Both pointers must be non-null, since they are dereferenced here. The body reads the members
// because the parameters have already been moved from. Ownership is worked out once, so a change
// of owner while the screen is open does not alter its layout.
GroupSettingViewController::GroupSettingViewController(std::shared_ptr<AppSession> session,
                                                       std::shared_ptr<KQGroup> group)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)), group_(std::move(group)) {
    isOwner_ = isGroupOwner(*session_->chatManager(), *group_);
}

std::shared_ptr<GroupSettingViewController> GroupSettingViewController::initWithGroup(std::shared_ptr<AppSession> session,
                                                                                      std::shared_ptr<KQGroup> group) {
    return makeController<GroupSettingViewController>(std::move(session), std::move(group));
}

void GroupSettingViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.groupSetting"));
    const auto self = selfAs<GroupSettingViewController>();
    setBackBarButton(self, "groupSettingBack", &GroupSettingViewController::back);
    // Only a member gets the save button; the owner's switch sends its change by itself in
    // pushSwitchChanged.
    if (!isOwner_)
        navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithTitle(
            appString("save"), UIBarButtonItemStylePlain, self, &GroupSettingViewController::saveAction));
    // An empty footer keeps a plain table from drawing separator lines for unused rows below the
    // last one.
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("groupSettingList");

    // The start positions come from the same group getters that saveAction compares with later, so
    // an untouched switch counts as no change. The target is added after setOn, so setting the
    // start position cannot reach pushSwitchChanged.
    pushSwitch_ = UISwitch::initWithFrame(CGRectMake(0, 0, UISwitch::kWidth, UISwitch::kHeight));
    pushSwitch_->setOn(group_->isPushNotificationEnabled());
    pushSwitch_->setAccessibilityIdentifier("groupPushSwitch");
    pushSwitch_->addTarget(self, &GroupSettingViewController::pushSwitchChanged, UIControlEventValueChanged);
    blockSwitch_ = UISwitch::initWithFrame(CGRectMake(0, 0, UISwitch::kWidth, UISwitch::kHeight));
    blockSwitch_->setOn(group_->isBlocked());
    blockSwitch_->setAccessibilityIdentifier("groupBlockSwitch");
    blockSwitch_->addTarget(self, &GroupSettingViewController::blockSwitchChanged, UIControlEventValueChanged);
}

void GroupSettingViewController::viewWillDisappear(bool animated) {
    UITableViewController::viewWillDisappear(animated);
    // The completions hold the screen weakly and return early once it is gone, so a HUD still
    // showing when the member leaves has to be hidden here.
    hideHud(*this);
}

// The owner has the push row alone. A member has the block row at 0 and the push row at 1; turning
// block on drops the count from 2 to 1, as the prompt choice has no meaning for a blocked group.
long GroupSettingViewController::tableViewNumberOfRowsInSection(const Table&, long) {
    if (isOwner_) return 1;
    return blockSwitch_->isOn() ? 1 : 2;
}

UITableViewDataSource::Cell GroupSettingViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                      const NSIndexPath& ip) {
    auto cell = table->dequeueReusableCellWithIdentifier("Cell");
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "Cell");
    // Must agree with the row count above: row 0 is the push row for the owner but the block row
    // for a member.
    const bool pushRow = isOwner_ || ip.row == 1;
    const auto& control = pushRow ? pushSwitch_ : blockSwitch_;
    cell->textLabel()->setText(pushRow ? appString(pushSwitch_->isOn() ? "group.setting.receiveAndPrompt"
                                                                       : "group.setting.receiveAndUnprompt")
                                       : appString("group.setting.blockMessage"));
    const auto content = cell->contentView();
    // Ten points are left at the right edge, and the 50 is the row height the header returns, so
    // both must change together. In a table 320 wide, a switch of 50 by 30 lands at x = 260, y =
    // 10.
    const double w = control->frame().size.width, h = control->frame().size.height;
    control->setFrame(CGRectMake(table->frame().size.width - (w + 10), (50 - h) / 2, w, h));
    content->addSubview(control);
    content->bringSubviewToFront(control);
    return cell;
}

void GroupSettingViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& ip) {
    table->deselectRowAtIndexPath(ip, true);
}

void GroupSettingViewController::pushSwitchChanged() {
    // The service is told whether to ignore pushes, the inverse of the switch: switch on sends
    // false. For a member nothing is sent until saveAction.
    if (isOwner_) isIgnoreGroup(!pushSwitch_->isOn());
    // The row's text depends on the switch position, so the reload is needed for the owner and
    // members alike.
    tableView()->reloadData();
}

// Adds or removes the push row; the block itself is sent by saveAction.
void GroupSettingViewController::blockSwitchChanged() { tableView()->reloadData(); }

// Shared by the owner's immediate change and the member's save. A true argument asks the service
// to stop push prompts for the group.
void GroupSettingViewController::isIgnoreGroup(bool ignore) {
    showHudInView(*this, view(), appString("group.setting.save"));
    std::weak_ptr<GroupSettingViewController> weak = selfAs<GroupSettingViewController>();
    session_->chatManager()->asyncIgnoreGroupPushNotification(
        group_->groupId(), ignore,
        [weak](const std::optional<std::vector<std::string>>&, std::shared_ptr<KQError> error) {
            // A request may outlast the screen; then neither the HUD nor the hint is touched.
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            showHint(appString(error ? "group.setting.fail" : "group.setting.success"));
        },
        platform::DispatchQueue::main());
}

// Block and push are compared separately, so a save sends no request, one or two. With an
// unblocked group whose push is on, turning only the push switch off skips the first test and
// calls isIgnoreGroup(true).
void GroupSettingViewController::saveAction() {
    std::weak_ptr<GroupSettingViewController> weak = selfAs<GroupSettingViewController>();
    if (blockSwitch_->isOn() != group_->isBlocked()) {
        showHudInView(*this, view(), appString("group.setting.save"));
        auto done = [weak](std::shared_ptr<KQGroup>, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            showHint(appString(error ? "group.setting.fail" : "group.setting.success"));
        };
        if (blockSwitch_->isOn())
            session_->chatManager()->asyncBlockGroup(group_->groupId(), done, platform::DispatchQueue::main());
        else
            session_->chatManager()->asyncUnblockGroup(group_->groupId(), done, platform::DispatchQueue::main());
    }
    if (pushSwitch_->isOn() != group_->isPushNotificationEnabled()) isIgnoreGroup(!pushSwitch_->isOn());
}

void GroupSettingViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
