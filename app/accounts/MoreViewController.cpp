/*
 * Runs two separate exchanges with the app server, one for the remark and one for the block list,
 * from the bar button and the switch. The button leads through editing and setupRemarks to
 * remarkReplied; the switch leads through joinBlack and blackListForTag to blockReplied. Both
 * share loadHUD, which holds one busy indicator at a time, so hideLoad runs before a new one is
 * stored and again when a reply comes. The opener's values are read when the view loads, so they
 * must be set before that.
 */
#include "accounts/MoreViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddyRelationship.h"
#include "accounts/LoginViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "session/AppSession.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"

using platform::Value;
using namespace ui;

MoreViewController::MoreViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

// Measures the text at font size 17, wrapping at the screen width with practically unlimited
// height, and gives the label exactly that size. The label is already on the view when it is
// returned, and viewDidLoad places the next elements from its frame.
std::shared_ptr<UILabel> MoreViewController::label(const std::string& text, double x, double y) {
    const UIFont font = UIFont::systemFontOfSize(17);
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const CGSize size = sizeWithFont(text, font, CGSize{w, 1e9}, NSLineBreakByWordWrapping);
    auto l = UILabel::initWithFrame(CGRectMake(x, y, size.width, size.height));
    l->setText(text);
    l->setFont(font);
    l->setTextColor(UIColor::blackColor());
    l->setTextAlignment(NSTextAlignmentCenter);
    view()->addSubview(l);
    return l;
}

void MoreViewController::viewDidLoad() {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    setTitle("更多");
    view()->setBackgroundColor(UIColor::whiteColor());
    // The title doubles as the mode that editing() reads: "保存" means the field is open, so the
    // screen starts ready for typing.
    navigationItem()->setRightBarButtonItem(
        UIBarButtonItem::initWithTitle("保存", UIBarButtonItemStylePlain, selfAs<MoreViewController>(),
                                       &MoreViewController::editing));

    auto remarkLabel = label("备注:", 8, 72);
    const CGSize ls = remarkLabel->frame().size;
    // The field starts 4 points after the label, whose right edge is at 8 + ls.width, and ends 8
    // points before the screen's right edge.
    remarksTextField = UITextField::initWithFrame(CGRectMake(ls.width + 12, 72, w - 20 - ls.width, ls.height));
    remarksTextField->setAccessibilityIdentifier("remarksTextField");
    remarksTextField->setBorderStyle(UITextBorderStyleNone);
    remarksTextField->setTextAlignment(NSTextAlignmentRight);
    remarksTextField->setClearButtonMode(UITextFieldViewModeWhileEditing);
    remarksTextField->setText(member_remarks.value_or(""));
    view()->addSubview(remarksTextField);

    // With labels 20 points high, line1 is 72 + 20 + 8 = 100, the second label starts at 108 and
    // line2 is at 136. The switch is centred between the lines at 118, so its top is 102.5.
    const double line1 = 72 + ls.height + 8;
    auto first = UIView::initWithFrame(CGRectMake(0, line1, w, 0.5));
    first->setBackgroundColor(UIColor::lightGrayColor());
    view()->addSubview(first);
    auto blackLabel = label("加入黑名单", 8, line1 + 8);
    const double line2 = line1 + 8 + blackLabel->frame().size.height + 8;
    auto second = UIView::initWithFrame(CGRectMake(0, line2, w, 0.5));
    second->setBackgroundColor(UIColor::lightGrayColor());
    view()->addSubview(second);

    blackSwitch = UISwitch::initWithFrame(CGRectMake(w - 59, (line1 + line2) / 2 - 31.0 / 2, 51, 31));
    blackSwitch->setAccessibilityIdentifier("blackSwitch");
    // Blocked unless the flag is exactly "0"; no flag counts as blocked.
    blackSwitch->setOn(!blacklist || *blacklist != "0");
    // The target is attached after the starting state is set, so that first setOn cannot reach
    // joinBlack and send a request.
    blackSwitch->addTarget(selfAs<MoreViewController>(), &MoreViewController::joinBlack, UIControlEventValueChanged);
    view()->addSubview(blackSwitch);
}

void MoreViewController::viewWillAppear(bool) {
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}

void MoreViewController::viewDidAppear(bool) {
    // The field takes the keyboard once the screen is in its window.
    if (keyboardAsked_) return;
    // A screen can appear more than once, for example after something that covered it closes; the
    // flag keeps the keyboard from opening again then.
    keyboardAsked_ = true;
    remarksTextField->becomeFirstResponder();
}

