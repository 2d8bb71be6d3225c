/*
 * Takes a picture from the picker to a preview, then to the server and the local database.
 * backImage is the working copy: the picker callback fills it, and doUpdata encodes whatever it
 * shows. isUp says that the shown picture has been uploaded, and isDone that the member pressed
 * "完成" before that, in which case a successful upload also closes the screen. viewDidLoad has to
 * run before an upload, since it creates the progress HUD and obtains the database manager used
 * when the reply comes.
 */
#include "accounts/ChangeBackgroundImageViewController.h"

#include "accounts/LoginViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"

using platform::Value;
using namespace ui;

ChangeBackgroundImageViewController::ChangeBackgroundImageViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

std::shared_ptr<ChangeBackgroundImageViewController> ChangeBackgroundImageViewController::initWithUserID(
    std::shared_ptr<AppSession> session, std::optional<std::string> id) {
    auto screen = makeController<ChangeBackgroundImageViewController>(std::move(session));
    // The opener's id may be absent; it serves as a fallback when the upload chooses a member id.
    screen->userid = std::move(id);
    return screen;
}

void ChangeBackgroundImageViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::whiteColor());
    backImage = UIImageView::initWithFrame(CGRectMake(0, 64, w, h * 0.45));
    backImage->setAccessibilityIdentifier("backImage");
    backImage->setContentMode(UIViewContentModeScaleAspectFill);
    // Aspect fill lets the picture spill over its frame, so clipping keeps it off the buttons
    // below.
    backImage->setClipsToBounds(true);
    root->addSubview(backImage);
    // The width left by three 80-point buttons is split into four equal gaps. At a width of 375
    // the gap is (375 - 240) / 4 = 33.75, which puts the buttons at x 33.75, 147.5 and 261.25.
    const double y = 64 + h * 0.45 + 30, size = 80, gap = (w - 3 * size) / 4;
    const auto button = [&](const char* id, const char* title, int i) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(gap + i * (size + gap), y, size, size));
        b->setAccessibilityIdentifier(id);
        b->setTitle(title, UIControlStateNormal);
        root->addSubview(b);
        return b;
    };
    album = button("album", "相册", 0);
    camera = button("camera", "相机", 1);
    updata = button("updata", "上传", 2);
    setView(root);
}

void ChangeBackgroundImageViewController::viewDidLoad() {
    configurationOfUI();
    dManager = DatabaseManager::defaultManager();
    // This name selects the database row that is updated after an upload. It is read once, when
    // the view loads.
    userName = membercorner::defaultText(LoginViewController::kUsernameKey);
}

// Each appearance starts with nothing uploaded and no finish pending, so an earlier "完成" does not
// close the screen after a later upload.
void ChangeBackgroundImageViewController::viewWillAppear(bool) {
    isUp = false;
    isDone = false;
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}

void ChangeBackgroundImageViewController::configurationOfUI() {
    // One HUD is built here and reused: updataBackgroundImage shows it and hideLoadHUD hides it.
    upload = ProgressHUD::initWithView(view());
    upload->setLabelText("正在上传...");
    view()->addSubview(upload);
    auto self = selfAs<ChangeBackgroundImageViewController>();
    auto cancel = UIBarButtonItem::initWithTitle("取消", UIBarButtonItemStylePlain, self,
                                                 &ChangeBackgroundImageViewController::cancelChange);
    cancel->setTintColor(UIColor::blackColor());
    navigationItem()->setLeftBarButtonItem(cancel);
    auto done = UIBarButtonItem::initWithTitle("完成", UIBarButtonItemStylePlain, self,
                                               &ChangeBackgroundImageViewController::doneChange);
    done->setTintColor(UIColor::blackColor());
    navigationItem()->setRightBarButtonItem(done);
    const UIColor accent = UIColor::colorWithRed(0.133, 0.639, 0.573, 1);
    for (const auto& b : {album, camera, updata}) {
        // A radius of 40 is half the 80-point side set in loadView, which makes the buttons
        // circles; the two values must change together.
        b->layer()->cornerRadius = 40;
        b->layer()->masksToBounds = true;
        b->layer()->borderWidth = 1;
        b->layer()->borderColor = accent;
        b->setTitleColor(accent, UIControlStateNormal);
    }
    album->addTarget(self, &ChangeBackgroundImageViewController::intoAlbum, UIControlEventTouchUpInside);
    camera->addTarget(self, &ChangeBackgroundImageViewController::useCamera, UIControlEventTouchUpInside);
    updata->addTarget(self, &ChangeBackgroundImageViewController::doUpdata, UIControlEventTouchUpInside);
}

void ChangeBackgroundImageViewController::hint(const std::string& text) {
    membercorner::textHint(view(), text, kHintSeconds);
}

void ChangeBackgroundImageViewController::present(UIImagePickerControllerSourceType source) {
    auto picker = UIImagePickerController::init();
    picker->setSourceType(source);
    // Editing lets the member crop the picture, and the result arrives as the edited image that
    // the finish callback looks for first.
    picker->setAllowsEditing(true);
    picker->setDelegate(selfAs<ChangeBackgroundImageViewController>());
    presentViewController(picker, true);
}

