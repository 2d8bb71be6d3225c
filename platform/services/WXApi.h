#pragma once
// The WeChat client stand-in: registration, the installed check, payment requests (handed to
// the payment hand-off, PaymentApps.h) and the URL hand-over that brings WeChat's answers
// back to a delegate. Calls are recorded (ServiceCallLog). Main thread.
#include <cstdint>
#include <memory>
#include <string>

namespace platform::services {

// What WeChat asks of the app.
struct BaseReq {
    virtual ~BaseReq() = default;
    int type = 0;
    std::string openID;
};
struct GetMessageFromWXReq : BaseReq {};
struct ShowMessageFromWXReq : BaseReq {};
struct LaunchFromWXReq : BaseReq {};

// A payment request as the app fills it in.
struct PayReq : BaseReq {
    std::string partnerId;
    std::string prepayId;
    std::string nonceStr;
    std::uint32_t timeStamp = 0;
    std::string package;
    std::string sign;
};

// What WeChat answers.
struct BaseResp {
    virtual ~BaseResp() = default;
    int errCode = 0;  // 0 success, -1 failure, -2 cancelled by the user
    std::string errStr;
    int type = 0;
};
struct SendMessageToWXResp : BaseResp {};
struct SendAuthResp : BaseResp {};
struct AddCardToWXCardPackageResp : BaseResp {};
struct PayResp : BaseResp {
    std::string returnKey;
};

class WXApiDelegate {
public:
    virtual ~WXApiDelegate() = default;
    virtual void onReq(const BaseReq&) {}
    virtual void onResp(const BaseResp&) {}
};

class WXApi {
public:
    static bool registerApp(const std::string& appId);
    // Whether the URL is a WeChat callback ("<app id>://"); a payment answer ("<app id>://pay/
    // ?returnKey=...&ret=<errCode>") reaches the delegate's onResp as a PayResp.
    static bool handleOpenURL(const std::string& url, const std::shared_ptr<WXApiDelegate>& delegate);
    static const std::string& registeredAppId();

    // Whether WeChat is on the device (PaymentApps::setWeChatInstalled).
    static bool isWXAppInstalled();
    // Hands a payment request to WeChat; false when WeChat is missing or no app is registered.
    static bool sendReq(const PayReq& request);
};

}  // namespace platform::services
