#pragma once
// The process-wide handler of WeChat's answers (the WeChat client calls it from the shell's
// open-URL handling). A payment answer posts "WXPayComplete" (object: the manager) and shows
// the alert "支付结果"; a success reads as paid only once the app server holds the order paid
// (the member session's order-state query), "正在处理中" until then. Other answers go to the
// delegate. Main thread.
#include <memory>

#include "platform/services/WXApi.h"
#include "session/AppSession.h"

class WXApiManagerDelegate {
public:
    virtual ~WXApiManagerDelegate() = default;
    virtual void managerDidRecvGetMessageReq(const platform::services::GetMessageFromWXReq&) {}
    virtual void managerDidRecvShowMessageReq(const platform::services::ShowMessageFromWXReq&) {}
    virtual void managerDidRecvLaunchFromWXReq(const platform::services::LaunchFromWXReq&) {}
    virtual void managerDidRecvMessageResponse(const platform::services::SendMessageToWXResp&) {}
    virtual void managerDidRecvAuthResponse(const platform::services::SendAuthResp&) {}
    virtual void managerDidRecvAddCardResponse(const platform::services::AddCardToWXCardPackageResp&) {}
};

class WXApiManager : public platform::services::WXApiDelegate, public std::enable_shared_from_this<WXApiManager> {
public:
    static std::shared_ptr<WXApiManager> sharedManager();

    // Where the order-state query's session comes from (the shell sets it at launch).
    void setSession(SessionSource session) { session_ = std::move(session); }
    void setDelegate(const std::shared_ptr<WXApiManagerDelegate>& delegate) { delegate_ = delegate; }

    void onResp(const platform::services::BaseResp& resp) override;
    void onReq(const platform::services::BaseReq& req) override;

private:
    SessionSource session_;
    std::weak_ptr<WXApiManagerDelegate> delegate_;
};
