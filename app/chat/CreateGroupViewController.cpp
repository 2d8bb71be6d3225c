/*
 * Builds the form for a new chat group and sends the create request. Two switches set isPublic_
 * and isMemberOn_, which groupStyle() later turns into one of four group styles. The right bar
 * button checks the name and pushes the contact picker, with this controller as its delegate. The
 * picker's result starts an asynchronous create call that reads the text fields and switches as
 * they stand then. A good reply leaves through back(); a failed one keeps the form and its input.
 */
#include "chat/CreateGroupViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/ContactSelectionViewController.h"
#include "chat/GroupOwnership.h"
#include "chatkit/views/KQTextView.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
// Makes a caption for the switch rows. Two lines are allowed so that a longer localized text can
// wrap inside the fixed frame. Grey marks the texts that describe a switch's current state.
std::shared_ptr<UILabel> label(CGRect frame, double size, const std::string& text, bool grey) {
    auto l = UILabel::initWithFrame(frame);
    l->setBackgroundColor(UIColor::clearColor());
    l->setFont(UIFont::systemFontOfSize(size));
    l->setNumberOfLines(2);
    if (grey) l->setTextColor(UIColor::grayColor());
    l->setText(text);
    return l;
}
}  // namespace

// With no extended edges the view starts below the navigation bar, so the fixed frames in
// viewDidLoad, the first at y = 10, are not hidden under it.
CreateGroupViewController::CreateGroupViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {
    setEdgesForExtendedLayout(UIRectEdgeNone);
}

std::shared_ptr<CreateGroupViewController> CreateGroupViewController::make(std::shared_ptr<AppSession> session) {
    return makeController<CreateGroupViewController>(std::move(session));
}

// The member switch means something different for each group type. In a public group, on lets
// people join openly and off makes them apply; in a private one, on lets members invite and off
// leaves that to the owner. For example, isPublic_ true with isMemberOn_ false gives
// KQGroupStylePublicApproval.
KQGroupStyle CreateGroupViewController::groupStyle() const {
    if (isPublic_) return isMemberOn_ ? KQGroupStylePublicOpen : KQGroupStylePublicApproval;
    return isMemberOn_ ? KQGroupStylePrivateMemberInvite : KQGroupStylePrivateOwnerInvite;
}

