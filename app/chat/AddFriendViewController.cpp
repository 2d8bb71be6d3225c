/*
 * Finds a member by the typed number and sends that member a friend request. A search asks the
 * member service and, if the person found passes the checks, puts one row in the table; tapping
 * the row asks for a message, and confirming it sends the request on a background queue and leaves
 * the screen on success. The row's model, the selected index path and the sending flag link these
 * steps and are touched on the main thread only. Replies hold the screen weakly, so those that
 * come after it has gone are dropped.
 */
#include "chat/AddFriendViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/AddFriendCell.h"
#include "chat/ApplyViewController.h"
#include "chat/UserProfileManager.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/views/KQAlertView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "session/AppSession.h"

using namespace ui;
using platform::Value;

namespace {
constexpr const char* kAddFriendCellId = "AddFriendCell";
constexpr double kAddFriendToastSeconds = 2;
}  // namespace

// The session may be null; the methods that use it test for that first.
AddFriendViewController::AddFriendViewController(std::shared_ptr<AppSession> session, UITableViewStyle style)
    : UITableViewController(style), session_(std::move(session)) {}

std::shared_ptr<AddFriendViewController> AddFriendViewController::initWithStyle(std::shared_ptr<AppSession> session,
                                                                                UITableViewStyle style) {
    return makeController<AddFriendViewController>(std::move(session), style);
}

void AddFriendViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("friend.add"));
    view()->setBackgroundColor(UIColor::whiteColor());
    tableView()->setSeparatorStyle(UITableViewCellSeparatorStyleNone);
    tableView()->setAccessibilityIdentifier("addFriendTable");
    auto footer = UIView::initWithFrame(CGRectZero);
    footer->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    tableView()->setTableFooterView(footer);

    auto search = UIButton::buttonWithType(UIButtonTypeCustom);
    search->setFrame(CGRectMake(0, 0, 60, 44));
    search->setTitle(appString("search"), UIControlStateNormal);
    search->setTitleColor(UIColor::colorWithRed(0.133, 0.639, 0.573, 1), UIControlStateNormal);
    search->setTitleColor(UIColor::whiteColor(), UIControlStateHighlighted);
    search->setAccessibilityIdentifier("addFriendSearch");
    search->addTarget(selfAs<AddFriendViewController>(), &AddFriendViewController::searchAction,
                      UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(search));

    auto back = UIButton::buttonWithType(UIButtonTypeCustom);
    back->setFrame(CGRectMake(0, 0, 44, 44));
    back->setImage(UIImage::imageNamed("ic_back"), UIControlStateNormal);
    // The negative left inset pulls the arrow towards the screen's edge while the button keeps its
    // 44 × 44 touch area.
    back->setContentEdgeInsets(UIEdgeInsetsMake(0, -30, 0, 0));
    back->setAccessibilityIdentifier("addFriendBack");
    back->addTarget(selfAs<AddFriendViewController>(), &AddFriendViewController::backAction,
                    UIControlEventTouchUpInside);
    navigationItem()->setLeftBarButtonItem(UIBarButtonItem::initWithCustomView(back));

    const double width = tableView()->frame().size.width;
    headerView_ = UIView::initWithFrame(CGRectMake(0, 0, width, 60));
    headerView_->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    const auto& field = textField();
    // Replaces the 300-point width the field was made with: on a 375-point-wide view it becomes
    // 355, with 10 points free on each side. Its height of 40 leaves the same margin above and
    // below in the 60-point header.
    field->setFrame(CGRectMake(10, 10, view()->frame().size.width - 20, 40));
    headerView_->addSubview(field);
    tableView()->setTableHeaderView(headerView_);
}

// Made on first use and then kept, so every caller gets the same field with its text. The field
// takes this screen as its delegate, so the first call has to come after the screen is owned by a
// shared_ptr.
const std::shared_ptr<UITextField>& AddFriendViewController::textField() {
    if (!textField_) {
        textField_ = UITextField::initWithFrame(CGRectMake(10, 10, 300, 40));
        textField_->setBackgroundColor(UIColor::whiteColor());
        textField_->layer()->borderColor = UIColor::lightGrayColor();
        textField_->layer()->borderWidth = 0.5;
        textField_->layer()->cornerRadius = 3;
        // An empty view 5 points wide serves as the indent before the text. It needs the mode set
        // below, because a text field does not show its left view by default.
        textField_->setLeftView(UIView::initWithFrame(CGRectMake(0, 0, 5, 40)));
        textField_->setLeftViewMode(UITextFieldViewModeAlways);
        textField_->setFont(UIFont::systemFontOfSize(15));
        textField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
        textField_->setKeyboardType(UIKeyboardTypeNumberPad);
        textField_->setReturnKeyType(UIReturnKeyDone);
        textField_->setPlaceholder("请输入好友手机号");
        textField_->setAccessibilityIdentifier("addFriendField");
        textField_->setDelegate(selfAs<AddFriendViewController>());
    }
    return textField_;
}

