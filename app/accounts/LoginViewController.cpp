/*
 * Takes the member from the typed form to the main screen. The login button's handler checks the
 * form and sends the request through the session's account client; the reply handler then runs the
 * messaging sign-in, the cookie request and the writing of the member record, in that order. The
 * messaging sign-in may already have replaced the window's root when the later steps run, so the
 * cookie step works from captured values and static methods, not from the screen. User defaults
 * carry the record to later launches, while the sign-in key lives in its own file.
 */
#include "accounts/LoginViewController.h"

#include <cstdio>
#include <filesystem>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "accounts/RegViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UTF16.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "base/PlainAlert.h"
#include "base/UIColor+Extension.h"
#include "base/UIImage+UIImageScale.h"
#include "api/AppClients.h"
#include "session/AppSession.h"

using platform::Value;

namespace {

platform::UserDefaults& defaults() { return platform::UserDefaults::standardUserDefaults(); }

// A transparent image: no line under the navigation bar.
std::shared_ptr<ui::UIImage> emptyImage() {
    // The context is not opaque and nothing is drawn into it, so the single pixel stays clear. The
    // image has to be taken before the context ends.
    ui::UIGraphicsBeginImageContextWithOptions(ui::CGSize{1, 1}, false, 1);
    auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
    ui::UIGraphicsEndImageContext();
    return image;
}

void setShadow(const std::shared_ptr<ui::UIView>& view) {
    auto& layer = *view->layer();
    layer.shadowOpacity = 0.5;
    layer.shadowColor = ui::UIColor::blackColor();
    layer.shadowOffset = ui::CGSize{0.5, 0.5};
}

// Writes the value, removing the key when there is none.
void storeValue(const char* key, const std::optional<std::string>& value) {
    if (value) defaults().setObject(key, *value);
    else defaults().removeObjectForKey(key);
}

// Missing text becomes a null value, which savaKey takes as an order to remove what is stored.
Value valueOf(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

std::shared_ptr<ui::UIViewController> scene(const char* storyboard, const char* identifier) {
    return ui::UIStoryboard::storyboardWithName(storyboard)->instantiateViewControllerWithIdentifier(identifier);
}

// Falls back to the key window when the given one is null, as happens once a screen has left its
// window or a weak reference has expired. Without a window or a controller the root stays as it
// is.
void makeRoot(const std::shared_ptr<ui::UIViewController>& controller, const std::shared_ptr<ui::UIWindow>& window) {
    auto target = window ? window : ui::UIApplication::sharedApplication()->keyWindow();
    if (target && controller) target->setRootViewController(controller);
}

}  // namespace

LoginViewController::LoginViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}

LoginViewController::~LoginViewController() {
    // Zero means viewDidLoad never registered an observer, so there is nothing to remove.
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

void LoginViewController::viewDidLoad() {
    STLVideoViewController::viewDidLoad();
    configurationChild();
    showLastUserName();
    // The notification centre keeps the block, so a strong reference here would keep the screen
    // alive and its destructor, which removes the observer, would never run.
    std::weak_ptr<LoginViewController> weak = selfAs<LoginViewController>();
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->textFieldDidChange();
        });
    if (auto nav = navigationController()) {
        ui::NavigationBarHelper::setBackgroundColor(nav->navigationBar(), ui::UIColor::clearColor());
        nav->navigationBar()->setShadowImage(emptyImage());
    }
}

