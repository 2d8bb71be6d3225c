/*
 * Shows and edits the signed-in member's profile in a two-row table. Row 0 leads through an action
 * sheet to the image picker and an upload; row 1 leads through a text alert to a nickname save.
 * Both saves go through the shared UserProfileManager, whose cache the rows are also drawn from.
 * Their completions hold the controller weakly, so one that has gone away is left alone.
 */
#include "chat/UserProfileEditViewController.h"

#include "ChatService/KQChatManager/KQChatManager.h"
#include "base/AppStrings.h"
#include "base/UIViewController+HUD.h"
#include "chat/UIImageView+HeadImage.h"
#include "chat/UserProfileManager.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "session/AppSession.h"

using namespace ui;

namespace {
constexpr const char* kEditCellId = "Cell";
}

UserProfileEditViewController::UserProfileEditViewController(std::shared_ptr<AppSession> session,
                                                             UITableViewStyle style)
    : UITableViewController(style), session_(std::move(session)) {
    // The manager answers from its own session, so it is given this one before the first row asks
    // for the current profile.
    UserProfileManager::sharedInstance().setSession(session_);
}

void UserProfileEditViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle(appString("setting.personalInfo"));
    view()->setBackgroundColor(UIColor::colorWithRed(0.88, 0.88, 0.88, 1));
    tableView()->setBackgroundColor(UIColor::whiteColor());
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("userProfileEditTable");
}

std::shared_ptr<UIImagePickerController> UserProfileEditViewController::imagePicker() {
    if (!imagePicker_) {
        imagePicker_ = UIImagePickerController::init();
        imagePicker_->setModalPresentationStyle(UIModalPresentationFullScreen);
        imagePicker_->setAllowsEditing(true);
        imagePicker_->setMediaTypes({kUTTypeImage});
        imagePicker_->setDelegate(selfAs<UserProfileEditViewController>());
    }
    return imagePicker_;
}

std::shared_ptr<UIImageView> UserProfileEditViewController::headImageView() {
    if (!headImageView_) {
        headImageView_ = UIImageView::initWithFrame(CGRectMake(20, 10, 60, 60));
        headImageView_->setContentMode(UIViewContentModeScaleAspectFill);
        headImageView_->setClipsToBounds(true);
        headImageView_->setAccessibilityIdentifier("userProfileHead");
    }
    // The look-up runs outside the creation branch, so a redraw of row 0 picks up a picture
    // address cached since the last one.
    const auto profile = UserProfileManager::sharedInstance().getCurUserProfile();
    imageWithUsername(headImageView_, profile ? profile->username : std::string(), nullptr);
    return headImageView_;
}

std::shared_ptr<UILabel> UserProfileEditViewController::usernameLabel() {
    if (!usernameLabel_) {
        // Asking for headImageView() here also creates it when needed. The label starts 10 points
        // right of the picture: 20 + 60 + 10 gives x 90.
        usernameLabel_ = UILabel::initWithFrame(CGRectMake(CGRectGetMaxX(headImageView()->frame()) + 10, 10, 200, 20));
        usernameLabel_->setTextColor(UIColor::lightGrayColor());
        usernameLabel_->setAccessibilityIdentifier("userProfileName");
    }
    return usernameLabel_;
}

long UserProfileEditViewController::tableViewNumberOfRowsInSection(const Table&, long) { return 2; }

std::shared_ptr<UITableViewCell> UserProfileEditViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = table->dequeueReusableCellWithIdentifier(kEditCellId);
    if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, kEditCellId);
    auto& manager = UserProfileManager::sharedInstance();
    const auto profile = manager.getCurUserProfile();
    // Both rows share one reuse identifier: a reused cell drops what the other row put in it.
    if (indexPath.row == 0) {
        cell->textLabel()->setText("");
        cell->detailTextLabel()->setText("");
        cell->setAccessoryType(UITableViewCellAccessoryNone);
        // Adding a view that already sits in another cell moves it, so the single picture view and
        // label are never shown twice.
        cell->contentView()->addSubview(headImageView());
        usernameLabel()->setText(profile ? profile->username : std::string());
        cell->contentView()->addSubview(usernameLabel());
    } else {
        // The superview check matters because another cell may hold these views by now: only this
        // cell's own leftovers are taken out. The fields are read directly, since the getters
        // would create the views.
        if (headImageView_ && headImageView_->superview() == cell->contentView()) headImageView_->removeFromSuperview();
        if (usernameLabel_ && usernameLabel_->superview() == cell->contentView()) usernameLabel_->removeFromSuperview();
        cell->textLabel()->setText(appString("setting.profileNickname"));
        const std::string own = session_ ? velk::lookup::loginUsername(session_->chatManager()) : std::string();
        // The nickname wins when the profile has a usable one; otherwise the sign-in name is
        // shown, which is empty without a session.
        cell->detailTextLabel()->setText(profile && !UserProfileManager::isNoValue(profile->nickname) ? profile->nickname
                                                                                                    : own);
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    }
    return cell;
}

