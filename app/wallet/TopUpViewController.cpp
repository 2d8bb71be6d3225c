/*
 * Runs a top-up screen with two tabs, a card pane and an online pane side by side in one paged
 * scroll view. viewDidLoad builds the panes first and then styles and wires them. A tab tap and a
 * completed swipe both end in reloadUserInterfaceWithWhere, which moves the underline and the page
 * together. The card pane sends its number to the wallet client and reports the reply; the online
 * pane only hands the entered amount to the "payOnline" screen. Both panes start with the same
 * user name.
 */
#include "wallet/TopUpViewController.h"

#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/packages/NavigationBarHelper.h"
#include "wallet/PayOnlineViewController.h"

using namespace ui;

namespace {

const UIColor kDarkText = UIColor::colorWithRed(0.165, 0.161, 0.161, 1);
const UIColor kUnderline = UIColor::colorWithRed(0.71, 0.141, 0.153, 1);
const UIColor kChosen = UIColor::colorWithRed(0.965, 0.302, 0.314, 1);
// The content height in configTheUserInterface subtracts a literal 40 as well, so a new strip
// height has to be carried over there.
constexpr double kStripHeight = 40;

// A blank view 10 points wide that keeps the text off the field's left border. Each field needs
// its own, as a view can have only one superview.
std::shared_ptr<UIView> blankLeftView() { return UIView::initWithFrame(CGRectMake(0, 0, 10, 60)); }

void styleField(const std::shared_ptr<UITextField>& field) {
    field->setBorderStyle(UITextBorderStyleRoundedRect);
    field->setLeftView(blankLeftView());
    field->setLeftViewMode(UITextFieldViewModeAlways);
}

void stylePayButton(const std::shared_ptr<UIButton>& button) {
    button->setBackgroundImage(UIImage::imageNamed("bg_pay_input"), UIControlStateNormal);
    button->setBackgroundImage(UIImage::imageNamed("bg_pay_input_w"), UIControlStateHighlighted);
    button->setTitle("立即支付", UIControlStateNormal);
    button->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    button->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
}

// The layer's border has no per-state colour as the title has, so it is passed separately and
// holds in both states.
void paintAmount(const std::shared_ptr<UIButton>& button, const UIColor& normal, const UIColor& highlighted,
                 const UIColor& border) {
    button->setTitleColor(normal, UIControlStateNormal);
    button->setTitleColor(highlighted, UIControlStateHighlighted);
    button->layer()->borderColor = border;
}

}  // namespace

const std::vector<std::string>& TopUpViewController::amounts() {
    // The position in this list becomes the button's tag and its place in the grid. The text goes
    // into the amount field as it stands and is compared with what is typed, so an entry must be a
    // bare number such as "50".
    static const std::vector<std::string> values{"10", "20", "30", "50", "100", "200", "300", "500"};
    return values;
}

TopUpViewController::TopUpViewController(std::shared_ptr<AppSession> session, std::string name)
    : userName(std::move(name)), session_(std::move(session)) {}

TopUpViewController::~TopUpViewController() {
    // The token is set in configTheUserInterface, so it is empty if the view never loaded.
    // Removing it stops the notification centre from keeping a block for a controller that is
    // gone.
    if (textObserver_) platform::NotificationCenter::defaultCenter().removeObserver(textObserver_);
}

std::shared_ptr<TopUpViewController> TopUpViewController::initWithUsername(std::shared_ptr<AppSession> session,
                                                                           std::string name) {
    return makeController<TopUpViewController>(std::move(session), std::move(name));
}

