/*
 * Edits a local draft of the push options: a switch for the display style and three rows for the
 * do-not-disturb mode. refreshPushOptions copies the chat manager's options into the fields, and
 * the switch, the rows and the alert change only those fields. Nothing is sent until
 * savePushOptions compares the draft with the options, writes the differences back and leaves the
 * screen. Leaving by another way drops the draft.
 */
#include "chat/PushNotificationViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "base/AppStrings.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITableView.h"
#include "session/AppSession.h"

using namespace ui;

namespace {

constexpr const char* kCellId = "Cell";
// Section 1's rows, in order: the mode each sets and its hours.
struct Mode {
    // Hours are signed so that -1 can stand for an unset hour. The start may be greater than the
    // end, as in 22 to 7.
    std::int64_t status, start, end;
};
// The index is the row number in section 1, so the order has to agree with modeTitle and with the
// cases in the row selection.
constexpr Mode kModes[] = {{0, 0, 24}, {1, 22, 7}, {2, -1, -1}};

// Every row other than 0 and 1 gets the last title, so the caller has to check the range first, as
// the cell method does.
std::string modeTitle(long row) {
    switch (row) {
        case 0: return appString("setting.open");
        case 1: return appString("setting.nightOpen");
        default: return appString("setting.close");
    }
}

// The options' hour, with the unset hour as -1.
std::int64_t hour(std::uint64_t h) {
    // Mapping the marker to -1 lets the options' hours be compared directly with the draft, where
    // the last mode uses -1 for both.
    return h == KQPushNotificationOptions::kUnsetHour ? -1 : static_cast<std::int64_t>(h);
}

}  // namespace

PushNotificationViewController::PushNotificationViewController(std::shared_ptr<AppSession> session,
                                                               UITableViewStyle style)
    : UITableViewController(style), session_(std::move(session)) {}

void PushNotificationViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.apnsSetting"));
    auto save = UIButton::initWithFrame(CGRectMake(0, 0, 50, 40));
    save->setTitle(appString("save"), UIControlStateNormal);
    save->setTitleColor(UIColor::blackColor(), UIControlStateNormal);
    save->setAccessibilityIdentifier("pushOptionsSave");
    save->addTarget(selfAs<PushNotificationViewController>(), &PushNotificationViewController::savePushOptions,
                    UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(save));
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("pushOptionsTable");
    // The options are read before the reload so that the cells are built with the loaded mode and
    // its checkmark.
    refreshPushOptions();
    tableView()->reloadData();
}

// One switch is created on first use and kept for the life of the screen, so its position survives
// table reloads as cells come and go.
std::shared_ptr<UISwitch> PushNotificationViewController::pushDisplaySwitch() {
    if (!pushDisplaySwitch_) {
        pushDisplaySwitch_ = UISwitch::initWithFrame(CGRectZero);
        pushDisplaySwitch_->setAccessibilityIdentifier("pushDisplaySwitch");
        pushDisplaySwitch_->addTarget(selfAs<PushNotificationViewController>(),
                                      &PushNotificationViewController::pushDisplayChanged, UIControlEventValueChanged);
    }
    return pushDisplaySwitch_;
}

void PushNotificationViewController::refreshPushOptions() {
    const auto options = session_->chatManager()->pushNotificationOptions();
    if (options) {
        pushDisplayStyle_ = options->displayStyle();
        noDisturbingStatus_ = options->noDisturbStatus();
        // For status 2 only the status is taken over; the hour fields keep the values they had.
        if (noDisturbingStatus_ != 2) {
            noDisturbingStart_ = hour(options->noDisturbingStartH());
            noDisturbingEnd_ = hour(options->noDisturbingEndH());
        }
    }
    // Any style other than 0 shows as on. The style itself is left as loaded until the user moves
    // the switch, which then stores 1 or 0.
    pushDisplaySwitch()->setOn(pushDisplayStyle_ != 0, true);
}

void PushNotificationViewController::pushDisplayChanged() { pushDisplayStyle_ = pushDisplaySwitch()->isOn() ? 1 : 0; }

