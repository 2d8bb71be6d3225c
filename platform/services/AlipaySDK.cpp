/*
 * Passes an order to the payment hand-off and later turns the URL that brings the answer into a
 * result dictionary. The two halves share no state: payOrder does not keep its completion, so the
 * caller supplies one again with the URL.
 */
#include "platform/services/AlipaySDK.h"

#include "platform/services/PaymentApps.h"
#include "platform/services/PaymentReturn.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

std::shared_ptr<AlipaySDK> AlipaySDK::defaultService() {
    static const auto service = std::make_shared<AlipaySDK>();
    return service;
}

std::string AlipaySDK::outTradeNo(const std::string& orderString) {
    std::string value = paymentQueryValue(orderString, "out_trade_no");
    // The length check keeps a lone quote, which is both front and back, from making size() - 2
    // wrap.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

void AlipaySDK::payOrder(const std::string& orderString, const std::string& fromScheme, CompletionBlock) {
    ServiceCallLog::record("AlipaySDK.payOrder", Value{{"orderString", orderString}, {"fromScheme", fromScheme}});
    PaymentApps::handOff(
        PaymentOrder{PaymentApp::alipay, outTradeNo(orderString), fromScheme, PaymentApps::alipayOrderSigned(orderString)});
}

void AlipaySDK::processOrderWithPaymentResult(const std::string& url, CompletionBlock completion) {
    const auto query = paymentReturnQuery(url);
    if (!query) return;
    const std::string& decoded = *query;
    const auto answer = parseJSON(decoded);
    Value result{{"resultStatus", ""}, {"result", ""}, {"memo", ""}};
    if (answer && answer->is_object() && answer->contains("memo") && (*answer)["memo"].is_object()) {
        const Value& memo = (*answer)["memo"];
        // Fields that are missing or not strings keep the "" set above, so the completion finds
        // all three keys whatever the answer held.
        for (const char* key : {"resultStatus", "result", "memo"})
            if (memo.contains(key) && memo[key].is_string()) result[key] = memo[key];
    } else {
        result["resultStatus"] = paymentResultDigits(decoded);  // an answer in another form
    }
    ServiceCallLog::record("AlipaySDK.processOrderWithPaymentResult", Value{{"resultStatus", result["resultStatus"]}});
    if (completion) completion(result);
}

}  // namespace platform::services