// The screen's own layout of what a nib would hold: the tab strip on top, the paged scroll view
// below it with the card pane at offset 0 and the online pane at offset W, and the four fields.
void TopUpViewController::loadPanes() {
    const CGRect bounds = view()->bounds();
    const double w = UIScreen::mainScreen()->bounds().size.width;
    root_ = view();
    auto strip = UIView::initWithFrame(CGRectMake(0, 0, w, kStripHeight));
    strip->setBackgroundColor(UIColor::whiteColor());
    view()->addSubview(strip);
    // Takes up the height left under the strip; the flexible height lets it follow later changes
    // of the view's size.
    auto scroll = UIScrollView::initWithFrame(CGRectMake(0, kStripHeight, w, bounds.size.height - kStripHeight));
    scroll->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    scroll->setPagingEnabled(true);
    scroll->setShowsHorizontalScrollIndicator(false);
    scroll->setDelegate(selfAs<TopUpViewController>());
    view()->addSubview(scroll);
    auto card = UIView::initWithFrame(CGRectMake(0, 0, w, scroll->bounds().size.height));
    auto online = UIView::initWithFrame(CGRectMake(w, 0, w, scroll->bounds().size.height));
    scroll->addSubview(card);
    scroll->addSubview(online);
    const auto field = [&](const std::shared_ptr<UIView>& pane, double y, const char* placeholder) {
        auto f = UITextField::initWithFrame(CGRectMake(12, y, w - 24, 50));
        f->setPlaceholder(placeholder);
        f->setBackgroundColor(UIColor::whiteColor());
        pane->addSubview(f);
        return f;
    };
    auto userCard = field(card, 20, "请输入会员账号");
    auto number = field(card, 80, "请输入卡密");
    auto userOnline = field(online, 20, "请输入会员账号");
    auto much = field(online, 80, "请输入充值金额");
    much->setKeyboardType(UIKeyboardTypeDecimalPad);
    // The members are set once the views are in the tree. They are read back through lock(), so it
    // is the view tree, not this class, that keeps the views alive.
    buttonBGView = strip;
    scrollView = scroll;
    cardView = card;
    onlineView = online;
    UserFieldForCard = userCard;
    CardNumberForCard = number;
    UserFieldForOnline = userOnline;
    MuchFieldForOnline = much;
}

void TopUpViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    view()->setBackgroundColor(UIColor::colorWithWhite(0.95, 1));
    // Must come before configTheUserInterface, which locks the strip, panes and fields and uses
    // them without a null check.
    loadPanes();
    configTheUserInterface();
    auto scroll = scrollView.lock();
    // The scroll view of this UI layer has no keyboard dismissal on drag; the tap ends editing.
    scroll->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<TopUpViewController>(),
                                                                        &TopUpViewController::tapGestureAction));
}

void TopUpViewController::viewWillAppear(bool animated) {
    BaseViewController::viewWillAppear(animated);
    // The bar belongs to the whole navigation stack, so its look is set again at every appearance,
    // for instance on the way back from the payment screen.
    if (auto nav = navigationController()) {
        nav->navigationBar()->setTintColor(UIColor::blackColor());
        NavigationBarHelper::reset(nav->navigationBar());
    }
}

