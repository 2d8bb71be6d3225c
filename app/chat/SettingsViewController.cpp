/*
 * Drives a table of ten setting rows and the log-out button below it. Rows are told apart by
 * number alone: rowTitle, the cell method and the tap method each switch on it, so moving or
 * adding a row means changing all three together. The switches are cached members that cells
 * borrow while their row is on screen. Auto login, use-IP and conversation deletion are read from
 * the chat manager, the call-info flag from the user defaults. Log-out ends in a loginStateChange
 * notification instead of navigating from here.
 */
#include "chat/SettingsViewController.h"

#include <cctype>
#include <map>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ApplyViewController.h"
#include "chat/BlackListViewController.h"
#include "chat/DebugViewController.h"
#include "chat/EditNicknameViewController.h"
#include "chat/PushNotificationViewController.h"
#include "chat/UserProfileEditViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "session/AppSession.h"

using namespace ui;
using platform::Value;

namespace {

constexpr const char* kCellId = "Cell";

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

void storeBool(const char* key, bool value) {
    defaults().setObject(key, Value(value));
    defaults().synchronize();
}

// Row 9 is served by the default branch; the cell method asks for a title only after checking that
// the row is 0 to 9.
std::string rowTitle(long row) {
    switch (row) {
        case 0: return appString("setting.autoLogin");
        case 1: return appString("title.apnsSetting");
        case 2: return appString("title.buddyBlock");
        case 3: return appString("title.debug");
        case 4: return appString("setting.useIp");
        case 5: return appString("setting.deleteConWhenLeave");
        case 6: return appString("setting.iospushname");
        case 7: return appString("setting.showCallInfo");
        case 8: return appString("setting.personalInfo");
        default: return appString("setting.setBitrate");
    }
}

}  // namespace

SettingsViewController::SettingsViewController(std::shared_ptr<AppSession> session, UITableViewStyle style)
    : UITableViewController(style), session_(std::move(session)) {}

void SettingsViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("title.setting"));
    tableView()->setBackgroundColor(UIColor::whiteColor());
    tableView()->setAccessibilityIdentifier("settingsTable");
    // The footer is built from the view's width at this moment and then kept, so its parts are
    // laid out once.
    tableView()->setTableFooterView(footerView());
    refreshConfig();
}

// The switch reports value changes to this controller. Its frame stays zero until place() sizes it
// for a cell, and its on state is left to the caller.
std::shared_ptr<UISwitch> SettingsViewController::makeSwitch(const char* identifier,
                                                             void (SettingsViewController::*action)()) {
    auto sw = UISwitch::initWithFrame(CGRectZero);
    sw->setAccessibilityIdentifier(identifier);
    sw->addTarget(selfAs<SettingsViewController>(), action, UIControlEventValueChanged);
    return sw;
}

// Sets no state on creation: refreshConfig does that for this switch and for ipSwitch, each time
// it runs.
std::shared_ptr<UISwitch> SettingsViewController::autoLoginSwitch() {
    if (!autoLoginSwitch_) autoLoginSwitch_ = makeSwitch("settingsAutoLogin", &SettingsViewController::autoLoginChanged);
    return autoLoginSwitch_;
}

std::shared_ptr<UISwitch> SettingsViewController::ipSwitch() {
    if (!ipSwitch_) ipSwitch_ = makeSwitch("settingsUseIp", &SettingsViewController::useIpChanged);
    return ipSwitch_;
}

std::shared_ptr<UISwitch> SettingsViewController::delConversationSwitch() {
    if (!delConversationSwitch_) {
        delConversationSwitch_ =
            makeSwitch("settingsDeleteConversation", &SettingsViewController::delConversationChanged);
        // Read once, when the switch is made; refreshConfig does not touch this switch or the
        // call-info one, so a change made elsewhere later does not show in it.
        delConversationSwitch_->setOn(session_->chatManager()->isAutoDeleteConversationWhenLeaveGroup());
    }
    return delConversationSwitch_;
}

std::shared_ptr<UISwitch> SettingsViewController::showCallInfoSwitch() {
    if (!showCallInfoSwitch_) {
        showCallInfoSwitch_ = makeSwitch("settingsShowCallInfo", &SettingsViewController::showCallInfoChanged);
        showCallInfoSwitch_->setOn(defaults().boolForKey(kShowCallInfoDefault));
    }
    return showCallInfoSwitch_;
}

