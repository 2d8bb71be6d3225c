#pragma once
// The order payment screen (storyboard "Main", "PayOpen"): pays the server's order `order_sn`
// through the operation at `severAPI` with WeChat Pay or Alipay, and closes right after the
// hand-off. The server charges the order's own price; `money` is shown and sent as it is.
// Main thread.
#include <string>

#include "wallet/PaymentScreen.h"

class PayOpenViewController : public PaymentScreen {
public:
    using PaymentScreen::PaymentScreen;

    const std::string& order_sn() const { return orderSn_; }
    void setOrder_sn(std::string sn) { orderSn_ = std::move(sn); }
    const std::string& money() const { return money_; }
    void setMoney(std::string money) { money_ = std::move(money); }
    const std::string& severAPI() const { return severAPI_; }
    void setSeverAPI(std::string api) { severAPI_ = std::move(api); }

    void payOnlineWithType(int type, const std::string& money, const std::string& api);

    std::string amountText() const override { return money_; }
    void pay(int type) override { payOnlineWithType(type, money_, severAPI_); }

private:
    std::string orderSn_, money_, severAPI_;
};
