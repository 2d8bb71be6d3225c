#pragma once
// The password reset's new-password screen: the new password twice, sent to the app server
// ("login" "reset_pwd"), signed like the sign-in and carrying the phone's zone and the code
// the member verified, which the server redeems before it changes anything. An "ok" closes
// this screen and the code screen under it; the member stands on the phone-entry screen with
// the toast "重置成功". Outlets from the nib "ForgetViewController". Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/ApiResult.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"

class AppSession;

namespace ui {
class ProgressHUD;
class UIButton;
}  // namespace ui

class ForgetViewController : public ui::UIViewController, public ui::UITextFieldDelegate {
public:
    static constexpr double kToastSeconds = 2;
    static constexpr const char* kNewPasswordPlaceholder = "请输入新密码";
    static constexpr const char* kConfirmPlaceholder = "请确认密码";

    explicit ForgetViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~ForgetViewController() override;

    std::shared_ptr<ui::UITextField> textField1;
    std::shared_ptr<ui::UITextField> textField2;
    std::shared_ptr<ui::UIButton> OKButton;

    const std::string& username() const { return username_; }
    void setUsername(const std::string& username) { username_ = username; }
    // The zone of the phone and the code the member verified, sent with the reset.
    void setVerification(const std::string& zone, const std::string& code) {
        zone_ = zone;
        code_ = code;
    }

    void viewDidLoad() override;
    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;
    void textFieldDidChange();
    std::optional<bool> textFieldShouldReturn(const Field& field) override;
    void backBtnClick();
    void OKButtonClick();

private:
    void showToast(const std::string& text);
    void resetReplied(const api::Result<api::Done>& reply);

    std::shared_ptr<AppSession> session_;
    std::string username_, zone_, code_;
    std::shared_ptr<ui::ProgressHUD> hud_;
    std::uint64_t textObserver_ = 0;
};
