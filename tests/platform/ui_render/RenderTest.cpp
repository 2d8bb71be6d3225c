// PNG pictures of view trees: read back with Cairo and checked at known points (grounds,
// borders, clipping, images, lines of text where the text model put them, windows by level,
// the keyboard, the HUD's box, a placeholder's colour, the caret, bar item tints, button
// pictures fitted). No golden pictures.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/TempHome.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UITabBar.h"
#include "platform/ui/UITabBarItem.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIBarButtonItem.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/packages/ProgressHUD.h"
#include "platform/ui/render/Render.h"

using namespace ui;

namespace {

constexpr double kScale = 2;

struct RGB {
    int r, g, b;
};

// A PNG read back; points are converted to pixels at kScale.
class Picture {
public:
    explicit Picture(const std::string& path) : surface_(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Picture() { cairo_surface_destroy(surface_); }
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    bool ok() const { return cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS; }
    int width() const { return cairo_image_surface_get_width(surface_); }
    int height() const { return cairo_image_surface_get_height(surface_); }
    std::uint32_t pixel(int x, int y) const {
        const auto* row = cairo_image_surface_get_data(surface_) + y * cairo_image_surface_get_stride(surface_);
        return reinterpret_cast<const std::uint32_t*>(row)[x];
    }
    std::uint32_t at(double x, double y) const { return pixel(int(x * kScale), int(y * kScale)); }
    RGB rgb(double x, double y) const {
        const std::uint32_t p = at(x, y);
        return {int(p >> 16 & 0xff), int(p >> 8 & 0xff), int(p & 0xff)};
    }
    // Pixels in the rect (points) that differ from `ground` by more than a little.
    int inkIn(CGRect r, RGB ground) const {
        int n = 0;
        for (int y = int(r.origin.y * kScale); y < int(CGRectGetMaxY(r) * kScale); ++y)
            for (int x = int(r.origin.x * kScale); x < int(CGRectGetMaxX(r) * kScale); ++x) {
                const std::uint32_t p = pixel(x, y);
                const int d = std::abs(int(p >> 16 & 0xff) - ground.r) + std::abs(int(p >> 8 & 0xff) - ground.g) +
                              std::abs(int(p & 0xff) - ground.b);
                if (d > 60) ++n;
            }
        return n;
    }

private:
    cairo_surface_t* surface_;
};

::testing::AssertionResult colourIs(const Picture& picture, double x, double y, RGB want) {
    const RGB got = picture.rgb(x, y);
    if (std::abs(got.r - want.r) <= 12 && std::abs(got.g - want.g) <= 12 && std::abs(got.b - want.b) <= 12)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << got.r << "," << got.g << ","
                                         << got.b << " want " << want.r << "," << want.g << "," << want.b;
}

constexpr RGB kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kBlack{0, 0, 0}, kMagenta{255, 0, 255};

std::shared_ptr<UIView> box(CGRect frame, const UIColor& colour) {
    auto view = UIView::initWithFrame(frame);
    view->setBackgroundColor(colour);
    return view;
}

// An image of w×h pixels at scale 1, filled with `fill`, with a one-pixel `edge` frame.
std::shared_ptr<UIImage> framedImage(int w, int h, RGB fill, RGB edge) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, edge.r / 255.0, edge.g / 255.0, edge.b / 255.0);
    cairo_paint(cr);
    cairo_rectangle(cr, 1, 1, w - 2, h - 2);
    cairo_set_source_rgb(cr, fill.r / 255.0, fill.g / 255.0, fill.b / 255.0);
    cairo_fill(cr);
    cairo_destroy(cr);
    auto image = UIImage::imageWithSurface(surface, 1, "framed");
    cairo_surface_destroy(surface);
    return image;
}

// Draws a filled square and a text through the drawing functions.
class DrawingView : public UIView {
public:
    void drawRect(CGRect) override {
        auto c = UIGraphicsGetCurrentContext();
        CGContextSetFillColorWithColor(c, UIColor::blueColor());
        CGContextFillRect(c, CGRectMake(5, 5, 20, 20));
        TextAttributes attributes;
        attributes.font = UIFont::systemFontOfSize(16);
        attributes.foregroundColor = UIColor::blackColor();
        drawAtPoint("placeholder", CGPointMake(10, 30), attributes);
    }
};

