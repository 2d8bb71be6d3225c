#include "wallet/OpenAccountViewController.h"

#include "api/AppClients.h"
#include "base/NSString+AdditionToPinyin.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"

using namespace ui;

namespace {

std::shared_ptr<UIImage> mark(bool chosen) { return UIImage::imageNamed(chosen ? "ic_selected" : "ic_notselected_Four"); }

void setMark(const std::shared_ptr<UIButton>& button, bool chosen) {
    button->setImage(mark(chosen), UIControlStateNormal);
    button->setImage(mark(chosen), UIControlStateHighlighted);
}

std::shared_ptr<UILabel> label(const std::string& text, CGRect frame, double size) {
    auto l = UILabel::initWithFrame(frame);
    l->setFont(UIFont::systemFontOfSize(size));
    l->setTextColor(UIColor::blackColor());
    l->setTextAlignment(NSTextAlignmentLeft);
    l->setText(text);
    return l;
}

}  // namespace

const UIColor& OpenAccountViewController::accent() {
    static const UIColor colour = UIColor::colorWithRed(0.984, 0.09, 0.263, 1);
    return colour;
}

OpenAccountViewController::OpenAccountViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

OpenAccountViewController::~OpenAccountViewController() {
    auto& centre = platform::NotificationCenter::defaultCenter();
    if (showObserver_) centre.removeObserver(showObserver_);
    if (hideObserver_) centre.removeObserver(hideObserver_);
}

void OpenAccountViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto self = selfAs<OpenAccountViewController>();
    setTitle("账号开户");
    std::weak_ptr<OpenAccountViewController> weak = self;
    auto& centre = platform::NotificationCenter::defaultCenter();
    showObserver_ = centre.addObserver(UIKeyboardWillShowNotification, nullptr, nullptr,
                                       [weak](const platform::Notification& n) {
        auto s = weak.lock();
        if (!s || !s->scrollView) return;
        const CGRect end = n.userInfo.is_object()
                               ? CGRectValue(n.userInfo.value(UIKeyboardFrameEndUserInfoKey, platform::Value()))
                               : CGRectZero;
        const CGSize screen = UIScreen::mainScreen()->bounds().size;
        s->scrollView->setContentSize(CGSizeMake(screen.width, end.size.height + screen.height));
    });
    hideObserver_ = centre.addObserver(UIKeyboardWillHideNotification, nullptr, nullptr,
                                       [weak](const platform::Notification&) {
        auto s = weak.lock();
        if (!s || !s->scrollView) return;
        const double w = UIScreen::mainScreen()->bounds().size.width;
        s->scrollView->setContentSize(CGSizeMake(w, contentHeight(w, s->fiveArray.size())));
    });
    auto reset = UIBarButtonItem::initWithTitle("重置", UIBarButtonItemStylePlain, self, &OpenAccountViewController::replace);
    navigationItem()->setRightBarButtonItem(reset);
    scrollView = UIScrollView::initWithFrame(view()->bounds());
    scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight);
    scrollView->setBackgroundColor(UIColor::colorWithWhite(0.961, 1));
    scrollView->setDelegate(self);
    scrollView->setAccessibilityIdentifier("openAccountForm");
    view()->addSubview(scrollView);
    view()->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(self, &OpenAccountViewController::hideKeb));
    loadLevelData();
}

void OpenAccountViewController::hideKeb() { view()->endEditing(true); }

void OpenAccountViewController::scrollViewDidScroll(const Scroll&) { view()->endEditing(true); }

void OpenAccountViewController::loadLevelData() {
    loadHUD = ProgressHUD::initWithView(view());
    view()->addSubview(loadHUD);
    loadHUD->show(true);
    std::weak_ptr<OpenAccountViewController> weak = selfAs<OpenAccountViewController>();
    session_->clients().store->openingGrades([weak](const api::Result<std::vector<api::StoreGrade>>& r) {
        auto self = weak.lock();
        if (!self) return;
        // A lost request leaves the indicator up, as the form never came.
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->loadHUD->hide(true);
        if (r.failure == api::Failure::notJson) return;
        if (!r.ok()) {
            self->errorText = r.errorText;
            return self->showText();
        }
        self->fiveArray = r.value;
        self->setUserinterFace();
    });
}

