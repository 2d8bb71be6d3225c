/*
 * Shows a member's profile in editable fields and saves changes to the server first, then to the
 * local database. The fields are filled from the stored row for userName, or from the server when
 * there is none. A save runs from doneEdit through writeDataToDictionary and updataToNet, then
 * fetches the profile again, so the database receives the server's version and not the typed one.
 * saving_ blocks a second save until hideSaving clears it. Sex, star sign and birthday are chosen
 * on pushed screens and return as "star" notifications.
 */
#include "accounts/EditingAccountMaterialViewController.h"

#include "accounts/ChangeStarViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/MemberCornerSupport.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ALAssetsLibrary.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ImageLoader.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "api/AppClients.h"
#include "api/MemberClient.h"
#include "session/AppSession.h"
#include "session/DatabaseManager.h"
#include "base/UIImage+UIImageScale.h"

using platform::Value;
using namespace ui;

EditingAccountMaterialViewController::EditingAccountMaterialViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

// The name is cut to its first 11 UTF-16 units, so "abcdefghijklmn" becomes "abcdefghijk". The
// result is the key for both the database row and the server requests.
std::shared_ptr<EditingAccountMaterialViewController> EditingAccountMaterialViewController::initWithUsrName(
    std::shared_ptr<AppSession> session, const std::string& given) {
    auto editor = makeController<EditingAccountMaterialViewController>(std::move(session));
    // A messaging user name becomes the account name.
    editor->userName = platform::utf16Prefix(given, 11);
    return editor;
}

// The observer is registered in configUI, so it is null if the view never loaded.
EditingAccountMaterialViewController::~EditingAccountMaterialViewController() {
    if (starObserver_) platform::NotificationCenter::defaultCenter().removeObserver(starObserver_);
}

void EditingAccountMaterialViewController::loadView() {
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithWhite(0.95, 1));
    scrollView = UIScrollView::initWithFrame(screen);
    root->addSubview(scrollView);
    icon = UIImageView::initWithFrame(CGRectMake((w - 80) / 2, 80, 80, 80));
    icon->setAccessibilityIdentifier("icon");
    // Image views ignore touches by default; without this a tap on the avatar would not open the
    // sheet.
    icon->setUserInteractionEnabled(true);
    scrollView->addSubview(icon);
    double y = 180;
    // Each call places a label and a field at y and moves y down by 44, so the order of the calls
    // is the order on screen. Seven rows take y from 180 to 488, which gives a content height of
    // 528.
    const auto row = [&](const char* title, const char* id) {
        auto label = UILabel::initWithFrame(CGRectMake(15, y + 10, 80, 24));
        label->setText(title);
        label->setFont(UIFont::systemFontOfSize(15));
        scrollView->addSubview(label);
        auto field = UITextField::initWithFrame(CGRectMake(100, y + 7, w - 115, 30));
        field->setAccessibilityIdentifier(id);
        field->setFont(UIFont::systemFontOfSize(15));
        field->setTextAlignment(NSTextAlignmentRight);
        field->setReturnKeyType(UIReturnKeyDone);
        scrollView->addSubview(field);
        y += 44;
        return field;
    };
    nickname = row("昵称", "nickname");
    signture = row("个性签名", "signture");
    name = row("账号", "name");
    // The account name is shown but cannot be edited; saves are sent under userName.
    name->setEnabled(false);
    sex = row("性别", "sex");
    star = row("星座", "star");
    birthday = row("出生日期", "birthday");
    liveplace = row("现居住地", "liveplace");
    // Puts a plain view over a field to catch taps, since a disabled text field receives none. It
    // copies the field's frame and is added after it, so it lies on top. Code can still set the
    // field's text.
    const auto tapArea = [&](const std::shared_ptr<UITextField>& over, const char* id) {
        over->setEnabled(false);
        auto area = UIView::initWithFrame(over->frame());
        area->setAccessibilityIdentifier(id);
        area->setUserInteractionEnabled(true);
        scrollView->addSubview(area);
        return area;
    };
    sexView = tapArea(sex, "sexView");
    starView = tapArea(star, "starView");
    birthView = tapArea(birthday, "birthView");
    scrollView->setContentSize(CGSize{w, y + 40});
    setView(root);
}

void EditingAccountMaterialViewController::viewDidLoad() {
    setTitle("编辑资料");
    configUI();
    loadData();
}

void EditingAccountMaterialViewController::viewWillAppear(bool) {
    if (auto nav = navigationController()) {
        NavigationBarHelper::reset(nav->navigationBar());
        nav->navigationBar()->setTintColor(UIColor::blackColor());
    }
}

