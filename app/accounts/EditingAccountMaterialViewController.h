#pragma once
// The own profile editor: avatar, nickname, signature, sex, star sign, birthday and residence,
// saved to the app server ("chat" "set_member_info", the avatar as bracketed hexadecimal form
// text), then read back and written into the cached own-profile row before the editor closes.
// Sex and star sign come from ChangeStarViewController, the birthday from
// ChangeBirthdayViewController, through the notification "star". The nickname of the signed-in
// member record changes only once the server accepted the save. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "api/AccountInformationModel.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIActionSheet.h"
#include "platform/ui/UIImagePickerController.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class ProgressHUD;
class UIImageView;
class UIScrollView;
class UITextField;
}  // namespace ui
class AppSession;
class DatabaseManager;
namespace api {
struct ProfileUpdate;
}

class EditingAccountMaterialViewController : public ui::UIViewController,
                                             public ui::UIActionSheetDelegate,
                                             public ui::UIImagePickerControllerDelegate {
public:
    static constexpr double kHintSeconds = 3;

    static std::shared_ptr<EditingAccountMaterialViewController> initWithUsrName(std::shared_ptr<AppSession> session,
                                                                                 const std::string& name);
    explicit EditingAccountMaterialViewController(std::shared_ptr<AppSession> session);
    ~EditingAccountMaterialViewController() override;

    std::string userName;  // the first 11 characters of the name given
    std::optional<AccountInformationModel> model;
    std::shared_ptr<DatabaseManager> manager;
    std::shared_ptr<ui::ProgressHUD> loadPro;
    std::shared_ptr<ui::UIScrollView> scrollView;
    std::shared_ptr<ui::UIImageView> icon;
    std::shared_ptr<ui::UITextField> nickname, signture, name, sex, star, birthday, liveplace;
    std::shared_ptr<ui::UIView> sexView, starView, birthView;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    void configUI();
    void loadData();
    void reloadDat();
    void loadNetWithKey(const std::string& key);
    void doneEdit();
    // The fields to save, the blank ones filled as the server expects.
    api::ProfileUpdate writeDataToDictionary();
    void updataToNet(const api::ProfileUpdate& form);
    void updataToManage();
    void tapToSex();
    void tapToCon();
    void tapToBirth();
    void changeMyIcon();
    void readImageFromCamera();
    void readImageFromAlbum();
    void getNoti(const platform::Notification& note);

    void actionSheetClickedButtonAtIndex(const Sheet&, long index) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker, const ui::UIImagePickerInfo& info) override;

private:
    void errorHint(const std::string& text);
    void hideSaving();
    void push(const std::shared_ptr<ui::UIViewController>& screen);

    std::shared_ptr<AppSession> session_;
    platform::NotificationCenter::ObserverToken starObserver_ = 0;
    bool saving_ = false;
};
