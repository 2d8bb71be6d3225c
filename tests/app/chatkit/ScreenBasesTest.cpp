// The kit's screen bases through the Driver: the table screen's refresh controls, flags and
// defaults, the plain screen's tap that ends editing, and events routed up the responder chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/chatkit/KitFixtures.h"
#include "chatkit/base/KQNavigationController.h"
#include "chatkit/base/UIResponder+Router.h"
#include "chatkit/base/VelkRefreshTableViewController.h"
#include "chatkit/base/VelkViewController.h"
#include "platform/ui/UITapGestureRecognizer.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableViewCell.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/RefreshFooter.h"
#include "platform/ui/packages/RefreshHeader.h"
#include "platform/ui/testing/Driver.h"
#include "support/PngPixels.h"

namespace {

using namespace ui;

// A list screen as the kit's lists make one: controls switched on in viewDidLoad, rows from
// dataArray, pulls counted.
class CountingList : public VelkRefreshTableViewController {
public:
    // The base method has to run first: it creates the table and resets the flags, so controls
    // switched on before it would be lost.
    void viewDidLoad() override {
        VelkRefreshTableViewController::viewDidLoad();
        setShowRefreshHeader(header);
        setShowRefreshFooter(footer);
    }
    // Only the number of elements matters. The cells take their text from the row index, so the
    // tests can push empty views as data.
    long tableViewNumberOfRowsInSection(const Table&, long) override { return long(dataArray().size()); }
    Cell tableViewCellForRowAtIndexPath(const Table&, const NSIndexPath& path) override {
        auto cell = UITableViewCell::initWithStyle(UITableViewCellStyleDefault, "row");
        cell->textLabel()->setText("row " + std::to_string(path.row));
        return cell;
    }
    // Counts the pull and does not finish it, which leaves the control refreshing until a test
    // calls tableViewDidFinishTriggerHeader.
    void tableViewDidTriggerHeaderRefresh() override { ++headerPulls; }
    void tableViewDidTriggerFooterRefresh() override { ++footerPulls; }
    // Read once, in viewDidLoad. After loading, the controls are changed through the
    // setShowRefresh methods instead.
    bool header = true, footer = true;
    int headerPulls = 0, footerPulls = 0;
};

// Counts the direct subviews of the table that are headers, or footers when the flag is false. It
// looks at the view tree rather than the screen's flags, so a control added twice or left behind
// shows up.
std::size_t controlsOf(const std::shared_ptr<UIView>& table, bool headers) {
    std::size_t n = 0;
    for (const auto& v : table->subviews())
        if (headers ? bool(std::dynamic_pointer_cast<RefreshHeader>(v)) : bool(std::dynamic_pointer_cast<RefreshFooter>(v))) ++n;
    return n;
}

class ScreenBases : public ::testing::Test {
protected:
    // Declared before the driver, which is constructed from its app; members are built in this
    // order and destroyed in reverse.
    kit::KitApp kitApp;
    test::Driver drv{kitApp.app()};
};

// Sets values before the view loads and then checks what the load leaves: the style given at
// creation stays, while the page and the header flag go back to their defaults.
TEST_F(ScreenBases, TableScreenFillsItsViewWithDefaultsForSubclasses) {
    auto screen = VelkRefreshTableViewController::initWithStyle(UITableViewStyleGrouped);
    screen->setShowRefreshHeader(true);  // before loading: no control behind it, and reset by the load
    screen->setPage(4);
    // Placing the screen in a navigation controller gives the last checks a bar and a top
    // controller to look at.
    drv.setRoot(KQNavigationController::initWithRootViewController(screen));
    drv.settle();
    ASSERT_TRUE(screen->tableView);
    EXPECT_EQ(screen->style(), UITableViewStyleGrouped);
    EXPECT_EQ(screen->tableView->style(), UITableViewStyleGrouped);
    EXPECT_EQ(screen->edgesForExtendedLayout(), unsigned(UIRectEdgeNone));
    EXPECT_EQ(screen->tableView->frame().size, screen->view()->bounds().size);
    EXPECT_EQ(screen->tableView->autoresizingMask(), unsigned(UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight));
    EXPECT_EQ(screen->tableView->tableFooterView(), screen->defaultFooterView());
    EXPECT_EQ(screen->page(), 0);
    EXPECT_FALSE(screen->showRefreshHeader());
    EXPECT_FALSE(screen->refreshHeader());
    EXPECT_EQ(controlsOf(screen->tableView, true), 0u);
    EXPECT_TRUE(screen->dataArray().empty());
    EXPECT_TRUE(screen->dataDictionary().empty());
    EXPECT_EQ(screen->tableView->dataSource(), screen);
    // The data source methods are called directly, to check the answers a subclass gets when it
    // does not override them.
    EXPECT_EQ(screen->numberOfSectionsInTableView(screen->tableView), 1);
    EXPECT_EQ(screen->tableViewNumberOfRowsInSection(screen->tableView, 0), 0);
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(screen->tableView, NSIndexPath{0, 0}), 50);
    EXPECT_FALSE(screen->tableViewCellForRowAtIndexPath(screen->tableView, NSIndexPath{0, 0})) << "none is created";

