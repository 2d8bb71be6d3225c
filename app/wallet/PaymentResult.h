#pragma once
// The payment result alert ("支付结果") of both payment apps. A reported success is
// provisional: it reads as paid only when the app server's order-state query says the order is
// paid, and as "正在处理中" otherwise (the query failing included). Main thread.
#include <functional>
#include <memory>
#include <string>

#include "platform/Value.h"

class AppSession;

namespace wallet {

// Alipay's message for a "resultStatus" ("9000" only once confirmed).
std::string alipayResultText(const std::string& resultStatus, bool confirmedByServer);
// WeChat's message for an errCode (0 only once confirmed).
std::string weChatResultText(int errCode, bool confirmedByServer);

// Asks the server whether the order is paid when `claimsPaid`, then calls `show` with whether
// it is (false at once when it does not claim it, or without a session or order).
void confirmPaid(const std::shared_ptr<AppSession>& session, const std::string& orderId, bool claimsPaid,
                 std::function<void(bool confirmed)> show);

// Alipay's answer (the result dictionary): the order id of its "result" ("out_trade_no=...").
std::string alipayOrderId(const platform::Value& resultDic);

// Shows the alert "支付结果" with the message and the button.
void showResultAlert(const std::string& message, const std::string& button);

}  // namespace wallet