// Fonts stay loaded across tests; the leak checker at exit sees them freed.
class FontCaches : public ::testing::Environment {
public:
    void TearDown() override { render::releaseFontCaches(); }
};
const auto* const fontCaches = ::testing::AddGlobalTestEnvironment(new FontCaches);

class Render : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        window_ = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
        window_->setBackgroundColor(UIColor::whiteColor());
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        if (field_) field_->resignFirstResponder();
        for (const auto& w : extraWindows_) w->setHidden(true);
    }
    std::unique_ptr<Picture> render(const std::shared_ptr<UIView>& view) {
        const std::string path = homePath() + "/picture" + std::to_string(++count_) + ".png";
        EXPECT_TRUE(render::writePNG(view, path, kScale));
        auto picture = std::make_unique<Picture>(path);
        EXPECT_TRUE(picture->ok());
        return picture;
    }

    std::shared_ptr<UIWindow> window_;
    std::shared_ptr<UITextField> field_;
    std::vector<std::shared_ptr<UIWindow>> extraWindows_;
    int count_ = 0;
};

}  // namespace

TEST_F(Render, ScreenWithLabelButtonImageAndRoundedBorderedView) {
    auto label = UILabel::initWithFrame(CGRectMake(20, 40, 280, 30));
    label->setText("Hello 你好世界");
    window_->addSubview(label);

    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(20, 90, 120, 44));
    button->setBackgroundColor(UIColor::blueColor());
    button->setTitle("OK", UIControlStateNormal);
    window_->addSubview(button);

    auto picture = UIImageView::initWithFrame(CGRectMake(160, 90, 60, 60));
    picture->setImage(framedImage(6, 6, kGreen, kGreen));
    window_->addSubview(picture);

    // Rounded, bordered and clipping; its child pokes out of the top-left corner.
    auto card = box(CGRectMake(40, 200, 200, 100), UIColor::yellowColor());
    card->layer()->cornerRadius = 20;
    card->layer()->borderWidth = 4;
    card->layer()->borderColor = UIColor::redColor();
    card->setClipsToBounds(true);
    card->addSubview(box(CGRectMake(-10, -10, 50, 50), UIColor::greenColor()));
    window_->addSubview(card);

    auto hidden = box(CGRectMake(250, 400, 40, 40), UIColor::redColor());
    hidden->setHidden(true);
    window_->addSubview(hidden);

    auto shot = render(window_);
    ASSERT_EQ(shot->width(), 640);
    ASSERT_EQ(shot->height(), 1136);
    std::set<std::uint32_t> colours;
    for (int y = 0; y < shot->height(); y += 7)
        for (int x = 0; x < shot->width(); x += 7) colours.insert(shot->pixel(x, y));
    EXPECT_GT(colours.size(), 5u);

    EXPECT_TRUE(colourIs(*shot, 1, 1, kWhite));          // the window's ground
    EXPECT_TRUE(colourIs(*shot, 40 + 100, 200 + 50, kYellow));  // the card's middle
    EXPECT_TRUE(colourIs(*shot, 40 + 100, 200 + 1, kRed));      // its border, above the child
    EXPECT_TRUE(colourIs(*shot, 40 + 1, 200 + 50, kRed));
    EXPECT_TRUE(colourIs(*shot, 40 + 25, 200 + 25, kGreen));    // the child inside the corner
    EXPECT_TRUE(colourIs(*shot, 40 + 2, 200 + 2, kWhite));      // clipped away by the round corner
    EXPECT_TRUE(colourIs(*shot, 40 - 5, 200 - 5, kWhite));      // outside the card
    EXPECT_TRUE(colourIs(*shot, 190, 120, kGreen));             // the image, stretched
    EXPECT_TRUE(colourIs(*shot, 22, 92, kBlue));                // the button's ground
    EXPECT_TRUE(colourIs(*shot, 270, 420, kWhite));             // hidden views are not drawn
    // The button's white title and the label's black text are drawn.
    EXPECT_GT(shot->inkIn(button->convertRectToView(button->titleLabel()->frame(), window_), kBlue), 20);
    EXPECT_GT(shot->inkIn(CGRectMake(20, 40, 280, 30), kWhite), 100);
}

