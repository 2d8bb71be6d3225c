/*
 * Builds the views of the login, registration and new-password screens in code and registers them
 * under the names that storyboard and nib lookups use. Each builder receives the controller as the
 * owner, gives it a root view, fills its outlets and connects the buttons to its methods. The
 * login and registration controllers get their session from a source that is called when the scene
 * is made, not when it is registered.
 */
#include "accounts/AccountsScenes.h"

#include "accounts/ForgetViewController.h"
#include "accounts/LoginViewController.h"
#include "accounts/RegistViewController.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITextField.h"

using namespace ui;

namespace {

std::vector<std::shared_ptr<NSObject>> buildLoginView(const std::shared_ptr<NSObject>& owner) {
    auto login = std::dynamic_pointer_cast<LoginViewController>(owner);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithRed(0.17, 0.42, 0.45, 1));
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // With an owner of another type there are no outlets to fill, so just the coloured root is
    // returned.
    if (!login) return {root};
    login->setView(root);
    // Made before the fields because it covers the whole screen and would hide them if it lay on
    // top.
    login->backImageView = outlet<UIImageView>(root, "backImageView", CGRectMake(0, 0, w, h));
    // The form hangs from the middle of the screen, and the rows below are offsets from top. On a
    // 320 by 568 screen top is 204 and fw is 260: the name field spans 204 to 244 with its line at
    // 244, the password field 259 to 299, and the login button 329 to 373.
    const double top = h / 2 - 80, x = 30, fw = w - 60;
    login->userName = outlet<UITextField>(root, "userName", CGRectMake(x, top, fw, 40));
    login->userName->setPlaceholder("手机号码");
    login->userName->setKeyboardType(UIKeyboardTypeNumberPad);
    login->userName->setTextColor(UIColor::whiteColor());
    login->nameLineView = outlet<UIView>(root, "nameLineView", CGRectMake(x, top + 40, fw, 1));
    login->passWord = outlet<UITextField>(root, "passWord", CGRectMake(x, top + 55, fw, 40));
    login->passWord->setPlaceholder("密码");
    login->passWord->setSecureTextEntry(true);
    login->passWord->setTextColor(UIColor::whiteColor());
    login->passWord->setReturnKeyType(UIReturnKeyDone);
    login->pwdLineView = outlet<UIView>(root, "pwdLineView", CGRectMake(x, top + 95, fw, 1));
    login->loginBtn = outlet<UIButton>(root, "loginBtn", CGRectMake(x, top + 125, fw, 44));
    login->loginBtn->setTitle("登录", UIControlStateNormal);
    login->forgetBtn = outlet<UIButton>(root, "forgetBtn", CGRectMake(x, top + 185, 100, 30));
    login->forgetBtn->setTitle("忘记密码?", UIControlStateNormal);
    // Lines its right edge up with the fields: for w = 320 it spans 190 to 290, and the fields
    // also end at 30 + 260 = 290.
    login->registeBtn = outlet<UIButton>(root, "registeBtn", CGRectMake(w - x - 100, top + 185, 100, 30));
    login->registeBtn->setTitle("注册账号", UIControlStateNormal);
    login->loginBtn->addTarget(login, &LoginViewController::loginBtnClink, UIControlEventTouchUpInside);
    login->forgetBtn->addTarget(login, &LoginViewController::forgetPassWordLinck, UIControlEventTouchUpInside);
    login->registeBtn->addTarget(login, &LoginViewController::registClink, UIControlEventTouchUpInside);
    return {root};
}

// Sets up what the four registration fields have in common; the keyboard type is left to the
// caller, since only the two phone number fields change it.
std::shared_ptr<UITextField> formField(const std::shared_ptr<UIView>& root, const char* name, CGRect frame,
                                       const char* placeholder, bool secure) {
    auto field = outlet<UITextField>(root, name, frame);
    field->setPlaceholder(placeholder);
    field->setSecureTextEntry(secure);
    field->setTextColor(UIColor::whiteColor());
    return field;
}

