// The me tab's menu row from the nib "ListCell", in a real table on a pushed screen: where its
// icon, title and detail sit, what the Inspector reads off the rows, taps on any part of a row,
// and cells coming back from the reuse pool while the menu scrolls.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/Driver.h"
#include "base/BaseViewController.h"
#include "base/ListCell.h"
#include "shell/ShellScenes.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

struct MenuRow {
    std::string title, icon;
};

// The me tab's ten-row menu (the icons are shipped stand-ins for the menu's own).
const std::vector<MenuRow> kMenu = {
    {"朋友圈", "ic_friends"}, {"订单管理", "ic_home"},   {"收货地址", "ic_home"}, {"话费充值", "ic_platform"},
    {"账户信息", "ic_person"}, {"我的二维码", "ic_person"}, {"我的收藏", "ic_home"}, {"推广管理", "ic_platform"},
    {"清除缓存", "ic_platform"}, {"关于", "ic_person"},
};
const std::string kCacheRow = "清除缓存";

// Fills the rows as the me tab does: the detail shows only on the cache row, with its size.
class Menu : public UITableViewDataSource, public UITableViewDelegate {
public:
    std::vector<MenuRow> rows = kMenu;
    float cacheMB = 1023.94f;
    std::vector<std::string> selected;
    // Every cell handed out, with the titles it has shown.
    std::map<std::shared_ptr<ListCell>, std::set<std::string>> shown;

    static std::string sizeText(float mb) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1fM", mb);
        return text;
    }

    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(rows.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                   const NSIndexPath& indexPath) override {
        auto cell = std::dynamic_pointer_cast<ListCell>(table->dequeueReusableCellWithIdentifier("ListCell", indexPath));
        if (!cell) return nullptr;
        const MenuRow& row = rows[std::size_t(indexPath.row)];
        cell->typeImage.lock()->setImage(UIImage::imageNamed(row.icon));
        cell->typeName.lock()->setText(row.title);
        const auto detail = cell->MBLabel.lock();
        detail->setHidden(row.title != kCacheRow);
        if (row.title == kCacheRow) detail->setText(sizeText(cacheMB));
        shown[cell].insert(row.title);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(const Table& table, const NSIndexPath& indexPath) override {
        table->deselectRowAtIndexPath(indexPath, false);
        selected.push_back(rows[std::size_t(indexPath.row)].title);
    }
};

// A pushed plain screen holding the menu table at the frame (in the screen's view).
std::shared_ptr<UITableView> showMenu(Driver& drv, const std::shared_ptr<Menu>& menu, CGRect frame) {
    auto screen = makeController<BaseViewController>();
    drv.setRoot(UINavigationController::initWithRootViewController(makeController<UIViewController>()));
    drv.root<UINavigationController>()->pushViewController(screen, false);
    drv.settle();
    auto table = UITableView::initWithFrame(frame);
    table->registerNib(UINib::nibWithNibName("ListCell"), "ListCell");
    table->setDataSource(menu);
    table->setDelegate(menu);
    screen->view()->addSubview(table);
    drv.settle();
    return table;
}

// The rows the Inspector should read: the title, and the size on the cache row only.
std::vector<std::string> expectedTexts(const Menu& menu, long row) {
    const std::string& title = menu.rows[std::size_t(row)].title;
    if (title == kCacheRow) return {title, Menu::sizeText(menu.cacheMB)};
    return {title};
}

void expectRowsRead(Driver& drv, const std::shared_ptr<UITableView>& table, const Menu& menu) {
    const auto rows = drv.rows(table);
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.indexPath.description());
        EXPECT_EQ(row.reuseIdentifier, "ListCell");
        EXPECT_EQ(row.texts, expectedTexts(menu, row.indexPath.row));
        EXPECT_FALSE(row.selected);
    }
}

}  // namespace