TEST_F(Render, TextGoesLineByLineAsTheModelBrokeIt) {
    // 15 pt in 100 pt: six CJK characters a line, 18 pt a line.
    auto label = UILabel::initWithFrame(CGRectMake(10, 10, 100, 0));
    label->setNumberOfLines(0);
    label->setFont(UIFont::systemFontOfSize(15));
    label->setText("这是一段用来测试换行的中文字应该分成好几行");  // 21 characters: 4 lines
    const CGSize fit = label->sizeThatFits(CGSizeMake(100, CGFLOAT_MAX));
    ASSERT_EQ(fit.height, 72);
    label->setFrame(CGRectMake(10, 10, 100, fit.height));
    window_->addSubview(label);

    // A one-line label too narrow for its text ends in "…" inside its bounds.
    auto narrow = UILabel::initWithFrame(CGRectMake(10, 200, 60, 20));
    narrow->setText("很长很长很长很长很长的标题");
    window_->addSubview(narrow);

    // Pango draws "W" wider than the model's 0.65 em: the line is squeezed to the model's width.
    auto wide = UILabel::initWithFrame(CGRectMake(10, 300, 300, 30));
    wide->setText("WWWWWWWW");
    window_->addSubview(wide);
    const double modelWidth = wide->sizeThatFits(CGSizeZero).width;
    ASSERT_NEAR(modelWidth, 8 * 0.65 * 17, 0.5);

    auto shot = render(window_);
    for (int line = 0; line < 4; ++line) {
        const CGRect band = CGRectMake(10, 10 + 18 * line + 3, 100, 12);
        EXPECT_GT(shot->inkIn(band, kWhite), 30) << "line " << line;
    }
    // The last line holds three characters: the right half of its band stays empty.
    EXPECT_GT(shot->inkIn(CGRectMake(10, 10 + 54, 45, 18), kWhite), 30);
    EXPECT_EQ(shot->inkIn(CGRectMake(10 + 50, 10 + 54, 55, 18), kWhite), 0);
    EXPECT_EQ(shot->inkIn(CGRectMake(10, 10 + 72, 100, 20), kWhite), 0);
    // The truncated line: two characters (34 pt) and "…" after them, nothing past its edge.
    EXPECT_GT(shot->inkIn(CGRectMake(10 + 35, 200, 10, 20), kWhite), 0);
    EXPECT_EQ(shot->inkIn(CGRectMake(10 + 45, 195, 100, 30), kWhite), 0);
    EXPECT_GT(shot->inkIn(CGRectMake(10 + modelWidth - 8, 300, 8, 30), kWhite), 20);
    EXPECT_EQ(shot->inkIn(CGRectMake(10 + modelWidth + 1, 300, 100, 30), kWhite), 0);
}

