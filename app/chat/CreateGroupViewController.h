#pragma once
// The form that creates a chat group: a name, a description, two switches choosing the group's
// style (private or public; what members may do), and the buddy picker for the invitees, whose
// done creates the group (200 members at most) and closes the form on success. Main thread.
#include <memory>

#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "chatkit/lists/KQChooseViewController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISwitch.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIViewController.h"

class AppSession;
class KQTextView;

class CreateGroupViewController : public ui::UIViewController,
                                  public ui::UITextFieldDelegate,
                                  public ui::UITextViewDelegate,
                                  public KQChooseViewDelegate {
public:
    static constexpr long kMaxUsers = 200;

    explicit CreateGroupViewController(std::shared_ptr<AppSession> session);
    static std::shared_ptr<CreateGroupViewController> make(std::shared_ptr<AppSession> session);

    bool isPublic() const { return isPublic_; }
    bool isMemberOn() const { return isMemberOn_; }
    // The style the switches choose.
    KQGroupStyle groupStyle() const;
    const std::shared_ptr<ui::UILabel>& groupMemberLabel() const { return groupMemberLabel_; }
    const std::shared_ptr<ui::UILabel>& groupTypeLabel() const { return groupTypeLabel_; }

    void viewDidLoad() override;
    void groupTypeChange();
    void groupMemberChange();
    void addContacts();
    void back();

    std::optional<bool> textFieldShouldReturn(const Field& field) override;
    std::optional<bool> textViewShouldChangeTextInRange(const TextView& view, ui::NSRange range,
                                                        const std::string& text) override;
    std::optional<bool> viewControllerDidFinishSelectedSources(const Screen&, const Records& records) override;

private:
    std::shared_ptr<AppSession> session_;
    bool isPublic_ = false, isMemberOn_ = false;
    std::shared_ptr<ui::UITextField> textField_;
    std::shared_ptr<KQTextView> textView_;
    std::shared_ptr<ui::UISwitch> groupTypeSwitch_, groupMemberSwitch_;
    std::shared_ptr<ui::UILabel> groupTypeLabel_, groupMemberTitleLabel_, groupMemberLabel_;
};
