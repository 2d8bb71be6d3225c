/*
 * Shows the member's own header above their referrer in a two-section plain table. On load the
 * "is_store" default picks the owner's or the ordinary request; both go through load, whose reply
 * fills `one` and reloads the table. From then on `one` decides the second section: its row count,
 * the title's wording and whether a member row is built. The header values back, icon and nicl are
 * only read here, so they must be set before the rows are drawn.
 */
#include "wallet/RecommendTableViewController.h"

#include "api/AppClients.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIScreen.h"
#include "wallet/RecommentCell.h"

using namespace ui;

RecommendTableViewController::RecommendTableViewController(std::shared_ptr<AppSession> session)
    : UITableViewController(UITableViewStylePlain), session_(std::move(session)) {}

void RecommendTableViewController::viewDidLoad() {
    UITableViewController::viewDidLoad();
    tableView()->setAccessibilityIdentifier("referrerTable");
    tableView()->setTableFooterView(UIView::initWithFrame(CGRectZero));
    tableView()->setSeparatorInset(UIEdgeInsetsZero);
    hud = ProgressHUD::initWithView(view());
    view()->addSubview(hud);
    hud->setLabelText("正在加载...");
    hud->show(true);
    if (platform::UserDefaults::standardUserDefaults().boolForKey("is_store")) getRecommendVIP();
    else getRecommend();
}

void RecommendTableViewController::getRecommend() { load(false); }
void RecommendTableViewController::getRecommendVIP() { load(true); }

void RecommendTableViewController::load(bool owner) {
    auto& d = platform::UserDefaults::standardUserDefaults();
    std::weak_ptr<RecommendTableViewController> weak = selfAs<RecommendTableViewController>();
    session_->clients().wallet->referrer(owner, d.stringForKey("username").value_or(""),
                                         d.stringForKey("doublestoreid").value_or(""),
                                         [weak](const api::Result<api::SchemeMember>& r) {
        // The weak pointer lets a reply that comes after the screen has gone end here without
        // touching it.
        auto self = weak.lock();
        if (!self || r.failure == api::Failure::network || r.failure == api::Failure::refused) return;
        self->hud->hide(true);
        // Any failure that gets this far clears `one`, so the reload leaves a single title row
        // reading "暂无推荐人".
        self->one = r.ok() ? std::optional(r.value) : std::nullopt;
        self->tableView()->reloadData();
    });
}

long RecommendTableViewController::tableViewNumberOfRowsInSection(const Table&, long section) {
    return section == 0 ? 1 : (one ? 2 : 1);
}

std::shared_ptr<UITableViewCell> RecommendTableViewController::tableViewCellForRowAtIndexPath(
    const Table& table, const NSIndexPath& indexPath) {
    auto cell = RecommentCell::cellWithTableView(table);
    if (indexPath.section == 0) {
        cell->background->setImage(back);
        cell->icon->setImage(icon);
        cell->nickName->setText(nicl);
        cell->setCellType(0);
    } else if (indexPath.row == 0) {
        cell->sectionTitle->setText(one ? "推荐人" : "暂无推荐人");
        cell->setCellType(1);
    } else {
        // Row 1 exists only while `one` is set, which makes the dereference valid. Filling comes
        // before setCellType(2) because that call measures the label texts.
        cell->fillMember(*one);
        cell->setCellType(2);
    }
    return cell;
}

std::optional<double> RecommendTableViewController::tableViewHeightForRowAtIndexPath(const Table&,
                                                                                     const NSIndexPath& indexPath) {
    // setCellType works out the same w / 2 and w / 3.5 for its own layout, so change both places
    // together. At a width of 375 the header is 187.5 high and the member row about 107.
    const double w = UIScreen::mainScreen()->bounds().size.width;
    if (indexPath.section == 0) return w / 2;
    return indexPath.row == 0 ? 35 : w / 3.5;
}

void RecommendTableViewController::tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) {
    table->deselectRowAtIndexPath(indexPath, true);
}
