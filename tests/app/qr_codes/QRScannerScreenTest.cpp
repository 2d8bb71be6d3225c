// The scanner and the scanned-text screen: camera pictures with codes inside and outside the
// square, what each read opens, the dimmed surround, the sweep and its timer, and copying.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "chat/AddFriendViewController.h"
#include "phone/QRCodeVC.h"
#include "phone/ShowStringViewController.h"
#include "platform/media/QRCode.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "support/PngReference.h"

namespace qrscanner {

using ui::CGRectMake;

// A white camera picture of the screen's size with codes drawn at the given places.
struct Picture {
    platform::GreyImage grey{320, 568, std::vector<std::uint8_t>(320 * 568, 255)};
    Picture& code(const std::string& text, int x, int y, int side) {
        const auto matrix = platform::encodeQR(text, platform::QRCorrection::M);
        EXPECT_TRUE(matrix);
        const auto tile = platform::greyOnWhite(platform::renderQR(*matrix, side, 0, 0, 0));
        for (int j = 0; j < tile.height; ++j)
            for (int i = 0; i < tile.width; ++i)
                grey.pixels[std::size_t(y + j) * 320 + std::size_t(x + i)] = tile.pixels[std::size_t(j * tile.width + i)];
        return *this;
    }
};

class QRScanner : public ::testing::Test {
protected:
    std::shared_ptr<QRCodeVC> open() {
        scanner = ui::makeController<QRCodeVC>(AppSession::make());
        nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), scanner});
        drv.setRoot(nav);
        drv.settle();
        return scanner;
    }
    std::string snapshotRef(const std::string& name) {
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        drv.settle();
        EXPECT_TRUE(drv.snapshot(name));
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(),
                                               std::filesystem::path(__FILE__).parent_path() / "reference"));
        return name;
    }
    ui::test::App app{{.screen = {320, 568}}};
    ui::test::Driver drv{app};
    std::shared_ptr<QRCodeVC> scanner;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(QRScanner, EachReadOpensWhatItsTextAsksFor) {
    const struct {
        const char* text;
        const char* opens;  // "member", "ask", "text"
        const char* value;  // the name searched, the address asked about, the text shown
    } cases[] = {
        {"lirvex_13800138000", "member", "13800138000"},
        {"lirvex_ann_lee", "member", "lee"},
        {"http://example.com/a", "ask", "http://example.com/a"},
        {"https://example.com/b", "ask", "https://example.com/b"},
        {"HTTP://EXAMPLE.COM", "text", "HTTP://EXAMPLE.COM"},
        {"lirvexann", "text", "lirvexann"},
        {"plain words", "text", "plain words"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        open();
        ASSERT_TRUE(scanner->isRunning());
        scanner->cameraPicture(Picture().code(c.text, 70, 200, 180).grey);
        drv.settle();
        EXPECT_FALSE(scanner->isRunning());
        EXPECT_FALSE(scanner->areaView()->isSweeping());
        const std::string opens = c.opens;
        if (opens == "member") {
            auto search = drv.top<AddFriendViewController>();
            ASSERT_TRUE(search);
            EXPECT_EQ(search->textField()->text(), c.value);
        } else if (opens == "ask") {
            EXPECT_EQ(nav->viewControllers().back(), scanner);
            const auto alert = drv.visibleAlert();
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->title, "提示");
            EXPECT_EQ(alert->message, c.value);
            const std::size_t before = drv.openedURLs().size();
            drv.settle();
            EXPECT_EQ(drv.openedURLs().size(), before);  // not opened unasked
            ASSERT_TRUE(drv.tapAlertButton("打开"));
            drv.settle();
            ASSERT_EQ(drv.openedURLs().size(), before + 1);
            EXPECT_EQ(drv.openedURLs().back(), c.value);
        } else {
            auto shown = drv.top<ShowStringViewController>();
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->two->text(), c.value);
            EXPECT_TRUE(shown->hidesBottomBarWhenPushed());
        }
        drv.setRoot(nullptr);
        drv.settle();
    }
}

