#pragma once
// The daily sign-in bonus: the reward the current streak of daily sign-ins earns, the sign-in
// itself (once a day), the rules sheet (the reward per streak length) and the store's monthly
// minute return. The server keeps the streak, the rewards and the return; nothing is stored
// here. Laid out in code; main thread.
#include <memory>
#include <string>

#include "platform/Value.h"
#include "platform/ui/UIViewController.h"

namespace ui {
class ProgressHUD;
class UIAlertController;
class UIButton;
class UIImageView;
class UILabel;
class UITextField;
}  // namespace ui

class AppSession;

class SigninViewController : public ui::UIViewController {
public:
    static constexpr double kHintSeconds = 3;

    static std::shared_ptr<SigninViewController> initWithUserName(std::shared_ptr<AppSession> session,
                                                                  const std::string& userName);
    explicit SigninViewController(std::shared_ptr<AppSession> session);

    std::shared_ptr<ui::UIImageView> backgroundImage;
    std::shared_ptr<ui::UIImageView> rmbImage;
    std::shared_ptr<ui::UILabel> day;
    std::shared_ptr<ui::UILabel> much;
    std::shared_ptr<ui::UIImageView> lineImage;
    std::shared_ptr<ui::UITextField> flag;
    std::shared_ptr<ui::UIButton> signButton;
    std::shared_ptr<ui::UIButton> signRuels;
    std::shared_ptr<ui::UIButton> monthBack;
    std::string userName;
    std::shared_ptr<ui::ProgressHUD> loadPro;
    std::shared_ptr<ui::ProgressHUD> signingPro;
    platform::Value is_sign = platform::Value::array();
    std::shared_ptr<ui::UIAlertController> alertController;
    std::shared_ptr<ui::UIAlertController> monthController;
    platform::Value monthBacks = platform::Value::array();

    void viewDidLoad() override;

    void initUserInterface();
    void loadSignNetData();
    void signinInternetDate();
    void checkMonthLimit();
    void loadMonthBack();
    // The reward shown and the button's state for the entries, the streak so far and whether
    // the member signed today. An entry outside the list shows "0.00".
    void setUserInterface(const platform::Value& entries, const platform::Value& olddays, bool signedToday);
    void setRuelsBGView();
    void reloadMonthBack();
    void signin();
    void showRuels();
    void showMonth();

    // How the phone reads a text or number as a boolean ("1", "true", "YES" are yes).
    static bool boolValue(const platform::Value& value);

private:
    void buildMonthError(const std::string& text);
    void setSigned(bool done);
    void failedHint(const std::shared_ptr<ui::ProgressHUD>& indicator);
    std::shared_ptr<AppSession> session_;
};