void LoginViewController::configurationChild() {
    const auto field = [](const std::shared_ptr<ui::UITextField>& f, const char* image) {
        if (!f) return;
        auto icon = ui::UIImageView::initWithImage(ui::UIImage::imageNamed(image));
        // The 40 by 40 frame is wider than a bare icon needs: with centred content the image keeps
        // its own size and the rest of the frame serves as padding before the text.
        icon->setFrame(ui::CGRectMake(0, 0, 40, 40));
        icon->setContentMode(ui::UIViewContentModeCenter);
        f->setLeftView(icon);
        f->setLeftViewMode(ui::UITextFieldViewModeAlways);
        f->setPlaceholderColor(ui::UIColor::colorWithWhite(0.85, 1));
        setShadow(f);
    };
    field(userName, "ic_accountnumber-");
    field(passWord, "ic_password");
    for (const auto& line : {nameLineView, pwdLineView})
        if (line) line->setBackgroundColor(colorWithHexString("#c9c6c6", 1));
    if (loginBtn) {
        loginBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#7fd7d4", 1)), ui::UIControlStateNormal);
        loginBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#47c5c1", 1)),
                                     ui::UIControlStateHighlighted);
        // The background is an image, so the rounded corners show only because the layer also
        // clips to its bounds.
        loginBtn->layer()->cornerRadius = 5;
        loginBtn->layer()->masksToBounds = true;
    }
    for (const auto& button : {forgetBtn, registeBtn})
        if (button) setShadow(button);
    if (backImageView) {
        auto back = ui::UIImage::imageNamed("bg_login");
        const auto size = back->size();
        // The insets are half the image's size on each side: an image 200 wide and 100 high gets
        // 50 at top and bottom and 100 at left and right. The corners therefore keep their scale
        // and the stretching falls on the centre.
        backImageView->setImage(back->resizableImageWithCapInsets(
            ui::UIEdgeInsets{size.height / 2, size.width / 2, size.height / 2, size.width / 2}));
    }
}

void LoginViewController::showLastUserName() {
    // Prefills the phone number that signInReplied stored after the last accepted sign-in; on a
    // first run the field is set to empty text.
    if (userName) userName->setText(defaults().stringForKey(kUsernameKey).value_or(""));
}

void LoginViewController::textFieldDidChange() {
    // Only emptiness decides here; the length rules wait for loginBtnClink, so an enabled button
    // does not mean a valid form.
    if (loginBtn) loginBtn->setEnabled(!userName->text().empty() && !passWord->text().empty());
}

void LoginViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

void LoginViewController::viewWillDisappear(bool animated) {
    STLVideoViewController::viewWillDisappear(animated);
    view()->endEditing(true);
}

void LoginViewController::registClink() { performSegueWithIdentifier("ToRegister", registeBtn); }

void LoginViewController::forgetPassWordLinck() {
    view()->endEditing(true);
    // The completion is empty because this screen does nothing with the outcome of the
    // verification.
    RegViewController::showVerificationCodeViewWithMethod(session_, platform::services::SMSGetCodeMethodSMS,
                                                          [](int, const std::string&, const std::string&,
                                                             std::shared_ptr<platform::services::SMSSDKError>) {});
}

void LoginViewController::showToast(const std::string& text) {
    // The toast is attached to the window rather than to this view; when the view is in no window
    // the text is dropped.
    if (auto window = view()->window()) ui::makeToast(window, text, kToastSeconds, ui::ToastPosition::Center);
}

void LoginViewController::hideHud() {
    if (hud) hud->hide(true);
}

// The checks run in order and the first one that fails supplies the message, so an empty phone
// number is reported before a short password. A phone number needs exactly 11 units, and no check
// looks at whether they are digits; a password of 5 units is refused and one of 6 passes.
void LoginViewController::loginBtnClink() {
    const std::string phone = userName->text(), password = passWord->text();
    // Lengths count UTF-16 units, as the phone does.
    const char* problem = phone.empty()                         ? "请输入手机号码"
                          : password.empty()                    ? "请输入密码"
                          : platform::utf16Length(phone) != 11  ? "请输入正确的手机号码"
                          : platform::utf16Length(password) <= 5 ? "密码至少为6位"
                                                                 : nullptr;
    if (problem) {
        showToast(problem);
        return;
    }
    if (auto window = view()->window()) {
        hud = ui::ProgressHUD::initWithView(window);
        // Hiding also detaches the indicator from the window, so hideHud needs no removal step and
        // each attempt can add a new one.
        hud->setRemoveFromSuperViewOnHide(true);
        hud->setLabelText("正在登录...");
        window->addSubview(hud);
        hud->show(true);
    }
    // The alert does not end the attempt: the request is still sent, and the handling of its reply
    // takes the indicator down.
    if (ChechNetStatus::checkDreviceNetStatus() == 0) {
        ui::UIAlertView::initWithTitle("请检查网络", "", nullptr, "确定")->show();
    }
    // If the screen is gone when the reply comes, the reply is dropped and nothing is stored.
    std::weak_ptr<LoginViewController> weak = selfAs<LoginViewController>();
    session_->clients().account->signIn(phone, password, [weak](const api::Result<api::SignIn>& reply) {
        if (auto self = weak.lock()) self->signInReplied(reply);
    });
}

