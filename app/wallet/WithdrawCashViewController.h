#pragma once
// Withdrawal of the referral scheme's earnings to a bank card: reads the amount available
// ("info"), checks the card (16 or 19 characters), the holder and the amount (in cents, against
// what is available), asks the fee ("charge"), and once the member accepts it places the
// withdrawal ("insert"). Every step is signed with the member's session key. The submit button
// waits for the first "info" answer. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "base/BaseViewController.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "session/AppSession.h"

namespace api {
enum class WithdrawStep;
}

class WithdrawCashViewController : public BaseViewController, public ui::UIAlertViewDelegate {
public:
    static constexpr double kCheckHintSeconds = 2;
    static constexpr double kDoneHintSeconds = 3;

    explicit WithdrawCashViewController(std::shared_ptr<AppSession> session);

    void viewDidLoad() override;

    void send(const std::shared_ptr<ui::UIButton>& sender);
    void backEdting();
    void getCash();
    void withdrawCash();
    void insert();
    void reloadCash();
    void showCommission();
    void showSign();
    void alertViewClickedButtonAtIndex(const Alert& alert, long index) override;

    // The first failing check's hint, or "" when the form may be sent; `available` none while
    // "info" has not answered.
    static std::string check(const std::string& card, const std::string& holder, const std::string& amount,
                             const std::optional<std::string>& available);
    // A decimal amount in cents: the leading digits and up to two decimals (more are dropped);
    // nullopt when it starts with no digit.
    static std::optional<long long> cents(const std::string& amount);

    std::shared_ptr<ui::UILabel> cash;
    std::shared_ptr<ui::UITextField> numberOfBankCard, carderName, money;
    std::shared_ptr<ui::UIButton> sendButton;
    std::shared_ptr<ui::UIScrollView> scrollView;
    std::optional<std::string> moneyCash;
    std::string commission;
    std::shared_ptr<ui::ProgressHUD> hud;

private:
    void step(api::WithdrawStep which);
    void hint(const std::string& text, double seconds);
    std::shared_ptr<AppSession> session_;
};