std::vector<std::shared_ptr<NSObject>> buildRegistView(const std::shared_ptr<NSObject>& owner) {
    auto regist = std::dynamic_pointer_cast<RegistViewController>(owner);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::colorWithRed(0.17, 0.42, 0.45, 1));
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    // As in the login builder, an owner of another type gets a bare root.
    if (!regist) return {root};
    regist->setView(root);
    regist->setTitle("注册");
    regist->backImageView = outlet<UIImageView>(root, "backImageView", CGRectMake(0, 0, w, h));
    // Four fields follow each other every 55 points, 40 for the field and 15 of space, each with
    // its line at the field's lower edge. The form starts higher than the login form to make room:
    // at h = 568 top is 134 and the button spans 369 to 413.
    const double top = h / 2 - 150, x = 30, fw = w - 60;
    regist->userName = formField(root, "userName", CGRectMake(x, top, fw, 40), "手机号码", false);
    regist->userName->setKeyboardType(UIKeyboardTypePhonePad);
    regist->userLineView = outlet<UIView>(root, "userLineView", CGRectMake(x, top + 40, fw, 1));
    regist->passWord = formField(root, "passWord", CGRectMake(x, top + 55, fw, 40), "密码", true);
    regist->pwdLineView = outlet<UIView>(root, "pwdLineView", CGRectMake(x, top + 95, fw, 1));
    regist->passWordToo = formField(root, "passWordToo", CGRectMake(x, top + 110, fw, 40), "确认密码", true);
    regist->pwdTooLineView = outlet<UIView>(root, "pwdTooLineView", CGRectMake(x, top + 150, fw, 1));
    regist->invitePeople =
        formField(root, "invitePeople", CGRectMake(x, top + 165, fw, 40), "邀请人手机号", false);
    regist->invitePeople->setKeyboardType(UIKeyboardTypePhonePad);
    regist->inviteLineView = outlet<UIView>(root, "inviteLineView", CGRectMake(x, top + 205, fw, 1));
    regist->registBtn = outlet<UIButton>(root, "registBtn", CGRectMake(x, top + 235, fw, 44));
    regist->registBtn->setTitle("注册", UIControlStateNormal);
    regist->registBtn->addTarget(regist, &RegistViewController::registeClink, UIControlEventTouchUpInside);
    return {root};
}

// The new-password screen's interface file.
std::vector<std::shared_ptr<NSObject>> buildForgetView(const std::shared_ptr<NSObject>& owner) {
    auto forget = std::dynamic_pointer_cast<ForgetViewController>(owner);
    const CGRect screen = UIScreen::mainScreen()->bounds();
    // Only the width is needed, because this form is laid out from the top of the screen at fixed
    // heights and doesn't move with the screen's height.
    const double w = screen.size.width;
    auto root = UIView::initWithFrame(screen);
    root->setBackgroundColor(UIColor::whiteColor());
    root->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    if (!forget) return {root};
    forget->setView(root);
    // Equal margins of 60 keep the title centred on the screen even though there is a button on
    // the left only: for w = 320 it spans 60 to 260.
    auto title = outlet<UILabel>(root, "forgetTitle", CGRectMake(60, 20, w - 120, 44));
    title->setText("重置密码");
    title->setTextAlignment(NSTextAlignmentCenter);
    auto back = outlet<UIButton>(root, "backBtn", CGRectMake(5, 20, 60, 44));
    back->setTitle("返回", UIControlStateNormal);
    back->setTitleColor(UIColor::darkGrayColor(), UIControlStateNormal);
    back->addTarget(forget, &ForgetViewController::backBtnClick, UIControlEventTouchUpInside);
    forget->textField1 = outlet<UITextField>(root, "textField1", CGRectMake(20, 100, w - 40, 44));
    forget->textField1->setPlaceholder(ForgetViewController::kNewPasswordPlaceholder);
    forget->textField1->setSecureTextEntry(true);
    forget->textField1->setReturnKeyType(UIReturnKeyNext);
    // The line is decoration with no outlet in the controller, so it is coloured here and not
    // kept; it sits at 144, where the field above ends.
    outlet<UIView>(root, "line1", CGRectMake(20, 144, w - 40, 1))->setBackgroundColor(UIColor::lightGrayColor());
    forget->textField2 = outlet<UITextField>(root, "textField2", CGRectMake(20, 155, w - 40, 44));
    forget->textField2->setPlaceholder(ForgetViewController::kConfirmPlaceholder);
    forget->textField2->setSecureTextEntry(true);
    forget->textField2->setReturnKeyType(UIReturnKeyDone);
    outlet<UIView>(root, "line2", CGRectMake(20, 199, w - 40, 1))->setBackgroundColor(UIColor::lightGrayColor());
    forget->OKButton = outlet<UIButton>(root, "OKButton", CGRectMake(20, 230, w - 40, 44));
    forget->OKButton->setTitle("确定", UIControlStateNormal);
    forget->OKButton->addTarget(forget, &ForgetViewController::OKButtonClick, UIControlEventTouchUpInside);
    return {root};
}

}  // namespace

void registerAccountsScenes(SceneRegistry& registry, const SessionSource& session) {
    // Wraps the login page in a navigation controller, which the registration page needs in order
    // to be pushed. The inner page is looked up by name when this maker runs, so its own entry may
    // follow below.
    registry.scene("Login", "Login", [] {
        return UINavigationController::initWithRootViewController(
            UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("LoginViewController"));
    });
    // The source is copied into the maker and called for each page made, so a page gets the
    // session that is current at that time.
    registry.scene("Login", "LoginViewController", [session] { return makeController<LoginViewController>(session()); });
    registry.nib("LoginViewController", buildLoginView);
    registry.scene("Login", "RegistViewController", [session] { return makeController<RegistViewController>(session()); });
    registry.nib("RegistViewController", buildRegistView);
    // Source and target are matched by name, so both have to equal the scene identifiers
    // registered above.
    registry.segue("Login", "LoginViewController", "ToRegister", SegueKind::Show, "RegistViewController");
    // This screen gets a view builder but no scene in the "Login" storyboard, so its controller
    // has to be made directly and not through a storyboard lookup.
    registry.nib("ForgetViewController", buildForgetView);
}