void OpenAccountViewController::setUserinterFace() {
    auto self = selfAs<OpenAccountViewController>();
    const double w = UIScreen::mainScreen()->bounds().size.width;
    for (const auto& v : formViews_) v->removeFromSuperview();
    formViews_.clear();
    const auto row = [&](double top) {
        auto r = UIView::initWithFrame(CGRectMake(0, top, w, 40));
        r->setBackgroundColor(UIColor::whiteColor());
        scrollView->addSubview(r);
        formViews_.push_back(r);
        return r;
    };
    const auto field = [&](const std::shared_ptr<UIView>& r, const std::string& placeholder, const char* id) {
        auto f = UITextField::initWithFrame(CGRectMake(94, 5, w - 104, 30));
        f->setFont(UIFont::systemFontOfSize(13));
        f->setBorderStyle(UITextBorderStyleRoundedRect);
        f->setPlaceholder(placeholder);
        f->setAccessibilityIdentifier(id);
        r->addSubview(f);
        return f;
    };
    auto nameRow = row(4);
    nameRow->addSubview(label("店铺名称:", CGRectMake(10, 5, 80, 30), 13));
    oneField = field(nameRow, "", "openAccountStoreName");
    twoFields.clear();
    const struct {
        double top;
        const char *caption, *placeholder, *id;
    } fields[] = {{48, "账号:", "手机号", "openAccountMobile"},
                  {89, "密码:", "最少六位", "openAccountPassword"},
                  {130, "确认密码:", "确认密码", "openAccountConfirm"}};
    for (const auto& f : fields) {
        auto r = row(f.top);
        r->addSubview(label(f.caption, CGRectMake(10, 5, 80, 30), 13));
        twoFields.push_back(field(r, f.placeholder, f.id));
    }
    twoFields[0]->setKeyboardType(UIKeyboardTypeNumberPad);
    twoFields[1]->setSecureTextEntry(true);
    twoFields[2]->setSecureTextEntry(true);

    auto workRow = row(171);
    workRow->addSubview(label("全职/兼职", CGRectMake(10, 5, 80, 30), 13));
    const auto choice = [&](const char* title, double x, void (OpenAccountViewController::*action)()) {
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(x, 5, 60, 30));
        b->titleLabel()->setFont(UIFont::systemFontOfSize(13));
        b->setTitle(title, UIControlStateNormal);
        b->setTitle(title, UIControlStateHighlighted);
        // Image 4 to the left, title 4 to the right, each keeping its size.
        b->setImageEdgeInsets(UIEdgeInsetsMake(0, -4, 0, 4));
        b->setTitleEdgeInsets(UIEdgeInsetsMake(0, 4, 0, -4));
        setChoice(b, false);
        b->addTarget(self, action, UIControlEventTouchUpInside);
        workRow->addSubview(b);
        return b;
    };
    threeButton = choice("全职", w - 140, &OpenAccountViewController::selectedFull);
    threeBut = choice("兼职", w - 70, &OpenAccountViewController::selectedNoFull);
    isFull = isHelfFull = false;

    auto levelRow = row(215);
    auto icon = UIImageView::initWithImage(UIImage::imageNamed("ic_accountlevel"));
    icon->setFrame(CGRectMake(10, 12, 16, 16));
    levelRow->addSubview(icon);
    levelRow->addSubview(label("账号等级", CGRectMake(30, 5, 80, 30), 13));

    fiveTitles.clear();
    fiveButtons.clear();
    for (std::size_t i = 0; i < fiveArray.size(); ++i) {
        auto r = row(256 + 41.0 * double(i));
        auto name = label(fiveArray[i].sg_name, CGRectMake(10, 5, 100, 30), 12);
        r->addSubview(name);
        fiveTitles.push_back(name);
        auto check = UIButton::buttonWithType(UIButtonTypeCustom);
        check->setFrame(CGRectMake(w - 40, 5, 30, 30));
        check->setTag(long(i));
        setMark(check, false);
        r->addSubview(check);
        fiveButtons.push_back(check);
        auto whole = UIButton::buttonWithType(UIButtonTypeCustom);
        whole->setFrame(CGRectMake(0, 0, w, 40));
        whole->setTag(long(i));
        whole->setAccessibilityIdentifier("openAccountGrade." + fiveArray[i].sg_name);
        whole->addTarget(self, &OpenAccountViewController::selectedLevel, UIControlEventTouchUpInside);
        r->addSubview(whole);
    }
    const double n = double(fiveArray.size());
    submitButton = UIButton::buttonWithType(UIButtonTypeCustom);
    submitButton->setFrame(CGRectMake(10, 41 * n + 264, w - 20, 40));
    submitButton->setBackgroundColor(accent());
    submitButton->setTitle("提交", UIControlStateNormal);
    submitButton->setTitle("提交", UIControlStateHighlighted);
    submitButton->setAccessibilityIdentifier("openAccountSubmit");
    submitButton->addTarget(self, &OpenAccountViewController::submit, UIControlEventTouchUpInside);
    scrollView->addSubview(submitButton);
    formViews_.push_back(submitButton);
    scrollView->setScrollEnabled(true);
    scrollView->setContentSize(CGSizeMake(w, contentHeight(w, fiveArray.size())));
}

