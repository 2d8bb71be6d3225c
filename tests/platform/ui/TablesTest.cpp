// Tables: cells realised by the layout pass only for visible rows and reused while scrolling,
// section geometry with pinned headers, selection by taps through the scroll offset,
// reloading, dequeuing from registrations, cell styles and the table screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/Outlet.h"
#include "platform/ui/SceneRegistry.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINib.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITableViewController.h"
#include "platform/ui/UITableViewHeaderFooterView.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;
using uitest::settle;

namespace {

// Gives a path as section.row, the same form that rowRange builds, so visible rows and expected
// rows compare as plain strings.
std::string str(const NSIndexPath& ip) { return std::to_string(ip.section) + "." + std::to_string(ip.row); }

// Counts how often the table prepares it for reuse. The inherited constructors let makeCell and
// registerClass build it like a plain cell.
class CountingCell : public UITableViewCell {
public:
    using UITableViewCell::UITableViewCell;
    void prepareForReuse() override { ++reuses; }
    int reuses = 0;
};

// Rows of "Row" cells; counts what it is asked and what the table tells it.
class Rows : public UITableViewDataSource, public UITableViewDelegate {
public:
    // Takes one row count per section: {3, 20} means two sections with 3 and 20 rows.
    explicit Rows(std::vector<long> counts) : counts(std::move(counts)) {}
    std::vector<long> counts;
    // Keyed by section. A section without an entry answers nullopt and has no title.
    std::map<long, std::string> headerTitles;
    // Optional in two ways: with no function set, or with nullopt from it, a row gets the table's
    // default height of 44.
    std::function<std::optional<double>(const NSIndexPath&)> height;
    // The paths cells were requested for, in order and with repeats, so a test can tell a needless
    // request from a needed one.
    std::vector<NSIndexPath> asked;
    std::vector<std::string> log;  // "display 0.3", "end 0.3", "select 0.3", "deselect 0.3"
    // Counts the cells built here and leaves out those taken from the pool. As none are thrown
    // away, the shown and the pooled cells together must add up to it.
    int created = 0;

    std::optional<long> numberOfSectionsInTableView(const Table&) override { return long(counts.size()); }
    long tableViewNumberOfRowsInSection(const Table&, long s) override { return counts[std::size_t(s)]; }
    std::optional<std::string> tableViewTitleForHeaderInSection(const Table&, long s) override {
        if (auto it = headerTitles.find(s); it != headerTitles.end()) return it->second;
        return std::nullopt;
    }
    // Notes the request, then tries the pool and builds a cell when that gives none. The text is
    // set on both paths, because a reused cell still carries the text of its former row.
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath& ip) override {
        asked.push_back(ip);
        // Nothing is registered under "Row" by the tests that use this source, so an empty pool
        // gives null and not a new cell.
        auto cell = t->dequeueReusableCellWithIdentifier("Row");
        if (!cell) {
            cell = makeCell<CountingCell>(UITableViewCellStyleDefault, "Row");
            ++created;
        }
        cell->textLabel()->setText("row " + str(ip));
        return cell;
    }
    // The check comes first because calling an empty std::function throws.
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        return height ? height(ip) : std::nullopt;
    }
    void tableViewWillDisplayCellForRowAtIndexPath(const Table&, const Cell&, const NSIndexPath& ip) override {
        log.push_back("display " + str(ip));
    }
    void tableViewDidEndDisplayingCellForRowAtIndexPath(const Table&, const Cell&, const NSIndexPath& ip) override {
        log.push_back("end " + str(ip));
    }
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath& ip) override { log.push_back("select " + str(ip)); }
    void tableViewDidDeselectRowAtIndexPath(const Table&, const NSIndexPath& ip) override {
        log.push_back("deselect " + str(ip));
    }
};

// A full-window table over the rows.
std::shared_ptr<UITableView> tableIn(App& app, const std::shared_ptr<Rows>& rows,
                                     UITableViewStyle style = UITableViewStylePlain) {
    auto table = UITableView::initWithFrame(app.window()->bounds(), style);
    table->setDataSource(rows);
    table->setDelegate(rows);
    app.window()->addSubview(table);
    // The layout pass makes the first cells here, so asked, log and created are already filled
    // when the caller gets the table. Tests that look at later events clear them first.
    settle();
    return table;
}

