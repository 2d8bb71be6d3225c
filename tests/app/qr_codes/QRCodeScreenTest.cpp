// The member's own code screen: the picture it shows reads back with the code reader as the
// member's code, in the slate colour on a transparent ground, 180 points square.
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <string>

#include "phone/QRCodeViewController.h"
#include "platform/media/QRCode.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/testing/Driver.h"
#include "support/PngReference.h"

namespace qrscreen {


// The surface of a UI picture as straight RGBA.
platform::RGBAImage straight(const ui::UIImage& image) {
    // Pending drawing must reach the surface's memory before the raw bytes are read below, or the
    // copy could miss it.
    cairo_surface_t* s = image.surface();
    cairo_surface_flush(s);
    platform::RGBAImage out;
    out.width = cairo_image_surface_get_width(s);
    out.height = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            // Rows are stepped by the stride, which can exceed width * 4 because cairo may pad
            // them, while the output is packed tight. Each pixel is read as one native-endian
            // 32-bit word with alpha in the top byte, so the shifts hold on either byte order.
            const auto px = reinterpret_cast<const std::uint32_t*>(data + std::size_t(y) * std::size_t(stride))[x];
            const std::uint32_t a = px >> 24;
            auto* o = &out.pixels[(std::size_t(y) * std::size_t(out.width) + std::size_t(x)) * 4];
            // Cairo stores colour multiplied by alpha, so this divides it back out, rounding down:
            // a stored 30 at alpha 128 gives 30 * 255 / 128 = 59. At alpha 255 the value comes
            // back unchanged, and alpha 0 yields 0 instead of dividing by zero.
            auto un = [a](std::uint32_t c) { return std::uint8_t(a ? c * 255 / a : 0); };
            o[0] = un((px >> 16) & 0xff);
            o[1] = un((px >> 8) & 0xff);
            o[2] = un(px & 0xff);
            o[3] = std::uint8_t(a);
        }
    return out;
}

class QRCodeScreen : public ::testing::Test {
protected:
    // Places the screen on top of an empty controller in a navigation stack, then settles so that
    // its views can be looked up. Each call replaces the driver's root.
    std::shared_ptr<QRCodeViewController> open(const std::string& name) {
        auto screen = QRCodeViewController::initWithUserName(name);
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    // Must stay declared before drv, which is built from it; members are constructed in this order
    // and destroyed in reverse.
    ui::test::App app{{.screen = {320, 568}}};
    ui::test::Driver drv{app};
};

TEST_F(QRCodeScreen, ShowsTheMembersCodeThatReadsBack) {
    for (const std::string name : {"13800138000", "ann_lee"}) {
        SCOPED_TRACE(name);
        auto screen = open(name);
        EXPECT_EQ(screen->title(), "我的二维码");
        auto view = std::dynamic_pointer_cast<ui::UIImageView>(drv.find("qrCodeImage"));
        ASSERT_TRUE(view && view->image());
        EXPECT_EQ(view->frame(), ui::CGRectMake(0, 0, 180, 180));
        EXPECT_EQ(view->superview(), screen->qrCode);
        const auto rgba = straight(*view->image());
        // 180 points at two pixels per point.
        ASSERT_EQ(rgba.width, 360);
        ASSERT_EQ(rgba.height, 360);
        std::size_t dark = 0, clear = 0, other = 0;
        for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
            const auto* p = &rgba.pixels[i];
            // Exact equality works because un-multiplying at alpha 255 loses nothing; a partly
            // transparent pixel falls through to other.
            if (p[3] == 255 && p[0] == 60 && p[1] == 74 && p[2] == 89) ++dark;
            else if (p[3] == 0) ++clear;
            else ++other;
        }
        // Without these two checks a wholly blank or wholly filled picture would still pass the
        // test for blended pixels.
        EXPECT_GT(dark, 0u);
        EXPECT_GT(clear, 0u);
        EXPECT_EQ(other, 0u);  // sharp: no blended edge pixel
        const auto read = platform::readCodes(platform::greyOnWhite(rgba), {0, 0, rgba.width, rgba.height});
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].text, "lirvex_" + name);
        // Level M: the same text at level M gives the same module count.
        const auto m = platform::encodeQR("lirvex_" + name, platform::QRCorrection::M);
        const auto l = platform::encodeQR("lirvex_" + name, platform::QRCorrection::L);
        ASSERT_TRUE(m && l);
        EXPECT_EQ(QRCodeViewController::createQRForString("lirvex_" + name)->modules, m->modules);
        // Shows that the two levels differ for this text, so the match with M above also rules out
        // L.
        EXPECT_NE(m->modules, l->modules);
    }
    // The loop has ended, so the snapshot shows the last name opened, "ann_lee".
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("my_code"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(),
                                           std::filesystem::path(__FILE__).parent_path() / "reference"));
}

}  // namespace qrscreen
