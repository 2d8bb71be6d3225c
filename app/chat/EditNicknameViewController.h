#pragma once
// The push nickname: the name the messaging service puts into the pushes of this member's
// messages. An empty field is refused with an alert; otherwise the nickname is set off the main
// thread (the client waits for the service's answer) and the screen pops once it has answered.
// Main thread.
#include <memory>

#include "base/BaseViewController.h"
#include "platform/ui/UITextField.h"

class AppSession;

namespace ui {
class UIButton;
class UILabel;
}  // namespace ui

class EditNicknameViewController : public BaseViewController, public ui::UITextFieldDelegate {
public:
    explicit EditNicknameViewController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;

    std::shared_ptr<ui::UITextField> nickTextField;
    std::shared_ptr<ui::UIButton> saveButton;
    std::shared_ptr<ui::UILabel> tipLabel;

    void textFieldDidChange();
    void doSave();
    // Whether a nickname is being saved.
    bool isSaving() const { return saving_; }

private:
    void setupTextField();
    void setupButton();
    void setupLabel();

    std::shared_ptr<AppSession> session_;
    bool saving_ = false;
};