std::optional<bool> AddFriendViewController::textFieldShouldReturn(const Field& field) {
    field->resignFirstResponder();
    return true;
}

// The full chat id of the logged-in account, or an empty text without a session.
std::string AddFriendViewController::loginUsername() const {
    return session_ ? velk::lookup::loginUsername(session_->chatManager()) : std::string();
}

// The toast hangs on the window, not on the table, so it does not scroll away. Nothing is shown
// while the view is in no window.
void AddFriendViewController::showToast(const std::string& text) {
    if (auto window = view()->window()) makeToast(window, text, kAddFriendToastSeconds, ToastPosition::Center);
}

// Starts a search and returns; the rest happens in the reply. The table changes only at the very
// end, so a search that fails or is turned down leaves the previous result in place.
void AddFriendViewController::searchAction() {
    view()->endEditing(true);
    const std::string typed = textField()->text();
    if (typed.empty() || !session_) return;
    showHudInView(*this, view(), "");
    // Copied into the reply's closure, so the id built there uses the same store the search was
    // made for, even if the setting changes in between.
    const std::string storeId = AppSettings::current()->storeId();
    const std::string own = VelkBaseMessageCell::memberNameOf(loginUsername());
    // A weak pointer keeps a slow reply from holding a closed screen alive.
    std::weak_ptr<AddFriendViewController> weak = selfAs<AddFriendViewController>();
    session_->clients().member->lookUpMember(
        storeId, own, VelkBaseMessageCell::memberNameOf(typed),
        [weak, storeId](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            if (!self) return;
            // Comes before all the early returns below, so no outcome leaves the indicator on the
            // view.
            ProgressHUD::hideAllHUDsForView(self->view(), true);
            // These two failures get the network message. Anything else without usable data falls
            // through to the name test and reads as "no such user".
            if (reply.failure == api::Failure::network || reply.failure == api::Failure::refused) {
                self->showToast("请检查网络");
                return;
            }
            const Value* datas = velk::lookup::okDatas(reply);
            const auto memberName = datas ? velk::lookup::textField(*datas, "member_name") : std::nullopt;
            // Past this test datas is not null, which the later reads through it rely on.
            if (!memberName || memberName->empty()) {
                self->showToast("该用户不存在");
                return;
            }
            // The member found is the one the server names.
            const std::string userId = VelkBaseMessageCell::memberNameOf(*memberName) + storeId;
            // Both sides are full chat ids, member name followed by store id. The comparison uses
            // the name from the reply, not the typed text.
            if (userId == self->loginUsername()) {
                UIAlertView::initWithTitle(appString("prompt"), appString("friend.notAddSelf"), nullptr,
                                           appString("ok"))
                    ->show();
                return;
            }
            // If this person's own request is already waiting in the list of applications, the
            // user is told so and no row appears. Entries of other kinds are passed over.
            for (const auto& entry : ApplyViewController::shareController()->dataSource()) {
                if (entry->styleValue() == ApplyEntity::friendRequest && ApplyViewController::answerName(*entry) == userId) {
                    UIAlertView::initWithTitle(appString("prompt"),
                                               appFormat("friend.repeatInvite", {VelkBaseMessageCell::memberNameOf(userId)}),
                                               nullptr, appString("ok"))
                        ->show();
                    return;
                }
            }
            auto model = std::make_shared<chatterModel>();
            model->userId = userId;
            const auto nick = velk::lookup::textField(*datas, "member_nickname");
            // Without a usable nickname userName stays unset, and the row and the alerts fall back
            // to the chat id.
            if (nick && !UserProfileManager::isNoValue(*nick)) model->userName = *nick;
            const auto avatar = velk::lookup::textField(*datas, "member_avatar");
            // The reply gives only the file name. The parts are joined as they are, so serverRoot
            // has to end in a slash.
            if (avatar && !UserProfileManager::isNoValue(*avatar))
                model->userImage = AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/" + *avatar;
            // Replaces the list instead of adding to it, so the table has at most one row.
            self->dataSource_ = {model};
            self->tableView()->reloadData();
        });
}

// An entry whose follow state is none does not count as a friend, so such a person can still be
// sent a request. Without a session nobody counts as one.
bool AddFriendViewController::didBuddyExist(const std::string& username) const {
    if (!session_) return false;
    for (const auto& buddy : session_->chatManager()->allBuddies())
        if (buddy && buddy->username() == username && buddy->followState() != KQBuddyFollowStateNone) return true;
    return false;
}

long AddFriendViewController::tableViewNumberOfRowsInSection(const Table&, long) { return long(dataSource_.size()); }

