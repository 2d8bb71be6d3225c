#include "wallet/AccountUpdataViewController.h"

#include <cfloat>
#include <cstdio>
#include <cstdlib>

#include "api/AppClients.h"
#include "base/NSString+Size.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"

using namespace ui;

namespace {

std::string userDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

const UIColor kLine = UIColor::colorWithWhite(0.8, 1);

}  // namespace

const UIColor& AccountUpdataViewController::grey() {
    static const UIColor colour = UIColor::grayColor();
    return colour;
}

AccountUpdataViewController::AccountUpdataViewController(std::shared_ptr<AppSession> session)
    : session_(std::move(session)) {}

void AccountUpdataViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setAutomaticallyAdjustsScrollViewInsets(false);
    setScrollViewInterface();
    setUserinterface();
    getInternetData();
}

void AccountUpdataViewController::setScrollViewInterface() {
    // Right under the navigation bar: the view starts below it here.
    scrollView = UIScrollView::initWithFrame(view()->bounds());
    scrollView->setAutoresizingMask(UIViewAutoresizingFlexibleHeight);
    scrollView->setBounces(false);
    scrollView->setShowsVerticalScrollIndicator(false);
    scrollView->setShowsHorizontalScrollIndicator(false);
    scrollView->setBackgroundColor(UIColor::colorWithWhite(0.945, 1));
    scrollView->setAccessibilityIdentifier("upgradeForm");
    view()->addSubview(scrollView);
}

void AccountUpdataViewController::setUserinterface() {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const UIFont font = UIFont::systemFontOfSize(15);
    const auto caption = [&](const std::string& text) { return sizeWithFontMaxSize(text, font, CGSizeMake(w, FLT_MAX)); };
    const double firstHeight = caption("店铺名称：").height;
    const auto headerRow = [&](double top, const std::string& text, const std::string& value) {
        auto r = UIView::initWithFrame(CGRectMake(0, top, w, 40));
        r->setBackgroundColor(UIColor::whiteColor());
        scrollView->addSubview(r);
        const CGSize size = caption(text);
        auto c = UILabel::initWithFrame(CGRectMake(12, (40 - firstHeight) / 2, size.width, firstHeight));
        c->setFont(font);
        c->setText(text);
        r->addSubview(c);
        const double x = 12 + size.width + 6;
        auto v = UILabel::initWithFrame(CGRectMake(x, (40 - firstHeight) / 2, w - x - 12, firstHeight));
        v->setFont(font);
        v->setText(value);
        r->addSubview(v);
        return v;
    };
    storeName = headerRow(6, "店铺名称：", store_name);
    account = headerRow(52, "账户：", userDefault("username"));
    level = headerRow(98, "当前等级：", store_level);
    auto choose = UIView::initWithFrame(CGRectMake(0, 144, w, 40.5));
    choose->setBackgroundColor(UIColor::whiteColor());
    scrollView->addSubview(choose);
    auto icon = UIImageView::initWithImage(UIImage::imageNamed("ic_accountlevel"));
    icon->setFrame(CGRectMake(8, 14, 12, 12));
    choose->addSubview(icon);
    const CGSize size = caption("选择等级");
    auto c = UILabel::initWithFrame(CGRectMake(28, (40 - size.height) / 2, size.width, size.height));
    c->setFont(font);
    c->setText("选择等级");
    choose->addSubview(c);
    auto line = UIView::initWithFrame(CGRectMake(0, 40, w, 0.5));
    line->setBackgroundColor(kLine);
    choose->addSubview(line);
}

void AccountUpdataViewController::getInternetData() {
    loadHUD = ProgressHUD::initWithView(view());
    view()->addSubview(loadHUD);
    loadHUD->show(true);
    std::weak_ptr<AccountUpdataViewController> weak = selfAs<AccountUpdataViewController>();
    session_->clients().store->upgradeOffers(userDefault("doublestoreid"),
                                             [weak](const api::Result<std::vector<api::GradeOffer>>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->loadHUD->hide(true);
        self->modelArray.clear();
        if (!r.ok()) return;
        self->modelArray = r.value;
        self->reloadDataWithInterface();
    });
}

