/*
 * Runs the registration form from styling to the account request. Loading the view dresses the
 * outlets and starts listening for text changes, which switch the register button on and off, and
 * each appearance asks whether inviters are taken and adjusts that field. A press runs the local
 * checks, puts a HUD on the window and sends the request; the reply hides the HUD, shows a toast
 * and, on success, pops the screen. Callbacks hold the screen weakly, so one that comes after the
 * screen is gone does nothing.
 */
#include "accounts/RegistViewController.h"

#include "platform/foundation/UTF16.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "base/AppSettings.h"
#include "base/ChechNetStatus.h"
#include "api/AccountClient.h"
#include "api/AppClients.h"
#include "base/NSString+AdditionToPinyin.h"
#include "session/AppSession.h"
#include "base/UIColor+Extension.h"
#include "base/UIImage+UIImageScale.h"

namespace {

void registSetShadow(const std::shared_ptr<ui::UIView>& view) {
    auto& layer = *view->layer();
    layer.shadowOpacity = 0.5;
    layer.shadowColor = ui::UIColor::blackColor();
    layer.shadowOffset = ui::CGSize{0.5, 0.5};
}

}  // namespace

RegistViewController::~RegistViewController() {
    // The token is 0 until viewDidLoad has run, so a screen whose view was never loaded has
    // nothing to remove.
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

void RegistViewController::viewDidLoad() {
    STLVideoViewController::viewDidLoad();
    configurationChild();
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(ui::UIColor::blackColor());
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    // No sender is named, so an edit in a text field of another screen triggers this too. That
    // does no harm, because the handler ignores the notification and reads this form's own fields
    // again.
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->textFieldDidChange();
        });
}

void RegistViewController::configurationChild() {
    const auto field = [](const std::shared_ptr<ui::UITextField>& f, const char* image) {
        if (!f) return;
        auto icon = ui::UIImageView::initWithImage(ui::UIImage::imageNamed(image));
        icon->setFrame(ui::CGRectMake(0, 0, 40, 40));
        icon->setContentMode(ui::UIViewContentModeCenter);
        f->setLeftView(icon);
        f->setLeftViewMode(ui::UITextFieldViewModeAlways);
        registSetShadow(f);
    };
    field(userName, "ic_accountnumber-");
    field(passWord, "ic_password");
    field(passWordToo, "ic_password");
    field(invitePeople, "ic_inviter");
    for (const auto& line : {userLineView, pwdLineView, pwdTooLineView, inviteLineView})
        if (line) line->setBackgroundColor(colorWithHexString("#c9c6c6", 1));
    if (registBtn) {
        registBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#7fd7d4", 1)), ui::UIControlStateNormal);
        registBtn->setBackgroundImage(imageWithUIColor(colorWithHexString("#47c5c1", 1)),
                                      ui::UIControlStateHighlighted);
        registBtn->layer()->cornerRadius = 5;
        // The corner radius alone does not clip a background image; without this mask the button
        // would still show square corners.
        registBtn->layer()->masksToBounds = true;
    }
    if (backImageView) {
        auto back = ui::UIImage::imageNamed("bg_login");
        const auto size = back->size();
        // Half the size on each side keeps the four quarters of the image unscaled and fills extra
        // room from its middle. An image of 100 by 60 gets insets of 30 at top and bottom and 50
        // at left and right.
        backImageView->setImage(back->resizableImageWithCapInsets(
            ui::UIEdgeInsets{size.height / 2, size.width / 2, size.height / 2, size.width / 2}));
    }
}

void RegistViewController::textFieldDidChange() {
    // The inviter is optional and so takes no part here. Only emptiness is tested on each
    // keystroke; length and equality wait for formProblem when the button is pressed.
    if (registBtn)
        registBtn->setEnabled(!userName->text().empty() && !passWord->text().empty() && !passWordToo->text().empty());
}

void RegistViewController::viewWillAppear(bool animated) {
    STLVideoViewController::viewWillAppear(animated);
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    session_->clients().account->inviters(AppSettings::current()->storeId(), [weak](const api::Result<api::Done>& reply) {
        // No answer, or one that is not JSON, is ignored.
        if (reply.failure == api::Failure::network || reply.failure == api::Failure::notJson) return;
        if (auto self = weak.lock()) self->dealInfomationWithDictionary(reply);
    });
}

