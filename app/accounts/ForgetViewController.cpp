/*
 * Enables the reset button from the two text fields, checks the typed passwords on the device and
 * sends the new one through the account client, whose reply ends in a toast or in leaving the
 * reset flow. The user name, zone and code are read from the members at the tap, so they must be
 * set before it. The text observer and the reply both hold the screen weakly and do nothing once
 * it is gone.
 */
#include "accounts/ForgetViewController.h"

#include "platform/NotificationCenter.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"
#include "api/AccountClient.h"
#include "api/AppClients.h"
#include "session/AppSession.h"
#include "base/UIColor+Extension.h"
#include "base/UIImage+UIImageScale.h"

ForgetViewController::~ForgetViewController() {
    // A token of 0 means viewDidLoad never ran, so there is nothing to remove.
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

void ForgetViewController::viewDidLoad() {
    auto self = selfAs<ForgetViewController>();
    textField1->setDelegate(self);
    textField2->setDelegate(self);
    OKButton->setEnabled(false);
    std::weak_ptr<ForgetViewController> weak = self;
    // Registered without a sender, so edits in other text fields can call it too; the handler
    // rereads both fields and does not care who sent it.
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        ui::UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto s = weak.lock()) s->textFieldDidChange();
        });
    OKButton->setBackgroundImage(imageWithUIColor(colorWithHexString("#7fd7d4", 1)), ui::UIControlStateNormal);
    OKButton->setBackgroundImage(imageWithUIColor(colorWithHexString("#47c5c1", 1)), ui::UIControlStateHighlighted);
    OKButton->layer()->cornerRadius = 5;
    OKButton->layer()->masksToBounds = true;
}

void ForgetViewController::textFieldDidChange() {
    OKButton->setEnabled(!textField1->text().empty() && !textField2->text().empty());
}

std::optional<bool> ForgetViewController::textFieldShouldReturn(const Field& field) {
    // The fields are told apart by placeholder, so the texts in the nib must equal the two
    // constants or the return key moves no focus.
    if (field->placeholder() == kNewPasswordPlaceholder) textField2->becomeFirstResponder();
    else if (field->placeholder() == kConfirmPlaceholder) field->resignFirstResponder();
    return true;
}

void ForgetViewController::touchesBegan(const ui::UITouchSet&, const std::shared_ptr<ui::UIEvent>&) {
    view()->endEditing(true);
}

void ForgetViewController::backBtnClick() { dismissViewControllerAnimated(true); }

void ForgetViewController::showToast(const std::string& text) {
    if (auto window = view()->window()) ui::makeToast(window, text, kToastSeconds, ui::ToastPosition::Center);
}

void ForgetViewController::OKButtonClick() {
    const std::string password = textField1->text();
    // Compared before the length check, so two different short entries report only the mismatch.
    if (password != textField2->text()) {
        showToast("两次输入密码不一致");
        return;
    }
    // Counted in UTF-16 units, as the phone does; 6 characters pass.
    if (platform::utf16Length(password) <= 5) {
        showToast("密码长度必须大于6位");
        return;
    }
    // A new HUD is made for each request, because the old one leaves the window when hidden.
    if (auto window = view()->window()) {
        hud_ = ui::ProgressHUD::initWithView(window);
        hud_->setRemoveFromSuperViewOnHide(true);
        window->addSubview(hud_);
        hud_->show(true);
    }
    std::weak_ptr<ForgetViewController> weak = selfAs<ForgetViewController>();
    session_->clients().account->resetPassword(username_, password, zone_, code_,
                                               [weak](const api::Result<api::Done>& reply) {
                                                   if (auto self = weak.lock()) self->resetReplied(reply);
                                               });
}

void ForgetViewController::resetReplied(const api::Result<api::Done>& reply) {
    // Hidden before the outcome is looked at, so each branch below leaves the window usable; hud_
    // is null when the view had no window at the tap.
    if (hud_) hud_->hide(true);
    if (reply.ok()) {
        // Shown before the dismissal, while view()->window() still finds the window that carries
        // the toast.
        showToast("重置成功");
        // The phone-entry screen presented the code screen, which presented this one.
        if (auto verify = presentingViewController())
            if (auto entry = verify->presentingViewController()) entry->dismissViewControllerAnimated(true);
        platform::NotificationCenter::defaultCenter().post("resetPassword", nullptr);
        return;
    }
    if (reply.failure == api::Failure::fail) {
        showToast(reply.errorText);
        return;
    }
    // No answer, or an answer that is not JSON.
    showToast("数据加载失败");
}