TEST_F(Render, ImagesByContentModeCapsAndMissingNames) {
    // A 4×4 image with a black one-pixel frame, stretched to 40×40.
    auto plain = UIImageView::initWithFrame(CGRectMake(10, 10, 40, 40));
    plain->setImage(framedImage(4, 4, kWhite, kBlack));
    auto capped = UIImageView::initWithFrame(CGRectMake(60, 10, 40, 40));
    capped->setImage(framedImage(4, 4, kWhite, kBlack)->resizableImageWithCapInsets({1, 1, 1, 1}));
    auto centred = UIImageView::initWithFrame(CGRectMake(110, 10, 40, 40));
    centred->setContentMode(UIViewContentModeCenter);
    centred->setImage(framedImage(10, 10, kRed, kRed));
    auto missing = UIImageView::initWithFrame(CGRectMake(160, 10, 60, 60));
    missing->setImage(UIImage::imageNamed("gone"));
    auto nameless = UIImageView::initWithFrame(CGRectMake(240, 10, 60, 60));
    nameless->setImage(UIImage::imageNamed(""));
    for (const auto& v : {plain, capped, centred, missing, nameless}) window_->addSubview(v);

    auto shot = render(window_);
    EXPECT_TRUE(colourIs(*shot, 10 + 5, 30, kBlack));  // the frame pixel stretched ten-fold
    EXPECT_TRUE(colourIs(*shot, 60 + 5, 30, kWhite));  // the caps keep it one point wide
    EXPECT_TRUE(colourIs(*shot, 60 + 0.5, 30, kBlack));
    EXPECT_TRUE(colourIs(*shot, 130, 30, kRed));       // centred at its own size
    EXPECT_TRUE(colourIs(*shot, 110 + 8, 30, kWhite));
    // The missing image: a grey box with its name in the middle.
    EXPECT_TRUE(colourIs(*shot, 160 + 2, 10 + 30, {230, 230, 230}));
    const RGB grey{230, 230, 230};
    EXPECT_GT(shot->inkIn(CGRectMake(160 + 15, 10 + 22, 30, 16), grey),
              shot->inkIn(CGRectMake(240 + 15, 10 + 22, 30, 16), grey) + 20);
}

TEST_F(Render, TransformShadowAlphaAndDrawRect) {
    auto scaled = box(CGRectMake(20, 20, 20, 20), UIColor::blueColor());
    scaled->setTransform(CGAffineTransformMakeScale(2, 2));  // covers 10...50
    auto shadowed = box(CGRectMake(100, 20, 40, 40), UIColor::redColor());
    shadowed->layer()->shadowOpacity = 1;
    shadowed->layer()->shadowOffset = CGSizeMake(0, 10);
    auto faint = box(CGRectMake(200, 20, 40, 40), UIColor::blackColor());
    faint->setAlpha(0.5);
    auto drawing = makeView<DrawingView>(CGRectMake(20, 100, 200, 60));
    for (const auto& v : {scaled, shadowed, faint, std::shared_ptr<UIView>(drawing)}) window_->addSubview(v);

    auto shot = render(window_);
    EXPECT_TRUE(colourIs(*shot, 12, 12, kBlue));
    EXPECT_TRUE(colourIs(*shot, 48, 48, kBlue));
    EXPECT_TRUE(colourIs(*shot, 120, 65, kBlack));  // the shadow below the view
    EXPECT_TRUE(colourIs(*shot, 120, 40, kRed));
    EXPECT_TRUE(colourIs(*shot, 220, 40, {128, 128, 128}));
    EXPECT_TRUE(colourIs(*shot, 20 + 15, 100 + 15, kBlue));  // drawRect's square
    EXPECT_GT(shot->inkIn(CGRectMake(20 + 10, 100 + 30, 80, 19), kWhite), 50);  // and its text
}

TEST_F(Render, WindowsAboveInLevelOrderAndTheKeyboard) {
    auto alert = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    alert->setWindowLevel(UIWindowLevelAlert);
    alert->addSubview(box(CGRectMake(100, 100, 50, 50), UIColor::magentaColor()));
    alert->setHidden(false);
    auto hiddenWindow = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    hiddenWindow->setWindowLevel(UIWindowLevelAlert + 1);
    hiddenWindow->addSubview(box(CGRectMake(100, 100, 50, 50), UIColor::greenColor()));
    extraWindows_ = {alert, hiddenWindow};

    field_ = UITextField::initWithFrame(CGRectMake(20, 40, 200, 30));
    field_->setBorderStyle(UITextBorderStyleRoundedRect);
    field_->setPlaceholder("手机号");
    window_->addSubview(field_);
    ASSERT_TRUE(field_->becomeFirstResponder());
    ASSERT_TRUE(Keyboard::shared().isVisible());

    auto shot = render(window_);
    EXPECT_TRUE(colourIs(*shot, 125, 125, kMagenta));
    EXPECT_TRUE(colourIs(*shot, 160, 568 - 2, {209, 212, 217}));  // the keyboard's panel
    EXPECT_TRUE(colourIs(*shot, 160, 568 - 216 - 2, kWhite));
    EXPECT_GT(shot->inkIn(CGRectMake(27, 42, 60, 26), kWhite), 20);  // the grey placeholder

    // The alert window alone: black where nothing covers the screen.
    auto alone = render(alert);
    EXPECT_TRUE(colourIs(*alone, 125, 125, kMagenta));
    EXPECT_TRUE(colourIs(*alone, 10, 10, kBlack));
}

