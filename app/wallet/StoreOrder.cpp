/*
 * Helpers for the order screens: a brief text hint, the removal of the currency mark from a price,
 * and the step that fills the payment screen with an order and pushes it. They keep no state
 * between calls.
 */
#include "wallet/StoreOrder.h"

#include "api/WalletClient.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "wallet/PayOpenViewController.h"

namespace store_order {

void showText(const std::shared_ptr<ui::UIView>& view, const std::string& text, double seconds) {
    auto h = ui::ProgressHUD::initWithView(view);
    view->addSubview(h);
    h->setMode(ui::ProgressHUDMode::Text);
    h->setLabelText(text);
    h->setMargin(10);
    h->setYOffset(150);
    h->setUserInteractionEnabled(false);
    // Takes the hint out of `view` once it hides, so repeated hints don't pile up as subviews.
    h->setRemoveFromSuperViewOnHide(true);
    h->show(true);
    h->hide(true, seconds);
}

std::string withoutYuan(std::string price) {
    static const std::string yuan = "元";
    // Each pass erases one mark and searches again, so the loop ends when none is left: "12元"
    // becomes "12".
    for (auto at = price.find(yuan); at != std::string::npos; at = price.find(yuan)) price.erase(at, yuan.size());
    return price;
}

void pushPayment(const std::shared_ptr<ui::UIViewController>& from, const std::string& orderSn,
                 const std::string& money, const std::string& module) {
    auto pay = std::dynamic_pointer_cast<PayOpenViewController>(
        ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("PayOpen"));
    auto nav = from->navigationController();
    // With another class behind the identifier, or no navigation stack under `from`, nothing is
    // pushed and the caller isn't told.
    if (!pay || !nav) return;
    pay->setTitle("支付");
    pay->setHidesBottomBarWhenPushed(true);
    // The order's details go in before the push, so the screen has them by the time it appears.
    pay->setOrder_sn(orderSn);
    pay->setMoney(money);
    pay->setSeverAPI(api::WalletClient::orderPaymentAddress(module));
    nav->pushViewController(pay, true);
}

}  // namespace store_order
