// The company show page against the app server peer: the categories as a caption or as tabs
// with a marker, one page per category, the marker following taps and swipes, and the replies
// that go wrong.
#include <algorithm>
#include <string>
#include <vector>

#include "PlatformPeerFixture.h"
#include "phone/companyShowViewController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "support/PngReference.h"

namespace platformtest {
namespace {

class CompanyShowPeer : public PlatformPeer {
protected:
    using PlatformPeer::PlatformPeer;
    std::shared_ptr<companyShowViewController> open() {
        screen = ui::makeController<companyShowViewController>(session);
        nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    bool pagesLoaded(std::size_t n) {
        return until([&] {
            if (screen->webArray.size() != n) return false;
            for (const auto& web : screen->webArray)
                if (!web || web->isLoading() || web->historyIndex() < 0) return false;
            return true;
        });
    }
    bool loadingShows() const { return drv.hud() && drv.hud()->text == "正在加载..."; }

    std::shared_ptr<companyShowViewController> screen;
    std::shared_ptr<ui::UINavigationController> nav;
};

class CompanyShowWidePeer : public CompanyShowPeer {
protected:
    CompanyShowWidePeer() : CompanyShowPeer({375, 667}) {}
};

TEST_F(CompanyShowWidePeer, ThreeCategoriesGiveTabsOfAThirdAndTheMarkerFollowsTapsAndSwipes) {
    // The pages' addresses are held back at first: the strip alone, as the page lays it out.
    ASSERT_TRUE(server().setFault("store_article", "index", "held"));
    open();
    EXPECT_EQ(screen->title(), "企业展示");
    ASSERT_TRUE(until([&] { return screen->tabButtons.size() == 3 && requestsFor("index").size() == 3; }));
    EXPECT_TRUE(loadingShows());
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("company_three_tabs"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    ASSERT_TRUE(server().clearFaults());
    ASSERT_TRUE(pagesLoaded(3));
    EXPECT_FALSE(loadingShows());

    ASSERT_EQ(screen->tabButtons.size(), 3u);
    const std::vector<std::string> names = {"公司简介", "企业动态", "联系我们"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& b = screen->tabButtons[i];
        EXPECT_EQ(b->frame(), ui::CGRectMake(125.0 * double(i), 0, 125, 30));
        EXPECT_EQ(b->titleForState(ui::UIControlStateNormal).value_or(""), names[i]);
        EXPECT_EQ(b->titleColorForState(ui::UIControlStateHighlighted), ui::UIColor::clearColor());
        const auto& web = screen->webArray[i];
        EXPECT_EQ(web->frame().origin.x, 375.0 * double(i));
        EXPECT_EQ(web->frame().size.width, 375);
        EXPECT_EQ(web->request().URL(), root() + "wap/article/" + std::to_string(i + 1) + ".html");
        EXPECT_EQ(web->pageTitle(), names[i]);
    }
    ASSERT_TRUE(screen->sliderView);
    EXPECT_EQ(screen->sliderView->frame(), ui::CGRectMake(0, 30, 125, 3));
    EXPECT_EQ(screen->scroll->contentSize().width, 375 * 3);
    EXPECT_FALSE(screen->scroll->bounces());

    // The category pages were asked for at once, with their ids and models (in any order).
    std::vector<Value> asked = requestsFor("index");
    std::sort(asked.begin(), asked.end(), [](const Value& a, const Value& b) { return a["cate"] < b["cate"]; });
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], (Value{{"act", "store_article"}, {"op", "index"}, {"cate", "1"}, {"model", "about"}}));
    EXPECT_EQ(asked[1], (Value{{"act", "store_article"}, {"op", "index"}, {"cate", "2"}, {"model", "news"}}));
    EXPECT_EQ(asked[2], (Value{{"act", "store_article"}, {"op", "index"}, {"cate", "3"}, {"model", "contact"}}));
    const auto cats = requestsFor("get_platform_name");
    ASSERT_EQ(cats.size(), 1u);
    EXPECT_EQ(cats[0], (Value{{"act", "chat"}, {"op", "get_platform_name"}, {"storeid", kStore}}));

    // A swipe to the second page: the marker's centre at the whole points of 125 + 62.5.
    ASSERT_TRUE(drv.drag(screen->scroll, -260, 0));
    drv.settle();
    EXPECT_EQ(screen->scroll->contentOffset().x, 375);
    EXPECT_EQ(screen->sliderView->center().x, 187);
    EXPECT_EQ(screen->sliderView->center().y, 31);

    // A tab tapped moves the marker under it and shows its page.
    ASSERT_TRUE(drv.tap(screen->tabButtons[2]));
    drv.advance(0.5);
    EXPECT_EQ(screen->sliderView->center().x, 312.5);
    EXPECT_EQ(screen->scroll->contentOffset().x, 750);