void LoginViewController::signInReplied(const api::Result<api::SignIn>& reply) {
    // These two failures are shown as wrong credentials; the remaining ones fall to the next
    // branch and are shown as a network problem.
    if (reply.failure == api::Failure::fail || reply.failure == api::Failure::noDatas) {
        showToast("用户名或密码错误");
        showToast(reply.errorText);
        hideHud();
        return;
    }
    if (!reply.ok()) {
        // No reply (no transport, not JSON, nothing sent): take the indicator down so the
        // member can try again.
        hideHud();
        showToast("请检查网络");
        return;
    }
    const std::string phone = userName->text();
    const api::SignIn& m = reply.value;
    // This call blocks until the messaging service answers and returns no outcome, so the cookie
    // request and the member record follow whether or not it succeeded.
    loginMorvalkChatWithUsername(messagingUsername(phone, m.storeId.value_or(""), m.ownsStore), passWord->text(),
                                 m.nickname);
    postAboutCookieWithjsonData(m);

    // What is stored here is the typed phone number; the user name from the reply is kept
    // separately by savaKey. Ids absent from the reply are removed, so those of a previous member
    // do not linger.
    defaults().setObject(kUsernameKey, phone);
    defaults().setObject(kIsStoreKey, m.isStore);
    storeValue(kMemberIdKey, m.memberId);
    storeValue(kStoreIdKey, m.storeId);
    // A null nickname keeps the one stored before; a missing one is removed.
    if (!m.nicknameNull) storeValue(kNicknameKey, m.nickname);
}

std::string LoginViewController::messagingUsername(const std::string& phone, const Value& datas) {
    // The value must be the string "1"; a numeric 1 does not make the member an owner, and neither
    // does a missing field.
    const bool owner = datas.is_object() && datas.contains("is_store") && datas["is_store"] == "1";
    return messagingUsername(phone, api::text(datas, "store_id").value_or(""), owner);
}

std::string LoginViewController::messagingUsername(const std::string& phone, const std::string& storeId,
                                                   bool ownsStore) {
    // The build's own store is tested first and overrides ownership. With main store "1" and phone
    // 10000000000, a build for store "7" gives 100000000007 for everyone. In the main store's
    // build, the owner of store "5" gets 100000000005, while a member who owns no store, or owns
    // store "1", gets the bare phone number. An owner whose store id is empty also ends up with
    // the bare number.
    const auto settings = AppSettings::current();
    const std::string build = settings->storeId();
    const std::string mainStore = settings->text("mainStoreId").value_or("");
    if (build != mainStore) return phone + build;
    if (ownsStore && storeId != mainStore) return phone + storeId;
    return phone;
}

std::string LoginViewController::loginFailureText(long long code, const std::string& description) {
    const auto text = [](const char* key) {
        return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
    };
    // Unknown account and wrong password show the client's own description; the connection errors
    // and whatever is left use localized texts.
    switch (code) {
        case KQErrorNotFound:
        case KQErrorAuthenticationFailure: return description;
        case KQErrorServerNotReachable: return text("error.connectServerFail");
        case KQErrorServerTimeout: return text("error.connectServerTimeout");
        case KQErrorNetworkNotConnected: return text("error.connectNetworkFail");
        default: return text("login.fail");
    }
}

void LoginViewController::loginMorvalkChatWithUsername(const std::string& username, const std::string& password,
                                                       const std::optional<std::string>& nickName) {
    auto chat = session_->chatManager();
    std::shared_ptr<KQError> error;
    const auto info = chat->loginWithUsername(username, password, &error);
    // Comes before the outcome is examined so that both paths clear the indicator. It sits in the
    // window, not in this view, so it could otherwise stay on top of the next root.
    hideHud();
    // A missing result counts as a failure even without an error object; code 0 and an empty
    // description then stand in for the error.
    if (!info || error) {
        showPlainAlert(loginFailureText(error ? error->errorCode() : 0, error ? error->description() : ""));
        return;
    }
    chat->setIsAutoLoginEnabled(true);
    chat->importDataToNewDatabase();
    chat->loadDataFromDatabase();
    // The group list is fetched here once the client can fetch it.
    chat->setApnsNickname(nickName.value_or(username));
    // Posted while this screen is still the root, before "Main" is created.
    platform::NotificationCenter::defaultCenter().post("loginStateChange", std::make_shared<bool>(true));
    saveLastLoginUsername();
    pushChatDetailText();
    // Kept last because replacing the root takes this view out of its window, and the steps above
    // belong to the signed-in session, not to the new screen.
    makeRoot(scene("Main", "Main"), view()->window());
}

