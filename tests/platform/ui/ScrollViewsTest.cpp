// Scroll views: didScroll on every offset change, the drag's event order and resting place
// (edges, paging, bounces), which axis a drag may move, zooming within its limits, and
// hit-testing through the offset.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

std::string point(CGPoint p) { return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)); }

class ScrollLog : public UIScrollViewDelegate {
public:
    std::vector<std::string> log;
    std::shared_ptr<UIView> zoomed;
    void scrollViewDidScroll(const Scroll& s) override { log.push_back("scroll " + point(s->contentOffset())); }
    void scrollViewWillBeginDragging(const Scroll&) override { log.push_back("begin drag"); }
    void scrollViewDidEndDraggingWillDecelerate(const Scroll& s, bool decelerate) override {
        log.push_back(std::string("end drag ") + (decelerate ? "decelerating" : "still") + " " + point(s->contentOffset()));
    }
    void scrollViewWillBeginDecelerating(const Scroll&) override { log.push_back("begin decelerating"); }
    void scrollViewDidEndDecelerating(const Scroll& s) override {
        log.push_back("end decelerating " + point(s->contentOffset()));
    }
    std::shared_ptr<UIView> viewForZoomingInScrollView(const Scroll&) override { return zoomed; }
    void scrollViewDidZoom(const Scroll& s) override { log.push_back("zoom " + std::to_string(s->zoomScale())); }
};

std::shared_ptr<UIScrollView> scrollIn(App& app, CGSize content, const std::shared_ptr<ScrollLog>& log) {
    auto scroll = UIScrollView::initWithFrame(app.window()->bounds());
    scroll->setContentSize(content);
    scroll->setDelegate(log);
    app.window()->addSubview(scroll);
    return scroll;
}

}  // namespace

TEST(ScrollView, DidScrollOnEveryProgrammaticOffsetChangeOnly) {
    App app;
    auto log = std::make_shared<ScrollLog>();
    auto scroll = scrollIn(app, {320, 2000}, log);
    scroll->setContentOffset({0, 100});
    scroll->setContentOffset({0, 100});        // no change, no call
    scroll->setContentOffset({0, 250}, true);  // animated: set at once
    scroll->setContentSize({320, 3000});       // the offset stays: no call
    scroll->setContentInset(UIEdgeInsetsMake(64, 0, 0, 0));
    EXPECT_EQ(log->log, (std::vector<std::string>{"scroll 0,100", "scroll 0,250"}));
    EXPECT_EQ(scroll->bounds().origin, CGPointMake(0, 250));
}

TEST(ScrollView, DragFollowsTheFingerThenSettlesWithinTheEdges) {
    App app;
    Driver drv(app);
    auto log = std::make_shared<ScrollLog>();
    auto scroll = scrollIn(app, {320, 1000}, log);

    ASSERT_TRUE(drv.drag(scroll, 0, -40));
    EXPECT_EQ(log->log.front(), "begin drag");
    EXPECT_EQ(log->log.back(), "end drag still 0,40");
    EXPECT_EQ(log->log.size(), 6u);  // begin, a scroll per 10-point step, end
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 40));

    // Pulled past the top: it comes back to the edge after the drag.
    log->log.clear();
    ASSERT_TRUE(drv.drag(scroll, 0, 100));
    const std::vector<std::string> tail(log->log.end() - 4, log->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"end drag decelerating 0,-60", "begin decelerating", "scroll 0,0",
                                              "end decelerating 0,0"}));
    EXPECT_FALSE(scroll->isDragging());

    // Without bounces the finger cannot take it past the edges.
    scroll->setBounces(false);
    log->log.clear();
    ASSERT_TRUE(drv.drag(scroll, 0, 100));
    for (const auto& entry : log->log) EXPECT_EQ(entry.find("-"), std::string::npos) << entry;
    ASSERT_TRUE(drv.scrollTo(scroll, {0, 5000}));
    EXPECT_EQ(scroll->contentOffset(), CGPointMake(0, 432));  // 1000 - 568
}

TEST(ScrollView, PagingRestsOnTheNearestPage) {
    const struct Case {
        double from, drag;
        double rest;
    } cases[] = {
        {0, -100, 0},       // less than half a page
        {0, -170, 320},     // more than half
        {320, 150, 320},
        {320, 170, 0},
        {640, -200, 640},   // past the last page
        {0, 90, 0},         // past the first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " dragged " + std::to_string(c.drag));
        App app;
        Driver drv(app);
        auto log = std::make_shared<ScrollLog>();
        auto pager = scrollIn(app, {960, 568}, log);
        pager->setPagingEnabled(true);
        pager->setContentOffset({c.from, 0});
        log->log.clear();
        ASSERT_TRUE(drv.drag(pager, c.drag, 0));
        EXPECT_EQ(pager->contentOffset(), CGPointMake(c.rest, 0));
        EXPECT_EQ(log->log.back().rfind("end d", 0), 0u) << log->log.back();  // the last word is an end
    }
}

