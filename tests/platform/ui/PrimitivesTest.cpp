// Geometry, UTF-16 ranges, attributed runs, colours, images and the logging context.
#include <gtest/gtest.h>


#include <cmath>
#include <filesystem>

#include "Settle.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileIO.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/CGGeometry.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSRange.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIColor.h"
#include "platform/ui/UIImage.h"
#include "support/TempHome.h"

using namespace ui;
using uitest::expectRectNear;

namespace {

// A solid image of w×h pixels.
std::shared_ptr<UIImage> solid(int w, int h, double r, double g, double b, double scale = 1) {
    // The context is sized in points, so dividing by scale keeps the pixel count at w × h: w = 8
    // at scale 2 asks for a context 4 points wide, which holds 8 pixels.
    UIGraphicsBeginImageContextWithOptions({w / scale, h / scale}, false, scale);
    CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), UIColor::colorWithRed(r, g, b, 1));
    CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(0, 0, w / scale, h / scale));
    // The image has to be taken while the context is still current, before the call below ends it.
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

}  // namespace

TEST(Geometry, TransformedRectIsTheBoundingBox) {
    const CGRect r = CGRectMake(0, 0, 100, 50);
    // A quarter turn maps (x, y) to (-y, x), so the corner (100, 50) lands on (-50, 100) and the
    // box spans x from -50 to 0 and y from 0 to 100. The comparison allows a tolerance because the
    // cosine of M_PI / 2 is not exactly zero in a double.
    expectRectNear(CGRectApplyAffineTransform(r, CGAffineTransformMakeRotation(M_PI / 2)), CGRectMake(-50, 0, 50, 100));
    // A negative scale flips the rectangle to y from -50 to 0. The result still has a positive
    // height, with its origin moved to the new top edge.
    expectRectNear(CGRectApplyAffineTransform(r, CGAffineTransformMakeScale(2, -1)), CGRectMake(0, -50, 200, 50));
    // The first argument is applied first: (1, 1) scales to (2, 3) and then moves to (7, 10). The
    // other order would give (12, 24).
    const CGAffineTransform t =
        CGAffineTransformConcat(CGAffineTransformMakeScale(2, 3), CGAffineTransformMakeTranslation(5, 7));
    const CGPoint p = CGPointApplyAffineTransform({1, 1}, t);
    EXPECT_EQ(p, CGPointMake(7, 10));
    // The inverse divides by 2 and 3, which can round, so the way back is compared within 1e-12
    // and not for equality.
    const CGPoint back = CGPointApplyAffineTransform(p, CGAffineTransformInvert(t));
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    EXPECT_TRUE(CGRectContainsPoint(r, {0, 0}));
    EXPECT_FALSE(CGRectContainsPoint(r, {100, 10}));  // max edge is outside
    // r ends at x = 100 and the other rectangle begins at 200. Without overlap the result is the
    // null rectangle, which callers have to test for with CGRectIsNull.
    EXPECT_TRUE(CGRectIsNull(CGRectIntersection(r, CGRectMake(200, 0, 1, 1))));
    EXPECT_EQ(NSStringFromCGRect(CGRectMake(1, 2.5, 3, 4)), "{{1, 2.5}, {3, 4}}");
}

TEST(Ranges, CountUTF16Units) {
    // The emoji is one character, but a surrogate pair in UTF-16 and four bytes in UTF-8. Ranges
    // count the former while std::string holds the latter, so an index must be converted before it
    // touches the string.
    const std::string text = "a😀b";  // 1 + 2 + 1 units
    EXPECT_EQ(NSAttributedString(text).length(), 4u);
    EXPECT_EQ(stringByReplacingCharactersInRange(text, NSMakeRange(1, 2), ""), "ab");
    EXPECT_EQ(stringByReplacingCharactersInRange(text, NSMakeRange(3, 1), "中"), "a😀中");
    // Unit 3 is the start of "b": one byte for "a" and four for the emoji come before it.
    EXPECT_EQ(utf8OffsetOfUTF16Index(text, 3), 5u);
    // The first range covers units 2 to 6 and the second 4 to 13. They share 4, 5 and 6.
    EXPECT_EQ(NSIntersectionRange({2, 5}, {4, 10}), NSMakeRange(4, 3));
}