    // Back goes back in the shown page's history only; close pops the page.
    auto& third = screen->webArray[2];
    drv.web(third).navigate(root() + "wap/article/3.html?more=1");
    ASSERT_TRUE(drv.web(third).finishLoad());
    ASSERT_TRUE(drv.tapBarButton("left"));
    ASSERT_TRUE(drv.web(third).finishLoad());
    EXPECT_EQ(third->request().URL(), root() + "wap/article/3.html");
    EXPECT_EQ(screen->webArray[1]->historyIndex(), 0);
    ASSERT_TRUE(drv.tapBarButton("left"));  // nothing to go back to
    drv.settle();
    EXPECT_EQ(third->historyIndex(), 0);
    EXPECT_EQ(nav->topViewController(), screen);
    ASSERT_TRUE(drv.tap(nav->navigationBar()->viewForItem(screen->navigationItem()->leftBarButtonItems().at(1))));
    drv.settle();
    EXPECT_NE(nav->topViewController(), screen);
}

TEST_F(CompanyShowPeer, OneCategoryIsACaptionWithOnePageAndNoTabs) {
    ASSERT_TRUE(server().setPlatformState(
        Value{{"categories", Value::array({Value{{"ac_id", "1"}, {"ac_name", "公司简介"}, {"model", "about"}, {"x", 2}}})},
              {"articles", Value{{"1", "https://not-absolute/1.html"}}}}));
    open();
    ASSERT_TRUE(until([&] { return screen->webArray.size() == 1 && screen->webArray[0]; }));
    auto caption = std::dynamic_pointer_cast<ui::UILabel>(drv.find("companyCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->text(), "公司简介");
    EXPECT_EQ(caption->frame(), ui::CGRectMake(0, 0, 320, 33));
    EXPECT_EQ(caption->textAlignment(), ui::NSTextAlignmentCenter);
    EXPECT_TRUE(screen->tabButtons.empty());
    EXPECT_FALSE(screen->sliderView);
    EXPECT_EQ(screen->webArray[0]->frame().origin.x, 0);
    // Only "http://" counts as absolute: this address gets the server root in front.
    EXPECT_EQ(screen->webArray[0]->request().URL(), root() + "https://not-absolute/1.html");
}

TEST_F(CompanyShowPeer, NoCategoriesGiveNoTabsOrPagesAndHideTheLoadingHint) {
    ASSERT_TRUE(server().setPlatformState(Value{{"categories", Value::array()}}));
    open();
    ASSERT_TRUE(until([&] { return !loadingShows(); }));
    EXPECT_TRUE(screen->tabButtons.empty());
    EXPECT_TRUE(screen->webArray.empty());
    EXPECT_FALSE(screen->sliderView);
    EXPECT_TRUE(requestsFor("index").empty());
    ASSERT_TRUE(drv.tapBarButton("left"));  // back with no page does nothing
    drv.settle();
    EXPECT_EQ(nav->topViewController(), screen);
}

TEST_F(CompanyShowPeer, FailuresShowTheTimeoutHintAndARefusalNothing) {
    // A network failure of the categories.
    ASSERT_TRUE(server().setFault("chat", "get_platform_name", "status500"));
    open();
    ASSERT_TRUE(until([&] { return !drv.hints().empty(); }));
    EXPECT_EQ(drv.hints().front().text, "链接超时,请检查网络");
    EXPECT_TRUE(loadingShows());
    drv.advance(3.1);
    EXPECT_TRUE(drv.hints().empty());
    EXPECT_TRUE(loadingShows());  // it stays until a page has loaded

    // "fail": no hint, no layout, the loading hint stays.
    ASSERT_TRUE(server().setFault("chat", "get_platform_name", "refuse"));
    open();
    ASSERT_TRUE(until([&] { return requestsFor("get_platform_name").size() == 2; }));
    drv.settle();
    EXPECT_TRUE(drv.hints().empty());
    EXPECT_TRUE(screen->tabButtons.empty());
    EXPECT_TRUE(loadingShows());

    // One category's page failing: one hint, the other pages in place.
    ASSERT_TRUE(server().clearFaults());
    ASSERT_TRUE(server().setPlatformState(Value{{"articles", Value{{"2", nullptr}}}}));
    open();
    ASSERT_TRUE(until([&] { return !drv.hints().empty() && screen->webArray.size() == 3 && screen->webArray[0] && screen->webArray[2]; }));
    EXPECT_FALSE(screen->webArray[1]);
    EXPECT_EQ(drv.hints().size(), 1u);
}

}  // namespace
}  // namespace platformtest
