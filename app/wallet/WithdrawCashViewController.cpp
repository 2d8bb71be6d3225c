/*
 * Runs a withdrawal as three server requests through one method, step, whose callback decides what
 * follows. Loading the view asks for the balance, which fills moneyCash and enables the button;
 * send checks the fields against moneyCash and asks for the fee; the fee's answer raises an alert,
 * and accepting it places the withdrawal, whose answer replaces moneyCash. Amounts are compared as
 * whole cents, but the typed text itself is what goes to the server.
 */
#include "wallet/WithdrawCashViewController.h"

#include "accounts/LoginViewController.h"
#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"

using namespace ui;

namespace {

const UIColor kWithdrawLine = UIColor::colorWithRed(0.166, 0.504, 0.49, 1);

// A key that was never set reads as an empty string.
std::string withdrawDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

}  // namespace

WithdrawCashViewController::WithdrawCashViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

void WithdrawCashViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setTitle("提现");
    view()->setBackgroundColor(UIColor::whiteColor());
    const double w = view()->bounds().size.width;
    scrollView = UIScrollView::initWithFrame(view()->bounds());
    scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    scrollView->setScrollEnabled(false);
    view()->addSubview(scrollView);
    cash = UILabel::initWithFrame(CGRectMake(15, 15, w - 30, 30));
    scrollView->addSubview(cash);
    const auto field = [&](double y, const char* placeholder, const char* id) {
        auto f = UITextField::initWithFrame(CGRectMake(15, y, w - 30, 40));
        f->setPlaceholder(placeholder);
        f->setAccessibilityIdentifier(id);
        f->setFont(UIFont::systemFontOfSize(14));
        f->setBackgroundColor(UIColor::colorWithWhite(0.937, 1));
        scrollView->addSubview(f);
        return f;
    };
    numberOfBankCard = field(55, "请输入银行卡号", "withdrawCard");
    numberOfBankCard->setKeyboardType(UIKeyboardTypeNumberPad);
    carderName = field(105, "请输入持卡人姓名", "withdrawHolder");
    money = field(155, "请输入提现金额", "withdrawAmount");
    money->setKeyboardType(UIKeyboardTypeDecimalPad);
    sendButton = UIButton::buttonWithType(UIButtonTypeCustom);
    sendButton->setFrame(CGRectMake(15, 215, w - 30, 40));
    sendButton->setBackgroundColor(kWithdrawLine);
    sendButton->setTitle("提现", UIControlStateNormal);
    sendButton->setAccessibilityIdentifier("withdrawSubmit");
    sendButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    sendButton->layer()->cornerRadius = 5;
    sendButton->setClipsToBounds(true);
    sendButton->addTarget(selfAs<WithdrawCashViewController>(), &WithdrawCashViewController::send,
                          UIControlEventTouchUpInside);
    // Nothing can be weighed against the balance before it is known.
    sendButton->setEnabled(false);
    scrollView->addSubview(sendButton);
    view()->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<WithdrawCashViewController>(),
                                                                        &WithdrawCashViewController::backEdting));
    // Draws the label at once with the 0.00 fallback; a successful answer to getCash redraws it.
    reloadCash();
    getCash();
}

void WithdrawCashViewController::backEdting() { view()->endEditing(true); }

std::optional<long long> WithdrawCashViewController::cents(const std::string& amount) {
    std::size_t i = 0;
    long long whole = 0;
    bool digits = false;
    // The bound is tested before each digit is added, so whole stays below 10^15 and the later
    // multiplication by 100 fits in a long long.
    for (; i < amount.size() && amount[i] >= '0' && amount[i] <= '9' && whole < 100000000000000LL; ++i) {
        whole = whole * 10 + (amount[i] - '0');
        digits = true;
    }
    // A bare fraction such as ".5" ends here, since the digits must come before the point.
    if (!digits) return std::nullopt;
    long long fraction = 0;
    if (i < amount.size() && amount[i] == '.') {
        int n = 0;
        // Stops after two decimals without rounding: "12.345" gives 1200 + 34 = 1234.
        for (++i; i < amount.size() && n < 2 && amount[i] >= '0' && amount[i] <= '9'; ++i, ++n)
            fraction = fraction * 10 + (amount[i] - '0');
        // A single decimal means tenths: in "12.5" the 5 becomes 50, giving 1250.
        if (n == 1) fraction *= 10;
    }
    return whole * 100 + fraction;
}

std::string WithdrawCashViewController::check(const std::string& card, const std::string& holder,
                                              const std::string& amount, const std::optional<std::string>& available) {
    // Counts the characters without looking at what they are.
    if (card.size() != 16 && card.size() != 19) return "请输入银行卡号";
    if (holder.empty()) return "请输入持卡人姓名";
    if (amount.empty()) return "请输入提现金额";
    const auto wanted = cents(amount);
    const auto have = available ? cents(*available) : std::nullopt;
    // An amount that doesn't parse and a balance not yet known share this hint with a sum that is
    // too large. Equality passes: with "100.00" available, "100" compares 10000 to 10000 and is
    // accepted, while "100.01" is refused.
    if (!wanted || !have || *wanted > *have) return "余额不足";
    return {};
}