// Lists the visible paths in the table's order, so a comparison also checks that order.
std::vector<std::string> visibleRows(const UITableView& table) {
    std::vector<std::string> out;
    for (const auto& ip : table.indexPathsForVisibleRows()) out.push_back(str(ip));
    return out;
}

// Expected paths in section 0, with both ends included: rowRange(0, 2) gives 0.0, 0.1, 0.2. It is
// empty if last lies before first.
std::vector<std::string> rowRange(long first, long last) {
    std::vector<std::string> out;
    for (long r = first; r <= last; ++r) out.push_back("0." + std::to_string(r));
    return out;
}

}  // namespace

// Walks one table through a list of offsets. Each step relies on the pool and the visible rows the
// previous step left, so the steps cannot be reordered without new numbers.
TEST(Table, RealisesOnlyVisibleRowsInTheLayoutPassAndReusesRowsThatScrollOut) {
    App app;  // 320 × 568: 12.9 rows of 44 points
    auto rows = std::make_shared<Rows>(std::vector<long>{100});
    auto table = UITableView::initWithFrame(app.window()->bounds());
    table->setDataSource(rows);
    table->setDelegate(rows);
    app.window()->addSubview(table);
    EXPECT_TRUE(rows->asked.empty());  // nothing until the layout pass
    settle();
    // 100 rows × 44 points. The height is known from the counts, with cells made for the first
    // screen alone.
    EXPECT_EQ(table->contentSize().height, 4400);

    // first and last are both included, and created is a running total over the steps, not the
    // number made in one step.
    const struct Step {
        double offset;
        long first, last;
        int created;  // cells made so far: the rest came from the pool
    } steps[] = {
        {0, 0, 12, 13},       // the first screen
        {22, 0, 13, 14},      // half rows at both ends: one more cell
        {440, 10, 22, 14},    // rows 0-9 left and came back as 13-22
        {3832, 87, 99, 14},   // the end of the content
        {-100, 0, 10, 14},    // pulled past the top: the gap shows no rows
        {3900, 88, 99, 14},   // past the end
    };
    // The rows shown after the previous step. It starts empty, so in the first step all shown rows
    // count as fresh.
    std::vector<std::string> before;
    for (const auto& step : steps) {
        SCOPED_TRACE("offset " + std::to_string(step.offset));
        // A row shows when it overlaps the 568 points from the offset on. At 440 that is 440 to
        // 1008, so rows 10 to 22; at -100 it ends at 468, inside row 10.
        table->setContentOffset({0, step.offset});
        settle();
        const auto shown = visibleRows(*table);
        EXPECT_EQ(shown, rowRange(step.first, step.last));
        EXPECT_EQ(rows->created, step.created);
        // Only rows that came into view were asked for, once each.
        std::vector<std::string> asked, fresh;
        for (const auto& ip : rows->asked) asked.push_back(str(ip));
        for (const auto& r : shown)
            if (std::find(before.begin(), before.end(), r) == before.end()) fresh.push_back(r);
        // Compares order as well as content: new rows are asked for from top to bottom. At offset
        // 22 just row 13 is fresh, so it is the one request allowed.
        EXPECT_EQ(asked, fresh);
        // Every cell made is either shown or waiting in the pool; shown ones sit on their row.
        EXPECT_EQ(table->visibleCells().size() + table->pooledCellCount(), std::size_t(rows->created));
        for (const auto& ip : table->indexPathsForVisibleRows()) {
            auto cell = table->cellForRowAtIndexPath(ip);
            // A cell that was pooled and came back must hang in the table again, at the place of
            // its new row.
            EXPECT_EQ(cell->superview(), table);
            EXPECT_EQ(cell->frame().origin.y, 44.0 * double(ip.row));
        }
        before = shown;
        // Leaves the next step with its own requests alone.
        rows->asked.clear();
    }
    // Each reused cell was prepared before it came back.
    int reuses = 0;
    // The static cast holds because Rows builds all its cells as CountingCell. Just the visible
    // cells are added up, so the sum is checked for being above 0 and not for an exact number.
    for (const auto& cell : table->visibleCells()) reuses += std::static_pointer_cast<CountingCell>(cell)->reuses;
    EXPECT_GT(reuses, 0);
}