TEST(ScrollView, DragMovesOnlyAlongAxesTheViewCanScroll) {
    App app;
    Driver drv(app);
    // A horizontal pager of pages that fit their bounds: a sideways drag on a page moves the pager.
    auto pagerLog = std::make_shared<ScrollLog>();
    auto pager = scrollIn(app, {640, 568}, pagerLog);
    pager->setPagingEnabled(true);
    auto page = UIScrollView::initWithFrame(CGRectMake(0, 0, 320, 568));
    page->setContentSize({320, 568});
    auto pageLog = std::make_shared<ScrollLog>();
    page->setDelegate(pageLog);
    pager->addSubview(page);

    ASSERT_TRUE(drv.drag(page, -200, 0));
    EXPECT_EQ(pager->contentOffset(), CGPointMake(320, 0));
    EXPECT_TRUE(pageLog->log.empty());

    // Scrolling off: the drag moves nothing.
    pager->setScrollEnabled(false);
    pagerLog->log.clear();
    ASSERT_TRUE(drv.drag(pager, 200, 0));
    EXPECT_TRUE(pagerLog->log.empty());
    EXPECT_EQ(pager->contentOffset(), CGPointMake(320, 0));

    // A short content bounces vertically only when asked to.
    auto shortLog = std::make_shared<ScrollLog>();
    auto shortView = UIScrollView::initWithFrame(app.window()->bounds());
    shortView->setContentSize({320, 100});
    shortView->setDelegate(shortLog);
    app.window()->addSubview(shortView);
    ASSERT_TRUE(drv.drag(shortView, 0, 60));
    EXPECT_TRUE(shortLog->log.empty());
    shortView->setAlwaysBounceVertical(true);
    ASSERT_TRUE(drv.drag(shortView, 0, 60));
    EXPECT_EQ(shortLog->log.front(), "begin drag");
    EXPECT_EQ(shortView->contentOffset(), CGPointZero);
}

TEST(ScrollView, ZoomScalesTheDelegatesViewWithinTheLimits) {
    App app;
    Driver drv(app);
    auto log = std::make_shared<ScrollLog>();
    auto scroll = scrollIn(app, {320, 568}, log);
    EXPECT_FALSE(scroll->pinch(2));  // no view for zooming
    EXPECT_TRUE(log->log.empty());

    auto image = UIImageView::initWithFrame(CGRectMake(0, 0, 320, 200));
    scroll->addSubview(image);
    log->zoomed = image;
    scroll->setMinimumZoomScale(1);
    scroll->setMaximumZoomScale(3);
    const struct Step {
        double factor, scale;
    } steps[] = {{2, 2}, {2, 3}, {0.1, 1}, {1.5, 1.5}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.factor);
        ASSERT_TRUE(drv.pinch(scroll, s.factor));
        EXPECT_DOUBLE_EQ(scroll->zoomScale(), s.scale);
        EXPECT_EQ(log->log.back(), "zoom " + std::to_string(s.scale));
        EXPECT_EQ(scroll->contentSize(), CGSizeMake(320 * s.scale, 200 * s.scale));
        uitest::expectRectNear(image->frame(), CGRectMake(0, 0, 320 * s.scale, 200 * s.scale));
    }
    // From code, the same limits.
    scroll->setZoomScale(10);
    EXPECT_DOUBLE_EQ(scroll->zoomScale(), 3);
    // Zoomed out again, an offset beyond the new content comes back within it.
    scroll->setContentOffset({600, 0});
    scroll->setZoomScale(1);
    EXPECT_EQ(scroll->contentOffset(), CGPointZero);
}

TEST(ScrollView, TapsHitTheContentUnderTheFingerThroughTheOffset) {
    App app;
    Driver drv(app);
    auto log = std::make_shared<ScrollLog>();
    auto scroll = scrollIn(app, {320, 2000}, log);
    auto top = UIButton::buttonWithType(UIButtonTypeCustom);
    top->setFrame(CGRectMake(0, 0, 320, 100));
    auto far = UIButton::buttonWithType(UIButtonTypeCustom);
    far->setFrame(CGRectMake(0, 1000, 320, 100));
    scroll->addSubview(top);
    scroll->addSubview(far);
    EXPECT_EQ(app.window()->sendTap({160, 50}), top);
    scroll->setContentOffset({0, 960});
    EXPECT_EQ(app.window()->sendTap({160, 30}), scroll);  // content y 990: between the buttons
    EXPECT_EQ(app.window()->sendTap({160, 40}), far);     // content y 1000
    EXPECT_TRUE(drv.tap(far));  // the driver finds it on screen through the offset
    scroll->setContentOffset({0, 0});
    EXPECT_NONFATAL_FAILURE(drv.tap(far), "is covered by nothing");  // scrolled out of view
}
