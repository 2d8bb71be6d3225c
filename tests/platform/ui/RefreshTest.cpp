// Pull-to-refresh header and footer on a table: states while pulling, the action on release
// past 54 points, the held inset while refreshing, ending, no more data, beginning from code,
// and detaching.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "platform/ui/packages/RefreshHeader.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// A list of plain rows whose number a test can change. After a change to count the test has to
// call reloadData() for the table to ask again.
class Rows : public UITableViewDataSource {
public:
    long count = 30;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return count; }
    std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(const Table& t, const NSIndexPath&) override {
        auto cell = t->dequeueReusableCellWithIdentifier("R");
        // The queue is empty until a cell has been given back, so a new one is made with the same
        // identifier it will later be found under.
        return cell ? cell : UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "R");
    }
};

// Records the header's state on every scroll event, after the header has seen it.
class StateLog : public UIScrollViewDelegate {
public:
    // This must be set before the first scroll event, as the callback uses it without a check.
    std::shared_ptr<RefreshControl> control;
    std::vector<RefreshState> states;
    void scrollViewDidScroll(const Scroll&) override {
        // A state is added only when it differs from the last one. With the list emptied, the next
        // event adds the current state even if it is unchanged, which is why an expected list can
        // start with Idle.
        if (states.empty() || states.back() != control->state()) states.push_back(control->state());
    }
};

struct Screen : NSObject {
    int loads = 0, more = 0;
    void load() { ++loads; }
};

// The member order matters: drv is built from app, so app has to be declared before it. The
// constructor puts a table over the whole window and settles, so a test starts with the rows laid
// out.
struct Fixture {
    App app;
    Driver drv{app};
    std::shared_ptr<Rows> rows = std::make_shared<Rows>();
    std::shared_ptr<UITableView> table;
    Fixture() {
        table = UITableView::initWithFrame(app.window()->bounds());
        table->setDataSource(rows);
        app.window()->addSubview(table);
        drv.settle();
    }
    // A positive dy pulls the content down towards the header, and a negative one pushes it up
    // towards the footer. A failed assertion leaves this method but not the test.
    void drag(double dy) { ASSERT_TRUE(drv.drag(table, 0, dy)); }
};

}  // namespace

TEST(RefreshHeader, PullingPast54PointsAndLettingGoRefreshesUntilEnded) {
    Fixture f;
    auto screen = std::make_shared<Screen>();
    auto header = RefreshHeader::headerWithRefreshingTarget(screen, &Screen::load);
    f.table->addSubview(header);
    auto log = std::make_shared<StateLog>();
    log->control = header;
    // Registered after the header has joined the table, so that a scroll event reaches the header
    // first and the log reads the state it has just chosen.
    f.table->addScrollObserver(log);

    // Not far enough: back to idle, nothing runs.
    f.drag(50);
    EXPECT_EQ(header->state(), RefreshState::Idle);
    EXPECT_EQ(screen->loads, 0);
    EXPECT_EQ(f.table->contentOffset(), CGPointZero);

    // Drops what the short pull logged, so the list compared below covers the second pull alone.
    log->states.clear();
    f.drag(80);
    // The pull starts Idle, turns to Pulling once it is past 54 points, and becomes Refreshing
    // only on release. The action therefore waits for the finger to lift.
    EXPECT_EQ(log->states, (std::vector<RefreshState>{RefreshState::Idle, RefreshState::Pulling, RefreshState::Refreshing}));
    EXPECT_EQ(screen->loads, 1);
    EXPECT_EQ(header->stateLabel()->text(), "正在刷新…");
    // The header's 54 points are added to the top inset, which makes -54 the table's resting
    // offset. Without that the table would spring back to 0 and hide the header.
    EXPECT_EQ(f.table->contentInset().top, 54);
    EXPECT_EQ(f.table->contentOffset(), CGPointMake(0, -54));  // the header stays in view

    // Pulling again while it refreshes runs nothing more.
    f.drag(80);
    EXPECT_EQ(screen->loads, 1);

    // A minute passes between the start and the end of the refresh, so the check below tells that
    // the time kept is that of the end.
    f.app.clock().advanceSeconds(60);
    header->endRefreshing();
    EXPECT_EQ(header->state(), RefreshState::Idle);
    EXPECT_EQ(f.table->contentInset().top, 0);
    EXPECT_EQ(f.table->contentOffset(), CGPointZero);
    ASSERT_TRUE(header->lastUpdatedTime());
    EXPECT_EQ(*header->lastUpdatedTime(), f.app.clock().secondsSince1970());
    header->endRefreshing();  // twice: nothing gives the inset back again
    EXPECT_EQ(f.table->contentInset().top, 0);
}