// Built once and then reused, so the button keeps the user name known at the first call. With a
// view 320 wide, the line runs from 10 to the right edge and the button from 10 to 310; the button
// ends at 20 + 45 = 65 of the 80 points of height.
std::shared_ptr<UIView> SettingsViewController::footerView() {
    if (footerView_) return footerView_;
    const double w = view()->frame().size.width;
    footerView_ = UIView::initWithFrame(CGRectMake(0, 0, w, 80));
    footerView_->setBackgroundColor(UIColor::clearColor());
    auto line = UIView::initWithFrame(CGRectMake(10, 0, w - 10, 0.5));
    line->setBackgroundColor(UIColor::lightGrayColor());
    footerView_->addSubview(line);
    auto button = UIButton::initWithFrame(CGRectMake(10, 20, w - 20, 45));
    button->setBackgroundColor(UIColor::colorWithRed(254 / 255.0, 100 / 255.0, 80 / 255.0, 1));
    std::string user;
    // The checks run from left to right, so the info is looked into only when it exists and is an
    // object. A missing or non-string user name leaves user empty in the title.
    if (const auto info = session_->chatManager()->loginInfo(); info && info->is_object() && info->contains("username")) {
        if ((*info)["username"].is_string()) user = (*info)["username"].get<std::string>();
    }
    button->setTitle(appFormat("setting.loginUser", {user}), UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->setAccessibilityIdentifier("settingsLogout");
    button->addTarget(selfAs<SettingsViewController>(), &SettingsViewController::logoutAction,
                      UIControlEventTouchUpInside);
    footerView_->addSubview(button);
    return footerView_;
}

// Makes the two switches follow the chat manager, dropping whatever they showed before, then
// reloads so the cells pick up their switches again.
void SettingsViewController::refreshConfig() {
    const auto chat = session_->chatManager();
    autoLoginSwitch()->setOn(chat->isAutoLoginEnabled(), true);
    ipSwitch()->setOn(chat->isUseIp(), true);
    tableView()->reloadData();
}

void SettingsViewController::place(const std::shared_ptr<UISwitch>& sw, const std::shared_ptr<UITableViewCell>& cell) {
    const auto& content = cell->contentView();
    const CGSize size = sw->sizeThatFits(CGSizeZero);
    // The right edge 10 points from the table's right edge, centred in the content view.
    const double right = tableView()->frame().size.width - 10;
    const CGRect contentFrame = content->frame();
    // The switch's frame is in the content view's coordinates, so the content's own offset is
    // taken off. Table width 320, content at x 0 and 50 high, switch 50 by 30: x = 310 - 0 - 50 =
    // 260 and y = (50 - 30) / 2 = 10.
    sw->setFrame(CGRectMake(right - contentFrame.origin.x - size.width, (content->bounds().size.height - size.height) / 2,
                            size.width, size.height));
    content->addSubview(sw);
}

std::shared_ptr<UITableViewCell> SettingsViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                      const NSIndexPath& indexPath) {
    // All rows share one reuse identifier, so a cell may come back from any other row; what a row
    // can add has to be cleared or set again below.
    auto cell = table->dequeueReusableCellWithIdentifier(kCellId);
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, kCellId);
    // A reused cell drops the switch and accessory another row gave it.
    for (const auto& sw : {autoLoginSwitch_, ipSwitch_, delConversationSwitch_, showCallInfoSwitch_})
        if (sw && sw->superview() == cell->contentView()) sw->removeFromSuperview();
    cell->setAccessoryType(UITableViewCellAccessoryNone);
    const long row = indexPath.row;
    static const std::map<long, std::string> kRowIds = {
        {1, "settingsPushOptions"}, {2, "settingsBlackList"}, {3, "settingsDebug"}, {6, "settingsPushNickname"}};
    const auto id = kRowIds.find(row);
    // Rows outside the map get an empty identifier, so a reused cell does not keep the one of its
    // former row.
    cell->setAccessibilityIdentifier(id == kRowIds.end() ? "" : id->second);
    if (row < 0 || row >= 10) return cell;
    cell->textLabel()->setText(rowTitle(row));
    switch (row) {
        case 0: place(autoLoginSwitch(), cell); break;
        case 4: place(ipSwitch(), cell); break;
        case 5: place(delConversationSwitch(), cell); break;
        case 7: place(showCallInfoSwitch(), cell); break;
        // Rows 8 and 9 have no arrow, though both react to a tap: one opens the profile editor,
        // the other an alert.
        case 1: case 2: case 3: case 6:
            cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
            break;
        default: break;
    }
    return cell;
}

