/*
 * Shows a member's allies, amounts and grade in one table and opens the screens behind its rows.
 * viewDidLoad sends one request for a store owner or two for other members; the replies fill the
 * fields and reload the table, whose rows and headers read those fields as they are built.
 * longLayout() and allySection() decide what a section means, so the row counts, cells, headers
 * and taps must all follow the same numbering. Cell buttons come back through the delegate
 * methods, and a finished transfer of the frozen balance loads the owner's figures again.
 */
#include "wallet/PromotionManagementController.h"

#include "accounts/LoginViewController.h"
#include "api/AppClients.h"
#include "api/StoreClient.h"
#include "api/WalletClient.h"
#include "base/NSString+Size.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIAlertAction.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/Toast.h"
#include "wallet/AccountUpdataViewController.h"
#include "wallet/MyAllyViewController.h"
#include "wallet/OpenAccountViewController.h"
#include "wallet/RecommendTableViewController.h"
#include "wallet/WithdrawCashViewController.h"

using namespace ui;

namespace {

constexpr double kRefusalToastSeconds = 2;
const UIColor kHeaderLine = UIColor::colorWithRed(0.737, 0.733, 0.757, 1);

// A missing default reads as "", so the requests are still sent with an empty field.
std::string promotionDefault(const char* key) {
    return platform::UserDefaults::standardUserDefaults().stringForKey(key).value_or("");
}

bool storeOwner() { return platform::UserDefaults::standardUserDefaults().boolForKey("is_store"); }

std::shared_ptr<UILabel> headerLabel(const std::string& text, double size, const UIColor& colour) {
    auto l = UILabel::initWithFrame(CGRectZero);
    l->setFont(UIFont::systemFontOfSize(size));
    l->setTextColor(colour);
    l->setText(text);
    return l;
}

// The two failures after which the callbacks here return at once, keeping the figures already
// shown.
bool lost(api::Failure f) { return f == api::Failure::network || f == api::Failure::refused; }

}  // namespace

// Indexed by row, in the order in which the ally counts are stored; the same position also gives
// the tag handed to the ally list.
const std::vector<std::string>& PromotionManagementController::allyTitles() {
    static const std::vector<std::string> titles{"一级盟友", "二级盟友", "三级盟友"};
    return titles;
}

// Must keep the order and the length of `moneys` as getPushCentreData fills it, and match the row
// count of 5 in section 4. A title moved alone would stand beside another title's amount.
const std::vector<std::string>& PromotionManagementController::commissionTitles() {
    static const std::vector<std::string> titles{"可提现金额", "网络提成", "团队分红", "全国分红", "冻结余额"};
    return titles;
}

PromotionManagementController::PromotionManagementController(std::shared_ptr<AppSession> session)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)) {}

void PromotionManagementController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    setTitle("推广管理");
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setAccessibilityIdentifier("promotionTable");
    tableView()->setShowsVerticalScrollIndicator(false);
    tableView()->setShowsHorizontalScrollIndicator(false);
    tableView()->setSeparatorInset(UIEdgeInsetsZero);
    // The ally rows start unfolded.
    isShowow = true;
    // Made before the requests go out, because their replies use it.
    hud = ProgressHUD::initWithView(view());
    view()->addSubview(hud);
    hud->setLabelText("正在加载...");
    hud->show(true);
    // An owner's single reply brings counts and amounts together. Other members need two requests,
    // which may be answered in either order; each fills its own fields and reloads the table.
    if (storeOwner()) {
        getPushCentreData();
    } else {
        getAllyNumber();
        getMoney();
    }
}

void PromotionManagementController::toast(const std::string& text) {
    if (auto window = view()->window()) makeToast(window, text, kRefusalToastSeconds, ToastPosition::Center);
}