std::shared_ptr<UITableViewCell> AddFriendViewController::tableViewCellForRowAtIndexPath(const Table& table,
                                                                                        const NSIndexPath& indexPath) {
    auto cell = std::dynamic_pointer_cast<AddFriendCell>(table->dequeueReusableCellWithIdentifier(kAddFriendCellId));
    if (!cell) cell = makeCell<AddFriendCell>(UITableViewCellStyleDefault, kAddFriendCellId);
    // A row outside the list gets the plain cell instead of reading past the end.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return cell;
    const auto& model = *dataSource_[std::size_t(indexPath.row)];
    const auto placeholder = UIImage::imageNamed("user");
    // A reused cell may still carry the last person's picture, so the placeholder goes in before
    // loading starts. Without an avatar the loader is given an empty address.
    cell->imageView()->setImage(placeholder);
    ImageLoader::setImageWithURL(cell->imageView(), model.userImage.value_or(""), placeholder);
    cell->textLabel()->setText(model.userName ? *model.userName : model.userId.value_or(""));
    return cell;
}

void AddFriendViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    // Kept because the alert answers later, through alertViewClickedButtonAtIndex, which is not
    // told the row.
    selectedIndexPath_ = indexPath;
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size()) return;
    const auto& model = *dataSource_[std::size_t(indexPath.row)];
    // Tested at the tap and not during the search, so existing friends still appear as a result
    // but lead to a notice instead of the message prompt.
    if (didBuddyExist(model.userId.value_or(""))) {
        KQAlertView::showAlertWithTitle(appFormat("friend.repeat", {model.userName.value_or(model.userId.value_or(""))}),
                                        "", nullptr, appString("ok"), {});
        return;
    }
    showMessageAlertView();
}

// Only opens the prompt; this screen is its delegate, and the answer arrives in
// alertViewClickedButtonAtIndex.
void AddFriendViewController::showMessageAlertView() {
    auto alert = UIAlertView::initWithTitle("", "好友申请", selfAs<AddFriendViewController>(), appString("cancel"),
                                            {appString("ok")});
    // This style gives the alert the text field that is read back there at index 0.
    alert->setAlertViewStyle(UIAlertViewStylePlainTextInput);
    alert->show();
}

// Puts the sender's name in front of the typed text: "u1" and "hi" give "u1：hi". With nothing
// typed, the ready-made invitation sentence with the name is used.
std::string AddFriendViewController::requestMessage(const std::string& ownName, const std::string& typed) {
    return typed.empty() ? appFormat("friend.somebodyInvite", {ownName}) : ownName + "：" + typed;
}

void AddFriendViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    // Cancelling sends nothing, and neither does an answer with no row remembered.
    if (index == alert->cancelButtonIndex() || !selectedIndexPath_) return;
    const auto field = alert->textFieldAtIndex(0);
    sendFriendApplyAtIndexPath(*selectedIndexPath_, requestMessage(loginUsername(), field ? field->text() : ""));
}

void AddFriendViewController::sendFriendApplyAtIndexPath(const NSIndexPath& indexPath, const std::string& message) {
    // The row is checked again because the list may have been replaced while the alert was open.
    // The sending flag lets one request run at a time.
    if (indexPath.row < 0 || std::size_t(indexPath.row) >= dataSource_.size() || !session_ || sending_) return;
    const std::string userId = dataSource_[std::size_t(indexPath.row)]->userId.value_or("");
    if (userId.empty()) return;
    // Set and cleared on the main thread only, so it needs no lock. Every path that returns
    // without sending lies above this line, so the flag cannot stay set by mistake.
    sending_ = true;
    showHudInView(*this, view(), appString("friend.sendApply"));
    std::weak_ptr<AddFriendViewController> weak = selfAs<AddFriendViewController>();
    // Fetched here and copied into the task, so the background queue touches no member of the
    // screen.
    auto chat = session_->chatManager();
    // addBuddy reports its outcome through error by the time it returns, so it runs off the main
    // thread to keep the screen responding.
    platform::DispatchQueue::global()->async([weak, chat, userId, message] {
        KQChatManager::ErrorPtr error;
        chat->addBuddy(userId, message, &error);
        // Only the yes-or-no outcome is carried back; the indicator, the hint and the flag are
        // handled on the main thread.
        platform::DispatchQueue::main()->async([weak, failed = error != nullptr] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared before the outcome is looked at, so after a failure the user can try again
            // from the same row.
            self->sending_ = false;
            hideHud(*self);
            if (failed) {
                showHint(appString("friend.sendApplyFail"));
                return;
            }
            showHint(appString("friend.sendApplySuccess"));
            // Leaves the screen only on success. The hint sits on the window, so it stays visible
            // after the screen is popped.
            self->backAction();
        });
    });
}

void AddFriendViewController::backAction() {
    // Does nothing when the screen is not inside a navigation controller.
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
