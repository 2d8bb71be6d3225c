#pragma once
// The sign-in screen: an 11-digit phone number and a password, checked by the app server
// (signed "login" "index"), then a blocking messaging sign-in under the member's messaging
// user name, the session cookie handed back ("chat" "set_cookie") and the signed-in member
// record in user defaults. A messaging success makes "Main" the window's root; a cookie reply
// "fail" makes a fresh "Login" the root. Shown as scene "Login" of storyboard "Login" inside a
// navigation controller, over the background video of STLVideoViewController. Main thread;
// the messaging sign-in blocks it (the client bounds its own wait).
#include <memory>
#include <optional>
#include <string>

#include "accounts/STLVideoViewController.h"
#include "api/AccountClient.h"
#include "platform/Value.h"

class AppSession;

namespace ui {
class ProgressHUD;
class UIButton;
class UIImageView;
class UITextField;
class UIView;
class UIWindow;
}  // namespace ui

class LoginViewController : public STLVideoViewController {
public:
    // The signed-in member record.
    static constexpr const char* kUsernameKey = "username";
    static constexpr const char* kIsStoreKey = "is_store";
    static constexpr const char* kMemberIdKey = "member_id";
    static constexpr const char* kStoreIdKey = "doublestoreid";
    static constexpr const char* kNicknameKey = "nickname";
    static constexpr const char* kKeyKey = "key";
    static constexpr const char* kKeyUsernameKey = "keyUsername";
    static constexpr const char* kLastLoginKeyFormat = "kq_lastLogin_%@";
    // Seconds a form or sign-in toast stays.
    static constexpr double kToastSeconds = 2;

    explicit LoginViewController(std::shared_ptr<AppSession> session);
    ~LoginViewController() override;

    // Outlets (the scene's views).
    std::shared_ptr<ui::UITextField> userName;
    std::shared_ptr<ui::UIView> nameLineView;
    std::shared_ptr<ui::UITextField> passWord;
    std::shared_ptr<ui::UIView> pwdLineView;
    std::shared_ptr<ui::UIButton> loginBtn;
    std::shared_ptr<ui::UIButton> forgetBtn;
    std::shared_ptr<ui::UIButton> registeBtn;
    std::shared_ptr<ui::UIImageView> backImageView;
    // The busy indicator of the sign-in under way.
    std::shared_ptr<ui::ProgressHUD> hud;

    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void touchesBegan(const ui::UITouchSet& touches, const std::shared_ptr<ui::UIEvent>& event) override;

    void configurationChild();
    void showLastUserName();
    void textFieldDidChange();
    void loginBtnClink();
    void registClink();
    void forgetPassWordLinck();
    void loginMorvalkChatWithUsername(const std::string& username, const std::string& password,
                                      const std::optional<std::string>& nickName);
    void postAboutCookieWithjsonData(const api::SignIn& member);
    // The cookie reply: a refusal makes a fresh sign-in screen the window's root.
    static void dealWithresponseObject(const api::Result<api::Done>& reply,
                                       const std::shared_ptr<ui::UIWindow>& window);
    // Keeps the sign-in key (in a file of the app's Library readable by the owner only, not
    // in user defaults), then writes "keyUsername"; a missing value removes either.
    static void savaKey(const platform::Value& key, const platform::Value& username);
    // The kept sign-in key; nullopt when none.
    static std::optional<std::string> signInKey();
    // Forgets the sign-in key (at sign-out).
    static void removeSignInKey();
    static std::string signInKeyPath();
    void saveLastLoginUsername();
    void pushChatDetailText();

    // The messaging user name for the typed phone number and the sign-in reply's "datas".
    static std::string messagingUsername(const std::string& phone, const platform::Value& datas);
    // The same by the member's store id and whether "is_store" is the text "1".
    static std::string messagingUsername(const std::string& phone, const std::string& storeId, bool ownsStore);
    // The text a failed messaging sign-in shows, by the error's code.
    static std::string loginFailureText(long long code, const std::string& description);

private:
    void signInReplied(const api::Result<api::SignIn>& reply);
    void showToast(const std::string& text);
    void hideHud();

    std::shared_ptr<AppSession> session_;
    std::uint64_t textObserver_ = 0;
};