TEST(Table, TellsTheDelegateWhichRowsComeAndGo) {
    App app;
    auto rows = std::make_shared<Rows>(std::vector<long>{30});
    auto table = tableIn(app, rows);
    // Drops the "display" entries of the first screen.
    rows->log.clear();
    table->setContentOffset({0, 88});  // rows 0 and 1 leave, 13 and 14 come
    settle();
    // Both leaving rows are reported before the first new row. Row 14 spans 616 to 660 and so just
    // reaches into the view, which ends at 656.
    EXPECT_EQ(rows->log, (std::vector<std::string>{"end 0.0", "end 0.1", "display 0.13", "display 0.14"}));
}

// The reload arrives from inside the table's own layout pass, while it is still taking rows away.
// The table has to finish with the new counts and without losing a cell.
TEST(Table, ADelegateReloadingWhileRowsLeaveLeavesAConsistentTable) {
    App app;
    struct Reloading : Rows {
        using Rows::Rows;
        // Limits the test to one reload. It is cleared before reloadData, so a further call made
        // during the reload returns at once instead of starting another.
        bool reloadOnce = true;
        void tableViewDidEndDisplayingCellForRowAtIndexPath(const Table& t, const Cell&, const NSIndexPath&) override {
            if (!reloadOnce) return;
            reloadOnce = false;
            // The counts must change before the reload, which reads them at once.
            counts = {50};
            t->reloadData();
        }
    };
    auto rows = std::make_shared<Reloading>(std::vector<long>{100});
    auto table = tableIn(app, rows);
    // Rows 0 to 9 leave at this offset, and the first of them to be reported sets off the reload.
    table->setContentOffset({0, 440});
    settle();
    EXPECT_EQ(table->numberOfRowsInSection(0), 50);
    // The new 50 rows are 2200 points high, so the offset of 440 is still valid and shows the same
    // range as before.
    EXPECT_EQ(visibleRows(*table), rowRange(10, 22));
    for (const auto& cell : table->visibleCells()) EXPECT_EQ(cell->superview(), table);
    // No cell was dropped or counted twice, although the pass was interrupted.
    EXPECT_EQ(table->visibleCells().size() + table->pooledCellCount(), std::size_t(rows->created));
}

TEST(Table, SectionsWithTitleHeadersPinnedAboveTheirRowsAndTapsThroughTheOffset) {
    App app;
    auto rows = std::make_shared<Rows>(std::vector<long>{3, 20});
    rows->headerTitles = {{0, "A"}, {1, "B"}};
    // Section 0 gets heights 30, 60 and 30, and section 1 falls back to 44. The return type is
    // written out because the two returns would otherwise not agree on one.
    rows->height = [](const NSIndexPath& ip) -> std::optional<double> {
        if (ip.section == 0) return ip.row == 1 ? 60 : 30;
        return std::nullopt;
    };
    auto table = tableIn(app, rows);
    // 22 + (30 + 60 + 30) + 22 + 20 × 44
    EXPECT_EQ(table->contentSize().height, 1044);
    // Row 0.1 starts below the 22 point header and the first row, at 22 + 30 = 52. Row 1.0 starts
    // at 22 + 120 + 22 = 164.
    uitest::expectRectNear(table->rectForRowAtIndexPath({0, 1}), CGRectMake(0, 52, 320, 60));
    uitest::expectRectNear(table->rectForRowAtIndexPath({1, 0}), CGRectMake(0, 164, 320, 44));
    auto header = std::dynamic_pointer_cast<UITableViewHeaderFooterView>(table->headerViewForSection(0));
    ASSERT_TRUE(header);
    EXPECT_EQ(header->textLabel()->text(), "A");

    table->setContentOffset({0, 300});
    settle();
    // Section 0 ends at 142, above the visible part that starts at 300, so it has no header view
    // now.
    EXPECT_FALSE(table->headerViewForSection(0));
    auto pinned = table->headerViewForSection(1);
    ASSERT_TRUE(pinned);
    EXPECT_EQ(pinned->frame().origin.y, 300);  // at the top of the visible rows, not at 142

    // A tap on the pinned header selects nothing; below it, the row under the finger.
    rows->log.clear();
    // Window y 10 is content y 310, inside the pinned header that covers 300 to 322. Rows of
    // section 1 lie beneath it there and must not get the tap.
    EXPECT_EQ(app.window()->sendTap({160, 10})->superview(), pinned);  // the header's content view
    EXPECT_TRUE(rows->log.empty());
    app.window()->sendTap({160, 40});  // content y 340: (340 - 164) / 44 = row 4 of section 1
    EXPECT_EQ(rows->log, (std::vector<std::string>{"select 1.4"}));
    EXPECT_EQ(table->indexPathForSelectedRow(), NSIndexPath::indexPathForRow(4, 1));
}