void LoginViewController::saveLastLoginUsername() {
    // With no login info or no user name in it, the name saved earlier stays.
    const auto info = session_->chatManager()->loginInfo();
    const std::string name = info ? api::text(*info, "username").value_or("") : std::string();
    if (name.empty()) return;
    // The suffix is the constant key and not the member's name, so there is one entry,
    // "kq_lastLogin_username", overwritten at each sign-in.
    defaults().setObject(std::string("kq_lastLogin_") + kUsernameKey, name);
    defaults().synchronize();
}

void LoginViewController::pushChatDetailText() {
    auto chat = session_->chatManager();
    auto options = chat->pushNotificationOptions();
    if (!options) return;
    options->setDisplayStyle(1);
    // The update runs on a background queue so that opening the main screen does not wait for it.
    // The block copies the manager and the options and does not touch this screen, which may be
    // gone by then.
    platform::DispatchQueue::global()->async([chat, options] { chat->updatePushOptions(options, nullptr); });
}

void LoginViewController::postAboutCookieWithjsonData(const api::SignIn& member) {
    const auto version = platform::Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
    // Kept as values so that a missing key or user name stays distinguishable from an empty one:
    // the request below sends empty text for it, but savaKey receives null.
    const Value key = valueOf(member.key), username = valueOf(member.username);
    std::weak_ptr<ui::UIWindow> window = view()->window();
    // The screen may be gone by the time the reply comes (the root became "Main").
    session_->clients().account->setCookie(
        member.username.value_or(""), member.key.value_or(""), member.storeId.value_or(""),
        version && version->is_string() ? version->get<std::string>() : "",
        [window, key, username](const api::Result<api::Done>& reply) {
            // Returning here leaves the stored key and user name as they were; other replies go on
            // to savaKey.
            if (reply.failure == api::Failure::network) return;  // a transport failure is ignored
            dealWithresponseObject(reply, window.lock());
            savaKey(key, username);
        });
}

void LoginViewController::dealWithresponseObject(const api::Result<api::Done>& reply,
                                                 const std::shared_ptr<ui::UIWindow>& window) {
    // Only an explicit refusal changes the root; other failures leave the current screen in place.
    if (reply.failure == api::Failure::fail) makeRoot(scene("Login", "Login"), window);
}

void LoginViewController::savaKey(const Value& key, const Value& username) {
    // A key left in user defaults by an older build goes.
    defaults().removeObjectForKey(kKeyKey);
    // A string is written as it is and another type as its JSON text, so the number 42 is stored
    // as "42". Mode 0600 lets only the file's owner read and write it, and the atomic write keeps
    // a reader from seeing half a key.
    if (key.is_string()) platform::writeFileAtomically(signInKeyPath(), platform::dataFromString(key.get<std::string>()), 0600);
    else if (!key.is_null()) platform::writeFileAtomically(signInKeyPath(), platform::dataFromString(key.dump()), 0600);
    else removeSignInKey();
    if (username.is_null()) defaults().removeObjectForKey(kKeyUsernameKey);
    else defaults().setObject(kKeyUsernameKey, username);
}

// Writing, reading and removing the key share this path; changing it would leave a key already on
// the device unfound.
std::string LoginViewController::signInKeyPath() { return platform::Home::libraryPath() + "/SignInKey"; }

// Returns the stored text as it is, so a key that was not a string comes back as its JSON text.
std::optional<std::string> LoginViewController::signInKey() {
    const auto data = platform::readFileData(signInKeyPath());
    if (!data) return std::nullopt;
    return platform::stringFromData(*data);
}

void LoginViewController::removeSignInKey() {
    // The error code overload keeps a failed removal from throwing, and signing out without a
    // stored key is an ordinary case.
    std::error_code ignored;
    std::filesystem::remove(signInKeyPath(), ignored);
    defaults().removeObjectForKey(kKeyKey);
}