void TopUpViewController::configTheUserInterface() {
    setTitle("话费充值");
    if (auto nav = navigationController()) nav->navigationBar()->setTintColor(UIColor::blackColor());
    std::weak_ptr<TopUpViewController> weak = selfAs<TopUpViewController>();
    // No sender is given as a filter, so edits in other text fields arrive too. That does no harm,
    // because textIsChange reads the amount field afresh each time.
    textObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        UITextFieldTextDidChangeNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto self = weak.lock()) self->textIsChange();
        });
    const CGRect screen = UIScreen::mainScreen()->bounds();
    const double w = screen.size.width, h = screen.size.height;
    auto strip = buttonBGView.lock();
    auto self = selfAs<TopUpViewController>();

    const auto tab = [&](double x, const char* title, const UIColor& normal) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(x, 0, w / 5, strip->bounds().size.height - 3));
        b->setTitle(title, UIControlStateNormal);
        b->setTitle(title, UIControlStateHighlighted);
        b->setTitleColor(normal, UIControlStateNormal);
        b->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
        // Shrinks the button to its title; the setFrame after it keeps that size and pins the
        // origin to x and 0 again. The underline then takes its width and vertical position from
        // the fitted frame.
        b->sizeToFit();
        b->setFrame(CGRectMake(x, 0, b->frame().size.width, b->frame().size.height));
        strip->addSubview(b);
        return b;
    };
    // The tabs start at w / 5 and 3 * w / 5. reloadUserInterfaceWithWhere repeats both values to
    // place the underline, so they have to change together.
    topUpCard = tab(w / 5, "卡密充值", kDarkText);
    topUpCard->addTarget(self, &TopUpViewController::topUpToCard, UIControlEventTouchUpInside);
    topUpOnline = tab(3 * w / 5, "在线充值", UIColor::lightGrayColor());
    topUpOnline->addTarget(self, &TopUpViewController::topUpToOnline, UIControlEventTouchUpInside);
    topUpOnline->setAccessibilityIdentifier("topUpOnlineTab");

    sliderView = UIImageView::initWithFrame(
        CGRectMake(w / 5, topUpCard->frame().size.height, topUpCard->frame().size.width, 3));
    sliderView->setBackgroundColor(kUnderline);
    strip->addSubview(sliderView);

    // Twice the screen width gives two pages: at w = 375 the content is 750 wide and the online
    // pane starts at 375.
    scrollView.lock()->setContentSize(CGSizeMake(2 * w, h - 64 - 40));

    pay = UIButton::buttonWithType(UIButtonTypeCustom);
    // The fields above end at 80 + 50 = 130, which leaves a gap of 10. The amount grid on the
    // other pane starts at the same 140.
    pay->setFrame(CGRectMake(12, 140, w - 24, 60));
    stylePayButton(pay);
    pay->addTarget(self, &TopUpViewController::payNow, UIControlEventTouchUpInside);
    cardView.lock()->addSubview(pay);
    auto userCard = UserFieldForCard.lock();
    styleField(userCard);
    userCard->setText(userName);
    auto number = CardNumberForCard.lock();
    number->setDelegate(self);
    styleField(number);
    number->setClearButtonMode(UITextFieldViewModeWhileEditing);

    auto online = onlineView.lock();
    // Three columns and four gaps of 12 fill the width, hence the 48. At w = 375 a button is 109
    // wide and the columns start at 12, 133 and 254, the last ending at 363.
    const double bw = (w - 48) / 3;
    for (std::size_t i = 0; i < amounts().size(); ++i) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        // i % 3 is the column and the integer division i / 3 the row. Eight amounts fill rows at
        // 140, 210 and 280, ending at 330, so the pay button at 350 is clear. A ninth amount still
        // fits, but a tenth would start a row at 350, on top of that button.
        b->setFrame(CGRectMake((bw + 12) * double(i % 3) + 12, double(i / 3) * 70 + 140, bw, 50));
        b->layer()->masksToBounds = true;
        b->layer()->cornerRadius = 5;
        b->layer()->borderWidth = 1;
        b->layer()->borderColor = UIColor::lightGrayColor();
        b->setBackgroundColor(UIColor::whiteColor());
        b->setTitle(amounts()[i], UIControlStateNormal);
        b->setTitle(amounts()[i], UIControlStateHighlighted);
        b->setTitleColor(kDarkText, UIControlStateNormal);
        b->setTitleColor(UIColor::lightGrayColor(), UIControlStateHighlighted);
        // selectNow finds the tapped button by this tag, so tags must stay unique within
        // buttonAry.
        b->setTag(long(i));
        b->setAccessibilityIdentifier("topUpAmount." + amounts()[i]);
        b->addTarget(self, &TopUpViewController::selectNow, UIControlEventTouchUpInside);
        // Buttons are appended and never cleared, so this method is meant to run once per
        // controller.
        buttonAry.push_back(b);
        online->addSubview(b);
    }
    auto payOnline = UIButton::buttonWithType(UIButtonTypeCustom);
    payOnline->setFrame(CGRectMake(12, 350, w - 24, 60));
    stylePayButton(payOnline);
    payOnline->addTarget(self, &TopUpViewController::payNowToOnline, UIControlEventTouchUpInside);
    payOnline->setAccessibilityIdentifier("topUpPayOnline");
    online->addSubview(payOnline);
    auto userOnline = UserFieldForOnline.lock();
    styleField(userOnline);
    userOnline->setText(userName);
    auto much = MuchFieldForOnline.lock();
    styleField(much);
    much->setClearButtonMode(UITextFieldViewModeWhileEditing);
}

