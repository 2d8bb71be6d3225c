#pragma once
// The Alipay client stand-in: payOrder hands the order string to the payment hand-off
// (PaymentApps.h); processOrderWithPaymentResult reads the answer Alipay opens the app with
// ("<scheme>://safepay/?<percent-encoded JSON>"). Calls are recorded (ServiceCallLog). Main
// thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"

namespace platform::services {

class AlipaySDK {
public:
    // The result dictionary: {"resultStatus", "result", "memo"}.
    using CompletionBlock = std::function<void(const Value& resultDic)>;

    static std::shared_ptr<AlipaySDK> defaultService();

    // Hands the signed order string to Alipay, which answers by opening "<scheme>://safepay/".
    // The completion is for a payment inside the app (web payment), which the stand-in never
    // takes: the answer always comes back by URL.
    void payOrder(const std::string& orderString, const std::string& fromScheme, CompletionBlock completion);
    // Reads a "safepay" answer and calls the completion with its result dictionary; other URLs
    // are not Alipay's and call nothing.
    void processOrderWithPaymentResult(const std::string& url, CompletionBlock completion);

    // The "out_trade_no" of an order string ("" when it names none); quotes around it dropped.
    static std::string outTradeNo(const std::string& orderString);
};

}  // namespace platform::services
