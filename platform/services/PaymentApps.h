#pragma once
// The hand-off to the outside payment apps (WeChat Pay, Alipay), which are not on this
// machine. Their client stand-ins (WXApi, AlipaySDK) hand an order here; the local stand-in
// then plays the payment app: it answers with the result a test set (paid by default), tells
// the merchant's server of a paid order through the notice the program registered, and
// returns into the app by its open-URL path as the payment app would. A deployed build replaces
// this file's stand-in with the real clients. Main thread, except where noted.
#include <functional>
#include <optional>
#include <string>

#include "platform/Value.h"

namespace platform::services {

enum class PaymentApp { weChat, alipay };

struct PaymentOrder {
    PaymentApp app = PaymentApp::weChat;
    std::string orderId;     // the merchant's order (WeChat: the prepay id; Alipay: out_trade_no)
    std::string returnURL;   // where the answer comes back ("<scheme>://...")
    bool signatureValid = false;  // the order's signature checked out under the merchant's key
};

class PaymentApps {
public:
    // Opens the app with a URL (the shell registers UIApplication's open-URL path).
    using ReturnToApp = std::function<void(const std::string& url)>;
    // Tells the merchant's server that an order is paid; `delivered` runs once, on any thread.
    using MerchantNotice = std::function<void(const std::string& orderId, std::function<void(bool delivered)> delivered)>;

    static void setReturnToApp(ReturnToApp open);
    static void setMerchantNotice(MerchantNotice notice);
    // The payment service's notice over HTTP: a form POST to `address` of "order_sn", "state"
    // ("paid") and "sign", the HMAC-SHA256 in lower-case hexadecimal of "order_sn=<id>&state=
    // paid" under the merchant key the service shares with the merchant's server. Delivered
    // when the server answers 2xx with {"result": "ok"}.
    static MerchantNotice httpMerchantNotice(std::string address, std::string merchantKey);
    // That signature.
    static std::string noticeSignature(const std::string& orderId, const std::string& merchantKey);

    // The keys the payment services check orders with: WeChat's fields are signed under the
    // merchant key they share with the merchant's server (weChatSignature), Alipay's order
    // strings with the merchant's RSA key, whose public half the merchant registered
    // (AlipayOrderSignature.h). An order whose signature does not check out, or any order while
    // no key is set, is refused: WeChat answers -1, Alipay "4000", and nothing is noticed.
    static void setWeChatMerchantKey(std::string key);
    static void setAlipayPublicKey(std::string publicPem);
    static bool weChatRequestSigned(const std::string& partnerId, const std::string& prepayId,
                                    const std::string& package, const std::string& nonceStr,
                                    const std::string& timeStamp, const std::string& sign);
    static bool alipayOrderSigned(const std::string& orderString);
    // HMAC-SHA256, lower-case hexadecimal, of "noncestr=..&package=..&partnerid=..&prepayid=..
    // &timestamp=.." under the merchant key.
    static std::string weChatSignature(const std::string& partnerId, const std::string& prepayId,
                                       const std::string& package, const std::string& nonceStr,
                                       const std::string& timeStamp, const std::string& merchantKey);

    // The answers the stand-in gives from now on (tests): WeChat's errCode (0 paid, -1 failed,
    // -2 cancelled) and Alipay's resultStatus ("9000" paid, "8000", "4000", "6001", "6002").
    static void setWeChatAnswer(int errCode);
    static void setAlipayAnswer(std::string resultStatus);
    // Whether WeChat is installed (true at start).
    static void setWeChatInstalled(bool installed);
    static bool weChatInstalled();
    // Back to the defaults: paid, WeChat installed; the registered hooks stay.
    static void reset();

    // Plays the payment app for the order on a later turn of the main queue: a paid answer is
    // first noticed to the merchant, then the app is opened with the answer; an order whose
    // signature did not check out is answered as failed.
    static void handOff(PaymentOrder order);

    // The return URLs the stand-in opens the app with.
    static std::string weChatReturnURL(const std::string& scheme, const std::string& orderId, int errCode);
    static std::string alipayReturnURL(const std::string& scheme, const std::string& orderId,
                                       const std::string& resultStatus);
};

}  // namespace platform::services
