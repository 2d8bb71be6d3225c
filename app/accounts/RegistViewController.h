#pragma once
// The registration screen: phone number, password twice and, where the store takes inviters,
// the inviter's phone number. Each appearance asks the app server whether the store takes
// inviters ("login" "is_invit") and sets up the inviter field; the registration is the signed
// "login" "register" request. A success pops the screen back to the sign-in screen. Scene
// "RegistViewController" of storyboard "Login" (the sign-in screen's segue "ToRegister"),
// over the background video of STLVideoViewController. Main thread.
//
// The number sent is the filtered 11 digits (the form the checks passed), and the password
// needs at least 6 characters as at sign-in, so every registered account can sign in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "accounts/STLVideoViewController.h"
#include "api/ApiResult.h"

class AppSession;

namespace ui {
class ProgressHUD;
class UIButton;
class UIImageView;
class UITextField;
class UIView;
}  // namespace ui

class RegistViewController : public STLVideoViewController {
public:
    static constexpr double kToastSeconds = 2;
    static constexpr const char* kInviterPlaceholder = "请输入邀请人账号(选填)";

    explicit RegistViewController(std::shared_ptr<AppSession> session) : session_(std::move(session)) {}
    ~RegistViewController() override;

    // Outlets (the scene's views).
    std::shared_ptr<ui::UITextField> userName;
    std::shared_ptr<ui::UIView> userLineView;
    std::shared_ptr<ui::UITextField> passWord;
    std::shared_ptr<ui::UIView> pwdLineView;
    std::shared_ptr<ui::UITextField> passWordToo;
    std::shared_ptr<ui::UIView> pwdTooLineView;
    std::shared_ptr<ui::UITextField> invitePeople;
    std::shared_ptr<ui::UIView> inviteLineView;
    std::shared_ptr<ui::UIButton> registBtn;
    std::shared_ptr<ui::UIImageView> backImageView;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;

    void configurationChild();
    void textFieldDidChange();
    void registeClink();
    // The inviter answer: a refusal closes the field with the server's text as placeholder.
    void dealInfomationWithDictionary(const api::Result<api::Done>& reply);

    // The first failing form check's text, or "" when the form may be sent.
    static std::string formProblem(const std::string& phone, const std::string& password,
                                   const std::string& passwordToo, const std::string& inviter);

private:
    void showToast(const std::string& text);
    void registered(const api::Result<api::Done>& reply);

    std::shared_ptr<AppSession> session_;

    std::shared_ptr<ui::ProgressHUD> hud_;
    std::uint64_t textObserver_ = 0;
};