void EditingAccountMaterialViewController::configUI() {
    auto self = selfAs<EditingAccountMaterialViewController>();
    auto save = UIBarButtonItem::initWithTitle("保存", UIBarButtonItemStylePlain, self,
                                               &EditingAccountMaterialViewController::doneEdit);
    save->setTintColor(UIColor::blackColor());
    navigationItem()->setRightBarButtonItem(save);
    icon->layer()->cornerRadius = 5;
    icon->layer()->masksToBounds = true;
    icon->layer()->borderColor = UIColor::lightGrayColor();
    icon->layer()->borderWidth = 1;
    sexView->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &EditingAccountMaterialViewController::tapToSex));
    starView->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &EditingAccountMaterialViewController::tapToCon));
    birthView->addGestureRecognizer(
        UITapGestureRecognizer::initWithTarget(self, &EditingAccountMaterialViewController::tapToBirth));
    icon->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &EditingAccountMaterialViewController::changeMyIcon));
    // The notification center keeps the handler until it is removed, and the destructor is what
    // removes it. A strong capture here would keep the editor alive, so that destructor would
    // never run.
    std::weak_ptr<EditingAccountMaterialViewController> weak = self;
    starObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        "star", nullptr, nullptr, [weak](const platform::Notification& n) {
            if (auto editor = weak.lock()) editor->getNoti(n);
        });
}

void EditingAccountMaterialViewController::loadData() {
    manager = DatabaseManager::defaultManager();
    // A stored row is shown without asking the server. If there are several, the last one is used.
    const auto rows = manager->selectDetailUserInfoWithName(userName);
    if (!rows.empty()) {
        model = rows.back();
        reloadDat();
    } else {
        loadNetWithKey("load");
    }
}

// Overwrites the avatar and all seven fields from the model, so text typed but not saved is
// replaced. An absent or empty nickname shows the account name; other absent values become empty
// text.
void EditingAccountMaterialViewController::reloadDat() {
    if (!model) return;
    const auto& m = *model;
    ImageLoader::setImageWithURL(icon, membercorner::avatarURL(m.member_avatar.value_or("")), UIImage::imageNamed("user"),
                                 ImageLoaderRefreshCached);
    nickname->setText(m.member_nickname && !m.member_nickname->empty() ? *m.member_nickname : m.member_name.value_or(""));
    signture->setText(m.member_signature.value_or(""));
    name->setText(m.member_name.value_or(""));
    sex->setText(m.member_sex.value_or(""));
    star->setText(m.member_constellation.value_or(""));
    birthday->setText(m.member_birthday.value_or(""));
    liveplace->setText(m.member_areainfo.value_or(""));
}

void EditingAccountMaterialViewController::errorHint(const std::string& text) {
    membercorner::imageHint(view(), text, "CheckError", kHintSeconds);
}

// Ends a save on success and failure alike: the flag lets "保存" work again and the HUD goes away.
// loadPro is null until the first save.
void EditingAccountMaterialViewController::hideSaving() {
    saving_ = false;
    if (loadPro) loadPro->hide(true);
}

// Fetches the profile for two purposes. "load" fills the screen the first time and inserts a new
// database row. "updata" follows an accepted save, updates the existing row and closes the screen.
void EditingAccountMaterialViewController::loadNetWithKey(const std::string& key) {
    if (userName.empty()) return;
    std::weak_ptr<EditingAccountMaterialViewController> weak = selfAs<EditingAccountMaterialViewController>();
    session_->clients().member->profile(
        userName, membercorner::defaultText(LoginViewController::kStoreIdKey), std::nullopt,
        [weak, key](const api::Result<api::MemberProfile>& reply) {
            auto self = weak.lock();
            if (!self) return;
            if (reply.failure == api::Failure::network) {
                // Only the save path has a HUD and a set flag to clear; a first load has neither.
                if (key == "updata") self->hideSaving();
                self->errorHint("连接超时,请检查网络");
                return;
            }
            // A refused reply ends without a message: the fields keep what they show and the
            // screen stays open.
            if (!reply.ok()) {
                if (key == "updata") self->hideSaving();
                return;
            }
            // A changed avatar is fetched again wherever it shows.
            ImageCache::clearDisk();
            // Both caches are emptied before reloadDat requests the avatar; in the other order the
            // request could be answered with the old picture. This drops cached pictures of other
            // members too.
            ImageCache::shared().clearMemory();
            self->model = reply.value.model;
            // A row is inserted only for "load", which runs when loadData found none. After a
            // save, updataToManage changes the fields of the row instead.
            if (key == "load") self->manager->insertDetailUserInfoWithModel(*self->model);
            self->reloadDat();
            if (key == "updata") self->updataToManage();
        });
}