void PromotionManagementController::getPushCentreData() {
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    session_->clients().store->ownerFigures(promotionDefault("username"), promotionDefault("doublestoreid"),
                                            [weak](const api::Result<api::OwnerFigures>& r) {
        auto self = weak.lock();
        if (!self || lost(r.failure) || r.failure == api::Failure::notJson) return;
        if (r.failure == api::Failure::fail) return self->toast(r.errorText);
        // Cleared before the success test, so a reply without figures leaves the ally rows at "0"
        // and the commission rows at "¥0.00". The totals and the salary are replaced only on
        // success.
        self->allys.clear();
        self->moneys.clear();
        if (r.ok()) {
            const auto& f = r.value;
            self->allys = {f.first, f.second, f.third};
            self->allBody = f.sum;
            self->salary = f.salary;
            // The sum in the commission header; the single amounts below it go into `moneys`.
            self->moneyCash = f.cown_totals;
            // Same order as commissionTitles(): the row number picks both the title and the
            // amount.
            self->moneys = {f.cown_cash, f.distrib_cash, f.team_cash, f.country_cash, f.frozen};
            self->is_distrib = f.is_distrib.value_or("");
            self->store_name = f.store_name.value_or("");
            self->store_level = f.sg_name.value_or("");
        }
        self->tableView()->reloadData();
        self->hud->hide(true);
    });
}

void PromotionManagementController::getAllyNumber() {
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    session_->clients().wallet->allyCounts(promotionDefault("username"), promotionDefault("doublestoreid"),
                                           [weak](const api::Result<api::WalletClient::AllyCounts>& r) {
        auto self = weak.lock();
        if (!self || lost(r.failure)) return;
        // Any reply that gets this far replaces the old counts; without figures, the rows fall
        // back to "0". The loading indicator is left to getMoney's reply.
        self->allys.clear();
        if (r.ok()) {
            self->allys = {r.value.first, r.value.second, r.value.third};
            self->allBody = r.value.sum;
        }
        self->tableView()->reloadData();
    });
}

void PromotionManagementController::getMoney() {
    // The info step only asks for the amount, so the last three fields of the form stay empty.
    api::WithdrawForm form{promotionDefault("username"), promotionDefault("doublestoreid"),
                           LoginViewController::signInKey().value_or(""), "", "", ""};
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    // The amount lands in `salary`, the field that holds the base salary in an owner's figures. In
    // the short layout the table shows it as "可提现金额", in the long one as "底薪金额".
    session_->clients().wallet->withdraw(api::WithdrawStep::info, form, [weak](const api::Result<std::string>& r) {
        auto self = weak.lock();
        if (!self || lost(r.failure)) return;
        self->hud->hide(true);
        // A refusal reads as nothing to withdraw.
        self->salary = r.ok() ? std::optional(r.value) : std::nullopt;
        self->tableView()->reloadData();
    });
}

void PromotionManagementController::ToShopYU(const std::shared_ptr<PromotionCell>& cell) {
    // The amount is copied when the button is tapped. By the time the member confirms, the table
    // may have reloaded and given the cell to another row. Without a cell there is no amount, and
    // "" is sent.
    const auto money = cell ? cell->moneyCash() : std::nullopt;
    auto alert = UIAlertController::alertControllerWithTitle("确认信息", "是否将冻结余额转至商城余额",
                                                             UIAlertControllerStyleAlert);
    // The alert keeps its action's closure, so the closure holds the screen only weakly.
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    alert->addAction(UIAlertAction::actionWithTitle("确定", UIAlertActionStyleDefault, [weak, money](const auto&) {
        auto self = weak.lock();
        if (!self) return;
        // Shown again for the transfer; the reply hides it before anything else appears.
        self->hud->show(true);
        self->toShopBalanceWithMoney(money);
    }));
    alert->addAction(UIAlertAction::actionWithTitle("取消", UIAlertActionStyleCancel, nullptr));
    presentViewController(alert, true);
}

void PromotionManagementController::toShopBalanceWithMoney(const std::optional<std::string>& money) {
    std::weak_ptr<PromotionManagementController> weak = selfAs<PromotionManagementController>();
    session_->clients().store->transferFrozen(
        promotionDefault("username"), promotionDefault("doublestoreid"), LoginViewController::signInKey().value_or(""),
        money.value_or(""),
        [weak](const api::Result<std::string>& r) {
            auto self = weak.lock();
            if (!self || lost(r.failure)) return;
            self->hud->hide(true);
            // An unreadable reply ends without a message, since it says neither that the transfer
            // was made nor that it was refused.
            if (r.failure == api::Failure::notJson) return;
            if (!r.ok()) return self->toast(r.errorText);
            auto done = UIAlertController::alertControllerWithTitle("确认信息", "冻结余额已转至商城余额",
                                                                    UIAlertControllerStyleAlert);
            // A fresh weak pointer, because `self` is a strong one here: captured by the action,
            // it would tie the screen to an alert that the screen itself presents.
            std::weak_ptr<PromotionManagementController> again = self;
            done->addAction(UIAlertAction::actionWithTitle("知道了", UIAlertActionStyleCancel, [again](const auto&) {
                // The figures are loaded again only once the member dismisses the alert, so the
                // table behind it keeps the old balance until then.
                if (auto s = again.lock()) s->getPushCentreData();
            }));
            self->presentViewController(done, true);
        });
}