void AccountUpdataViewController::reloadDataWithInterface() {
    auto self = selfAs<AccountUpdataViewController>();
    const double w = UIScreen::mainScreen()->bounds().size.width;
    for (const auto& r : rows_) r->removeFromSuperview();
    rows_.clear();
    if (submitButton) submitButton->removeFromSuperview();
    titles.clear();
    buttons.clear();
    selects.clear();
    lines.clear();
    const UIFont font = UIFont::systemFontOfSize(12);
    for (std::size_t i = 0; i < modelArray.size(); ++i) {
        auto r = UIView::initWithFrame(CGRectMake(0, 184.5 + 40.5 * double(i), w, 40.5));
        r->setBackgroundColor(UIColor::whiteColor());
        scrollView->addSubview(r);
        rows_.push_back(r);
        const CGSize size = sizeWithFontMaxSize(modelArray[i].sg_name, font, CGSizeMake(w, FLT_MAX));
        auto name = UILabel::initWithFrame(CGRectMake(16, (40 - size.height) / 2, size.width, size.height));
        name->setFont(font);
        name->setTextColor(grey());
        name->setTextAlignment(NSTextAlignmentCenter);
        name->setText(modelArray[i].sg_name);
        r->addSubview(name);
        titles.push_back(name);
        auto check = UIImageView::initWithImage(UIImage::imageNamed("ic_notselected_Four"));
        check->setFrame(CGRectMake(w - 23, 12.5, 15, 15));
        r->addSubview(check);
        selects.push_back(check);
        auto b = UIButton::buttonWithType(UIButtonTypeCustom);
        b->setFrame(CGRectMake(16, 0, w - 16, 40));
        b->setTag(long(i));
        b->setAccessibilityIdentifier("upgradeGrade." + modelArray[i].sg_name);
        b->addTarget(self, &AccountUpdataViewController::selectedLevel, UIControlEventTouchUpInside);
        r->addSubview(b);
        buttons.push_back(b);
        if (i + 1 < modelArray.size()) {
            auto line = UIView::initWithFrame(CGRectMake(16, 40, w, 0.5));
            line->setBackgroundColor(kLine);
            r->addSubview(line);
            lines.push_back(line);
        }
    }
    const double top = buttonTop(modelArray.size());
    submitButton = UIButton::buttonWithType(UIButtonTypeCustom);
    submitButton->setFrame(CGRectMake(8, top, w - 16, 30));
    submitButton->setTitle("提交", UIControlStateNormal);
    submitButton->setTitle("提交", UIControlStateHighlighted);
    submitButton->titleLabel()->setFont(UIFont::systemFontOfSize(17));
    submitButton->setTitleColor(UIColor::whiteColor(), UIControlStateNormal);
    submitButton->setTitleColor(UIColor::whiteColor(), UIControlStateHighlighted);
    submitButton->setBackgroundImage(UIImage::imageNamed("bg_submit"), UIControlStateNormal);
    submitButton->setBackgroundImage(UIImage::imageNamed("bg_submit"), UIControlStateHighlighted);
    submitButton->setAccessibilityIdentifier("upgradeSubmit");
    submitButton->addTarget(self, &AccountUpdataViewController::submitModel, UIControlEventTouchUpInside);
    scrollView->addSubview(submitButton);
    if (top > w) scrollView->setContentSize(CGSizeMake(w, top + 30 + 6));
}

void AccountUpdataViewController::selectedLevel(const std::shared_ptr<UIButton>& sender) {
    if (!sender) return;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const bool hit = buttons[i]->tag() == sender->tag();
        titles[i]->setTextColor(hit ? UIColor::redColor() : grey());
        selects[i]->setImage(UIImage::imageNamed(hit ? "ic_selected" : "ic_notselected_Four"));
        if (!hit) continue;
        const auto& m = modelArray[i];
        sg_id = m.sg_id;
        sg_name = m.sg_name;
        sg_true = m.sg_true;
        sg_price = m.sg_price;
        store_id = m.grade_id;
        store_name = m.grade_name;
        store_level = m.grade_price;
        chosen = true;
    }
}

void AccountUpdataViewController::submitModel() {
    // Nothing to order without a grade.
    if (!chosen) return store_order::showText(view(), "请选择账户等级");
    submitData();
}

std::string AccountUpdataViewController::difference(const std::string& offered, const std::string& current) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f", std::strtod(offered.c_str(), nullptr) - std::strtod(current.c_str(), nullptr));
    return text;
}

void AccountUpdataViewController::submitData() {
    loadHUD = ProgressHUD::initWithView(view());
    view()->addSubview(loadHUD);
    loadHUD->show(true);
    api::UpgradeForm form;
    form.username = userDefault("username");
    form.storeId = userDefault("doublestoreid");
    form.grade_id = store_id;
    form.grade_name = store_name;
    form.grade_price = store_level;
    form.grade = api::StoreGrade{sg_id, sg_name, sg_price, sg_true};
    const std::string computed = difference(sg_price, store_level);
    std::weak_ptr<AccountUpdataViewController> weak = selfAs<AccountUpdataViewController>();
    session_->clients().store->upgrade(form, [weak, computed](const api::Result<api::PlacedOrder>& r) {
        auto self = weak.lock();
        if (!self) return;
        if (r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->loadHUD->hide(true);
        if (r.failure == api::Failure::notJson) return;
        if (!r.ok()) return store_order::showText(self->view(), r.errorText);
        store_order::pushPayment(self, r.value.orderSn, r.value.money.value_or(computed), "store_up");
    });
}
