/*
 * Sorts WeChat's messages by their concrete type with dynamic_cast and passes them to the
 * delegate, except a payment answer, which is handled here: it is announced first, then confirmed
 * through the session before the alert is shown. The delegate is held weakly and locked once per
 * call; when it is gone the other messages are dropped, while payments still go through.
 */
#include "wallet/WXApiManager.h"

#include "platform/NotificationCenter.h"
#include "wallet/PaymentResult.h"

using namespace platform::services;

std::shared_ptr<WXApiManager> WXApiManager::sharedManager() {
    static const auto manager = std::make_shared<WXApiManager>();
    return manager;
}

void WXApiManager::onResp(const BaseResp& resp) {
    auto delegate = delegate_.lock();
    if (auto r = dynamic_cast<const SendMessageToWXResp*>(&resp)) {
        if (delegate) delegate->managerDidRecvMessageResponse(*r);
    } else if (auto r = dynamic_cast<const SendAuthResp*>(&resp)) {
        if (delegate) delegate->managerDidRecvAuthResponse(*r);
    } else if (auto r = dynamic_cast<const AddCardToWXCardPackageResp*>(&resp)) {
        if (delegate) delegate->managerDidRecvAddCardResponse(*r);
    } else if (auto pay = dynamic_cast<const PayResp*>(&resp)) {
        // shared_from_this needs the manager to be owned by a shared_ptr, as the one from
        // sharedManager is.
        platform::NotificationCenter::defaultCenter().post("WXPayComplete", shared_from_this());
        const int errCode = pay->errCode;
        // An unset session source is not called; null goes in its place. The callback holds
        // errCode by value, so it needs nothing from resp later.
        wallet::confirmPaid(session_ ? session_() : nullptr, pay->returnKey, errCode == 0, [errCode](bool confirmed) {
            wallet::showResultAlert(wallet::weChatResultText(errCode, confirmed), "好的");
        });
    }
}

void WXApiManager::onReq(const BaseReq& req) {
    auto delegate = delegate_.lock();
    if (!delegate) return;
    if (auto r = dynamic_cast<const GetMessageFromWXReq*>(&req)) delegate->managerDidRecvGetMessageReq(*r);
    else if (auto r = dynamic_cast<const ShowMessageFromWXReq*>(&req)) delegate->managerDidRecvShowMessageReq(*r);
    else if (auto r = dynamic_cast<const LaunchFromWXReq*>(&req)) delegate->managerDidRecvLaunchFromWXReq(*r);
}
