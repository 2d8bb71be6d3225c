/*
 * Builds the name field and, for the owner, sends its text to the chat manager as the new group
 * name. The save button calls saveSubject, which looks up the group's conversation first and then
 * starts the request; its completion runs on the main queue, copies the returned name and public
 * flag into that conversation and leaves through back. Ownership, taken once at construction,
 * decides both whether the save button exists and whether the field can be edited. The return key
 * only closes the keyboard.
 */
#include "chat/GroupSubjectChangingViewController.h"

#include "chat/BackBarButton.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/GroupOwnership.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "session/AppSession.h"

using namespace ui;

// Reads the members, not the moved-from parameters, and needs both to be non-null. The result is
// not refreshed while the screen is open.
GroupSubjectChangingViewController::GroupSubjectChangingViewController(std::shared_ptr<AppSession> session,
                                                                       std::shared_ptr<KQGroup> group)
    : session_(std::move(session)), group_(std::move(group)) {
    isOwner_ = isGroupOwner(*session_->chatManager(), *group_);
}

std::shared_ptr<GroupSubjectChangingViewController> GroupSubjectChangingViewController::initWithGroup(
    std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group) {
    return makeController<GroupSubjectChangingViewController>(std::move(session), std::move(group));
}

void GroupSubjectChangingViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::whiteColor());
    setTitle(appString("title.groupSubjectChanging"));
    const auto self = selfAs<GroupSubjectChangingViewController>();
    setBackBarButton(self, "groupSubjectBack", &GroupSubjectChangingViewController::back);
    if (isOwner_) {
        auto save = UIBarButtonItem::initWithTitle(appString("save"), UIBarButtonItemStylePlain, self,
                                                   &GroupSubjectChangingViewController::save);
        // Colour components run from 0 to 1, and the 255.0 keeps the division in floating point:
        // 32 / 255.0 is about 0.125, where integer division would give 0.
        save->setTintColor(UIColor::colorWithRed(32 / 255.0, 134 / 255.0, 158 / 255.0, 1));
        navigationItem()->setRightBarButtonItem(save);
    }
    // Taking 40 off the width leaves a 20 point margin at each side: a view 320 wide gives a field
    // of 280.
    subjectField_ = UITextField::initWithFrame(CGRectMake(20, 80, view()->frame().size.width - 40, 40));
    subjectField_->layer()->cornerRadius = 5;
    subjectField_->layer()->borderWidth = 1;
    subjectField_->setPlaceholder(appString("group.setting.subject"));
    subjectField_->setText(group_->groupSubject().value_or(""));
    // Blank views 5 points wide pad the text away from the border. The mode has to be set as well,
    // because a text field does not show its side views by default.
    subjectField_->setLeftView(UIView::initWithFrame(CGRectMake(0, 0, 5, 40)));
    subjectField_->setLeftViewMode(UITextFieldViewModeAlways);
    subjectField_->setRightView(UIView::initWithFrame(CGRectMake(0, 0, 5, 40)));
    subjectField_->setRightViewMode(UITextFieldViewModeAlways);
    // Without the delegate the return key would not reach textFieldShouldReturn.
    subjectField_->setDelegate(self);
    subjectField_->setAccessibilityIdentifier("groupSubjectField");
    subjectField_->setEnabled(isOwner_);
    view()->addSubview(subjectField_);
}

void GroupSubjectChangingViewController::save() { saveSubject(); }

void GroupSubjectChangingViewController::saveSubject() {
    const auto chat = session_->chatManager();
    const auto groupId = group_->groupId();
    // Looked up before the request and captured with it, so the completion updates this same
    // conversation. It may be null, which the completion tests for.
    auto conversation = chat->conversationForChatter(groupId, KQConversationType(1));
    const auto self = selfAs<GroupSubjectChangingViewController>();
    // The completion keeps the screen until it has run.
    chat->asyncChangeGroupSubject(
        subjectField_->text(), groupId,
        [self, conversation, groupId](std::shared_ptr<KQGroup> group, std::shared_ptr<KQError> error) {
            // A reply with neither an error nor a group counts as a failure too and gets the
            // general text, since there is no description to show.
            if (error || !group) {
                // The screen stays so the member can try again.
                showHint(error ? error->description() : appString("group.setting.fail"));
                // Returning before back() leaves the typed name in the field.
                return;
            }
            if (conversation && conversation->chatter() == groupId) {
                // Starts from the stored ext so that its other keys survive, since setExt is
                // handed the whole value. A missing ext, or one that is not an object, becomes an
                // empty object before keys are set. The name written is the one in the returned
                // group, not the field's text.
                platform::Value ext = conversation->ext().value_or(platform::Value::object());
                if (!ext.is_object()) ext = platform::Value::object();
                ext["groupSubject"] = group->groupSubject().value_or("");
                ext["isPublic"] = group->isPublic();
                conversation->setExt(ext);
            }
            self->back();
        },
        platform::DispatchQueue::main());
}

// Ends the editing without saving; the rename is sent only from the save button.
std::optional<bool> GroupSubjectChangingViewController::textFieldShouldReturn(const Field& field) {
    if (field) field->resignFirstResponder();
    return true;
}

void GroupSubjectChangingViewController::back() {
    // The field is null until viewDidLoad has run, hence the first test. The keyboard is dismissed
    // before the pop so that it does not outlive the screen.
    if (subjectField_ && subjectField_->isFirstResponder()) subjectField_->resignFirstResponder();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