// The initial texts must agree with the initial state: both switches start off and both flags
// false, so the labels read private and no invitations by members. Change one and the others have
// to follow.
void CreateGroupViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    setTitle(appString("title.createGroup"));
    view()->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    const auto self = selfAs<CreateGroupViewController>();

    auto add = UIButton::buttonWithType(UIButtonTypeCustom);
    add->setFrame(CGRectMake(0, 0, 60, 44));
    add->titleLabel()->setFont(UIFont::systemFontOfSize(14));
    add->setTitle(appString("group.create.addOccupant"), UIControlStateNormal);
    add->setTitleColor(UIColor::colorWithRed(32 / 255.0, 134 / 255.0, 158 / 255.0, 1), UIControlStateNormal);
    add->setTitleColor(UIColor::whiteColor(), UIControlStateHighlighted);
    add->setAccessibilityIdentifier("createGroupAdd");
    add->addTarget(self, &CreateGroupViewController::addContacts, UIControlEventTouchUpInside);
    navigationItem()->setRightBarButtonItem(UIBarButtonItem::initWithCustomView(add));
    setBackBarButton(self, "createGroupBack", &CreateGroupViewController::back);

    textField_ = UITextField::initWithFrame(CGRectMake(10, 10, 300, 40));
    textField_->layer()->borderColor = UIColor::lightGrayColor();
    textField_->layer()->borderWidth = 0.5;
    textField_->layer()->cornerRadius = 3;
    // An empty 5-point view serves as left padding for the text. It needs the Always mode on the
    // next line, since a left view is not displayed by default.
    textField_->setLeftView(UIView::initWithFrame(CGRectMake(0, 0, 5, 30)));
    textField_->setLeftViewMode(UITextFieldViewModeAlways);
    textField_->setClearButtonMode(UITextFieldViewModeWhileEditing);
    textField_->setFont(UIFont::systemFontOfSize(15));
    textField_->setBackgroundColor(UIColor::whiteColor());
    textField_->setPlaceholder(appString("group.create.inputName"));
    textField_->setReturnKeyType(UIReturnKeyDone);
    textField_->setDelegate(self);
    textField_->setAccessibilityIdentifier("createGroupName");
    view()->addSubview(textField_);

    textView_ = KQTextView::initWithFrame(CGRectMake(10, 70, 300, 80));
    textView_->layer()->borderColor = UIColor::lightGrayColor();
    textView_->layer()->borderWidth = 0.5;
    textView_->layer()->cornerRadius = 3;
    textView_->setFont(UIFont::systemFontOfSize(14));
    textView_->setBackgroundColor(UIColor::whiteColor());
    textView_->setPlaceholder(appString("group.create.inputDescribe"));
    textView_->setReturnKeyType(UIReturnKeyDone);
    textView_->setDelegate(self);
    textView_->setAccessibilityIdentifier("createGroupDescription");
    view()->addSubview(textView_);

    auto switchView = UIView::initWithFrame(CGRectMake(10, 160, 300, 90));
    switchView->setBackgroundColor(UIColor::clearColor());
    switchView->addSubview(label(CGRectMake(0, 0, 100, 35), 14, appString("group.create.groupPermission"), false));
    groupTypeSwitch_ = UISwitch::initWithFrame(CGRectMake(100, 0, UISwitch::kWidth, UISwitch::kHeight));
    groupTypeSwitch_->setAccessibilityIdentifier("createGroupType");
    groupTypeSwitch_->addTarget(self, &CreateGroupViewController::groupTypeChange, UIControlEventValueChanged);
    switchView->addSubview(groupTypeSwitch_);
    groupTypeLabel_ = label(CGRectMake(CGRectGetMaxX(groupTypeSwitch_->frame()) + 5, 0, 100, 35), 12,
                            appString("group.create.private"), true);
    switchView->addSubview(groupTypeLabel_);
    groupMemberTitleLabel_ = label(CGRectMake(0, 55, 100, 35), 14, appString("group.create.occupantPermissions"), false);
    switchView->addSubview(groupMemberTitleLabel_);
    groupMemberSwitch_ = UISwitch::initWithFrame(CGRectMake(100, 55, UISwitch::kWidth, UISwitch::kHeight));
    groupMemberSwitch_->setAccessibilityIdentifier("createGroupMember");
    groupMemberSwitch_->addTarget(self, &CreateGroupViewController::groupMemberChange, UIControlEventValueChanged);
    switchView->addSubview(groupMemberSwitch_);
    groupMemberLabel_ = label(CGRectMake(CGRectGetMaxX(groupMemberSwitch_->frame()) + 5, 55, 150, 35), 12,
                              appString("group.create.unallowedOccupantInvite"), true);
    switchView->addSubview(groupMemberLabel_);
    view()->addSubview(switchView);
}

// Setting a switch from code sends no value-changed event, so groupMemberChange() is called by
// hand. isPublic_ must be set before that call, which picks its texts by it. The member switch
// goes back to off because its meaning changes with the type: private with invitations allowed,
// flipped to public, becomes public with approval, not open.
void CreateGroupViewController::groupTypeChange() {
    isPublic_ = groupTypeSwitch_->isOn();
    groupMemberSwitch_->setOn(false, false);
    groupMemberChange();
    groupTypeLabel_->setText(appString(isPublic_ ? "group.create.public" : "group.create.private"));
}