TEST_F(Render, ViewAloneOnATransparentGround) {
    auto card = box(CGRectMake(30, 30, 50, 20), UIColor::redColor());
    card->layer()->cornerRadius = 10;
    window_->addSubview(card);
    auto shot = render(card);
    ASSERT_EQ(shot->width(), 100);
    ASSERT_EQ(shot->height(), 40);
    EXPECT_EQ(shot->pixel(0, 0) >> 24, 0u);  // rounded off
    EXPECT_TRUE(colourIs(*shot, 25, 10, kRed));
    EXPECT_FALSE(render::writePNG(nullptr, homePath() + "/none.png"));
    EXPECT_FALSE(render::writePNG(card, homePath() + "/no/such/folder/x.png"));
}

TEST_F(Render, BarsDrawTheirGroundItemsAndBadges) {
    auto nav = makeView<UINavigationBar>(CGRectMake(0, 20, 320, 44));
    window_->addSubview(nav);
    auto tabs = makeView<UITabBar>(CGRectMake(0, 519, 320, 49));
    auto plain = UITabBarItem::initWithTitle("朋友", framedImage(25, 25, kBlue, kBlue), 0);
    auto chosen = UITabBarItem::initWithTitle("我的", framedImage(25, 25, kBlue, kBlue), framedImage(25, 25, kRed, kRed));
    chosen->setBadgeValue("3");
    tabs->setItems({plain, chosen});
    tabs->setSelectedItem(chosen);
    window_->addSubview(tabs);

    auto shot = render(window_);
    EXPECT_TRUE(colourIs(*shot, 160, 10, {247, 247, 247}));  // under the status bar too
    EXPECT_TRUE(colourIs(*shot, 160, 63.8, {178, 178, 178}));  // the hairline
    EXPECT_TRUE(colourIs(*shot, 5, 560, {247, 247, 247}));
    EXPECT_TRUE(colourIs(*shot, 80, 519 + 16, kBlue));   // the plain item's image
    EXPECT_TRUE(colourIs(*shot, 232, 519 + 16, kRed));   // the selected item's selected image
    EXPECT_TRUE(colourIs(*shot, 240 + 6 + 9, 519 + 3, kRed));  // the badge
    EXPECT_GT(shot->inkIn(CGRectMake(60, 519 + 33, 40, 12), {247, 247, 247}), 10);  // a title

    // A bar with a background image or tint shows that instead.
    nav->setBarTintColor(UIColor::greenColor());
    tabs->setBackgroundImage(framedImage(4, 4, kYellow, kYellow));
    auto tinted = render(window_);
    EXPECT_TRUE(colourIs(*tinted, 160, 10, kGreen));
    EXPECT_TRUE(colourIs(*tinted, 5, 560, kYellow));
}

// The smoke test over every scene the app registers lives with the app's screens
// (tests/app/screens), which see the app layer that this suite does not.

