#pragma once
// A group's name: the owner renames the group, members see the name in a disabled field. A
// rename that fails keeps the screen open with the error's description; a success writes the
// name into the group conversation's ext and goes back. Main thread.
#include <memory>

#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

class AppSession;
class KQGroup;

class GroupSubjectChangingViewController : public ui::UIViewController, public ui::UITextFieldDelegate {
public:
    GroupSubjectChangingViewController(std::shared_ptr<AppSession> session, std::shared_ptr<KQGroup> group);
    static std::shared_ptr<GroupSubjectChangingViewController> initWithGroup(std::shared_ptr<AppSession> session,
                                                                             std::shared_ptr<KQGroup> group);

    bool isOwner() const { return isOwner_; }
    const std::shared_ptr<ui::UITextField>& subjectField() const { return subjectField_; }

    void viewDidLoad() override;
    void save();
    void saveSubject();
    void back();
    std::optional<bool> textFieldShouldReturn(const Field& field) override;

private:
    std::shared_ptr<AppSession> session_;
    std::shared_ptr<KQGroup> group_;
    bool isOwner_ = false;
    std::shared_ptr<ui::UITextField> subjectField_;
};