TEST(Table, TapsSelectAndDeselectRowsAsTheSelectionModeSays) {
    // taps are the rows tapped in order, log is what the delegate must hear, and selected is what
    // remains at the end. In single mode a second tap on row 2 reports the selection again without
    // a deselect; in multiple mode a second tap on row 1 takes it back.
    const struct Case {
        const char* name;
        bool multiple, allows;
        std::vector<long> taps;
        std::vector<std::string> log;
        std::vector<long> selected;
    } cases[] = {
        {"single", false, true, {1, 2, 2}, {"select 0.1", "deselect 0.1", "select 0.2", "select 0.2"}, {2}},
        {"multiple", true, true, {1, 2, 1}, {"select 0.1", "select 0.2", "deselect 0.1"}, {2}},
        {"selection off", false, false, {1, 2}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app and table for each case, so no selection carries over into the next.
        App app;
        Driver drv(app);
        auto rows = std::make_shared<Rows>(std::vector<long>{5});
        auto table = tableIn(app, rows);
        table->setAllowsMultipleSelection(c.multiple);
        table->setAllowsSelection(c.allows);
        rows->log.clear();
        for (long r : c.taps) drv.selectRow(table, {0, r});
        EXPECT_EQ(rows->log, c.log);
        std::vector<long> selected;
        for (const auto& ip : table->indexPathsForSelectedRows()) selected.push_back(ip.row);
        EXPECT_EQ(selected, c.selected);
        // All five rows fit in the window, so each has a cell to ask. This checks that the cells'
        // own flags agree with the table's list.
        for (long r = 0; r < 5; ++r)
            EXPECT_EQ(table->cellForRowAtIndexPath({0, r})->isSelected(),
                      std::find(c.selected.begin(), c.selected.end(), r) != c.selected.end());
    }
}

TEST(Table, ProgrammaticSelectionCallsNoDelegateAndSurvivesScrollingButNotReload) {
    App app;
    auto rows = std::make_shared<Rows>(std::vector<long>{40});
    auto table = tableIn(app, rows);
    rows->log.clear();
    table->selectRowAtIndexPath({0, 1}, false, UITableViewScrollPositionNone);
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    // Moves row 1 out of view, so its cell goes back to the pool. The selection has to be
    // remembered by path, since the cell may serve another row next.
    table->setContentOffset({0, 1000});
    settle();
    table->setContentOffset({0, 0});
    settle();
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());  // a reused cell, selected again
    // Guards against a reused cell bringing the selected state along to a row that was not
    // selected.
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 2})->isSelected());
    table->deselectRowAtIndexPath({0, 1}, true);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    // "deselect" contains "select", so this one search rules out both kinds of entry while
    // "display" and "end" may occur.
    for (const auto& entry : rows->log) EXPECT_EQ(entry.find("select"), std::string::npos) << entry;

    table->selectRowAtIndexPath({0, 3}, false, UITableViewScrollPositionNone);
    table->reloadData();
    // No settle is needed: the reload itself forgets the selection, before any layout pass.
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST(Table, DriverScrollsAnOffscreenRowIntoViewBeforeTappingIt) {
    App app;
    Driver drv(app);
    auto rows = std::make_shared<Rows>(std::vector<long>{100});
    auto table = tableIn(app, rows);
    rows->log.clear();
    // Row 50 starts at 2200, far below the 568 points of the window, so a tap can reach it only
    // after scrolling.
    EXPECT_TRUE(drv.selectRow(table, {0, 50}));
    // Scrolling adds "display" and "end" entries first, so just the last entry is compared.
    EXPECT_EQ(rows->log.back(), "select 0.50");
    const CGRect row = table->rectForRowAtIndexPath({0, 50});
    // The row must be in view as a whole, not merely cut by an edge.
    EXPECT_TRUE(CGRectContainsRect(table->bounds(), row));
    EXPECT_EQ(drv.rows(table).size(), 13u);
    EXPECT_TRUE(drv.diagnostics().empty());
}

