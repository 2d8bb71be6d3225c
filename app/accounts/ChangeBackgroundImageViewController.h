#pragma once
// The background wall change: the member takes a picture with the camera or picks one from the
// library, sees it, and uploads it ("chat" "set_member_bgwall", the JPEG as bracketed
// hexadecimal form text); the file name the server answers goes into the app database's wall
// row of the member, which the me tab and the profile page read at their next appearance.
// Only an "ok" reply counts as stored; a refusal shows the server's text. The upload always
// names the signed-in member by id. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class ProgressHUD;
class UIButton;
class UIImageView;
}  // namespace ui
class AppSession;
class DatabaseManager;

class ChangeBackgroundImageViewController : public ui::UIViewController,
                                            public ui::UIImagePickerControllerDelegate,
                                            public ui::UIAlertViewDelegate {
public:
    static constexpr double kHintSeconds = 3;

    static std::shared_ptr<ChangeBackgroundImageViewController> initWithUserID(std::shared_ptr<AppSession> session,
                                                                               std::optional<std::string> userid);
    explicit ChangeBackgroundImageViewController(std::shared_ptr<AppSession> session);

    bool isUp = false;
    bool isDone = false;
    std::shared_ptr<ui::UIImageView> backImage;
    std::shared_ptr<ui::UIButton> album;
    std::shared_ptr<ui::UIButton> camera;
    std::shared_ptr<ui::UIButton> updata;
    std::optional<std::string> userid;
    std::string userName;
    std::shared_ptr<DatabaseManager> dManager;
    std::shared_ptr<ui::ProgressHUD> upload;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void configurationOfUI();
    void intoAlbum();
    void useCamera();
    void doUpdata();
    void cancelChange();
    void doneChange();
    void updataBackgroundImage(const std::string& jpeg);
    void updataManagerWithDictionary(const platform::Value& datas);
    void hideLoadHUD();

    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker, const ui::UIImagePickerInfo& info) override;
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

private:
    void present(ui::UIImagePickerControllerSourceType source);
    void hint(const std::string& text);

    std::shared_ptr<AppSession> session_;
};
