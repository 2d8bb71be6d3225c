#pragma once
// What the two payment screens share: the table (row 0 the amount, row 1 "微信支付", row 2
// "支付宝支付"; only rows 1 and 2 act), the progress indicator on the window labelled for the
// payment type, the toasts, WeChat's hand-off, and closing on "AliPayComplete" or
// "WXPayComplete" (observed from viewDidLoad until the screen goes). Main thread.
#include <memory>
#include <string>

#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UITableViewController.h"
#include "session/AppSession.h"

class PaymentScreen : public ui::UITableViewController {
public:
    explicit PaymentScreen(std::shared_ptr<AppSession> session);
    ~PaymentScreen() override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return 3; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table&, const ui::NSIndexPath&) override;
    void tableViewDidSelectRowAtIndexPath(const Table&, const ui::NSIndexPath& indexPath) override;

    // Hides every progress indicator on the window (animated) and pops the screen.
    void hideProgressView();

    // The amount shown in row 0.
    virtual std::string amountText() const = 0;
    // Pays with the type (1 WeChat Pay, 0 Alipay).
    virtual void pay(int type) = 0;

protected:
    static const char* progressLabel(int type) { return type == 1 ? "正在连接微信服务器" : "正在连接支付宝服务器"; }
    void showProgress(int type);
    void hideProgress();
    void toast(const std::string& text);
    // "网络出错" for 2 s, indicators hidden, screen closed.
    void networkFailed();
    // WeChat's part of a reply: hands the request to WeChat when it is installed and the reply
    // prepared one; the toast "你可能没有安装微信" when it is not; then closes in every case.
    void handToWeChat(const api::Result<api::WeChatPayment>& reply);

    std::shared_ptr<AppSession> session_;

private:
    platform::NotificationCenter::ObserverToken aliObserver_ = 0, wxObserver_ = 0;
};
