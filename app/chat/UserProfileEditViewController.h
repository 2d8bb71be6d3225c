#pragma once
// The signed-in member's chat profile: the picture and name (row 0: a tap offers the camera or
// the photo library, the picked picture is uploaded) and the nickname (row 1: a tap asks for a
// new one, set as the push nickname and saved to the profile). Opened from the chat settings.
// Main thread.
#include <memory>

#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UITableViewController.h"

class AppSession;

namespace ui {
class UIImageView;
class UILabel;
}  // namespace ui

class UserProfileEditViewController : public ui::UITableViewController,
                                      public ui::UIActionSheetDelegate,
                                      public ui::UIImagePickerControllerDelegate,
                                      public ui::UIAlertViewDelegate {
public:
    explicit UserProfileEditViewController(std::shared_ptr<AppSession> session,
                                           ui::UITableViewStyle style = ui::UITableViewStylePlain);

    void viewDidLoad() override;

    // Made on first use; the picture view is filled for the member's profile at each use.
    std::shared_ptr<ui::UIImagePickerController> imagePicker();
    std::shared_ptr<ui::UIImageView> headImageView();
    std::shared_ptr<ui::UILabel> usernameLabel();

    long tableViewNumberOfRowsInSection(const Table&, long) override;
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;

    void actionSheetClickedButtonAtIndex(const Sheet&, long index) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker,
                                                            const ui::UIImagePickerInfo& info) override;
    void imagePickerControllerDidCancel(const Picker& picker) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    bool respondsTo(std::string_view) const override { return false; }

private:
    std::shared_ptr<AppSession> session_;
    std::shared_ptr<ui::UIImagePickerController> imagePicker_;
    std::shared_ptr<ui::UIImageView> headImageView_;
    std::shared_ptr<ui::UILabel> usernameLabel_;
};