TEST(AttributedString, RunsFollowEdits) {
    const UIFont big = UIFont::systemFontOfSize(20);
    NSMutableAttributedString s("ab😀cd", {.font = UIFont::systemFontOfSize(10)});
    s.addAttributes({.foregroundColor = UIColor::redColor()}, NSMakeRange(2, 2));  // the emoji
    NSRange range;
    // Index 3 is the second half of the surrogate pair, yet the range reported is that of the
    // whole run, which starts at 2.
    auto attributes = s.attributesAtIndex(3, &range);
    EXPECT_EQ(range, NSMakeRange(2, 2));
    EXPECT_EQ(attributes.foregroundColor, UIColor::redColor());
    EXPECT_EQ(attributes.font, UIFont::systemFontOfSize(10));  // kept under the added colour
    // The runs are "ab", the emoji and "cd". Colouring the middle split the single run the string
    // began with.
    ASSERT_EQ(s.runs().size(), 3u);

    // Two units become one, so the length drops from 6 to 5 and "c" and "d" each move down by one.
    // The indexes below count in the new string.
    s.replaceCharactersInRange(NSMakeRange(2, 2), "x");  // takes the replaced unit's attributes
    EXPECT_EQ(s.string(), "abxcd");
    EXPECT_EQ(s.attributesAtIndex(2).foregroundColor, UIColor::redColor());
    // Location 5 equals the length, so this appends. The unit before it is the uncoloured "d", not
    // the red "x".
    s.replaceCharactersInRange(NSMakeRange(5, 0), "!");  // an insertion takes the unit before
    EXPECT_FALSE(s.attributesAtIndex(5).foregroundColor.has_value());

    // Unlike addAttributes, setAttributes replaces the whole set, so the red on "x" goes too. That
    // leaves the six units of "abxcd!" with equal attributes.
    s.setAttributes({.font = big}, NSMakeRange(0, 6));
    ASSERT_EQ(s.runs().size(), 1u);  // equal neighbours merge
    EXPECT_EQ(s.attributedSubstringFromRange(NSMakeRange(1, 2)).string(), "bx");
}

TEST(Colour, KeepsItsSpace) {
    // Starting at -1, which is no valid component, shows whether a getter really wrote its
    // outputs.
    double w = -1, a = -1, r = -1, g = -1, b = -1;
    EXPECT_TRUE(UIColor::whiteColor().getWhite(&w, &a));
    EXPECT_EQ(w, 1);
    EXPECT_EQ(UIColor::whiteColor().numberOfComponents(), 2);
    // Conversion goes one way: an RGB colour does not answer as white, while a grey one below
    // spreads its white value over red, green and blue.
    EXPECT_FALSE(UIColor::redColor().getWhite(&w, &a));
    EXPECT_EQ(UIColor::redColor().numberOfComponents(), 4);
    EXPECT_TRUE(UIColor::grayColor().getRed(&r, &g, &b, &a));
    EXPECT_EQ(g, 0.5);
    // Both paint the same white, but equality also compares the colour space, so a grey-space
    // colour differs from its RGB twin.
    EXPECT_NE(UIColor::colorWithWhite(1, 1), UIColor::colorWithRed(1, 1, 1, 1));
    EXPECT_EQ(UIColor::redColor().colorWithAlphaComponent(0.5).alpha(), 0.5);
}

class Images : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        // Diagnostics are shared by the whole process, and a test here checks that none were
        // logged, so leftovers from earlier tests have to go first.
        clearDiagnostics();
        bundle_ = homePath() + "/bundle";
        std::filesystem::create_directories(bundle_ + "/images");
        std::filesystem::create_directories(bundle_ + "/Emoji.bundle");
        platform::Bundle::setMainBundlePath(bundle_);
    }
    // The main bundle path is set for the whole process and would otherwise go on naming this
    // test's temporary folder.
    void TearDown() override { platform::Bundle::setMainBundlePath(""); }
    void write(const std::string& relative, const platform::Data& data) {
        // A failed assertion returns from this helper alone. The test that called it goes on and
        // then fails at its lookup.
        ASSERT_TRUE(platform::writeFileAtomically(bundle_ + "/" + relative, data));
    }
    std::string bundle_;
};

