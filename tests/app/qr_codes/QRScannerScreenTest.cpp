// The scanner and the scanned-text screen: camera pictures with codes inside and outside the
// square, what each read opens, the dimmed surround, the sweep and its timer, and copying.
#include <gtest/gtest.h>

#include <cairo.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "chat/AddFriendViewController.h"
#include "phone/QRCodeVC.h"
#include "phone/ShowStringViewController.h"
#include "platform/media/CameraSource.h"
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
    // A grey picture laid at a place (white stays white).
    Picture& tile(const platform::GreyImage& tile, int x, int y) {
        for (int j = 0; j < tile.height; ++j)
            for (int i = 0; i < tile.width; ++i)
                grey.pixels[std::size_t(y + j) * 320 + std::size_t(x + i)] = tile.pixels[std::size_t(j * tile.width + i)];
        return *this;
    }
    // As a camera's picture file (binary PGM).
    void write(const std::filesystem::path& path) const {
        std::ofstream out(path, std::ios::binary);
        out << "P5\n" << grey.width << " " << grey.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(grey.pixels.data()), std::streamsize(grey.pixels.size()));
    }
};

// A PNG file as a grey picture (the mean of its channels); nullopt when it does not read.
std::optional<platform::GreyImage> readGrey(const std::string& path) {
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    std::optional<platform::GreyImage> out;
    if (cairo_surface_status(png) == CAIRO_STATUS_SUCCESS) {
        platform::GreyImage g;
        g.width = cairo_image_surface_get_width(png);
        g.height = cairo_image_surface_get_height(png);
        const int stride = cairo_image_surface_get_stride(png);
        const unsigned char* data = cairo_image_surface_get_data(png);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) {
                const std::uint32_t p = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * stride)[x];
                g.pixels.push_back(std::uint8_t(((p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF)) / 3));
            }
        out = std::move(g);
    }
    cairo_surface_destroy(png);
    return out;
}

// A folder of its own under the test's working folder, emptied.
std::filesystem::path freshFolder(const std::string& name) {
    const auto dir = std::filesystem::absolute("scanner-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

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

// The camera plays a picture sequence made here: empty pictures first, then a code inside the
// square. The scanner reads it from the camera, stops the camera after the read, and starts it
// again when it shows again (the sequence loops, so it reads once more).
TEST_F(QRScanner, TheCameraFeedsTheScanner) {
    const auto dir = freshFolder("camera");
    for (int i = 0; i < 3; ++i) Picture().write(dir / ("frame00" + std::to_string(i) + ".pgm"));
    for (int i = 3; i < 6; ++i)
        Picture().code("seen by the camera", 70, 200, 180).write(dir / ("frame00" + std::to_string(i) + ".pgm"));
    platform::CameraSource::setVideoFile((dir / "frame%03d.pgm").string());
    struct NoCamera {
        ~NoCamera() { platform::CameraSource::setVideoFile(""); }
    } restore;

    open();
    EXPECT_TRUE(scanner->cameraRunning());
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<ShowStringViewController>() != nullptr; }, std::chrono::seconds(10)))
        << "the camera's code was not read";
    EXPECT_EQ(drv.top<ShowStringViewController>()->two->text(), "seen by the camera");
    EXPECT_FALSE(scanner->cameraRunning());
    EXPECT_FALSE(scanner->isRunning());
    // The camera's picture shows behind the surround.
    auto preview = std::dynamic_pointer_cast<ui::UIImageView>(drv.find("scanPreview"));
    EXPECT_TRUE(preview && preview->image());

    // Back on the scanner the camera runs again (its next picture with the code may come at once).
    ASSERT_TRUE(drv.tapBack());
    drv.settle();
    ASSERT_TRUE(drv.waitUntil([&] { return drv.top<ShowStringViewController>() != nullptr; }, std::chrono::seconds(10)))
        << "no read after the scanner showed again";
    EXPECT_EQ(drv.navigationStack().size(), 3u);

    // Without a camera the scanner shows and reads nothing by itself.
    platform::CameraSource::setVideoFile("");
    open();
    EXPECT_FALSE(scanner->cameraRunning());
    EXPECT_TRUE(scanner->isRunning());
}

// Barcodes made by zint here: EAN-13, EAN-8 and Code 128 inside the square show their text.
TEST_F(QRScanner, BarcodesShowTheirTextOnTheTextScreen) {
    if (std::system("command -v zint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "zint is not installed (scripts/setup installs it): no barcode fixtures";
    const auto dir = freshFolder("barcodes");
    const struct {
        const char* type;  // zint's symbology
        const char* data;
        const char* read;  // what the reader gives: EAN with its check digit
    } cases[] = {
        {"EANX", "590123412345", "5901234123457"},
        {"EANX", "9638507", "96385074"},
        {"CODE128", "TESSAVO-128", "TESSAVO-128"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        const std::string png = (dir / (std::string(c.data) + ".png")).string();
        const std::string command = std::string("zint -b ") + c.type + " -d '" + c.data + "' --scale=0.5 -o '" + png + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const auto barcode = readGrey(png);
        ASSERT_TRUE(barcode);
        ASSERT_LT(barcode->width, 200);
        // Outside the square nothing is read; inside, the text screen shows it.
        open();
        scanner->cameraPicture(Picture().tile(*barcode, 2, 20).grey);
        drv.settle();
        EXPECT_TRUE(scanner->isRunning());
        scanner->cameraPicture(Picture().tile(*barcode, 160 - barcode->width / 2, 260).grey);
        drv.settle();
        auto shown = drv.top<ShowStringViewController>();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->two->text(), c.read);
        drv.setRoot(nullptr);
        drv.settle();
    }
}

}  // namespace qrscanner