void EditingAccountMaterialViewController::doneEdit() {
    // Further presses of "保存" are ignored while a save is running, so two uploads do not overlap.
    if (saving_) return;
    saving_ = true;
    loadPro = membercorner::busy(view(), "正在设置...");
    updataToNet(writeDataToDictionary());
}

// Builds the form from the visible fields, after filling the empty ones. The replacements are
// written into the fields themselves, so the member sees them too.
api::ProfileUpdate EditingAccountMaterialViewController::writeDataToDictionary() {
    const auto avatar = icon->image();
    // The picture now in the icon is sent with every save, changed or not, at JPEG quality 0.1. No
    // picture gives empty data.
    const platform::Data jpeg = avatar ? UIImageJPEGRepresentation(avatar, 0.1) : platform::Data();
    if (nickname->text().empty()) nickname->setText(name->text());
    // An empty field is sent as a single space, so none of these five values goes out empty. The
    // nickname is left out because the line above gives it the account name.
    for (const auto& field : {signture, sex, star, birthday, liveplace})
        if (field->text().empty()) field->setText(" ");
    api::ProfileUpdate update;
    // The id comes from the loaded profile and is empty when none has been loaded.
    update.userId = model ? model->member_id.value_or("") : std::string();
    update.userName = userName;
    update.sex = sex->text();
    update.nickname = nickname->text();
    update.constellation = star->text();
    update.birthday = birthday->text();
    update.areaInfo = liveplace->text();
    update.signature = signture->text();
    update.avatarJPEG = platform::stringFromData(jpeg);
    return update;
}

void EditingAccountMaterialViewController::updataToNet(const api::ProfileUpdate& form) {
    // Copied because the reply comes after this call returns. It is the nickname that was sent,
    // even if the field has been edited since.
    const std::string nick = form.nickname;
    std::weak_ptr<EditingAccountMaterialViewController> weak = selfAs<EditingAccountMaterialViewController>();
    session_->clients().member->updateProfile(form, [weak, nick](const api::Result<api::Done>& reply) {
        auto self = weak.lock();
        if (!self) return;
        if (reply.failure == api::Failure::network) {
            self->hideSaving();
            self->errorHint("连接超时,请检查网络");
            return;
        }
        // Here the server answered but did not accept the change. The stored nickname stays as it
        // was and the member can save again.
        if (!reply.ok()) {
            self->hideSaving();
            self->errorHint("设置失败");  // a body came: the server did not take the change
            return;
        }
        // The member record's nickname follows only a save the server accepted.
        platform::UserDefaults::standardUserDefaults().setObject(LoginViewController::kNicknameKey, nick);
        // The form holds only the avatar's JPEG bytes, while the database stores the member_avatar
        // value that the server assigns, so the profile has to be fetched again.
        self->loadNetWithKey("updata");
    });
}