void RegistViewController::dealInfomationWithDictionary(const api::Result<api::Done>& reply) {
    if (!invitePeople) return;
    // Only a refusal closes the field. Whatever else gets this far opens it again, which undoes a
    // refusal from an earlier appearance.
    if (reply.failure == api::Failure::fail) {
        invitePeople->setUserInteractionEnabled(false);
        invitePeople->setPlaceholder(reply.errorText);
    } else {
        invitePeople->setUserInteractionEnabled(true);
        invitePeople->setPlaceholder(kInviterPlaceholder);
    }
}

void RegistViewController::viewWillDisappear(bool animated) {
    STLVideoViewController::viewWillDisappear(animated);
    view()->endEditing(true);
}

void RegistViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

void RegistViewController::showToast(const std::string& text) {
    // A view that is not on screen has no window, and then the text is dropped.
    if (auto window = view()->window()) ui::makeToast(window, text, kToastSeconds, ui::ToastPosition::Center);
}

std::string RegistViewController::formProblem(const std::string& phone, const std::string& password,
                                              const std::string& passwordToo, const std::string& inviter) {
    // Lengths count UTF-16 units, as the phone does.
    const std::string filtered = QQFilterPhoneNumber(phone);
    // The inviter's number is measured as typed, while the phone number is filtered first. Eleven
    // digits typed with two spaces count as 13 here and are refused.
    const auto inviterLength = platform::utf16Length(inviter);
    // The checks follow the order of the form and stop at the first failure, so the member sees
    // one problem at a time, and an empty field is reported as missing rather than as invalid.
    if (filtered.empty()) return "请输入手机号码";
    if (platform::utf16Length(filtered) != 11) return "请输入有效的手机号";
    if (password.empty()) return "请输入密码";
    if (passwordToo.empty()) return "请再输入密码";
    if (password != passwordToo) return "两次密码输入不一致";
    // The sign-in's minimum, so that the account can sign in.
    if (platform::utf16Length(password) <= 5) return "密码至少为6位";
    // Length 0 means the optional field was left blank and passes; 1 to 10 or 12 and more is an
    // incomplete or wrong number.
    if (inviterLength != 0 && inviterLength != 11) return "请输入正确推荐人手机号";
    return {};
}

void RegistViewController::registeClink() {
    const std::string problem =
        formProblem(userName->text(), passWord->text(), passWordToo->text(), invitePeople->text());
    if (!problem.empty()) {
        showToast(problem);
        return;
    }
    if (auto window = view()->window()) {
        hud_ = ui::ProgressHUD::initWithView(window);
        // Each attempt creates a new HUD, so a hidden one must leave the window or they would pile
        // up there.
        hud_->setRemoveFromSuperViewOnHide(true);
        hud_->setLabelText("正在注册...");
        window->addSubview(hud_);
        hud_->show(true);
    }
    // The alert is only a notice: the request below is sent in either case, and its reply takes
    // the HUD down.
    if (ChechNetStatus::checkDreviceNetStatus() == 0) ui::UIAlertView::initWithTitle("请检查网络", "", nullptr, "确定")->show();
    std::weak_ptr<RegistViewController> weak = selfAs<RegistViewController>();
    session_->clients().account->registerMember(QQFilterPhoneNumber(userName->text()), passWord->text(),
                                                invitePeople->text(), [weak](const api::Result<api::Done>& reply) {
                                                    if (auto self = weak.lock()) self->registered(reply);
                                                });
}

void RegistViewController::registered(const api::Result<api::Done>& reply) {
    // Hidden before the outcome is looked at, so that no branch can leave the HUD up. It is null
    // when the view had no window at the press.
    if (hud_) hud_->hide(true);
    if (reply.failure == api::Failure::fail) {
        showToast(reply.errorText);
        return;
    }
    // The server's own text is shown only for a refusal; the remaining failures share this one
    // message.
    if (!reply.ok()) {
        showToast("请检查网络");
        return;
    }
    // The toast hangs on the window and not on this view, so it stays readable while the pop takes
    // the screen away.
    showToast("注册成功");
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}