// Rewrites both the row's title and its state text for the current group type, then stores the
// switch in isMemberOn_. It also runs from groupTypeChange(), so it must work without a tap on the
// member switch.
void CreateGroupViewController::groupMemberChange() {
    const bool on = groupMemberSwitch_->isOn();
    if (isPublic_) {
        groupMemberTitleLabel_->setText(appString("group.create.occupantJoinPermissions"));
        groupMemberLabel_->setText(appString(on ? "group.create.open" : "group.create.needApply"));
    } else {
        groupMemberTitleLabel_->setText(appString("group.create.occupantPermissions"));
        groupMemberLabel_->setText(
            appString(on ? "group.create.allowedOccupantInvite" : "group.create.unallowedOccupantInvite"));
    }
    isMemberOn_ = on;
}

// An empty name stops here with an alert, before any contacts are picked. The description is not
// checked and may stay empty.
void CreateGroupViewController::addContacts() {
    if (textField_->text().empty()) {
        UIAlertView::initWithTitle(appString("prompt"), appString("group.create.inputName"), nullptr, appString("ok"))
            ->show();
        return;
    }
    view()->endEditing(true);
    auto picker = ContactSelectionViewController::make(session_);
    picker->setDelegate(selfAs<CreateGroupViewController>());
    if (auto nav = navigationController()) nav->pushViewController(picker, true);
}

// Receives the picked contacts. False means the selection was refused; true means only that the
// request was started, as its outcome arrives later in the completion block.
std::optional<bool> CreateGroupViewController::viewControllerDidFinishSelectedSources(const Screen&,
                                                                                     const Records& records) {
    // 199 picks pass and 200 are refused, so the invitees and the creator together make at most
    // 200.
    if (long(records.size()) >= kMaxUsers) {
        UIAlertView::initWithTitle(appString("group.maxUserCount"), "", nullptr, appString("ok"))->show();
        return false;
    }
    showHudInView(*this, view(), appString("group.create.ongoing"));
    std::vector<std::string> names;
    // The pointer form of any_cast yields null for a record of another type instead of throwing,
    // so such records and null buddies are skipped.
    for (const auto& r : records)
        if (const auto* buddy = std::any_cast<std::shared_ptr<KQBuddy>>(&r); buddy && *buddy)
            names.push_back((*buddy)->username());
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupMaxUsersCount(kMaxUsers);
    setting->setGroupStyle(groupStyle());
    const auto chat = session_->chatManager();
    const auto invitation = appFormat("group.somebodyInvite", {signedInName(*chat), textField_->text()});
    // The request can outlive the screen. A weak reference keeps the pending block from holding
    // the controller, and if it is gone by then, the reply is dropped without a hint.
    std::weak_ptr<CreateGroupViewController> weak = selfAs<CreateGroupViewController>();
    // The completion is asked for on the main queue because it changes the interface. It hides the
    // progress indicator before looking at the result, so success and failure both clear it.
    chat->asyncCreateGroupWithSubject(
        textField_->text(), textView_->text(), names, invitation, setting,
        [weak](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (!group || error) {
                showHint(appString("group.create.fail"));
                return;
            }
            showHint(appString("group.create.success"));
            self->back();
        },
        platform::DispatchQueue::main());
    return true;
}

std::optional<bool> CreateGroupViewController::textFieldShouldReturn(const Field& field) {
    if (field) field->resignFirstResponder();
    return true;
}

// A text view has no return callback, so the Return key is recognised as a replacement text of
// exactly one newline; it closes the keyboard and is not inserted. A pasted "a\nb" does not match
// and goes in with its line break.
std::optional<bool> CreateGroupViewController::textViewShouldChangeTextInRange(const TextView& view, ui::NSRange,
                                                                               const std::string& text) {
    if (text == "\n") {
        if (view) view->resignFirstResponder();
        return false;
    }
    return true;
}

// Pops the top screen of the navigation stack, which is this form only while nothing is pushed
// over it. Without a navigation controller it does nothing.
void CreateGroupViewController::back() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