// Rows 0, 4, 5 and 7 end in the default branch: a tap on the row does nothing, and only the switch
// itself changes the setting.
void SettingsViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    std::shared_ptr<UIViewController> next;
    switch (indexPath.row) {
        case 1: next = makeController<PushNotificationViewController>(session_, UITableViewStylePlain); break;
        case 2: next = BlackListViewController::make(session_); break;
        case 3: next = makeController<DebugViewController>(session_, UITableViewStylePlain); break;
        case 6: next = makeController<EditNicknameViewController>(session_); break;
        case 8: next = makeController<UserProfileEditViewController>(session_, UITableViewStylePlain); break;
        case 9: {
            auto alert = UIAlertView::initWithTitle("", appString("setting.setBitrate"),
                                                    selfAs<SettingsViewController>(), appString("cancel"),
                                                    {appString("ok")});
            // The input style gives the alert the text field that alertViewClickedButtonAtIndex
            // reads. This case returns by itself, as there is no screen to push; the typed value
            // arrives in that callback.
            alert->setAlertViewStyle(UIAlertViewStylePlainTextInput);
            alert->show();
            return;
        }
        default: return;
    }
    if (auto nav = navigationController()) nav->pushViewController(next, true);
}

// Parses a whole number from 150 to 1000, allowing surrounding white space and one sign. " 500 "
// and "+500" give 500; "", "12a", "149" and "1001" give nullopt.
std::optional<long> SettingsViewController::acceptedBitrate(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    if (begin == end) return std::nullopt;
    bool negative = false;
    // The increment steps over the sign, so the loop sees digits alone; a lone "+" or "-" is
    // caught by the next check.
    if (text[begin] == '+' || text[begin] == '-') negative = text[begin++] == '-';
    if (begin == end) return std::nullopt;
    long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        value = value * 10 + (text[i] - '0');
        // Checked after each digit, so value is at most 1000 before the next multiplication and
        // cannot overflow: "99999" stops at 9999. Leading zeros are harmless, "0150" being 150.
        if (value > 1000) return std::nullopt;  // too big, however long the rest is
    }
    if (negative) value = -value;
    // The upper bound already holds here; this rejects small numbers and everything negative, such
    // as "-500".
    if (value < 150 || value > 1000) return std::nullopt;
    return value;
}

// Cancel leaves the stored bitrate alone. A missing text field counts as empty text, which
// acceptedBitrate refuses, so the tips are shown and nothing is stored.
void SettingsViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    if (index == alert->cancelButtonIndex()) return;
    const auto field = alert->textFieldAtIndex(0);
    const auto value = acceptedBitrate(field ? field->text() : std::string());
    if (!value) {
        showHint(appString("setting.setBitrateTips"));
        return;
    }
    // Kept where the call screen reads its bitrate (kbps) when a video call starts.
    defaults().setObject(kBitrateDefault, Value(*value));
    defaults().synchronize();
}

void SettingsViewController::autoLoginChanged() { session_->chatManager()->setIsAutoLoginEnabled(autoLoginSwitch()->isOn()); }

// Goes to both places: the chat manager, which refreshConfig reads the switch from, and the user
// defaults.
void SettingsViewController::useIpChanged() {
    const bool on = ipSwitch()->isOn();
    session_->chatManager()->setIsUseIp(on);
    storeBool(kUseIpDefault, on);
}

void SettingsViewController::delConversationChanged() {
    session_->chatManager()->setIsAutoDeleteConversationWhenLeaveGroup(delConversationSwitch()->isOn());
}

// The user defaults are the one place this flag is kept; showCallInfoSwitch reads it back from
// there.
void SettingsViewController::showCallInfoChanged() { storeBool(kShowCallInfoDefault, showCallInfoSwitch()->isOn()); }

void SettingsViewController::logoutAction() {
    showHudInView(*this, view(), appString("setting.logoutOngoing"));
    // Held weakly so that a log-off under way does not keep the screen alive.
    std::weak_ptr<SettingsViewController> weak = selfAs<SettingsViewController>();
    session_->chatManager()->asyncLogoffWithUnbindDeviceToken(
        true,
        [weak](const std::optional<Value>&, std::shared_ptr<KQError> error) {
            // The screen may be gone by now. Only the HUD needs it, so the rest runs either way
            // and the sign-out is still announced.
            auto self = weak.lock();
            if (self) hideHud(*self);
            // Being signed out already counts as success. Any other error is shown and ends here,
            // with the apply list kept and no notification posted.
            if (error && error->errorCode() != KQErrorNotLogin) {
                showHint(error->description());
                return;
            }
            // Signed out (or nobody was signed in): the apply list goes, the shell shows sign-in.
            ApplyViewController::shareController()->clear();
            platform::NotificationCenter::defaultCenter().post("loginStateChange", std::make_shared<bool>(false));
        },
        platform::DispatchQueue::main());
}