TEST_F(Render, ProgressHUDShowsItsDarkBoxSpinnerAndWhiteLabelOnWhite) {
    auto hud = ProgressHUD::showHUDAddedTo(window_, false);
    hud->setLabelText("正在登录...");
    hud->layoutIfNeeded();
    std::shared_ptr<UIView> spinner, label;
    for (const auto& v : hud->subviews()) {
        if (dynamic_cast<UIActivityIndicatorView*>(v.get())) spinner = v;
        if (dynamic_cast<UILabel*>(v.get()) && !v->isHidden()) label = v;
    }
    ASSERT_TRUE(spinner && label);
    auto shot = render(window_);
    const CGRect box = hud->boxFrame();
    const RGB dark{51, 51, 51};  // black at 0.8 over white
    EXPECT_TRUE(colourIs(*shot, box.origin.x + 6, CGRectGetMidY(box), dark));
    EXPECT_TRUE(colourIs(*shot, box.origin.x - 4, CGRectGetMidY(box), kWhite));  // only the box is dark
    EXPECT_GT(shot->inkIn(spinner->frame(), dark), 100);  // white spokes
    EXPECT_GT(shot->inkIn(label->frame(), dark), 100);    // white text
    hud->hide(false);
}

TEST_F(Render, TextFieldPlaceholderInItsColourBesideItsLeftView) {
    field_ = UITextField::initWithFrame(CGRectMake(20, 40, 280, 40));
    field_->setPlaceholder("MMMMMM");
    field_->setPlaceholderColor(UIColor::blueColor());
    auto icon = box(CGRectMake(0, 0, 40, 40), UIColor::redColor());
    field_->setLeftView(icon);
    field_->setLeftViewMode(UITextFieldViewModeAlways);
    window_->addSubview(field_);
    auto shot = render(window_);
    EXPECT_TRUE(colourIs(*shot, 40, 60, kRed));  // the left view, at the field's left edge
    int blue = 0, grey = 0;
    for (double y = 42; y < 78; y += 0.5)
        for (double x = 62; x < 200; x += 0.5) {
            const RGB c = shot->rgb(x, y);
            if (c.b > 180 && c.r < 120 && c.g < 120) ++blue;
            if (std::abs(c.r - c.b) < 10 && c.r < 200) ++grey;
        }
    EXPECT_GT(blue, 100);  // the placeholder, right of the left view, in blue
    EXPECT_EQ(grey, 0);
}

namespace {

// The columns (points, in half-point steps) of row y between x0 and x1 that show the caret's blue.
std::vector<double> caretColumns(const Picture& shot, double y, double x0, double x1) {
    std::vector<double> out;
    for (double x = x0; x < x1; x += 0.5) {
        const RGB c = shot.rgb(x, y);
        if (c.b > 200 && c.r < 80 && c.g > 80 && c.g < 150) out.push_back(x);
    }
    return out;
}

}  // namespace

TEST_F(Render, TheCaretShowsWhereTheTextFieldOrTextViewEdits) {
    field_ = UITextField::initWithFrame(CGRectMake(20, 40, 280, 40));
    field_->setPlaceholder("Phone");
    window_->addSubview(field_);
    EXPECT_TRUE(caretColumns(*render(window_), 60, 10, 310).empty());  // not editing: no caret
    ASSERT_TRUE(field_->becomeFirstResponder());
    auto empty = caretColumns(*render(window_), 60, 10, 310);
    ASSERT_FALSE(empty.empty());
    EXPECT_NEAR(empty.front(), 20, 0.6);  // before the placeholder

    // "M" is 0.65 em: 11.05 points in the 17-point font.
    field_->setText("MMMMMM");
    field_->setCaret(2);
    auto inside = caretColumns(*render(window_), 60, 10, 310);
    ASSERT_FALSE(inside.empty());
    EXPECT_NEAR(inside.front(), 20 + 2 * 11.05, 1);
    EXPECT_LE(inside.back() - inside.front(), 2);  // one bar
    field_->setCaret(6);
    auto end = caretColumns(*render(window_), 60, 10, 310);
    ASSERT_FALSE(end.empty());
    EXPECT_NEAR(end.front(), 20 + 6 * 11.05, 1);
    field_->resignFirstResponder();

    // A text view: on the wrapped second line, behind its second "b" (12-point letters are 6 wide;
    // the text starts 5 points in).
    auto notes = UITextView::initWithFrame(CGRectMake(20, 100, 200, 100));
    window_->addSubview(notes);
    ASSERT_TRUE(notes->becomeFirstResponder());
    notes->setText(std::string(31, 'a') + "bbbb");
    notes->setSelectedRange(NSMakeRange(33, 0));
    const double line = notes->font().lineHeight();
    auto shot = render(window_);
    auto second = caretColumns(*shot, 100 + 8 + line * 1.5, 20, 220);
    ASSERT_FALSE(second.empty());
    EXPECT_NEAR(second.front(), 20 + 5 + 2 * 6, 1);
    EXPECT_TRUE(caretColumns(*shot, 100 + 8 + line * 0.5, 20, 220).empty());  // not on the first line
    notes->resignFirstResponder();
}

