#pragma once
// The top-up payment screen (storyboard "Main", "payOnline"): tops up the signed-in member's
// phone credit by `money` with WeChat Pay or Alipay. The member is the user default
// "keyUsername"; the store is the build's. WeChat closes the screen once the request is handed
// over (or refused); Alipay leaves it open until a payment completes. Main thread.
#include <string>

#include "wallet/PaymentScreen.h"

class PayOnlineViewController : public PaymentScreen {
public:
    using PaymentScreen::PaymentScreen;

    const std::string& money() const { return money_; }
    void setMoney(std::string money) { money_ = std::move(money); }

    void payOnlineWithType(int type, const std::string& money);
    // The storyboard scene's title, "在线充值".
    void viewDidLoad() override;

    std::string amountText() const override { return money_; }
    void pay(int type) override { payOnlineWithType(type, money_); }

private:
    std::string money_;
};
