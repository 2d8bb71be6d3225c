/*
 * Pays an existing order through the named server operation and passes the reply to WeChat or the
 * Alipay SDK. The caller sets order, amount and operation before a row is tapped, since pay()
 * reads them at that moment.
 */
#include "wallet/PayOpenViewController.h"

#include "platform/services/AlipaySDK.h"

void PayOpenViewController::payOnlineWithType(int type, const std::string& money, const std::string& api) {
    showProgress(type);
    std::weak_ptr<PayOpenViewController> weak = selfAs<PayOpenViewController>();
    auto& wallet = *session_->clients().wallet;
    if (type == 1) {
        wallet.payOrderWeChat(api, orderSn_, money, [weak](const api::Result<api::WeChatPayment>& r) {
            auto self = weak.lock();
            if (!self) return;
            if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return self->networkFailed();
            self->handToWeChat(r);
        });
    } else {
        wallet.payOrderAlipay(api, orderSn_, money, [weak](const api::Result<std::string>& r) {
            auto self = weak.lock();
            if (!self) return;
            if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return self->networkFailed();
            if (r.ok()) platform::services::AlipaySDK::defaultService()->payOrder(r.value, "sdkalipay", nullptr);
            // Unlike the top-up screen, this one also pops, whether or not the reply held a
            // payment; the Alipay call comes first, while the screen is still in place.
            self->hideProgressView();
        });
    }
    // The label shows only for a moment: the indicator goes as soon as the request is on its way.
    hideProgress();
}