TEST(ListCell, IconTitleAndDetailSitInTheRowAtAnyWidthAndHeight) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    const struct Case {
        const char* name;
        CGRect frame;
        double rowHeight;
    } cases[] = {
        {"full width, 44", CGRectMake(0, 0, 320, 504), 44},
        {"inset, 56", CGRectMake(30, 0, 260, 504), 56},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto menu = std::make_shared<Menu>();
        menu->rows.erase(menu->rows.begin() + 3);  // the nine-row menu: every row fits on screen
        auto table = showMenu(drv, menu, c.frame);
        table->setRowHeight(c.rowHeight);
        table->reloadData();
        drv.settle();
        expectRowsRead(drv, table, *menu);
        ASSERT_EQ(table->visibleCells().size(), menu->rows.size());

        for (long r = 0; r < long(menu->rows.size()); ++r) {
            SCOPED_TRACE(r);
            auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath({0, r}));
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->accessoryType(), UITableViewCellAccessoryDisclosureIndicator);
            const auto image = cell->typeImage.lock();
            const auto name = cell->typeName.lock();
            const auto detail = cell->MBLabel.lock();
            ASSERT_TRUE(image && name && detail);
            EXPECT_EQ(image->image()->name(), menu->rows[std::size_t(r)].icon);
            const CGRect content = cell->contentView()->frame();
            EXPECT_EQ(content.size.width, c.frame.size.width - UITableViewCell::accessoryWidth(
                                                                   UITableViewCellAccessoryDisclosureIndicator));
            const auto inCell = [&](const std::shared_ptr<UIView>& v) { return v->convertRectToView(v->bounds(), cell); };
            const CGRect icon = inCell(image), title = inCell(name), size = inCell(detail);
            EXPECT_EQ(icon, CGRectMake(15, (c.rowHeight - 24) / 2, 24, 24));
            for (const CGRect& label : {title, size}) {
                EXPECT_EQ(CGRectGetMidY(label), c.rowHeight / 2);
            }
            // Left to right without overlap, the detail against the content's right edge.
            EXPECT_GE(CGRectGetMinX(title), CGRectGetMaxX(icon) + 8);
            EXPECT_LE(CGRectGetMaxX(title), CGRectGetMinX(size));
            EXPECT_LE(CGRectGetMaxX(size), CGRectGetMaxX(content));
            EXPECT_GE(CGRectGetMaxX(size), CGRectGetMaxX(content) - 15);
            // The longest title and a four-digit size show whole.
            EXPECT_LE(name->sizeThatFits({1000, 100}).width, title.size.width);
            if (!detail->isHidden()) {
                EXPECT_LE(detail->sizeThatFits({1000, 100}).width, size.size.width);
            }
        }
        if (c.rowHeight == 44) {
            ASSERT_TRUE(drv.snapshot("list_cell_menu"));  // for people to look at
        }
    }
    EXPECT_TRUE(drv.diagnostics().empty()) << drv.diagnostics().front().text;
}

TEST(ListCell, ATapOnAnyPartOfTheRowSelectsIt) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    auto menu = std::make_shared<Menu>();
    auto table = showMenu(drv, menu, CGRectMake(0, 0, 320, 504));
    auto cell = std::dynamic_pointer_cast<ListCell>(table->cellForRowAtIndexPath({0, 8}));
    ASSERT_TRUE(cell);
    for (const auto& part : std::vector<std::shared_ptr<UIView>>{cell->typeImage.lock(), cell->typeName.lock(),
                                                                 cell->MBLabel.lock(), cell}) {
        SCOPED_TRACE(part->className() + " " + part->accessibilityIdentifier());
        menu->selected.clear();
        ASSERT_TRUE(drv.tap(part));
        EXPECT_EQ(menu->selected, std::vector<std::string>{kCacheRow});
        EXPECT_FALSE(cell->isSelected());  // deselected at once by the page
    }
}

TEST(ListCell, ScrolledMenuReusesCellsAndEachRowShowsOnlyItsOwnDetail) {
    App app({.scenes = app::registerAllScenes});
    Driver drv(app);
    auto menu = std::make_shared<Menu>();
    // Three and a half rows tall: at most five cells show at once.
    auto table = showMenu(drv, menu, CGRectMake(0, 0, 320, 154));
    const double bottom = table->contentSize().height - 154;
    for (const double y : {0.0, 120.0, bottom, 150.0, 0.0, bottom}) {
        SCOPED_TRACE(y);
        ASSERT_TRUE(drv.scrollTo(table, {0, y}));
        expectRowsRead(drv, table, *menu);
        for (const auto& cell : table->visibleCells()) {
            const auto listCell = std::dynamic_pointer_cast<ListCell>(cell);
            ASSERT_TRUE(listCell);
            EXPECT_EQ(listCell->MBLabel.lock()->superview(), cell->contentView());  // outlets survive the pool
        }
    }
    // The pool served the scrolling: a handful of cells for ten rows, and the one that showed
    // the cache size went on to rows without it.
    EXPECT_LE(menu->shown.size(), 6u);
    bool cacheCellReused = false;
    for (const auto& [cell, titles] : menu->shown)
        if (titles.count(kCacheRow)) cacheCellReused = titles.size() > 1;
    EXPECT_TRUE(cacheCellReused);
    EXPECT_TRUE(drv.diagnostics().empty()) << drv.diagnostics().front().text;
}