TEST(Table, RecognisersAboveTheTableHonourCancelsTouchesInView) {
    // The same tap is sent with both settings, so the flag is the one difference between the two
    // results.
    for (const bool cancels : {true, false}) {
        SCOPED_TRACE(cancels ? "cancels touches" : "lets touches through");
        App app;
        auto container = UIView::initWithFrame(app.window()->bounds());
        app.window()->addSubview(container);
        // Target for the recogniser, which calls the member function on it.
        struct Taps : NSObject {
            int count = 0;
            void tapped() { ++count; }
        };
        auto taps = std::make_shared<Taps>();
        auto recognizer = UITapGestureRecognizer::initWithTarget(taps, &Taps::tapped);
        recognizer->setCancelsTouchesInView(cancels);
        container->addGestureRecognizer(recognizer);
        auto rows = std::make_shared<Rows>(std::vector<long>{5});
        auto table = UITableView::initWithFrame(container->bounds());
        table->setDataSource(rows);
        table->setDelegate(rows);
        container->addSubview(table);
        settle();
        rows->log.clear();
        // y 66 is the middle of row 1, which spans 44 to 88.
        app.window()->sendTap({160, 66});
        EXPECT_EQ(taps->count, 1);
        // The recogniser fires in both cases; the flag decides whether the table below still gets
        // to select. The vector types are spelled out because a conditional expression cannot take
        // bare braces.
        EXPECT_EQ(rows->log, cancels ? std::vector<std::string>{} : std::vector<std::string>{"select 0.1"});
    }
}

TEST(Table, ReloadRecountsAtOnceAndAsksForCellsOnlyInTheNextLayoutPass) {
    App app;
    auto rows = std::make_shared<Rows>(std::vector<long>{100});
    auto table = tableIn(app, rows);
    // Scrolls beyond the height the content will have after the reload, 5 × 44 = 220. Rows 9 to 21
    // are visible here, thirteen as on the first screen, so no further cell is made.
    table->setContentOffset({0, 400});
    settle();
    rows->counts = {5};
    rows->asked.clear();
    table->reloadData();
    EXPECT_EQ(table->numberOfRowsInSection(0), 5);
    EXPECT_EQ(table->contentSize().height, 220);
    EXPECT_TRUE(rows->asked.empty());
    // The old cells leave at once, without waiting for the layout pass that brings the new ones.
    EXPECT_TRUE(table->visibleCells().empty());
    // Back to the top, because the five remaining rows all lie above the old offset of 400.
    table->setContentOffset({0, 0});
    settle();
    EXPECT_EQ(visibleRows(*table), rowRange(0, 4));
    EXPECT_EQ(rows->created, 13);  // all five came from the pool
    for (const auto& cell : table->visibleCells()) EXPECT_EQ(cell->superview(), table);
}