void ChangeBackgroundImageViewController::intoAlbum() { present(UIImagePickerControllerSourceTypePhotoLibrary); }

void ChangeBackgroundImageViewController::useCamera() {
    // UIKit raises an exception when a picker is given a source type the device lacks, so the
    // check comes before present.
    if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
        UIAlertView::initWithTitle("警告", "未检测到摄像头", nullptr, "确定")->show();
        return;
    }
    present(UIImagePickerControllerSourceTypeCamera);
}

void ChangeBackgroundImageViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    const Picker& picker, const UIImagePickerInfo& info) {
    auto image = info.imageForKey(UIImagePickerControllerEditedImage);
    // The original is used when the picker delivers no edited version.
    if (!image) image = info.imageForKey(UIImagePickerControllerOriginalImage);
    backImage->setImage(image);
    // The new picture is not on the server yet. If isUp stayed true from an earlier upload, "完成"
    // would leave without asking.
    isUp = false;
    picker->dismissViewControllerAnimated(true);
}

void ChangeBackgroundImageViewController::doUpdata() {
    const auto image = backImage->image();
    // Encodes at quality 0.5. A missing picture and a failed encoding both give empty data, so the
    // one check below covers both.
    const platform::Data jpeg = image ? UIImageJPEGRepresentation(image, 0.5) : platform::Data();
    if (jpeg.empty()) {
        hint("图片为空");
        return;
    }
    updataBackgroundImage(platform::stringFromData(jpeg));
}

void ChangeBackgroundImageViewController::updataBackgroundImage(const std::string& jpeg) {
    // The wall is always the signed-in member's own: the server is told that member's id,
    // whatever identifier the opener had (the profile page has only the member's name).
    std::string memberId = membercorner::defaultText(LoginViewController::kMemberIdKey);
    // The opener's id is used only when the defaults hold no member id. With neither, the method
    // stops before the HUD appears, so there is nothing to hide.
    if (memberId.empty() && userid) memberId = *userid;
    if (memberId.empty()) {
        hint("未获取到会员信息");
        return;
    }
    upload->show(true);
    // The request does not keep the screen alive. If the screen has gone when the reply arrives,
    // the callback returns without touching the views or the database.
    std::weak_ptr<ChangeBackgroundImageViewController> weak = selfAs<ChangeBackgroundImageViewController>();
    session_->clients().member->setWall(memberId, jpeg, [weak](const api::Result<std::optional<std::string>>& reply) {
        auto self = weak.lock();
        if (!self) return;
        // A network failure is tested before the general one because it has its own message; other
        // failures show the server's text, or "设置失败" when that is empty.
        if (reply.failure == api::Failure::network) {
            self->hideLoadHUD();
            self->hint("链接超时,请检查网络");
            return;
        }
        if (!reply.ok()) {
            // Refused: nothing was stored, so "完成" still asks.
            self->hideLoadHUD();
            self->hint(reply.errorText.empty() ? "设置失败" : reply.errorText);
            return;
        }
        // A successful reply without a file name becomes an empty object. The next step then finds
        // no "member_bgwall", leaves the database row alone and still reports success.
        self->updataManagerWithDictionary(reply.value ? Value{{"member_bgwall", *reply.value}} : Value::object());
    });
}

// Finishes a successful upload. The row is written before the screen can pop, because the screens
// that show the wall read it when they appear.
void ChangeBackgroundImageViewController::updataManagerWithDictionary(const Value& datas) {
    if (const auto wall = membercorner::text(datas, "member_bgwall"))
        dManager->updateBackGroundWallWithValue(*wall, userName);
    hideLoadHUD();
    hint("设置成功");
    // From here "完成" leaves at once, until another picture is picked or the screen appears again.
    isUp = true;
    // Set when the upload followed a press of "完成"; otherwise the screen stays open with the
    // success hint.
    if (isDone)
        if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ChangeBackgroundImageViewController::hideLoadHUD() {
    if (upload) upload->hide(true);
}

// Leaves without looking at isUp or asking anything; doneChange uses it too once the picture is
// uploaded.
void ChangeBackgroundImageViewController::cancelChange() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void ChangeBackgroundImageViewController::doneChange() {
    if (isUp) {
        cancelChange();
        return;
    }
    // Set before the alert, so that an upload started from it ends by closing the screen.
    isDone = true;
    UIAlertView::initWithTitle("警告", "您的背景图尚未上传，是否上传？", selfAs<ChangeBackgroundImageViewController>(),
                               "上传", {"取消"})
        ->show();
}

void ChangeBackgroundImageViewController::alertViewClickedButtonAtIndex(const Alert&, long index) {
    // "上传" is passed as the alert's cancel title and so has index 0. "取消" is index 1, which
    // uploads nothing and keeps the screen open.
    if (index == 0) doUpdata();
}