// The button and a tap on the grade row lead to the same screen; the cell is not needed.
void PromotionManagementController::ToAccountUp(const std::shared_ptr<PromotionCell>&) { openUpgrade(); }

long PromotionManagementController::tableViewNumberOfRowsInSection(const Table&, long section) {
    // Tested first, because its count depends on folding: folded, the section keeps its header but
    // has no rows. Otherwise the long layout has five rows in section 4 and one elsewhere, the
    // short layout one each in sections 0 and 1.
    if (section == allySection()) return isShowow ? 3 : 0;
    if (longLayout()) return section == 4 ? 5 : 1;
    return section < 2 ? 1 : 0;
}

std::shared_ptr<UITableViewCell> PromotionManagementController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = PromotionCell::CellWithTableView(table);
    // Set on each pass, for new and reused cells alike; without it the cell's buttons would do
    // nothing.
    cell->delegate = std::static_pointer_cast<PromotionCellDelegate>(selfAs<PromotionManagementController>());
    const auto row = std::size_t(indexPath.row);
    // Keeps the order the cell relies on: the font before the title that is measured with it, and
    // both before the value that is placed beside the title.
    const auto set = [&](int style, double font, const std::string& title) {
        cell->setStyle(style);
        cell->setTitleFont(UIFont::systemFontOfSize(font));
        cell->setTitle(title);
    };
    if (indexPath.section == allySection()) {
        set(3, 11, allyTitles()[row]);
        // Before the first reply `allys` is empty, and a single count may be missing; both show
        // "0".
        cell->setPeopleStr(row < allys.size() && allys[row] ? *allys[row] : "0");
    } else if (indexPath.section == 0) {
        set(1, 13, "我的推荐人");
    } else if (!longLayout()) {
        set(2, 13, "可提现金额");
        cell->setMoneyCash(salary);
    } else if (indexPath.section == 1) {
        set(1, 13, "账号开户");
    } else if (indexPath.section == 2) {
        set(2, 13, "当前等级");
        // Passed through the amount setter, which shows it unformatted because the title is
        // "当前等级".
        cell->setMoneyCash(store_level);
    } else if (indexPath.section == 3) {
        set(2, 13, "底薪金额");
        cell->setMoneyCash(salary);
    } else {
        set(2, 12, commissionTitles()[row]);
        // The titles are there from the start but `moneys` is empty until the reply, so the row is
        // checked; a missing amount shows "¥0.00".
        cell->setMoneyCash(row < moneys.size() ? moneys[row] : std::nullopt);
    }
    return cell;
}

std::optional<double> PromotionManagementController::tableViewHeightForHeaderInSection(const Table&, long section) {
    // 35 for the two sections that have a header view, built to that height; 8 is a plain gap. The
    // conditions must match those in the view method below.
    return section == allySection() || (longLayout() && section == 4) ? 35 : 8;
}

std::shared_ptr<UIView> PromotionManagementController::tableViewViewForHeaderInSection(const Table&, long section) {
    if (section == allySection()) return allyHeader(section);
    if (longLayout() && section == 4) return commissionHeader();
    return nullptr;
}