    // The navigation bar sits above the table, which does not run under it.
    auto nav = drv.root<KQNavigationController>();
    ASSERT_TRUE(nav);
    EXPECT_EQ(nav->topViewController(), screen);
}

// Follows one list through its life: pull, finish with and without a reload, a refresh started by
// code, and removal of the controls. The counts and the data array carry over from step to step,
// so the order matters.
TEST_F(ScreenBases, PullsRunTheActionsAndStayRefreshingUntilFinished) {
    auto list = VelkRefreshTableViewController::makeWithStyle<CountingList>(UITableViewStylePlain);
    drv.setRoot(list);
    drv.settle();
    // Both controls exist already because CountingList switches them on while loading.
    ASSERT_TRUE(list->refreshHeader());
    ASSERT_TRUE(list->refreshFooter());
    EXPECT_TRUE(list->refreshHeader()->lastUpdatedTimeHidden());

    // Setting a flag again changes nothing: one control each.
    list->setShowRefreshHeader(true);
    list->setShowRefreshFooter(true);
    EXPECT_EQ(controlsOf(list->tableView, true), 1u);
    EXPECT_EQ(controlsOf(list->tableView, false), 1u);

    // Two empty views stand for two rows; the reload makes the table ask for the new count.
    for (int i = 0; i < 2; ++i) list->dataArray().push_back(UIView::initWithFrame(CGRect{}));
    list->tableView->reloadData();
    ASSERT_TRUE(drv.pullToRefresh(list->tableView));
    EXPECT_EQ(list->headerPulls, 1);
    EXPECT_TRUE(list->refreshHeader()->isRefreshing());
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("refresh-table-pulled"));
    // Mostly white: two rows and the two controls' texts.
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.003);
    // Time alone must not end the refresh.
    drv.advance(5);
    EXPECT_TRUE(list->refreshHeader()->isRefreshing()) << "until the screen says it has finished";

    list->dataArray().push_back(UIView::initWithFrame(CGRect{}));
    // The first argument picks the header (true) or the footer (false), the second says whether to
    // reload the table. The element pushed just above makes the reload visible as a third row.
    list->tableViewDidFinishTriggerHeader(true, true);
    EXPECT_TRUE(list->refreshHeader()->isRefreshing()) << "ended on the main queue, not at once";
    // Lets the main queue run, which is where the refresh is ended.
    drv.settle();
    EXPECT_FALSE(list->refreshHeader()->isRefreshing());
    EXPECT_EQ(drv.rows(list->tableView).size(), 3u) << "reloaded";

    ASSERT_TRUE(drv.pullUp(list->tableView));
    EXPECT_EQ(list->footerPulls, 1);
    EXPECT_TRUE(list->refreshFooter()->isRefreshing());
    // The array now holds four elements, but the finish asks for no reload, so the table still
    // shows three rows.
    list->dataArray().push_back(UIView::initWithFrame(CGRect{}));
    list->tableViewDidFinishTriggerHeader(false, false);
    drv.settle();
    EXPECT_FALSE(list->refreshFooter()->isRefreshing());
    EXPECT_EQ(drv.rows(list->tableView).size(), 3u) << "not reloaded";

    // Starts the header's refresh without a gesture and runs the same action, so the count goes
    // from 1 to 2.
    list->autoTriggerHeaderRefresh();
    EXPECT_EQ(list->headerPulls, 2);

    // Removing the controls: pulls do nothing any more.
    list->setShowRefreshHeader(false);
    list->setShowRefreshFooter(false);
    // A second removal finds no control and has to be harmless.
    list->setShowRefreshFooter(false);
    EXPECT_EQ(controlsOf(list->tableView, true), 0u);
    EXPECT_EQ(controlsOf(list->tableView, false), 0u);
    list->autoTriggerHeaderRefresh();
    // The result is not asserted, since no control is left to react; the unchanged counts below
    // are the check.
    drv.pullToRefresh(list->tableView);
    EXPECT_EQ(list->headerPulls, 2);
    EXPECT_EQ(list->footerPulls, 1);
    list->tableViewDidFinishTriggerHeader(true, false);  // nothing to end
    drv.settle();
}

// Queues a finish, then lets go of the screen before the queue has run.
TEST_F(ScreenBases, AFinishQueuedForAScreenThatIsGoneDoesNothing) {
    auto list = VelkRefreshTableViewController::makeWithStyle<CountingList>(UITableViewStylePlain);
    drv.setRoot(list);
    drv.settle();
    list->tableViewDidFinishTriggerHeader(true, true);
    std::weak_ptr<CountingList> weak = list;
    // Drops the test's own reference, and the next line replaces the root. The screen can only go
    // away once both have let go.
    list.reset();
    drv.setRoot(makeController<VelkViewController>());
    drv.settle();
    EXPECT_TRUE(weak.expired()) << "the queued finish holds the screen weakly";
}

