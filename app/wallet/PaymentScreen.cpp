/*
 * Runs the payment table and the steps around a payment. A tapped row calls the subclass's pay(),
 * which shows the indicator and sends the request; the reply then comes back through
 * networkFailed, handToWeChat or the hide methods. Indicators and toasts sit on the window rather
 * than on the screen's own view, so they need the view to be in a window.
 */
#include "wallet/PaymentScreen.h"

#include "platform/services/WXApi.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/packages/Toast.h"

using namespace ui;

namespace {
constexpr double kToastSeconds = 2;
}

PaymentScreen::PaymentScreen(std::shared_ptr<AppSession> session)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)) {}

PaymentScreen::~PaymentScreen() {
    auto& centre = platform::NotificationCenter::defaultCenter();
    // A token of 0 means the observer was never added, as when the screen goes before its view has
    // loaded.
    if (aliObserver_) centre.removeObserver(aliObserver_);
    if (wxObserver_) centre.removeObserver(wxObserver_);
}

void PaymentScreen::viewDidLoad() {
    UITableViewController::viewDidLoad();
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    std::weak_ptr<PaymentScreen> weak = selfAs<PaymentScreen>();
    // The notification centre keeps this closure until the observer is removed, which happens in
    // the destructor. A strong pointer here would keep the screen alive, and the destructor would
    // never run.
    const auto close = [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->hideProgressView();
    };
    auto& centre = platform::NotificationCenter::defaultCenter();
    aliObserver_ = centre.addObserver("AliPayComplete", nullptr, nullptr, close);
    wxObserver_ = centre.addObserver("WXPayComplete", nullptr, nullptr, close);
}

void PaymentScreen::viewWillAppear(bool animated) {
    UITableViewController::viewWillAppear(animated);
    if (auto nav = navigationController()) NavigationBarHelper::reset(nav->navigationBar());
}

std::shared_ptr<UITableViewCell> PaymentScreen::tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    auto cell = makeCell<UITableViewCell>(UITableViewCellStyleDefault, "PayCell");
    cell->setAccessibilityIdentifier("payRow." + std::to_string(indexPath.row));
    switch (indexPath.row) {
        case 0: cell->textLabel()->setText("支付金额：¥" + amountText()); break;
        case 1:
            cell->textLabel()->setText("微信支付");
            cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
            break;
        default:
            cell->textLabel()->setText("支付宝支付");
            cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
            break;
    }
    return cell;
}

void PaymentScreen::tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& indexPath) {
    // The row stays selected; rows other than 1 and 2 start nothing.
    if (indexPath.row == 1) pay(1);
    else if (indexPath.row == 2) pay(0);
}

void PaymentScreen::showProgress(int type) {
    auto window = view()->window();
    // Without a window there is nowhere to put the indicator; the payment request still goes out.
    if (!window) return;
    auto hud = ProgressHUD::showHUDAddedTo(window, true);
    hud->setLabelText(progressLabel(type));
}

void PaymentScreen::hideProgress() {
    if (auto window = view()->window()) ProgressHUD::hideAllHUDsForView(window, true);
}

void PaymentScreen::hideProgressView() {
    hideProgress();
    auto nav = navigationController();
    // Pops only while this screen is on top. A reply and a completion notification can both end up
    // here, and an unconditional second pop would take away another screen.
    if (nav && nav->topViewController().get() == this) nav->popViewControllerAnimated(true);
}

void PaymentScreen::toast(const std::string& text) {
    if (auto window = view()->window()) makeToast(window, text, kToastSeconds, ToastPosition::Center);
}

void PaymentScreen::networkFailed() {
    // The toast comes before the pop because toast() finds the window through this view, which may
    // have left it afterwards.
    toast("网络出错");
    hideProgressView();
}

void PaymentScreen::handToWeChat(const api::Result<api::WeChatPayment>& reply) {
    if (platform::services::WXApi::isWXAppInstalled()) {
        // With WeChat installed, a reply that prepared no payment sends nothing and shows no
        // toast; the screen just closes below.
        if (reply.ok()) {
            platform::services::PayReq request;
            request.partnerId = reply.value.partnerId;
            request.prepayId = reply.value.prepayId;
            request.package = reply.value.package;
            request.nonceStr = reply.value.nonceStr;
            request.timeStamp = reply.value.timeStamp;
            request.sign = reply.value.sign;
            platform::services::WXApi::sendReq(request);
        }
    } else {
        hideProgress();
        toast("你可能没有安装微信");
    }
    hideProgressView();
}