// One button serves both modes. In "保存" mode the title and the field switch over at once, before
// the server has answered, and remarkReplied undoes that on failure. In the other mode nothing is
// sent and the field just opens.
void MoreViewController::editing() {
    auto item = navigationItem()->rightBarButtonItem();
    if (item->title() == "保存") {
        item->setTitle("编辑");
        remarksTextField->setEnabled(false);
        // A busy indicator has no timer. Replacing loadHUD without hiding the old one would drop
        // the pointer needed to remove it.
        hideLoad();
        loadHUD = membercorner::busy(view(), "");
        setupRemarks();
    } else {
        item->setTitle("保存");
        remarksTextField->setEnabled(true);
        remarksTextField->becomeFirstResponder();
    }
}

void MoreViewController::setupRemarks() {
    // The reply holds the screen weakly: a pending request does not keep a closed screen alive,
    // and a reply that comes after it is gone is dropped.
    std::weak_ptr<MoreViewController> weak = selfAs<MoreViewController>();
    session_->clients().member->setRemark(membercorner::defaultText("doublestoreid"), membercorner::defaultText("username"),
                                          member_nameby, remarksTextField->text(),
                                          [weak](const api::Result<api::Done>& reply) {
                                              if (auto self = weak.lock()) self->remarkReplied(reply.ok());
                                          });
}

// A refusal and a network failure look the same here, because setupRemarks passes on just whether
// the reply was ok. On success the field stays locked and the button keeps the title "编辑".
void MoreViewController::remarkReplied(bool accepted) {
    hideLoad();
    if (!accepted) {
        // The remark was not kept: the field opens again for another try.
        navigationItem()->rightBarButtonItem()->setTitle("保存");
        remarksTextField->setEnabled(true);
        membercorner::textHint(view(), "备注设置失败", kHintSeconds);
        return;
    }
    membercorner::imageHint(view(), "设置成功", "Checkmark", kHintSeconds);
    platform::NotificationCenter::defaultCenter().post("changeRemarks", nullptr,
                                                       Value{{"remarks", remarksTextField->text()}});
}

// The switch has already moved when this runs, so its state is the wanted one: on sends "set", off
// sends "cancel".
void MoreViewController::joinBlack() {
    hideLoad();
    loadHUD = membercorner::busy(view(), "");
    blackListForTag(blackSwitch->isOn() ? "set" : "cancel");
}

// The tag travels with the request, so the reply is handled for the change that was asked for and
// not for the switch's state at that later moment. The sent flag is false just for a network
// failure and picks the wording of the error hint.
void MoreViewController::blackListForTag(const std::string& tag) {
    std::weak_ptr<MoreViewController> weak = selfAs<MoreViewController>();
    session_->clients().member->setBlocked(
        membercorner::defaultText("doublestoreid"), membercorner::defaultText("username"), member_nameby, tag == "set",
        [weak, tag](const api::Result<api::Done>& reply) {
            if (auto self = weak.lock()) self->blockReplied(tag, reply.ok(), reply.failure != api::Failure::network);
        });
}

// A failed "set" turns the switch off again and a failed "cancel" turns it on. The chat engine is
// touched after the server has accepted, so a refused change leaves its blocked list as it was.
void MoreViewController::blockReplied(const std::string& tag, bool accepted, bool sent) {
    hideLoad();
    if (!accepted) {
        // The server's list did not change: the switch shows what it holds.
        blackSwitch->setOn(tag != "set");
        membercorner::textHint(view(), sent ? "黑名单设置失败" : "链接超时,请检查网络", kHintSeconds);
        return;
    }
    // The messaging service stops (or again lets through) that member's messages too: the
    // chat engine's blocked list follows the accepted change.
    const std::string chatter =
        member_chatter.empty() ? LoginViewController::messagingUsername(member_nameby, Value::object()) : member_chatter;
    // Both engine calls are asynchronous, and the toast, the notification and the closing of the
    // screen do not wait for their outcome.
    auto chat = session_->chatManager();
    if (tag == "set") chat->asyncBlockBuddy(chatter, KQBuddyRelationshipFrom);
    else chat->asyncUnblockBuddy(chatter);
    // The toast goes on the window because this screen is popped right after, and a toast on its
    // own view would leave with it.
    if (auto window = view()->window())
        makeToast(window, tag == "set" ? "已加入黑名单" : "已撤出黑名单", kToastSeconds, ToastPosition::Center);
    platform::NotificationCenter::defaultCenter().post("laodData");
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Does nothing when no indicator is up, so callers need not check first. Clearing the pointer
// keeps a later call from hiding the same indicator twice.
void MoreViewController::hideLoad() {
    if (loadHUD) loadHUD->hide(true);
    loadHUD.reset();
}