std::shared_ptr<UIView> PromotionManagementController::allyHeader(long section) {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, w, 35));
    header->setBackgroundColor(UIColor::whiteColor());
    header->setTag(section);
    auto title = headerLabel("我的盟友(" + allBody.value_or("0") + ")", 13, UIColor::blackColor());
    title->setFrame(CGRectMake(8, 6.5, w - 30, 20));
    header->addSubview(title);
    auto line = UIView::initWithFrame(CGRectMake(0, 34.5, w, 0.5));
    line->setBackgroundColor(kHeaderLine);
    header->addSubview(line);
    // Kept in a field so that SingleTap can reach it; each header built replaces the label held
    // before.
    open = headerLabel(isShowow ? "收起" : "展开", 10, UIColor::lightGrayColor());
    open->setFrame(CGRectMake(w - 38, 10, 30, 15));
    open->setTextAlignment(NSTextAlignmentCenter);
    open->setClipsToBounds(true);
    // The label is 15 high, so a radius of 7.5 makes its ends fully round, while 6.5 leaves them
    // slightly flatter.
    open->layer()->cornerRadius = longLayout() ? 6.5 : 7.5;
    open->layer()->borderWidth = 0.5;
    open->layer()->borderColor = UIColor::lightGrayColor();
    header->addSubview(open);
    // The recognizer is on the whole header, so a tap anywhere on it folds or unfolds the rows,
    // not just one on the small label.
    header->addGestureRecognizer(UITapGestureRecognizer::initWithTarget(selfAs<PromotionManagementController>(),
                                                                        &PromotionManagementController::SingleTap));
    return header;
}

std::shared_ptr<UIView> PromotionManagementController::commissionHeader() {
    const double w = UIScreen::mainScreen()->bounds().size.width;
    auto header = UIView::initWithFrame(CGRectMake(0, 0, w, 35));
    header->setBackgroundColor(UIColor::whiteColor());
    const UIFont font = UIFont::systemFontOfSize(13);
    auto caption = headerLabel("佣金总额度", 13, UIColor::blackColor());
    const CGSize c = sizeWithFontMaxSize(caption->text(), font, CGSizeMake(w, 35));
    caption->setFrame(CGRectMake(8, (35 - c.height) / 2, c.width, c.height));
    header->addSubview(caption);
    auto total = headerLabel(PromotionCell::moneyText(moneyCash), 13, PromotionCell::amountColour());
    const CGSize t = sizeWithFontMaxSize(total->text(), font, CGSizeMake(w, 35));
    // Measured so that it can end 4 before the right edge: a text 50 wide on a 320 screen starts
    // at 266.
    total->setFrame(CGRectMake(w - 4 - t.width, (35 - t.height) / 2, t.width, t.height));
    header->addSubview(total);
    auto line = UIView::initWithFrame(CGRectMake(0, 34.5, w, 0.5));
    line->setBackgroundColor(kHeaderLine);
    header->addSubview(line);
    return header;
}

void PromotionManagementController::SingleTap() {
    // Flipped before the reload, since the row count and the header label both read it.
    isShowow = !isShowow;
    tableView()->reloadData();
    if (open) open->setText(isShowow ? "收起" : "展开");
}

void PromotionManagementController::push(const std::shared_ptr<UIViewController>& next) {
    // Must be set before the push, when the navigation controller reads it.
    next->setHidesBottomBarWhenPushed(true);
    if (auto nav = navigationController()) nav->pushViewController(next, true);
}

void PromotionManagementController::openUpgrade() {
    auto up = makeController<AccountUpdataViewController>(session_);
    up->setTitle("会员升级");
    // Both come from the owner's figures and are handed over as they stand when the screen opens;
    // a later reply does not reach it.
    up->store_name = store_name;
    up->store_level = store_level;
    push(up);
}

void PromotionManagementController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
    if (indexPath.section == allySection()) {
        auto allies = makeController<MyAllyViewController>(session_);
        // The tag counts from 1 while rows count from 0: the first row, "一级盟友", passes "1".
        allies->tag = std::to_string(indexPath.row + 1);
        allies->setTitle(allyTitles()[std::size_t(indexPath.row)]);
        return push(allies);
    }
    if (indexPath.section == 0) {
        auto referrer = makeController<RecommendTableViewController>(session_);
        referrer->setTitle("我的推荐人");
        referrer->back = back;
        referrer->icon = icon;
        referrer->nicl = nicl;
        return push(referrer);
    }
    // The amount row: the withdrawal for members who own no store; an owner's opens nothing.
    const bool amountRow = longLayout() ? indexPath.section == 3 : indexPath.section == 1;
    // Returns for owners too, so that the tap does not fall through to the long layout's sections
    // below.
    if (amountRow) {
        if (!storeOwner()) push(makeController<WithdrawCashViewController>(session_));
        return;
    }
    // The short layout has nothing more to open. In the long one, sections 1 and 2 lead on, while
    // the commission rows of section 4 are only deselected.
    if (!longLayout()) return;
    if (indexPath.section == 1) return push(makeController<OpenAccountViewController>(session_));
    if (indexPath.section == 2) return openUpgrade();
}
