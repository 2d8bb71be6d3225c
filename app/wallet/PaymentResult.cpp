/*
 * Turns a payment app's answer into the text of the result alert. The order id and the claim of
 * success go to confirmPaid, whose answer then selects the wording in the two text functions.
 */
#include "wallet/PaymentResult.h"

#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "platform/services/PaymentReturn.h"
#include "platform/ui/UIAlertView.h"
#include "session/AppSession.h"

namespace wallet {

std::string alipayResultText(const std::string& resultStatus, bool confirmedByServer) {
    if (resultStatus == "9000") return confirmedByServer ? "订单支付成功" : "正在处理中";
    if (resultStatus == "8000") return "正在处理中";
    if (resultStatus == "4000") return "订单支付失败";
    if (resultStatus == "6001") return "用户中途取消";
    if (resultStatus == "6002") return "网络连接出错";
    return "订单错误";
}

std::string weChatResultText(int errCode, bool confirmedByServer) {
    if (errCode != 0) return "微信支付结果：失败！";
    return confirmedByServer ? "微信支付结果：成功！" : "正在处理中";
}

void confirmPaid(const std::shared_ptr<AppSession>& session, const std::string& orderId, bool claimsPaid,
                 std::function<void(bool)> show) {
    // Here `show` runs before confirmPaid returns; otherwise it runs when the server's reply
    // arrives, so callers must cope with both.
    if (!claimsPaid || !session || orderId.empty()) return show(false);
    session->clients().wallet->orderPaid(orderId, [show](const api::Result<bool>& r) { show(r.ok() && r.value); });
}

std::string alipayOrderId(const platform::Value& resultDic) {
    const std::string result = resultDic.is_object() ? resultDic.value("result", "") : "";
    std::string id = platform::services::paymentQueryValue(result, "out_trade_no");
    // Strips one pair of quotes: "A17" with its quotes has 5 characters, and substr(1, 3) gives
    // A17. The size test stops a lone quote from counting as both ends.
    if (id.size() >= 2 && id.front() == '"' && id.back() == '"') id = id.substr(1, id.size() - 2);
    return id;
}

void showResultAlert(const std::string& message, const std::string& button) {
    ui::UIAlertView::initWithTitle("支付结果", message, nullptr, button)->show();
}

}  // namespace wallet