void OpenAccountViewController::setChoice(const std::shared_ptr<UIButton>& button, bool chosen) {
    const UIColor colour = chosen ? accent() : UIColor::blackColor();
    button->setTitleColor(colour, UIControlStateNormal);
    button->setTitleColor(colour, UIControlStateHighlighted);
    setMark(button, chosen);
}

void OpenAccountViewController::selectedFull() {
    if (isFull) return;
    isFull = true;
    setChoice(threeButton, true);
    isHelfFull = false;
    setChoice(threeBut, false);
}

void OpenAccountViewController::selectedNoFull() {
    if (isHelfFull) return;
    isHelfFull = true;
    setChoice(threeBut, true);
    isFull = false;
    setChoice(threeButton, false);
}

void OpenAccountViewController::selectedLevel(const std::shared_ptr<UIButton>& sender) {
    if (!sender) return;
    for (std::size_t i = 0; i < fiveButtons.size(); ++i) {
        const bool chosen = fiveButtons[i]->tag() == sender->tag();
        setMark(fiveButtons[i], chosen);
        fiveTitles[i]->setTextColor(chosen ? accent() : UIColor::blackColor());
        if (chosen) {
            const auto& g = fiveArray[i];
            storeLevel = g.sg_true;
            sg_price = g.sg_price;
            sg_name = g.sg_name;
            sg_id = g.sg_id;
        }
    }
}

void OpenAccountViewController::replace() {
    if (oneField) oneField->setText("");
    for (const auto& f : twoFields) f->setText("");
    if (threeButton) setChoice(threeButton, false);
    if (threeBut) setChoice(threeBut, false);
    isFull = isHelfFull = false;
    isFullTime.clear();
    for (std::size_t i = 0; i < fiveButtons.size(); ++i) {
        setMark(fiveButtons[i], false);
        fiveTitles[i]->setTextColor(UIColor::blackColor());
    }
    storeLevel.clear();
    view()->endEditing(true);
}

std::string OpenAccountViewController::check(const std::string& storeName, const std::string& mobile,
                                             const std::string& password, const std::string& confirmation,
                                             const std::string& fullTime, const std::string& level) {
    if (storeName.empty()) return "请输入店铺名称";
    if (mobile.size() <= 10) return "请输入账户手机号";
    if (mobile[0] != '1') return "请输入正确手机号";
    if (password.size() <= 5) return "密码最少6位";
    if (confirmation != password) return "二次输入密码错误";
    if (fullTime.empty()) return "请选择全职或兼职";
    if (level.empty()) return "请选择账户等级";
    return {};
}

void OpenAccountViewController::submit() {
    if (!oneField || twoFields.size() != 3) return;
    if (isFull) isFullTime = "全职";
    else if (isHelfFull) isFullTime = "兼职";
    const std::string refusal = check(oneField->text(), QQFilterPhoneNumber(twoFields[0]->text()),
                                      twoFields[1]->text(), twoFields[2]->text(), isFullTime, storeLevel);
    if (!refusal.empty()) {
        errorText = refusal;
        return showText();
    }
    openAccountInternet();
}

void OpenAccountViewController::showText() { store_order::showText(view(), errorText); }

void OpenAccountViewController::openAccountInternet() {
    loadHUD = ProgressHUD::initWithView(view());
    view()->addSubview(loadHUD);
    loadHUD->setLabelText("正在处理...");
    loadHUD->show(true);
    api::OpeningForm form;
    form.username = QQFilterPhoneNumber(twoFields[0]->text());
    form.password = twoFields[1]->text();
    form.storeId = platform::UserDefaults::standardUserDefaults().stringForKey("doublestoreid").value_or("");
    form.passwordConfirm = twoFields[2]->text();
    form.storeName = oneField->text();
    form.fullTime = isFullTime;
    form.grade = {sg_id, sg_name, sg_price, storeLevel};
    std::weak_ptr<OpenAccountViewController> weak = selfAs<OpenAccountViewController>();
    session_->clients().store->openAccount(form, [weak](const api::Result<api::PlacedOrder>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->loadHUD->hide(true);
        if (r.failure == api::Failure::notJson) return;
        if (!r.ok()) {
            self->errorText = r.errorText;
            return self->showText();
        }
        self->order_sn = r.value.orderSn;
        if (r.value.stat == "1") return;
        // The server's price when it names one; the grade's own otherwise.
        const std::string money = r.value.money.value_or(store_order::withoutYuan(self->sg_price));
        store_order::pushPayment(self, self->order_sn, money, "store_setting");
    });
}