TEST_F(QRScanner, ReadsOnlyInsideTheSquareAndOnceUntilItAppearsAgain) {
    open();
    // Outside the square: nothing read, still running.
    scanner->cameraPicture(Picture().code("outside", 0, 0, 120).grey);
    drv.settle();
    EXPECT_TRUE(scanner->isRunning());
    EXPECT_EQ(drv.navigationStack().size(), 2u);
    // Two codes at once: one decision.
    scanner->cameraPicture(Picture().code("first", 52, 230, 105).code("second", 162, 230, 105).grey);
    drv.settle();
    EXPECT_EQ(drv.navigationStack().size(), 3u);
    auto shown = drv.top<ShowStringViewController>();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->two->text() == "first" || shown->two->text() == "second");
    // Stopped: a further picture reads nothing until the scanner shows again.
    EXPECT_FALSE(scanner->isRunning());
    EXPECT_FALSE(scanner->areaView()->timer);  // cancelled while covered
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    EXPECT_EQ(drv.top<QRCodeVC>(), scanner);
    EXPECT_TRUE(scanner->isRunning());
    EXPECT_TRUE(scanner->areaView()->isSweeping());
    EXPECT_TRUE(nav->isNavigationBarHidden());
}

TEST_F(QRScanner, SurroundSweepAndSnapshot) {
    open();
    auto surround = std::dynamic_pointer_cast<QRCodeBacgrouView>(drv.find("scanSurround"));
    ASSERT_TRUE(surround);
    const auto square = qrScanSquare();
    EXPECT_EQ(square, CGRectMake(51, 175, 218, 218));
    EXPECT_EQ(surround->dimBands(), (std::vector<ui::CGRect>{CGRectMake(0, 0, 320, 175), CGRectMake(0, 175, 51, 218),
                                                             CGRectMake(269, 175, 51, 218),
                                                             CGRectMake(0, 393, 320, 175)}));
    // The line runs 0 … 218 and starts again at the top.
    auto area = scanner->areaView();
    double highest = 0;
    for (int i = 0; i < 219; ++i) {
        area->advanceLine();
        highest = std::max(highest, area->position.y);
    }
    EXPECT_EQ(highest, 218);
    EXPECT_EQ(area->position.y, 0);
    // The timer asks for redraws while sweeping, not while paused.
    area->stopAnimaion();
    EXPECT_FALSE(area->isSweeping());
    area->startAnimaion();
    EXPECT_TRUE(area->isSweeping());
    snapshotRef("scanner");
    // Leaving cancels the timer; the area view does not outlive the screen through it.
    std::weak_ptr<QRCodeAreaView> weakArea = area;
    area.reset();
    ASSERT_TRUE(drv.tap("scanBack"));
    drv.settle();
    EXPECT_EQ(drv.navigationStack().size(), 1u);
    EXPECT_FALSE(nav->isNavigationBarHidden());
    scanner.reset();
    drv.setRoot(nullptr);
    drv.settle();
    EXPECT_TRUE(weakArea.expired());
}

TEST_F(QRScanner, TextScreenCopiesOnLongPress) {
    auto shown = ui::makeController<ShowStringViewController>();
    shown->string = "9787111213826";
    nav = ui::makeController<ui::UINavigationController>();
    nav->setViewControllers({ui::makeController<ui::UIViewController>(), shown});
    drv.setRoot(nav);
    drv.settle();
    EXPECT_EQ(shown->title(), "提示");
    EXPECT_TRUE(drv.findByText("已扫描到的内容"));
    EXPECT_EQ(shown->two->frame().origin.x, 16);
    EXPECT_EQ(shown->two->frame().size.width, 288);
    snapshotRef("scanned_text");
    ASSERT_TRUE(drv.longPress("scannedText"));
    drv.settle();
    EXPECT_EQ(drv.pasteboard(), "9787111213826");
    const auto toasts = drv.toasts();
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "已复制");
    drv.advance(2.1);
    drv.settle();
    EXPECT_TRUE(drv.toasts().empty());
}

}  // namespace qrscanner