TEST_F(Images, NamedImagesComeFromTheImagesFolderWithTheirScale) {
    // The file holds 8 × 6 pixels and was drawn at scale 1. The "@2x" in its name is what makes it
    // 4 × 3 points when it is loaded.
    write("images/icon@2x.png", UIImagePNGRepresentation(solid(8, 6, 1, 0, 0)));
    write("images/photo.jpg", UIImageJPEGRepresentation(solid(4, 4, 0, 0, 1), 0.9));
    write("Emoji.bundle/smile.png", UIImagePNGRepresentation(solid(3, 3, 0, 1, 0)));

    auto icon = UIImage::imageNamed("icon");
    EXPECT_EQ(icon->name(), "icon");
    EXPECT_FALSE(icon->isMissing());
    EXPECT_EQ(icon->scale(), 2);
    EXPECT_EQ(icon->size(), CGSizeMake(4, 3));
    // A pixel reads as 0xAARRGGBB, so opaque red is FF, FF, 00, 00.
    EXPECT_EQ(icon->pixelAt(0, 0), 0xFFFF0000u);

    auto photo = UIImage::imageNamed("photo.jpg");
    ASSERT_FALSE(photo->isMissing());
    // JPEG does not keep exact values, so the channels are taken apart and held to bounds: red is
    // bits 16 to 23 and blue the lowest eight.
    const std::uint32_t p = photo->pixelAt(1, 1);
    EXPECT_LT((p >> 16) & 0xFF, 30u);  // lossy, still blue
    EXPECT_GT(p & 0xFF, 220u);

    // A name with a folder in it is looked up from the bundle's root and not under images, and the
    // .png ending is still supplied.
    EXPECT_EQ(UIImage::imageNamed("Emoji.bundle/smile")->size(), CGSizeMake(3, 3));
    EXPECT_TRUE(diagnostics().empty());
}

TEST_F(Images, AMissingNameGivesAOnePixelImageAndADiagnostic) {
    // Three ways to miss: a plain name, a path with a parent step in it, and a folder that exists
    // without the file.
    for (const std::string name : {"nope", "../images/icon", "Emoji.bundle/none"}) {
        clearDiagnostics();
        auto image = UIImage::imageNamed(name);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->isMissing());
        EXPECT_EQ(image->name(), name);
        EXPECT_EQ(image->size(), CGSizeMake(1, 1));
        ASSERT_EQ(diagnostics().size(), 1u);
        EXPECT_EQ(diagnostics()[0].kind, "missing image");
        EXPECT_EQ(diagnostics()[0].text, name);
    }
    clearDiagnostics();
    // The loaders that take data or a full path behave differently from imageNamed: they return
    // null, so their callers must check.
    EXPECT_EQ(UIImage::imageWithData(platform::dataFromString("not a picture")), nullptr);
    EXPECT_EQ(UIImage::imageWithContentsOfFile(bundle_ + "/none.png"), nullptr);
}

TEST(ImageContext, PaintsAndLogs) {
    UIGraphicsBeginImageContextWithOptions({10, 10}, false, 2);
    // The pointer is kept because the list of operations is read after the context has ended, when
    // it is no longer the current one.
    auto c = UIGraphicsGetCurrentContext();
    CGContextSetFillColorWithColor(c, UIColor::blueColor());
    CGContextFillRect(c, CGRectMake(0, 0, 5, 10));
    drawAtPoint("Say something", {10, 7}, {.font = UIFont::systemFontOfSize(10), .foregroundColor = UIColor::grayColor()});
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);

    // Setting the fill colour is not an operation of its own. The two entries are the two calls
    // that paint, in the order they were made.
    ASSERT_EQ(c->ops().size(), 2u);
    EXPECT_EQ(c->ops()[0].name, "fillRect");
    EXPECT_EQ(c->ops()[1].name, "text");
    EXPECT_EQ(c->ops()[1].text, "Say something");
    EXPECT_EQ(c->ops()[1].rect.origin, CGPointMake(10, 7));
    EXPECT_EQ(c->ops()[1].color, UIColor::grayColor());

    EXPECT_EQ(image->size(), CGSizeMake(10, 10));
    // pixelAt counts pixels, not points: at scale 2 the 5 point fill covers columns 0 to 9. Row 10
    // is 5 points down, above the text that starts at 7, so the text cannot disturb either sample.
    EXPECT_EQ(image->pixelAt(9, 10), 0xFF0000FFu);  // left half (pixels 0-9) blue
    EXPECT_EQ(image->pixelAt(10, 10), 0u);          // right half untouched
}
