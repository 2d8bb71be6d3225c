#include "wallet/PromotionManagementController.h"

#include <cstdio>
#include <cstdlib>

#include "api/AppClients.h"
#include "api/WalletClient.h"
#include "base/NSString+Size.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "wallet/MyAllyViewController.h"
#include "wallet/RecommendTableViewController.h"
#include "wallet/WithdrawCashViewController.h"

using namespace ui;

namespace {

const UIColor kAmountColour = UIColor::colorWithRed(0.949, 0.133, 0.282, 1);

std::string promotionDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

bool storeOwner() { return platform::UserDefaults::standardUserDefaults().boolForKey("is_store"); }

std::shared_ptr<UILabel> rowLabel(const std::string& text, double size, const UIColor& colour) {
    auto l = UILabel::initWithFrame(CGRectZero);
    l->setFont(UIFont::systemFontOfSize(size));
    l->setTextColor(colour);
    l->setText(text);
    return l;
}

}  // namespace

const std::vector<std::string>& PromotionManagementController::allyTitles() {
    static const std::vector<std::string> titles{"一级盟友", "二级盟友", "三级盟友"};
    return titles;
}

PromotionManagementController::PromotionManagementController(std::shared_ptr<AppSession> session)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)) {}

std::string PromotionManagementController::moneyText(const std::optional<std::string>& amount) {
    char text[64];
    std::snprintf(text, sizeof text, "¥%.2f", amount ? std::strtod(amount->c_str(), nullptr) : 0.0);
    return text;
}

void PromotionManagementController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle("推广管理");
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("promotionTable");
    tableView()->setShowsVerticalScrollIndicator(false);
    tableView()->setSeparatorInset(UIEdgeInsetsZero);
    isShowow = true;
    hud = ProgressHUD::initWithView(view());
    view()->addSubview(hud);
    hud->setLabelText("正在加载...");
    hud->show(true);
    getAllyNumber();
    getMoney();
}

void PromotionManagementController::getAllyNumber() {
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    session_->clients().wallet->allyCounts(promotionDefault("username"), promotionDefault("doublestoreid"),
                                           [weak](const api::Result<api::WalletClient::AllyCounts>& r) {
        auto self = weak.lock();
        if (!self || r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->allys.clear();
        if (r.ok()) {
            self->allys = {r.value.first, r.value.second, r.value.third};
            self->allBody = r.value.sum;
        }
        self->tableView()->reloadData();
    });
}

void PromotionManagementController::getMoney() {
    api::WithdrawForm form{promotionDefault("username"), promotionDefault("doublestoreid"), promotionDefault("key"),
                           "", "", ""};
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    session_->clients().wallet->withdraw(api::WithdrawStep::info, form, [weak](const api::Result<std::string>& r) {
        auto self = weak.lock();
        if (!self || r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->hud->hide(true);
        // A refusal reads as nothing to withdraw.
        self->salary = r.ok() ? std::optional(r.value) : std::nullopt;
        self->tableView()->reloadData();
    });
}

long PromotionManagementController::tableViewNumberOfRowsInSection(const Table&, long section) {
    if (section == 2) return isShowow ? 3 : 0;
    return 1;
}

std::shared_ptr<UITableViewCell> PromotionManagementController::tableViewCellForRowAtIndexPath(
    const Table&, const NSIndexPath& indexPath) {
    auto cell = makeCell<UITableViewCell>(UITableViewCellStyleDefault, "PromotionCell");
    const double w = UIScreen::mainScreen()->bounds().size.width;
    const auto place = [&](const std::shared_ptr<UILabel>& label, double x, bool right) {
        const CGSize size = sizeWithFontMaxSize(label->text(), label->font(), CGSizeMake(w, 40));
        label->setFrame(CGRectMake(right ? w - size.width - x : x, (35 - size.height) / 2, size.width, size.height));
        cell->contentView()->addSubview(label);
        return size;
    };
    if (indexPath.section == 0) {
        place(rowLabel("我的推荐人", 13, UIColor::grayColor()), 8, false);
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
    } else if (indexPath.section == 1) {
        place(rowLabel("可提现金额", 13, UIColor::grayColor()), 8, false);
        place(rowLabel(moneyText(salary), 13, kAmountColour), 8, true);
    } else {
        const auto row = std::size_t(indexPath.row);
        place(rowLabel(allyTitles()[row], 11, UIColor::grayColor()), 8, false);
        const std::string count = row < allys.size() && allys[row] ? *allys[row] : "0";
        const CGSize size = place(rowLabel(count, 12, kAmountColour), 4, true);
        auto mark = UIImageView::initWithImage(UIImage::imageNamed("ic_ally-"));
        mark->setFrame(CGRectMake(w - size.width - 28, 7.5, 20, 20));
        cell->contentView()->addSubview(mark);
    }
    return cell;
}

std::optional<double> PromotionManagementController::tableViewHeightForHeaderInSection(const Table&, long section) {
    return section == 2 ? 35 : 8;
}

std::shared_ptr<UIView> PromotionManagementController::tableViewViewForHeaderInSection(const Table&, long section) {
    if (section != 2) return nullptr;
    const double w = UIScreen::mainScreen()->bounds().size.width;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, w, 35));
    header->setBackgroundColor(UIColor::whiteColor());
    header->setTag(section);
    auto title = rowLabel("我的盟友(" + allBody.value_or("0") + ")", 13, UIColor::blackColor());
    title->setFrame(CGRectMake(8, 6.5, w - 30, 20));
    header->addSubview(title);
    auto line = UIView::initWithFrame(CGRectMake(0, 34.5, w, 0.5));
    line->setBackgroundColor(UIColor::colorWithRed(0.737, 0.733, 0.757, 1));
    header->addSubview(line);
    open = rowLabel(isShowow ? "收起" : "展开", 10, UIColor::lightGrayColor());
    open->setFrame(CGRectMake(w - 38, 10, 30, 15));
    open->setTextAlignment(NSTextAlignmentCenter);
    open->setClipsToBounds(true);
    open->layer()->cornerRadius = 7.5;
    open->layer()->borderWidth = 0.5;
    open->layer()->borderColor = UIColor::lightGrayColor();
    header->addSubview(open);
    header->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<PromotionManagementController>(),
                                                                        &PromotionManagementController::SingleTap));
    return header;
}

void PromotionManagementController::SingleTap() {
    isShowow = !isShowow;
    tableView()->reloadData();
    if (open) open->setText(isShowow ? "收起" : "展开");
}

void PromotionManagementController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    std::shared_ptr<UIViewController> next;
    if (indexPath.section == 0) {
        auto referrer = makeController<RecommendTableViewController>(session_);
        referrer->setTitle("我的推荐人");
        referrer->back = back;
        referrer->icon = icon;
        referrer->nicl = nicl;
        next = referrer;
    } else if (indexPath.section == 1) {
        if (!storeOwner()) next = makeController<WithdrawCashViewController>(session_);
    } else {
        auto allies = makeController<MyAllyViewController>(session_);
        allies->tag = std::to_string(indexPath.row + 1);
        allies->setTitle(allyTitles()[std::size_t(indexPath.row)]);
        next = allies;
    }
    if (!next) return;
    next->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(next, true);
}