void TopUpViewController::markTab(long where) {
    // Only the normal colour changes; the highlighted grey set when the tab was made stays.
    topUpCard->setTitleColor(where == 0 ? kDarkText : UIColor::lightGrayColor(), UIControlStateNormal);
    topUpOnline->setTitleColor(where == 1 ? kDarkText : UIColor::lightGrayColor(), UIControlStateNormal);
}

void TopUpViewController::topUpToCard(const std::shared_ptr<UIButton>&) {
    reloadUserInterfaceWithWhere(0);
    markTab(0);
}

void TopUpViewController::topUpToOnline(const std::shared_ptr<UIButton>&) {
    reloadUserInterfaceWithWhere(1);
    markTab(1);
}

void TopUpViewController::reloadUserInterfaceWithWhere(long where) {
    // Any index other than the two tabs is ignored, so the code below can treat "not 1" as the
    // card tab.
    if (where != 0 && where != 1) return;
    const double w = UIScreen::mainScreen()->bounds().size.width;
    std::weak_ptr<TopUpViewController> weak = selfAs<TopUpViewController>();
    // The block holds the controller weakly and looks it up again, so the animation doesn't keep a
    // closed screen alive.
    UIView::animateWithDuration(0.2, [weak, where, w] {
        auto self = weak.lock();
        if (!self) return;
        const auto& tab = where == 1 ? self->topUpOnline : self->topUpCard;
        self->sliderView->setFrame(
            CGRectMake(where == 1 ? 3 * w / 5 : w / 5, tab->frame().size.height, tab->frame().size.width, 3));
        if (auto scroll = self->scrollView.lock()) {
            const CGPoint target = CGPointMake(where == 1 ? w : 0, 0);
            // Setting the offset can call scrollViewDidScroll, which comes back to this method.
            // Skipping the call when the page is already in place stops the two from calling each
            // other without end.
            if (scroll->contentOffset().x != target.x || scroll->contentOffset().y != target.y)
                scroll->setContentOffset(target);
        }
    });
}

void TopUpViewController::scrollViewDidScroll(const Scroll& scroll) {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const double page = scroll->contentOffset().x / w;
    // The exact comparison is intended: only a page that has fully arrived counts. At w = 375 an
    // offset of 187.5 gives 0.5 and leaves the tabs alone, while 375 gives exactly 1 and selects
    // the online tab.
    if (page == 0) {
        markTab(0);
        reloadUserInterfaceWithWhere(0);
    } else if (page == 1) {
        markTab(1);
        reloadUserInterfaceWithWhere(1);
    }
}

void TopUpViewController::selectNow(const std::shared_ptr<UIButton>& sender) {
    // The amount goes into the text field, so payNowToOnline reads a tapped amount just as it
    // reads a typed one.
    if (auto much = MuchFieldForOnline.lock()) much->setText(sender->titleForState(UIControlStateNormal).value_or(""));
    // All the buttons are repainted, not just the tapped one, so that the earlier choice loses its
    // colour.
    for (const auto& b : buttonAry) {
        if (b->tag() == sender->tag()) paintAmount(b, kChosen, kChosen, kChosen);
        else paintAmount(b, kDarkText, UIColor::lightGrayColor(), UIColor::lightGrayColor());
    }
}

void TopUpViewController::textIsChange() {
    auto much = MuchFieldForOnline.lock();
    const std::string typed = much ? much->text() : std::string();
    for (const auto& b : buttonAry) {
        // Compares text, not value: typing "50" marks the 50 button, while "50.0" or "050" marks
        // none. An empty field clears every mark, since no title is empty.
        if (b->titleForState(UIControlStateNormal).value_or("") == typed)
            paintAmount(b, UIColor::redColor(), UIColor::redColor(), UIColor::redColor());
        else paintAmount(b, kDarkText, UIColor::lightGrayColor(), UIColor::lightGrayColor());
    }
}