// Makes a new HUD for each message and leaves the hud field alone, so a hint does not replace the
// progress view that step has to hide. It removes itself from the view once hidden.
void WithdrawCashViewController::hint(const std::string& text, double seconds) {
    auto h = ProgressHUD::initWithView(view());
    view()->addSubview(h);
    h->setMode(ProgressHUDMode::Text);
    h->setLabelText(text);
    h->setMargin(10);
    h->setYOffset(150);
    h->setUserInteractionEnabled(false);  // touches pass through a hint
    h->setRemoveFromSuperViewOnHide(true);
    h->show(true);
    h->hide(true, seconds);
}

void WithdrawCashViewController::send(const std::shared_ptr<UIButton>&) {
    view()->endEditing(true);
    const std::string refusal = check(numberOfBankCard->text(), carderName->text(), money->text(), moneyCash);
    if (!refusal.empty()) return hint(refusal, kCheckHintSeconds);
    // Kept in the field because the answer that hides it arrives in step's callback.
    hud = ProgressHUD::initWithView(view());
    view()->addSubview(hud);
    hud->setLabelText("获取手续费");
    hud->show(true);
    withdrawCash();
}

void WithdrawCashViewController::getCash() { step(api::WithdrawStep::info); }
void WithdrawCashViewController::withdrawCash() { step(api::WithdrawStep::charge); }
void WithdrawCashViewController::insert() { step(api::WithdrawStep::insert); }

// Builds the form from the fields as they stand at the call, so the first info request carries
// them empty. The answer's value means a fee for charge and the available balance for info and
// insert, which is why charge is handled apart.
void WithdrawCashViewController::step(api::WithdrawStep which) {
    // The key is the one the sign-in kept (not in user defaults).
    api::WithdrawForm form{withdrawDefault("username"), withdrawDefault("doublestoreid"),
                           LoginViewController::signInKey().value_or(""), money->text(), carderName->text(),
                           numberOfBankCard->text()};
    // Held weakly so that a pending request does not keep a closed screen alive.
    std::weak_ptr<WithdrawCashViewController> weak = selfAs<WithdrawCashViewController>();
    session_->clients().wallet->withdraw(which, form, [weak, which](const api::Result<std::string>& r) {
        auto self = weak.lock();
        if (!self || r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        // An info request shows no progress view, so its answer leaves hud alone.
        if (which != api::WithdrawStep::info && self->hud) self->hud->hide(true);
        if (which == api::WithdrawStep::charge) {
            self->commission = r.ok() ? r.value : "0.00";
            if (r.ok()) self->showCommission();
            else if (!r.errorText.empty()) self->hint(r.errorText, kCheckHintSeconds);
            // Returns here so that the fee is never stored in moneyCash as a balance.
            return self->reloadCash();
        }
        if (!r.ok()) {
            // The amount shown stays what the server last said.
            if (!r.errorText.empty()) self->hint(r.errorText, kCheckHintSeconds);
            return;
        }
        // Kept as the server's text; check turns it into cents at each submission, and the label
        // shows it unchanged.
        self->moneyCash = r.value;
        self->sendButton->setEnabled(true);
        self->reloadCash();
        if (which == api::WithdrawStep::insert) self->showSign();
    });
}

void WithdrawCashViewController::reloadCash() {
    const std::string text = "您当前可用于提现￥" + moneyCash.value_or("0.00") + "元";
    NSMutableAttributedString line(text, TextAttributes{.font = UIFont::systemFontOfSize(14)});
    // The ranges below count characters of the attributed string; text.size() would count bytes,
    // of which a Chinese character takes several.
    const NSUInteger length = NSUInteger(NSAttributedString(text).length());
    // The offsets follow the wording: eight characters of label, then the ￥ sign and the amount in
    // red, then the closing 元. With "0.00" the length is 14, so red covers 8 to 12 and the last
    // range is 13. Changing the sentence means changing these numbers.
    line.addAttributes(TextAttributes{.foregroundColor = kWithdrawLine}, NSMakeRange(0, 8));
    line.addAttributes(TextAttributes{.foregroundColor = UIColor::redColor()}, NSMakeRange(8, length - 9));
    line.addAttributes(TextAttributes{.foregroundColor = kWithdrawLine}, NSMakeRange(length - 1, 1));
    cash->setAttributedText(line);
}

void WithdrawCashViewController::showCommission() {
    // This controller is the alert's delegate, so the choice comes back through
    // alertViewClickedButtonAtIndex.
    UIAlertView::initWithTitle("确认订单", "您的手续费用为￥" + commission + ",是否继续?",
                               selfAs<WithdrawCashViewController>(), "取消", {"确定"})
        ->show();
}

void WithdrawCashViewController::showSign() { hint("提现成功", kDoneHintSeconds); }

void WithdrawCashViewController::alertViewClickedButtonAtIndex(const Alert&, long index) {
    // Index 0 is the cancel button and 1 is "确定"; cancelling sends nothing, and the fields keep
    // their text.
    if (index == 1) insert();
}