std::optional<double> UserProfileEditViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                      const NSIndexPath& indexPath) {
    // 80 points hold the 60 point picture with its 10 point margins above and below.
    return indexPath.row == 0 ? 80 : 50;
}

void UserProfileEditViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.row == 0) {
        // The choices are matched by index in actionSheetClickedButtonAtIndex, camera as 0 and
        // library as 1, so the order of the titles must stay in step with it.
        auto sheet = UIActionSheet::initWithTitle(std::nullopt, selfAs<UserProfileEditViewController>(),
                                                  appString("cancel"), std::nullopt,
                                                  {appString("setting.cameraUpload"), appString("setting.localUpload")});
        sheet->setAccessibilityIdentifier("userProfileUploadSheet");
        if (auto window = UIApplication::sharedApplication()->keyWindow()) sheet->showInView(window);
        return;
    }
    auto alert = UIAlertView::initWithTitle("", appString("setting.editName"), selfAs<UserProfileEditViewController>(),
                                            appString("cancel"), {appString("ok")});
    alert->setAlertViewStyle(UIAlertViewStylePlainTextInput);
    alert->setAccessibilityIdentifier("userProfileNicknameAlert");
    alert->show();
}

void UserProfileEditViewController::actionSheetClickedButtonAtIndex(const Sheet&, long index) {
    if (index == 1) {
        imagePicker()->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    } else if (index == 0) {
        // On a device with no camera the tap does nothing and the picker stays unopened.
        if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) return;
        imagePicker()->setSourceType(UIImagePickerControllerSourceTypeCamera);
        if (UIImagePickerController::isCameraDeviceAvailable(UIImagePickerControllerCameraDeviceFront))
            imagePicker()->setCameraDevice(UIImagePickerControllerCameraDeviceFront);
    } else {
        // Any other index, such as that of cancel, ends without opening the picker.
        return;
    }
    presentViewController(imagePicker(), true);
}

void UserProfileEditViewController::imagePickerControllerDidFinishPickingMediaWithInfo(const Picker& picker,
                                                                                       const UIImagePickerInfo& info) {
    hideHud(*this);
    showHudInView(*this, view(), appString("setting.uploading"));
    const auto image = info.imageForKey(UIImagePickerControllerOriginalImage);
    picker->dismissViewControllerAnimated(true);
    // The picker is already being dismissed here, so a pick without an image only has to remove
    // the progress display and show the failure.
    if (!image) {
        hideHud(*this);
        showHint(appString("setting.uploadFail"));
        return;
    }
    // The upload can outlast the screen. A weak pointer lets the controller be freed meanwhile,
    // and the completion then does nothing.
    std::weak_ptr<UserProfileEditViewController> weak = selfAs<UserProfileEditViewController>();
    UserProfileManager::sharedInstance().uploadUserHeadImageProfileInBackground(
        image, [weak, image](bool success, const std::optional<std::string>&) {
            auto self = weak.lock();
            if (!self) return;
            hideHud(*self);
            if (!success) {
                showHint(appString("setting.uploadFail"));
                return;
            }
            const auto profile = UserProfileManager::sharedInstance().getCurUserProfile();
            // The picked image serves as the placeholder, so the member sees it while the stored
            // picture is fetched. The manager asks for the record again before it reports success,
            // so the cached address is normally the new one.
            imageWithUsername(self->headImageView_, profile ? profile->username : std::string(), image);
            showHint(appString("setting.uploadSuccess"));
        });
}

void UserProfileEditViewController::imagePickerControllerDidCancel(const Picker& picker) {
    picker->dismissViewControllerAnimated(true);
}

void UserProfileEditViewController::alertViewClickedButtonAtIndex(const Alert& alert, long index) {
    if (index == alert->cancelButtonIndex()) return;
    const auto field = alert->textFieldAtIndex(0);
    const std::string text = field ? field->text() : std::string();
    // An empty entry counts as no change: neither the push nickname nor the profile is touched.
    if (text.empty()) return;
    showHint(appString("setting.saving"));
    std::weak_ptr<UserProfileEditViewController> weak = selfAs<UserProfileEditViewController>();
    // Read here, on the main thread, so the background block needs neither the session nor the
    // controller.
    auto chat = session_ ? session_->chatManager() : nullptr;
    // The push nickname waits for the server: set off the main thread, the save follows it.
    platform::DispatchQueue::global()->async([weak, chat, text] {
        if (chat) chat->setApnsNickname(text);
        // The manager and its cache belong to the main thread, so the save is started from there,
        // after the push nickname call has returned.
        platform::DispatchQueue::main()->async([weak, text] {
            if (!weak.lock()) return;
            UserProfileManager::sharedInstance().updateUserProfileInBackground(
                platform::Value{{"nickname", text}}, [weak](bool success, const std::optional<std::string>&) {
                    auto self = weak.lock();
                    if (!self) return;
                    hideHud(*self);
                    // Row 1 reads the nickname from the cache, which the manager asks to have
                    // reloaded before it reports success, so redrawing the table is enough.
                    if (success)
                        self->tableView()->reloadData();
                    else
                        showHint(appString("setting.saveFailed"), 0);
                });
        });
    });
}