// Last step of a save. Each call pairs a number with one profile field, and the pairs must agree
// with what DatabaseManager expects: 3 goes with the nickname and 5 with the avatar, for example.
// A mixed-up pair would store a value under the wrong field.
void EditingAccountMaterialViewController::updataToManage() {
    if (model) {
        const auto& m = *model;
        manager->updateDetailUserInfoWithVariable(5, m.member_avatar, userName);
        manager->updateDetailUserInfoWithVariable(3, m.member_nickname, userName);
        manager->updateDetailUserInfoWithVariable(4, m.member_signature, userName);
        manager->updateDetailUserInfoWithVariable(6, m.member_sex, userName);
        manager->updateDetailUserInfoWithVariable(7, m.member_constellation, userName);
        manager->updateDetailUserInfoWithVariable(8, m.member_birthday, userName);
        manager->updateDetailUserInfoWithVariable(9, m.member_areainfo, userName);
    }
    hideSaving();
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void EditingAccountMaterialViewController::push(const std::shared_ptr<UIViewController>& screen) {
    // UIKit reads this flag during the push, so it must be set first.
    screen->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void EditingAccountMaterialViewController::tapToSex() { push(ChangeStarViewController::initWithKey("sex")); }
void EditingAccountMaterialViewController::tapToCon() { push(ChangeStarViewController::initWithKey("star")); }
void EditingAccountMaterialViewController::tapToBirth() { push(makeController<ChangeBirthdayViewController>()); }

// Copies a picker's choice into its field. Posts that lack either text, or carry another
// "keyText", are ignored. Nothing is sent or stored until "保存" is pressed.
void EditingAccountMaterialViewController::getNoti(const platform::Notification& note) {
    const auto keyText = membercorner::text(note.userInfo, "keyText");
    const auto data = membercorner::text(note.userInfo, "data");
    if (!keyText || !data) return;
    if (*keyText == "star") star->setText(*data);
    else if (*keyText == "sex") sex->setText(*data);
    else if (*keyText == "Birth") birthday->setText(*data);
}

void EditingAccountMaterialViewController::changeMyIcon() {
    auto sheet = UIActionSheet::initWithTitle("更换头像", selfAs<EditingAccountMaterialViewController>(), "取消",
                                              std::nullopt, {"相机", "相册"});
    sheet->showInView(view());
}

void EditingAccountMaterialViewController::actionSheetClickedButtonAtIndex(const Sheet&, long index) {
    // The sheet has no destructive title, so its listed buttons count from 0: camera, then album.
    // The cancel button's index matches neither branch.
    if (index == 0) readImageFromCamera();
    else if (index == 1) readImageFromAlbum();
}

void EditingAccountMaterialViewController::readImageFromCamera() {
    // Setting the camera as source on a device without one raises an exception in UIKit, so the
    // member gets an alert instead.
    if (!UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera)) {
        UIAlertView::initWithTitle("警告", "未检测到摄像头", nullptr, "确定")->show();
        return;
    }
    auto picker = UIImagePickerController::init();
    picker->setSourceType(UIImagePickerControllerSourceTypeCamera);
    picker->setAllowsEditing(true);
    picker->setDelegate(selfAs<EditingAccountMaterialViewController>());
    presentViewController(picker, true);
}

void EditingAccountMaterialViewController::readImageFromAlbum() {
    auto picker = UIImagePickerController::init();
    picker->setSourceType(UIImagePickerControllerSourceTypePhotoLibrary);
    picker->setAllowsEditing(true);
    picker->setDelegate(selfAs<EditingAccountMaterialViewController>());
    presentViewController(picker, true);
}

// Puts the picked picture into the icon; the upload waits for "保存". The size of the stored file
// decides whether the picture is scaled down, and finding that size may take a lookup in the photo
// library, so the picker is dismissed only once the answer is there.
void EditingAccountMaterialViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    const Picker& picker, const UIImagePickerInfo& info) {
    auto image = info.imageForKey(UIImagePickerControllerEditedImage);
    if (!image) image = info.imageForKey(UIImagePickerControllerOriginalImage);
    const auto reference = info.stringForKey(UIImagePickerControllerReferenceURL);
    std::weak_ptr<EditingAccountMaterialViewController> weak = selfAs<EditingAccountMaterialViewController>();
    std::weak_ptr<UIImagePickerController> weakPicker = picker;
    // Shared by the direct path and the library lookup. The screen and the picker are held weakly,
    // so a late answer does not keep either alive.
    const auto show = [weak, weakPicker, image](long long storedBytes) {
        auto self = weak.lock();
        if (!self) return;
        const double mb = static_cast<double>(storedBytes) / 1048576.0;
        // One megabyte is 1048576 bytes: a file of 2097152 bytes gives 2 and is scaled, while one
        // of 900000 bytes gives about 0.86 and is used as it is.
        if (mb >= 1) {
            // Seven times the 80-point icon gives a picture of 560 by 560.
            const CGSize b = self->icon->bounds().size;
            self->icon->setImage(scaleToSize(image, CGSize{b.width * 7, b.height * 7}));
        } else {
            self->icon->setImage(image);
        }
        if (auto p = weakPicker.lock()) p->dismissViewControllerAnimated(true);
    };
    if (!reference) {
        // A size of 0 is below the limit, so the picture is used unscaled.
        show(0);  // a camera picture has no library asset
        return;
    }
    ALAssetsLibrary::init()->assetForURL(
        *reference,
        [show](const std::shared_ptr<ALAsset>& asset) {
            // A missing asset or representation also counts as 0 bytes, so the picture still
            // appears, unscaled.
            show(asset && asset->defaultRepresentation() ? asset->defaultRepresentation()->size() : 0);
        },
        [weakPicker](const platform::Error&) {
            // When the lookup fails the picker closes and the icon keeps its previous picture.
            if (auto p = weakPicker.lock()) p->dismissViewControllerAnimated(true);
        });
}