TEST(Table, DequeueHandsOutPooledCellsElseBuildsFromRegistrations) {
    // The nib is a function registered under a name with the app's scenes. It runs when a cell is
    // built from it and returns the top-level objects, here the cell alone.
    App app({.scenes = [](SceneRegistry& registry) {
        registry.nib("ListCell", [](const std::shared_ptr<NSObject>&) -> std::vector<std::shared_ptr<NSObject>> {
            auto cell = makeCell(UITableViewCellStyleDefault, "ListCell");
            // Puts a label into the content view under a name, which the test later reads back as
            // the accessibility identifier.
            outlet<UILabel>(cell->contentView(), "typeName", CGRectMake(50, 12, 200, 20));
            return {cell};
        });
    }});
    // The table gets no data source and is not put in the window: dequeuing works from the pool
    // and the registrations alone.
    auto table = UITableView::initWithFrame(app.window()->bounds());
    // Nothing registered: the plain form gives nil quietly, the index-path form records it.
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("Cell"));
    EXPECT_TRUE(diagnostics().empty());
    EXPECT_FALSE(table->dequeueReusableCellWithIdentifier("Cell", {0, 0}));
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics()[0].kind, "no cell registered");
    // Clears the expected record, so the empty check at the end covers the registered cases.
    clearDiagnostics();

    table->registerClass<CountingCell>("Counting");
    auto counting = table->dequeueReusableCellWithIdentifier("Counting", {0, 0});
    ASSERT_TRUE(std::dynamic_pointer_cast<CountingCell>(counting));
    // The cell takes the identifier it was registered under, which is what lets it be found in the
    // pool later.
    EXPECT_EQ(counting->reuseIdentifier(), "Counting");

    table->registerNib(UINib::nibWithNibName("ListCell"), "ListCell");
    auto fromNib = table->dequeueReusableCellWithIdentifier("ListCell");
    ASSERT_TRUE(fromNib);
    EXPECT_EQ(fromNib->reuseIdentifier(), "ListCell");
    ASSERT_EQ(fromNib->contentView()->subviews().size(), 1u);
    EXPECT_EQ(fromNib->contentView()->subviews()[0]->accessibilityIdentifier(), "typeName");
    // The first cell was never given back to the pool, so the second request has to build another.
    EXPECT_NE(table->dequeueReusableCellWithIdentifier("ListCell"), fromNib);  // a new one each time
    EXPECT_TRUE(diagnostics().empty());
}

TEST(Table, NilCellIsRecordedAndAnEmptyRowShows) {
    App app;
    // Answers the row count but leaves the cell method at its inherited answer, which gives no
    // cell.
    struct NilRows : UITableViewDataSource {
        long tableViewNumberOfRowsInSection(const Table&, long) override { return 2; }
    };
    auto source = std::make_shared<NilRows>();
    auto table = UITableView::initWithFrame(app.window()->bounds());
    table->setDataSource(source);
    app.window()->addSubview(table);
    settle();
    // Each row still gets a cell to show in place of the missing one, so the table keeps its two
    // rows.
    EXPECT_EQ(table->visibleCells().size(), 2u);
    ASSERT_EQ(diagnostics().size(), 2u);
    EXPECT_EQ(diagnostics()[0].kind, "no cell");
}

