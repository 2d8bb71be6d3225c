/*
 * Requests a top-up and passes the prepared payment to WeChat or the Alipay SDK. Row taps arrive
 * through pay(), and each reply finishes in the base screen's helpers for the indicator, the
 * failure toast and closing.
 */
#include "wallet/PayOnlineViewController.h"

#include "base/AppSettings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/services/AlipaySDK.h"

void PayOnlineViewController::viewDidLoad() {
    PaymentScreen::viewDidLoad();
    setTitle("在线充值");
}

void PayOnlineViewController::payOnlineWithType(int type, const std::string& money) {
    showProgress(type);
    const std::string member = platform::UserDefaults::standardUserDefaults().stringForKey("keyUsername").value_or("");
    const std::string storeId = session_->settings()->storeId();
    // The callbacks hold the screen weakly, so a reply that arrives after it has gone does
    // nothing.
    std::weak_ptr<PayOnlineViewController> weak = selfAs<PayOnlineViewController>();
    auto& wallet = *session_->clients().wallet;
    if (type == 1) {
        wallet.topUpWeChat(money, member, storeId, [weak](const api::Result<api::WeChatPayment>& r) {
            auto self = weak.lock();
            if (!self) return;
            if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return self->networkFailed();
            self->handToWeChat(r);
        });
        return;
    }
    wallet.topUpAlipay(money, member, storeId, [weak](const api::Result<std::string>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return self->networkFailed();
        if (r.ok()) platform::services::AlipaySDK::defaultService()->payOrder(r.value, "sdkalipay", nullptr);
        // Only the indicator goes; the pop waits for "AliPayComplete", which the base class
        // observes. A reply without a payment ends here too, with no toast.
        self->hideProgress();
    });
}