// Changes the draft only; the reload moves the checkmark to the row whose status matches.
void PushNotificationViewController::setMode(std::int64_t status, std::int64_t start, std::int64_t end) {
    noDisturbingStatus_ = status;
    noDisturbingStart_ = start;
    noDisturbingEnd_ = end;
    tableView()->reloadData();
}

std::optional<std::string> PushNotificationViewController::tableViewTitleForHeaderInSection(const Table&, long section) {
    if (section == 1) return appString("setting.notDisturb");
    return std::nullopt;
}

std::optional<double> PushNotificationViewController::tableViewHeightForHeaderInSection(const Table&, long section) {
    return section == 1 ? 30 : 0;
}

std::shared_ptr<UITableViewCell> PushNotificationViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier(kCellId);
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, kCellId);
    // All rows share one reuse identifier, so a cell that held the switch may come back as a mode
    // row and must give it up. The field is tested rather than the accessor, which would create
    // the switch.
    if (pushDisplaySwitch_ && pushDisplaySwitch_->superview() == cell->contentView())
        pushDisplaySwitch_->removeFromSuperview();
    // Clears a checkmark left from the cell's former use; only the row of the current mode gets it
    // back below.
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    if (indexPath.section == 0) {
        cell->textLabel()->setText(appString("setting.showDetail"));
        auto sw = pushDisplaySwitch();
        const CGSize size = sw->sizeThatFits(CGSizeZero);
        const auto& content = cell->contentView();
        // The right edge lies 10 points inside the table, converted to the content view's
        // coordinates. With a table 320 wide, a content origin of 0 and a switch 50 wide, right is
        // 310 and the switch starts at x = 260.
        const double right = tableView()->frame().size.width - 10 - content->frame().origin.x;
        sw->setFrame(CGRectMake(right - size.width, (content->bounds().size.height - size.height) / 2, size.width,
                                size.height));
        content->addSubview(sw);
        return cell;
    }
    // Keeps the index within the three entries of kModes.
    if (indexPath.row < 0 || indexPath.row > 2) return cell;
    const Mode& mode = kModes[indexPath.row];
    cell->textLabel()->setText(modeTitle(indexPath.row));
    if (mode.status == noDisturbingStatus_) cell->setAccessoryType(UITableViewCellAccessoryCheckmark);
    return cell;
}

void PushNotificationViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section != 1) return;
    // Rows 1 and 2 take effect in the draft at once. Row 0 only opens an alert, and its mode is
    // set when the alert is confirmed.
    switch (indexPath.row) {
        case 0:
            UIAlertView::initWithTitle(appString("prompt"), appString("setting.sureNotDisturb"),
                                       selfAs<PushNotificationViewController>(), appString("no"), {appString("yes")})
                ->show();
            break;
        case 1: setMode(kModes[1].status, kModes[1].start, kModes[1].end); break;
        case 2: setMode(kModes[2].status, kModes[2].start, kModes[2].end); break;
        default: break;
    }
}

void PushNotificationViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    // Cancelling leaves the draft and the checkmark as they were, since row 0 had not been applied
    // yet.
    if (index == alert->cancelButtonIndex()) return;
    setMode(kModes[0].status, kModes[0].start, kModes[0].end);
}

void PushNotificationViewController::savePushOptions() {
    const auto chat = session_->chatManager();
    const auto options = chat->pushNotificationOptions();
    bool changed = false;
    // Without options there is nothing to compare or send, and the method just goes back.
    if (options) {
        if (pushDisplayStyle_ != options->displayStyle()) {
            options->setDisplayStyle(pushDisplayStyle_);
            changed = true;
        }
        // The mode is compared by its hours. If the options hold 0 and 24 and the user picked row
        // 1, 22 differs from 0, so the status and both hours are written together.
        if (noDisturbingStart_ != hour(options->noDisturbingStartH()) ||
            noDisturbingEnd_ != hour(options->noDisturbingEndH())) {
            options->setNoDisturbStatus(noDisturbingStatus_);
            options->setNoDisturbingStartH(static_cast<std::uint64_t>(noDisturbingStart_));
            options->setNoDisturbingEndH(static_cast<std::uint64_t>(noDisturbingEnd_));
            changed = true;
        }
        // The answer goes to the chat manager's delegates; the screen does not wait for it.
        if (changed) chat->asyncUpdatePushOptions(options);
    }
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