void TopUpViewController::hint(const std::string& text, const std::string& image) {
    auto h = ProgressHUD::initWithView(view());
    view()->addSubview(h);
    h->setCustomView(UIImageView::initWithImage(UIImage::imageNamed(image)));
    h->setMode(ProgressHUDMode::CustomView);
    h->setLabelText(text);
    h->setUserInteractionEnabled(false);  // touches pass through a hint
    h->setRemoveFromSuperViewOnHide(true);
    h->show(true);
    h->hide(true, kHintSeconds);
}

void TopUpViewController::payNow(const std::shared_ptr<UIButton>& sender) {
    // Blocks a second tap from starting another payment while one is under way. Each outcome below
    // must enable the button again, or it stays dead for as long as the screen is open.
    sender->setEnabled(false);
    auto number = CardNumberForCard.lock();
    const std::string password = number ? number->text() : std::string();
    if (password.empty()) {
        sender->setEnabled(true);
        return hint("卡密为空", "CheckError");
    }
    // Shown only after the empty check, so an early return leaves no loading indicator behind. The
    // reply takes it down through hideLoadHUD.
    hud = ProgressHUD::showHUDAddedTo(view(), true);
    hud->setLabelText("正在充值");
    auto member = UserFieldForCard.lock();
    const std::string storeId = platform::UserDefaults::standardUserDefaults().stringForKey("doublestoreid").value_or("");
    std::weak_ptr<TopUpViewController> weak = selfAs<TopUpViewController>();
    // The member name is read from the field at the time of the tap, so the user can top up an
    // account other than the one filled in at the start.
    session_->clients().wallet->payCard(member ? member->text() : std::string(), password, storeId,
                                        [weak](const api::Result<std::string>& r) {
        auto self = weak.lock();
        if (!self) return;
        // No usable reply came, so the user gets a connection message and can try again at once.
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) {
            self->pay->setEnabled(true);
            self->hint("网络连接超时，请检查网络", "CheckError");
            self->hideLoadHUD();
            return;
        }
        self->hideLoadHUD();
        self->pay->setEnabled(true);
        // An unreadable reply leaves it open whether the card was charged. It is shown as an alert
        // that waits for "确定", while the other results are hints that fade by themselves.
        if (r.failure == api::Failure::notJson) {
            UIAlertView::initWithTitle("通知", "充值数据错误，无法显示是否充值成功，请联系客服!", nullptr, "确定")->show();
        } else if (r.value == "ok") {
            self->hint("充值成功", "Checkmark");
        } else if (r.value == "fail") {
            // The reason shown comes from the reply itself, not from a fixed text.
            self->hint(r.errorText, "CheckError");
        }
    });
}

// Sends no payment itself: the amount is passed on as typed, and the pushed screen takes over from
// there.
void TopUpViewController::payNowToOnline(const std::shared_ptr<UIButton>&) {
    auto much = MuchFieldForOnline.lock();
    const std::string money = much ? much->text() : std::string();
    if (money.empty()) return hint("金额为空", "CheckError");
    auto screen = std::dynamic_pointer_cast<PayOnlineViewController>(
        UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("payOnline"));
    // Null when the storyboard's "payOnline" entry is of another class; the tap then does nothing.
    if (!screen) return;
    screen->setMoney(money);
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

void TopUpViewController::tapGestureAction() {
    // Ending editing on the scroll view reaches the fields of both panes, because all four lie
    // beneath it.
    if (auto scroll = scrollView.lock()) scroll->endEditing(true);
}

void TopUpViewController::hideLoadHUD() {
    // hud stays null until the first card payment shows it, hence the check.
    if (hud) hud->hide(true);
}

std::optional<bool> TopUpViewController::textFieldShouldReturn(const Field& field) {
    // Of the four fields only the card number has this controller as its delegate, so the return
    // key closes the keyboard there.
    field->resignFirstResponder();
    return true;
}
