#include "platform/services/AlipaySDK.h"

#include "platform/services/PaymentApps.h"
#include "platform/services/ServiceCallLog.h"

namespace platform::services {

std::shared_ptr<AlipaySDK> AlipaySDK::defaultService() {
    static const auto service = std::make_shared<AlipaySDK>();
    return service;
}

std::string AlipaySDK::outTradeNo(const std::string& orderString) {
    std::string value = paymentQueryValue(orderString, "out_trade_no");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

void AlipaySDK::payOrder(const std::string& orderString, const std::string& fromScheme, CompletionBlock) {
    ServiceCallLog::record("AlipaySDK.payOrder", Value{{"orderString", orderString}, {"fromScheme", fromScheme}});
    PaymentApps::handOff(PaymentOrder{PaymentApp::alipay, outTradeNo(orderString), fromScheme});
}

void AlipaySDK::processOrderWithPaymentResult(const std::string& url, CompletionBlock completion) {
    const auto scheme = url.find("://");
    const auto query = url.find('?');
    if (scheme == std::string::npos || query == std::string::npos || url.compare(scheme + 3, 8, "safepay/") != 0)
        return;
    const std::string decoded = paymentPercentDecoded(url.substr(query + 1));
    const auto answer = parseJSON(decoded);
    Value result{{"resultStatus", ""}, {"result", ""}, {"memo", ""}};
    if (answer && answer->is_object() && answer->contains("memo") && (*answer)["memo"].is_object()) {
        const Value& memo = (*answer)["memo"];
        for (const char* key : {"resultStatus", "result", "memo"})
            if (memo.contains(key) && memo[key].is_string()) result[key] = memo[key];
    } else if (const auto at = decoded.find("resultStatus"); at != std::string::npos) {
        // An answer in another form: the digits after "resultStatus" (at most 8).
        std::string digits;
        for (std::size_t i = at + 12; i < decoded.size() && digits.size() < 8; ++i) {
            if (decoded[i] >= '0' && decoded[i] <= '9') digits += decoded[i];
            else if (!digits.empty()) break;
        }
        result["resultStatus"] = digits;
    }
    ServiceCallLog::record("AlipaySDK.processOrderWithPaymentResult", Value{{"resultStatus", result["resultStatus"]}});
    if (completion) completion(result);
}

}  // namespace platform::services