TEST(RefreshHeader, KeepsTheOwnInsetAndStartsFromCode) {
    Fixture f;
    f.table->setContentInset(UIEdgeInsetsMake(64, 0, 0, 0));
    // With an inset of 64 the table rests at -64, so this puts it at its top before the header
    // arrives.
    f.table->setContentOffset({0, -64});
    int loads = 0;
    // The block holds loads by reference, so the counter is declared before the header.
    auto header = RefreshHeader::headerWithRefreshingBlock([&] { ++loads; });
    header->setLastUpdatedTimeHidden(true);
    f.table->addSubview(header);
    EXPECT_TRUE(header->lastUpdatedTimeLabel()->isHidden());

    // The action runs inside this call, as the count is checked without settling first.
    header->beginRefreshing();
    EXPECT_EQ(loads, 1);
    // The header's 54 points come on top of the table's own inset: -64 - 54 = -118.
    EXPECT_EQ(f.table->contentOffset(), CGPointMake(0, -118));
    header->endRefreshing();
    // Ending takes back only the 54 points the header added. Setting the inset to 0 would lose the
    // table's own 64.
    EXPECT_EQ(f.table->contentInset().top, 64);
    EXPECT_EQ(f.table->contentOffset(), CGPointMake(0, -64));

    // Pulled measures from the inset: 54 points below -64.
    ASSERT_TRUE(f.drv.pullToRefresh(f.table));
    EXPECT_EQ(loads, 2);
}

TEST(RefreshHeader, RemovedWhileRefreshingGivesTheInsetBackAndStopsWatching) {
    Fixture f;
    int loads = 0;
    auto header = RefreshHeader::headerWithRefreshingBlock([&] { ++loads; });
    f.table->addSubview(header);
    ASSERT_TRUE(f.drv.pullToRefresh(f.table));
    EXPECT_TRUE(header->isRefreshing());
    // Taking the header out in mid-refresh has to undo its inset, or the table would keep a blank
    // 54 point strip at the top.
    header->removeFromSuperview();
    EXPECT_EQ(f.table->contentInset().top, 0);
    EXPECT_EQ(f.table->contentOffset(), CGPointZero);
    // The inset has already been given back, so ending now must not take it off a second time.
    header->endRefreshing();
    // 100 points is well past the limit. An unchanged count shows that the removed header no
    // longer follows the table.
    f.drag(100);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(header->state(), RefreshState::Idle);
}

TEST(RefreshFooter, PullingUpPastTheEndLoadsMoreUntilThereIsNoMoreData) {
    Fixture f;  // 30 rows: the content ends at 1320, the end offset is 752
    int loads = 0;
    auto footer = RefreshFooter::footerWithRefreshingBlock([&] { ++loads; });
    f.table->addSubview(footer);

    // 752 is 1320 - 568, the furthest the table rests without a pull. Reaching the end is not
    // enough to load; the drag has to go beyond it.
    ASSERT_TRUE(f.drv.scrollTo(f.table, {0, 752}));
    EXPECT_EQ(loads, 0);
    ASSERT_TRUE(f.drv.pullUp(f.table));
    EXPECT_EQ(loads, 1);
    EXPECT_TRUE(footer->isRefreshing());
    EXPECT_EQ(footer->frame().origin.y, 1320);
    // The footer's 54 points extend the end from 752 to 806.
    EXPECT_EQ(f.table->contentOffset(), CGPointMake(0, 806));  // the footer in view

    // The next page came: more rows, the refresh ends where the list was.
    f.rows->count = 40;
    // Reloading comes before the refresh ends. The content is then 40 × 44 = 1760 points and the
    // end offset 1192, so 806 is an ordinary position and the list need not jump when the footer's
    // inset goes.
    f.table->reloadData();
    footer->endRefreshing();
    EXPECT_EQ(f.table->contentInset().bottom, 0);
    EXPECT_EQ(f.table->contentOffset(), CGPointMake(0, 806));

    ASSERT_TRUE(f.drv.pullUp(f.table));
    EXPECT_EQ(loads, 2);
    footer->endRefreshingWithNoMoreData();
    EXPECT_EQ(footer->state(), RefreshState::NoMoreData);
    EXPECT_EQ(footer->stateLabel()->text(), "没有更多数据了");
    EXPECT_EQ(f.table->contentInset().bottom, 0);
    // The drag itself succeeds, but in the NoMoreData state neither it nor a call to
    // beginRefreshing() runs the block, until resetNoMoreData() below.
    ASSERT_TRUE(f.drv.pullUp(f.table));
    footer->beginRefreshing();
    EXPECT_EQ(loads, 2);

    footer->resetNoMoreData();
    ASSERT_TRUE(f.drv.pullUp(f.table));
    EXPECT_EQ(loads, 3);
}

TEST(RefreshFooter, OnAShortListAPullUpFromTheTopLoads) {
    Fixture f;
    f.rows->count = 2;
    // Two rows make 88 points, far less than the screen, so there is no end to scroll to and the
    // pull is measured from the top offset.
    f.table->reloadData();
    int loads = 0;
    auto footer = RefreshFooter::footerWithRefreshingBlock([&] { ++loads; });
    f.table->addSubview(footer);
    // 40 points fall short of the 54 needed, and the 60 below pass them.
    f.drag(-40);
    EXPECT_EQ(loads, 0);
    f.drag(-60);
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(f.table->contentOffset(), CGPointZero);  // nothing to scroll: it rests at the top
}
