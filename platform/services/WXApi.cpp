/*
 * Holds the registered app id, which gates both directions: payment requests going out and
 * callback addresses coming in. Each request or callback is recorded before it is checked, so
 * refused ones appear in the log too. Payment requests go to PaymentApps, and a payment answer
 * returns through handleOpenURL to the delegate passed with it.
 */
#include "platform/services/WXApi.h"

#include <cstdlib>

#include "platform/NeverDestroyed.h"
#include "platform/services/PaymentApps.h"
#include "platform/services/PaymentReturn.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

namespace {
// Empty until a registration succeeds, which the other methods read as "not registered".
std::string& appId() {
    static NeverDestroyed<std::string> id;
    return *id;
}
}  // namespace

bool WXApi::registerApp(const std::string& id) {
    ServiceCallLog::record("WXApi.registerApp", Value{{"appId", id}});
    // A refused empty id leaves an earlier registration in place.
    if (id.empty()) return false;
    appId() = id;
    return true;
}

bool WXApi::handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>& delegate) {
    ServiceCallLog::record("WXApi.handleOpenURL", Value{{"url", url}});
    if (appId().empty() || url.rfind(appId() + "://", 0) != 0) return false;
    const std::string rest = url.substr(appId().size() + 3);
    if (rest.rfind("pay/", 0) == 0 && delegate) {
        const auto q = rest.find('?');
        const std::string query = q == std::string::npos ? std::string() : rest.substr(q + 1);
        PayResp resp;
        resp.returnKey = paymentQueryValue(query, "returnKey");
        resp.errCode = std::atoi(paymentQueryValue(query, "ret").c_str());
        delegate->onResp(resp);
    }
    // True means the address has the app's prefix, even when there is no delegate or it is not a
    // payment answer.
    return true;
}

const std::string& WXApi::registeredAppId() { return appId(); }

bool WXApi::isWXAppInstalled() { return PaymentApps::weChatInstalled(); }

bool WXApi::sendReq(const PayReq& r) {
    ServiceCallLog::record("WXApi.sendReq", Value{{"partnerId", r.partnerId},
                                                  {"prepayId", r.prepayId},
                                                  {"package", r.package},
                                                  {"nonceStr", r.nonceStr},
                                                  {"timeStamp", r.timeStamp},
                                                  {"sign", r.sign}});
    if (appId().empty() || !isWXAppInstalled()) return false;
    // A wrong signature does not make this return false: the result travels with the order, and
    // true says only that the request was handed off.
    const bool signedRight = PaymentApps::weChatRequestSigned(r.partnerId, r.prepayId, r.package, r.nonceStr,
                                                              std::to_string(r.timeStamp), r.sign);
    PaymentApps::handOff(PaymentOrder{PaymentApp::weChat, r.prepayId, appId(), signedRight});
    return true;
}

}  // namespace platform::services