TEST(TableCell, StylesLayOutTheirLabelsBesideTheAccessory) {
    // contentWidth is what the accessory leaves of 320 points: the disclosure takes 33 and the
    // checkmark 39.
    const struct Case {
        const char* name;
        UITableViewCellStyle style;
        UITableViewCellAccessoryType accessory;
        bool hasDetail;
        double contentWidth;
    } cases[] = {
        {"default", UITableViewCellStyleDefault, UITableViewCellAccessoryNone, false, 320},
        {"default, disclosure", UITableViewCellStyleDefault, UITableViewCellAccessoryDisclosureIndicator, false, 287},
        {"value1, disclosure", UITableViewCellStyleValue1, UITableViewCellAccessoryDisclosureIndicator, true, 287},
        {"value1, checkmark", UITableViewCellStyleValue1, UITableViewCellAccessoryCheckmark, true, 281},
        {"subtitle", UITableViewCellStyleSubtitle, UITableViewCellAccessoryNone, true, 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto cell = UITableViewCell::initWithStyle(c.style, "C");
        cell->setAccessoryType(c.accessory);
        cell->textLabel()->setText("Title");
        // The default style has no detail label and must answer null. Asserted because the next
        // line dereferences it when one is expected.
        ASSERT_EQ(cell->detailTextLabel() != nullptr, c.hasDetail);
        if (c.hasDetail) cell->detailTextLabel()->setText("Detail");
        // The frames are read right after this, so the layout has to be done now. The cell is in
        // no table that would do it.
        cell->layoutIfNeeded();
        EXPECT_EQ(cell->contentView()->frame().size.width, c.contentWidth);
        const CGRect text = cell->textLabel()->frame();
        EXPECT_EQ(text.origin.x, 15);
        if (!c.hasDetail) {
            // The title keeps 15 points free on both sides: in 287 points of content it runs from
            // 15 to 272.
            EXPECT_EQ(CGRectGetMaxX(text), c.contentWidth - 15);
            EXPECT_EQ(text.size.height, 44);
            continue;
        }
        const CGRect detail = cell->detailTextLabel()->frame();
        // The width the detail text needs by itself, measured to compare with the width the layout
        // gave it.
        const CGSize fits = cell->detailTextLabel()->sizeThatFits({320, 44});
        if (c.style == UITableViewCellStyleValue1) {
            // Right-aligned at the content's margin, as wide as its text; the title ends before it.
            EXPECT_EQ(CGRectGetMaxX(detail), c.contentWidth - 15);
            EXPECT_EQ(detail.size.width, fits.width);
            EXPECT_LT(CGRectGetMaxX(text), detail.origin.x);
        } else {
            // Below the title, 12 points, the pair centred in the row.
            EXPECT_EQ(detail.origin.y, CGRectGetMaxY(text));
            EXPECT_EQ(detail.origin.x, 15);
            EXPECT_EQ(cell->detailTextLabel()->font().pointSize(), 12);
            // The space above the title must equal the space below the detail in a 44 point row,
            // give or take one point.
            EXPECT_NEAR(text.origin.y, 44 - CGRectGetMaxY(detail), 1);
        }
    }
}

namespace {

// A table screen that supplies its own rows and answers its own taps by pushing a further screen.
// It has to sit in a navigation controller, which it pushes through.
class MenuController : public UITableViewController {
public:
    using UITableViewController::UITableViewController;
    std::vector<std::string> items{"A", "B", "C"};
    int pushes = 0;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(items.size()); }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath& ip) override {
        // Nothing is registered under "Menu", so the first requests give null and the cell is
        // built here.
        auto cell = t->dequeueReusableCellWithIdentifier("Menu");
        if (!cell) cell = UITableViewCell::initWithStyle(UITableViewCellStyleValue1, "Menu");
        cell->textLabel()->setText(items[std::size_t(ip.row)]);
        // Set for reused cells as well as new ones, so the look does not depend on where the cell
        // came from.
        cell->setAccessoryType(UITableViewCellAccessoryDisclosureIndicator);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(const Table&, const NSIndexPath&) override {
        ++pushes;
        navigationController()->pushViewController(UIViewController::init(), true);
    }
};

}  // namespace

TEST(TableController, LoadsItsTableWhenFirstShownAndClearsTheSelectionWhenShownAgain) {
    App app;
    Driver drv(app);
    auto menu = makeController<MenuController>(UITableViewStyleGrouped);
    // Making it the root shows the menu, so its table exists by the time it is asked for on the
    // next line.
    drv.setRoot(UINavigationController::initWithRootViewController(menu));
    auto table = menu->tableView();
    ASSERT_TRUE(table);
    EXPECT_EQ(table->style(), UITableViewStyleGrouped);
    // The cast brings the controller to the interface type, so that the two pointers can be
    // compared.
    EXPECT_EQ(table->dataSource(), std::static_pointer_cast<UITableViewDataSource>(menu));
    const auto shown = drv.rows(table);
    ASSERT_EQ(shown.size(), 3u);
    // Only the title is listed, although the Value1 style also has a detail label, which is left
    // without text here.
    EXPECT_EQ(shown[1].texts, std::vector<std::string>{"B"});
    EXPECT_EQ(shown[1].reuseIdentifier, "Menu");

    ASSERT_TRUE(drv.selectRow(table, {0, 1}));
    EXPECT_EQ(menu->pushes, 1);
    EXPECT_EQ(drv.navigationStack().size(), 2u);
    // The row stays selected while the pushed screen covers it; the clearing belongs to the
    // return.
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    // Going back shows the menu again, and that clears the selection in the table as well as in
    // the row the driver reports.
    ASSERT_TRUE(drv.tapBack());
    EXPECT_FALSE(table->indexPathForSelectedRow());
    EXPECT_FALSE(drv.rows(table)[1].selected);
    EXPECT_TRUE(drv.diagnostics().empty());
}