TEST_F(Render, BarButtonItemsTakeTheirTintElseTheBars) {
    auto nav = makeView<UINavigationBar>(CGRectMake(0, 20, 320, 44));
    window_->addSubview(nav);
    auto item = UINavigationItem::initWithTitle("");
    auto save = UIBarButtonItem::initWithTitle("MMM", UIBarButtonItemStylePlain);
    save->setTintColor(UIColor::redColor());
    auto picture = UIBarButtonItem::initWithTitle("", UIBarButtonItemStylePlain);
    picture->setImage(framedImage(20, 20, kBlue, kBlue));
    item->setRightBarButtonItem(save);
    item->setLeftBarButtonItem(picture);
    nav->setItems({item});
    nav->setTintColor(UIColor::greenColor());  // after the items are up

    auto shot = render(window_);
    const CGRect saveFrame = nav->convertRectToView(nav->viewForItem(save)->frame(), window_);
    const CGRect pictureFrame = nav->convertRectToView(nav->viewForItem(picture)->frame(), window_);
    int red = 0, green = 0, blue = 0;
    for (double y = 20; y < 64; y += 0.5)
        for (double x = 0; x < 320; x += 0.5) {
            const RGB c = shot->rgb(x, y);
            const CGPoint p{x, y};
            if (c.r > 200 && c.g < 60 && c.b < 60 && CGRectContainsPoint(saveFrame, p)) ++red;
            if (c.g > 200 && c.r < 60 && c.b < 60 && CGRectContainsPoint(pictureFrame, p)) ++green;
            if (c.b > 200 && c.r < 60 && c.g < 60) ++blue;
        }
    EXPECT_GT(red, 20);     // the item's own tint on its title
    EXPECT_GT(green, 400);  // the bar's tint over the picture's shape
    EXPECT_EQ(blue, 0);     // not the picture's own colour (nor the default blue tint)
}

TEST_F(Render, AButtonsPictureShrinksToFitItKeepingItsShape) {
    // 59 × 40 points into 50 × 50: 50 × 33.9, centred; a small one keeps its size.
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(100, 100, 50, 50));
    button->setImage(framedImage(59, 40, kRed, kRed), UIControlStateNormal);
    window_->addSubview(button);
    auto small = UIButton::buttonWithType(UIButtonTypeCustom);
    small->setFrame(CGRectMake(100, 200, 50, 50));
    small->setImage(framedImage(20, 10, kBlue, kBlue), UIControlStateNormal);
    window_->addSubview(small);
    auto shot = render(window_);

    const CGRect fitted = button->imageView()->frame();
    EXPECT_NEAR(fitted.size.width, 50, 1e-9);
    EXPECT_NEAR(fitted.size.height, 40 * 50.0 / 59, 1e-9);
    EXPECT_NEAR(CGRectGetMidY(fitted), 25, 1e-9);
    EXPECT_TRUE(colourIs(*shot, 100.5, 125, kRed));
    EXPECT_TRUE(colourIs(*shot, 149.5, 125, kRed));
    EXPECT_TRUE(colourIs(*shot, 98, 125, kWhite));  // nothing past the button
    EXPECT_TRUE(colourIs(*shot, 152, 125, kWhite));
    EXPECT_EQ(small->imageView()->frame().size, (CGSize{20, 10}));

    // Aspect fit lets it grow.
    small->setContentMode(UIViewContentModeScaleAspectFit);
    small->setNeedsLayout();
    small->layoutIfNeeded();
    EXPECT_EQ(small->imageView()->frame().size, (CGSize{50, 25}));
}
