#include "accounts/AccountsScenes.h"

#include "accounts/LoginViewController.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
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
    if (!login) return {root};
    login->setView(root);
    login->backImageView = outlet<UIImageView>(root, "backImageView", CGRectMake(0, 0, w, h));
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
    login->registeBtn = outlet<UIButton>(root, "registeBtn", CGRectMake(w - x - 100, top + 185, 100, 30));
    login->registeBtn->setTitle("注册账号", UIControlStateNormal);
    login->loginBtn->addTarget(login, &LoginViewController::loginBtnClink, UIControlEventTouchUpInside);
    login->forgetBtn->addTarget(login, &LoginViewController::forgetPassWordLinck, UIControlEventTouchUpInside);
    login->registeBtn->addTarget(login, &LoginViewController::registClink, UIControlEventTouchUpInside);
    return {root};
}

}  // namespace

void registerAccountsScenes(SceneRegistry& registry) {
    registry.scene("Login", "Login", [] {
        return UINavigationController::initWithRootViewController(
            UIStoryboard::storyboardWithName("Login")->instantiateViewControllerWithIdentifier("LoginViewController"));
    });
    registry.scene("Login", "LoginViewController", [] { return makeController<LoginViewController>(); });
    registry.nib("LoginViewController", buildLoginView);
    // The registration screen joins storyboard "Login" as the destination of "ToRegister".
}