// Switches the tap on, off and on again on one screen, checking each time both the recognizer list
// and what a tap does to the keyboard.
TEST_F(ScreenBases, TappingThePlainScreenEndsEditingWhileTheTapIsOn) {
    auto screen = makeController<VelkViewController>();
    drv.setRoot(screen);
    auto field = UITextField::initWithFrame(CGRectMake(20, 20, 200, 30));
    field->setAccessibilityIdentifier("field");
    screen->view()->addSubview(field);
    drv.settle();
    EXPECT_TRUE(screen->endEditingWhenTap());
    ASSERT_TRUE(screen->tapRecognizer);
    EXPECT_EQ(screen->edgesForExtendedLayout(), unsigned(UIRectEdgeNone));

    // One step: the flag to set, and whether the keyboard should still be up after a tap on the
    // background.
    struct Case {
        bool endEditing;
        bool keyboardAfterTap;
    } cases[] = {{true, false}, {false, true}, {true, false}};
    // The steps build on each other. The third shows that the recognizer removed in the second can
    // be added again.
    for (const auto& c : cases) {
        screen->setEndEditingWhenTap(c.endEditing);
        screen->setEndEditingWhenTap(c.endEditing);  // no change: nothing added twice
        const auto& recognizers = screen->view()->gestureRecognizers();
        // Looks for the screen's own recognizer by pointer, so other recognizers on the view do
        // not affect the count.
        EXPECT_EQ(std::count(recognizers.begin(), recognizers.end(), screen->tapRecognizer), c.endEditing ? 1 : 0);
        // Focusing the field brings the keyboard up; without that the later check could not tell a
        // tap that ends editing from one that does nothing.
        ASSERT_TRUE(drv.tap("field"));
        ASSERT_TRUE(drv.keyboardVisible());
        ASSERT_TRUE(drv.tap(screen->view()));
        drv.settle();
        EXPECT_EQ(drv.keyboardVisible(), c.keyboardAfterTap) << "tap on " << c.endEditing;
        // Needed after the step with the tap off, which leaves the field focused; the next step
        // then starts without a keyboard.
        field->resignFirstResponder();
    }
}

// Responders that handle routed events: they record them and pass them on unless told not to.
class RoutingScreen : public VelkViewController, public Router {
public:
    // Needs an "id" entry holding a std::string: at throws when the key is missing, and any_cast
    // throws for another type.
    void routerEventWithName(const std::string& name, const RouterUserInfo& info) override {
        seen.push_back("screen " + name + " " + std::any_cast<std::string>(info.at("id")));
        // The base call carries the event further up the chain; a handler that leaves it out ends
        // the event there.
        Router::routerEventWithName(name, info);
    }
    std::vector<std::string> seen;
};
class RoutingView : public UIView, public Router {
public:
    void routerEventWithName(const std::string& name, const RouterUserInfo& info) override {
        seen.push_back("view " + name);
        if (passOn) Router::routerEventWithName(name, info);
    }
    // When false the view records the event but keeps it, so the screen above never sees it.
    bool passOn = true;
    std::vector<std::string> seen;
};

// Sends one event from several starting points in the chain leaf, middle, screen and compares what
// each handler recorded.
TEST_F(ScreenBases, RoutedEventsGoUpTheChainToTheirHandlersAndEndWithIt) {
    auto screen = makeController<RoutingScreen>();
    drv.setRoot(screen);
    auto middle = makeView<RoutingView>(CGRectMake(0, 0, 100, 100));
    auto leaf = UIView::initWithFrame(CGRectMake(0, 0, 10, 10));
    screen->view()->addSubview(middle);
    middle->addSubview(leaf);
    auto loose = UIView::initWithFrame(CGRectMake(0, 0, 10, 10));  // in no window

    // The starting view, whether the middle view passes events on, and the records expected at the
    // two handlers.
    struct Case {
        std::shared_ptr<UIView> from;
        bool middlePasses;
        std::vector<std::string> atMiddle, atScreen;
    } cases[] = {
        {leaf, true, {"view bubbleTap"}, {"screen bubbleTap 42"}},
        {leaf, false, {"view bubbleTap"}, {}},
        {middle, true, {}, {"screen bubbleTap 42"}},  // from a handler: the event starts above it
        {loose, true, {}, {}},                         // no handler on the chain: dropped
    };
    for (const auto& c : cases) {
        // Both records grow with every event, so they are emptied to keep the cases independent.
        middle->seen.clear();
        screen->seen.clear();
        middle->passOn = c.middlePasses;
        // The value is wrapped as a std::string on purpose: a bare literal would be stored as a
        // const char pointer, and the any_cast in RoutingScreen would throw.
        routerEventWithName(*c.from, "bubbleTap", RouterUserInfo{{"id", std::string("42")}});
        EXPECT_EQ(middle->seen, c.atMiddle);
        EXPECT_EQ(screen->seen, c.atScreen);
    }
}

}  // namespace
