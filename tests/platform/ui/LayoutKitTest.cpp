// The layer's kit for the chat rows: constraints and their resolver, appearance proxies that
// reach subclasses, the activity indicator, animated images, inline attachments sized by the
// line, and appending attributed text.
#include <gtest/gtest.h>

#include <cairo.h>

#include "Settle.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSLayoutConstraint.h"
#include "platform/ui/UIActivityIndicatorView.h"
#include "platform/ui/UIAppearance.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIView.h"

using namespace ui;
using uitest::expectRectNear;

namespace {

// Reads as a.aa == b.ba * m + c. The constant comes before the multiplier here, the reverse of
// constraintWithItem, so a call that ends in 0, 0.5 means half of the other attribute with no
// offset.
std::shared_ptr<NSLayoutConstraint> eq(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa,
                                       const std::shared_ptr<UIView>& b, NSLayoutAttribute ba, double c = 0,
                                       double m = 1) {
    return NSLayoutConstraint::constraintWithItem(a, aa, NSLayoutRelationEqual, b, ba, m, c);
}

// With a null second view and NotAnAttribute there is nothing to multiply, so the constant is the
// whole right side and the 1 has no effect. Passing another relation turns the fixed size into a
// limit, as the width caps below do.
std::shared_ptr<NSLayoutConstraint> size(const std::shared_ptr<UIView>& a, NSLayoutAttribute aa, double c,
                                         NSLayoutRelation r = NSLayoutRelationEqual) {
    return NSLayoutConstraint::constraintWithItem(a, aa, r, nullptr, NSLayoutAttributeNotAnAttribute, 1, c);
}

// At scale 1 a pixel is a point, so the image's size() is w by h and the tests can compare it with
// layout numbers directly.
std::shared_ptr<UIImage> solid(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    auto image = UIImage::imageWithSurface(s, 1);
    // Cairo surfaces are reference counted. This gives up the reference that the create call
    // returned, and it has to come after the image has been made from the surface.
    cairo_surface_destroy(s);
    return image;
}

// Base and Derived give the appearance test a setter that is inherited and one that exists only in
// the subclass. Each setter writes a plain field, so a test can read back which registered value
// arrived.
class Base : public UIView {
public:
    void setWidthValue(double v) { widthValue = v; }
    double widthValue = 0;
};
class Derived : public Base {
public:
    void setOwn(int v) { own = v; }
    int own = 0;
};

}  // namespace

TEST(Constraints, InsetsSiblingsCentresAndOwnRatiosGiveFrames) {
    auto root = makeView<UIView>(CGRectMake(0, 0, 200, 100));
    auto inset = makeView<UIView>(CGRectZero);
    auto square = makeView<UIView>(CGRectZero);
    auto beside = makeView<UIView>(CGRectZero);
    root->addSubview(inset);
    root->addSubview(square);
    root->addSubview(beside);
    // Right and bottom offsets are negative because coordinates grow to the right and downwards,
    // so -10 moves the edge inwards. The order of the list matters further down, where one entry
    // is picked by its index.
    root->addConstraints({eq(inset, NSLayoutAttributeTop, root, NSLayoutAttributeTop, 8),
                          eq(inset, NSLayoutAttributeBottom, root, NSLayoutAttributeBottom, -8),
                          eq(inset, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft, 15),
                          eq(inset, NSLayoutAttributeRight, root, NSLayoutAttributeRight, -10),
                          // a square half as wide as `inset`, centred on it
                          eq(square, NSLayoutAttributeWidth, inset, NSLayoutAttributeWidth, 0, 0.5),
                          eq(square, NSLayoutAttributeHeight, square, NSLayoutAttributeWidth),
                          eq(square, NSLayoutAttributeCenterX, inset, NSLayoutAttributeCenterX),
                          eq(square, NSLayoutAttributeCenterY, inset, NSLayoutAttributeCenterY),
                          // right of the square by 10, 20 wide, top at the root's top
                          eq(beside, NSLayoutAttributeLeft, square, NSLayoutAttributeRight, 10),
                          size(beside, NSLayoutAttributeWidth, 20),
                          size(beside, NSLayoutAttributeHeight, 5),
                          eq(beside, NSLayoutAttributeTop, root, NSLayoutAttributeTop)});
    root->layoutIfNeeded();
    // The inset view is 200 - 15 - 10 = 175 wide and 100 - 8 - 8 = 84 high, which puts its centre
    // at (102.5, 50).
    expectRectNear(inset->frame(), CGRectMake(15, 8, 175, 84));
    // Half of 175 is 87.5, and the height copies the width. Centred on (102.5, 50), the origin is
    // 102.5 - 43.75 = 58.75 and 50 - 43.75 = 6.25. The square is higher than the view it is
    // centred on, which is allowed.
    expectRectNear(square->frame(), CGRectMake(58.75, 6.25, 87.5, 87.5));
    // The left edge is the square's right edge plus the gap: 58.75 + 87.5 + 10 = 156.25.
    expectRectNear(beside->frame(), CGRectMake(156.25, 0, 20, 5));
    // Each of the three views has four equations, two for each axis, so the set is neither loose
    // nor contradictory and the resolver has nothing to report.
    EXPECT_TRUE(diagnostics().empty());

    // A replaced size constraint relays out; the others stay.
    const auto old = root->constraints().at(9);
    // Index 9 is the tenth entry of the list above, the width of 20 for `beside`. It has to go
    // before the new width is added, or two different fixed widths would hold at once. Eleven
    // constraints remain, and the new one makes twelve again.
    root->removeConstraint(old);
    root->addConstraint(size(beside, NSLayoutAttributeWidth, 30));
    root->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(beside->frame().size.width, 30);
    EXPECT_EQ(root->constraints().size(), 12u);
}

// The bubble has no left edge and no fixed width, only a limit, so its width must come up from the
// label's text through the insets. Past the limit the direction turns round, and the bubble's
// width decides the label's.
TEST(Constraints, AFreeSizeIsTheFittingSizeWithinItsCap) {
    // The bubble form: pinned on the right and top/bottom, width ≤ cap, a label inset inside.
    auto root = makeView<UIView>(CGRectMake(0, 0, 320, 100));
    auto bubble = makeView<UIView>(CGRectZero);
    auto label = makeView<UILabel>(CGRectZero);
    // Zero lines means no limit on their number, so the text can wrap when the cap leaves the
    // label less width than the text needs on one line.
    label->setNumberOfLines(0);
    label->setFont(UIFont::systemFontOfSize(10));
    root->addSubview(bubble);
    bubble->addSubview(label);
    auto cap = size(bubble, NSLayoutAttributeWidth, 100, NSLayoutRelationLessThanOrEqual);
    root->addConstraints({eq(bubble, NSLayoutAttributeRight, root, NSLayoutAttributeRight, -10),
                          eq(bubble, NSLayoutAttributeTop, root, NSLayoutAttributeTop),
                          eq(bubble, NSLayoutAttributeBottom, root, NSLayoutAttributeBottom), cap});
    bubble->addConstraints({eq(label, NSLayoutAttributeLeft, bubble, NSLayoutAttributeLeft, 15),
                            eq(label, NSLayoutAttributeRight, bubble, NSLayoutAttributeRight, -10),
                            eq(label, NSLayoutAttributeTop, bubble, NSLayoutAttributeTop, 8),
                            eq(label, NSLayoutAttributeBottom, bubble, NSLayoutAttributeBottom, -8)});
    label->setText("一二三");  // 30 wide at 10 pt
    root->layoutIfNeeded();
    // The label's 30 plus the insets 15 and 10 give 55. The right edge stays at 320 - 10 = 310, so
    // the bubble starts at 310 - 55 = 255.
    expectRectNear(bubble->frame(), CGRectMake(255, 0, 55, 100));
    // The label's frame is in the bubble's coordinates, so x is the left inset and not a position
    // in the root.
    expectRectNear(label->frame(), CGRectMake(15, 8, 30, 84));

    label->setText(std::string(30, 'a'));  // 150 wide: the cap wins
    // This is the same 100 the cap was built with, so the new frames come from the text alone.
    // Uncapped, the bubble would need 150 + 25 = 175. Capped, it starts at 310 - 100 = 210 and
    // leaves 100 - 25 = 75 for the label.
    cap->setConstant(100);
    root->layoutIfNeeded();
    expectRectNear(bubble->frame(), CGRectMake(210, 0, 100, 100));
    EXPECT_DOUBLE_EQ(label->frame().size.width, 75);
}

TEST(Constraints, ANewTextOrPictureRefitsTheViewsAroundIt) {
    // A reused row: the bubble's frame comes from its label's text, set again and again.
    auto root = makeView<UIView>(CGRectMake(0, 0, 320, 100));
    auto bubble = makeView<UIView>(CGRectZero);
    auto label = makeView<UILabel>(CGRectZero);
    label->setNumberOfLines(0);
    label->setFont(UIFont::systemFontOfSize(10));
    root->addSubview(bubble);
    bubble->addSubview(label);
    root->addConstraints({eq(bubble, NSLayoutAttributeRight, root, NSLayoutAttributeRight, -10),
                          eq(bubble, NSLayoutAttributeTop, root, NSLayoutAttributeTop),
                          eq(bubble, NSLayoutAttributeBottom, root, NSLayoutAttributeBottom),
                          size(bubble, NSLayoutAttributeWidth, 200, NSLayoutRelationLessThanOrEqual)});
    bubble->addConstraints({eq(label, NSLayoutAttributeLeft, bubble, NSLayoutAttributeLeft, 15),
                            eq(label, NSLayoutAttributeRight, bubble, NSLayoutAttributeRight, -10),
                            eq(label, NSLayoutAttributeTop, bubble, NSLayoutAttributeTop, 8),
                            eq(label, NSLayoutAttributeBottom, bubble, NSLayoutAttributeBottom, -8)});
    // Each text's width at 10 pt: five points a letter, 2.5 a space, ten a wide character.
    struct Step {
        std::string text;
        double width;
    } const steps[]{{"hello", 25}, {"hello bob 你好", 65}, {"hi", 10}, {"hello bob 你好", 65}};
    // The texts grow, shrink and grow again, and one comes back after another was shown, so a size
    // kept from an earlier step would show up as a wrong frame. The mixed text has 8 letters, 2
    // spaces and 2 wide characters: 40 + 5 + 20 = 65.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        label->setText(step.text);
        uitest::settle();  // the run loop's layout pass, as a screen gets it
        // 175 is the cap of 200 less the insets of 25, the widest the label can get. Every text
        // here is narrower, so the cap stays out of play and the bubble follows the text exactly.
        EXPECT_DOUBLE_EQ(label->sizeThatFits({175, CGFLOAT_MAX}).width, step.width);
        expectRectNear(label->frame(), CGRectMake(15, 8, step.width, 84));
        expectRectNear(bubble->frame(), CGRectMake(310 - step.width - 25, 0, step.width + 25, 100));
    }
    // The same text again asks for no layout.
    label->setText("hello bob 你好");
    // The last step already left this text on the label and was laid out, so setting an equal text
    // must not mark either view again.
    EXPECT_FALSE(root->needsLayout());
    EXPECT_FALSE(bubble->needsLayout());
    // Attributed text and a font change refit too.
    TextAttributes small;
    small.font = UIFont::systemFontOfSize(10);
    label->setAttributedText(NSAttributedString("hi", small));
    uitest::settle();
    EXPECT_DOUBLE_EQ(bubble->frame().size.width, 10 + 25);
    label->setFont(UIFont::systemFontOfSize(20));
    // Plain text is measured with the label's own font, now 20 pt. The two letters take 10 points
    // each, so the expected width doubles from 10 to 20 while the insets stay at 25.
    label->setText("hi");
    uitest::settle();
    EXPECT_DOUBLE_EQ(bubble->frame().size.width, 20 + 25);

    // A picture of another size refits its bubble the same way.
    auto picture = makeView<UIImageView>(CGRectZero);
    auto frame = makeView<UIView>(CGRectZero);
    root->addSubview(frame);
    frame->addSubview(picture);
    // Only the left and top edges are pinned, so both the width and the height of this frame come
    // from the picture, where the text bubble above took only its width from its content.
    root->addConstraints({eq(frame, NSLayoutAttributeLeft, root, NSLayoutAttributeLeft),
                          eq(frame, NSLayoutAttributeTop, root, NSLayoutAttributeTop)});
    frame->addConstraints({eq(picture, NSLayoutAttributeLeft, frame, NSLayoutAttributeLeft, 2),
                           eq(picture, NSLayoutAttributeRight, frame, NSLayoutAttributeRight, -2),
                           eq(picture, NSLayoutAttributeTop, frame, NSLayoutAttributeTop, 2),
                           eq(picture, NSLayoutAttributeBottom, frame, NSLayoutAttributeBottom, -2)});
    // The second picture is narrower but higher, so both axes must change, in opposite directions.
    // Insets of 2 on each side add 4: the 40 by 30 picture gives a 44 by 34 frame.
    for (const auto& [w, h] : {std::pair{40, 30}, {10, 60}, {40, 30}}) {
        picture->setImage(solid(w, h));
        uitest::settle();
        expectRectNear(frame->frame(), CGRectMake(0, 0, w + 4, h + 4));
    }
}

TEST(Appearance, SubclassProxiesTakeInheritedSettersAndValuesFollowTheClassLine) {
    UIAppearance<Base>::shared().set(&Base::setWidthValue, 200.0);
    // Nothing has been registered for Derived yet, so the lookup goes up the class line and finds
    // the value of Base.
    EXPECT_EQ(UIAppearance<Derived>::shared().value(&Base::setWidthValue), 200.0);
    UIAppearance<Derived>::shared().set(&Base::setWidthValue, 300.0);
    UIAppearance<Derived>::shared().set(&Derived::setOwn, 7);
    // The value set through the subclass proxy stays with the subclass. Although both calls name
    // the same setter of Base, the 200 there is not overwritten.
    EXPECT_EQ(UIAppearance<Base>::shared().value(&Base::setWidthValue), 200.0);
    EXPECT_EQ(UIAppearance<Derived>::shared().value(&Base::setWidthValue), 300.0);
    // Lookups go towards the parent class and not down to subclasses, so a setter registered for
    // Derived is unknown to the proxy of Base.
    EXPECT_EQ(UIAppearance<Base>::shared().value(&Derived::setOwn), std::nullopt);

    // The views are made after the values were registered and are checked at once, so the values
    // have to arrive during makeView, without a window or a layout pass.
    auto base = makeView<Base>(CGRectZero);
    auto derived = makeView<Derived>(CGRectZero);
    EXPECT_EQ(base->widthValue, 200);
    EXPECT_EQ(derived->widthValue, 300);
    EXPECT_EQ(derived->own, 7);
    // The proxies are shared by the whole process, so values left here would reach views of these
    // classes made afterwards.
    appearance::reset();
    EXPECT_EQ(UIAppearance<Derived>::shared().value(&Base::setWidthValue), std::nullopt);
}

TEST(ActivityIndicator, HiddenWhileStoppedUnlessToldOtherwise) {
    auto spinner = UIActivityIndicatorView::initWithActivityIndicatorStyle(UIActivityIndicatorViewStyleGray);
    EXPECT_TRUE(spinner->isHidden());
    // No frame is given, so the size comes from the style.
    EXPECT_EQ(spinner->frame().size, (CGSize{20, 20}));
    spinner->startAnimating();
    EXPECT_TRUE(spinner->isAnimating());
    EXPECT_FALSE(spinner->isHidden());
    spinner->stopAnimating();
    EXPECT_TRUE(spinner->isHidden());
    // The setting takes effect on a spinner that is already stopped: it becomes visible at once,
    // without another start or stop.
    spinner->setHidesWhenStopped(false);
    EXPECT_FALSE(spinner->isHidden());
}

TEST(AnimatedImages, FramesDurationAndFirstFrameSizeAnImageViewPlays) {
    // A list without frames gives null and not an empty image, so callers have to check the
    // result.
    EXPECT_EQ(UIImage::animatedImageWithImages({}, 1), nullptr);
    auto image = UIImage::animatedImageWithImages({solid(4, 3), solid(8, 8)}, 0.5);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->images().size(), 2u);
    EXPECT_DOUBLE_EQ(image->duration(), 0.5);
    // The frames differ in size, and the first one decides: 4 by 3, not the larger 8 by 8.
    EXPECT_EQ(image->size(), (CGSize{4, 3}));

    auto view = UIImageView::initWithImage(solid(2, 2));
    view->startAnimating();
    EXPECT_FALSE(view->isAnimating());  // nothing to play
    view->setImage(image);
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
    view->stopAnimating();
    // With the animated image taken away, animationImages is the only source of frames. A single
    // frame there is enough to count as playing.
    view->setImage(nullptr);
    view->setAnimationImages({solid(1, 1)});
    view->startAnimating();
    EXPECT_TRUE(view->isAnimating());
}

namespace {
// An inline picture as tall as its line, like a face in chat text.
class LineTall : public NSTextAttachment {
public:
    CGRect attachmentBoundsForProposedLineFragment(CGRect line, CGPoint, std::size_t) const override {
        return {{0, -3}, {line.size.height, line.size.height}};
    }
};
}  // namespace

TEST(TextView, HoldsAttachmentsSizedByTheirLineAndMeasuresItsContent) {
    auto view = UITextView::initWithFrame(CGRectMake(0, 0, 110, 40));
    // The height of a line is 1.2 times the font size, so the empty view measures 14.4 for its one
    // line plus 16 for the insets, 30.4 in all.
    EXPECT_DOUBLE_EQ(view->contentSize().height, 12 * 1.2 + 16);  // one line when empty

    NSMutableAttributedString text(NSAttributedString("一二", {.font = UIFont::systemFontOfSize(10)}));
    TextAttributes withFont;
    withFont.font = UIFont::systemFontOfSize(10);
    auto face = std::make_shared<LineTall>();
    NSMutableAttributedString one(NSAttributedString::attributedStringWithAttachment(face));
    one.addAttributes(withFont, {0, one.length()});
    for (int i = 0; i < 8; ++i) text.appendAttributedString(one);
    view->setAttributedText(text);
    // Each attachment counts as one character: 2 for the words and 8 for the faces. Setting the
    // text also leaves the insertion point at its end, which is 10 too.
    EXPECT_EQ(view->attributedText().length(), 10u);
    EXPECT_EQ(view->selectedRange().location, 10u);
    // Wrapped at 110 − 10: 20 for the words, each face 12 wide (the 10 pt line): 6 on the first
    // line, 2 on the second; two lines of 12 plus the insets.
    EXPECT_DOUBLE_EQ(view->contentSize().height, 2 * 12 + 16);
    view->setSelectedRange({4, 100});
    // A range that runs past the end is cut, not refused: from 4 there are 10 - 4 = 6 characters
    // left.
    EXPECT_EQ(view->selectedRange().length, 6u);
}

TEST(AttributedText, AppendingKeepsRunsMergedAndTextInOrder) {
    NSMutableAttributedString text;
    TextAttributes red;
    red.foregroundColor = UIColor::redColor();
    // Neighbouring pieces differ in colour, so no two of them can merge. Each round adds two runs
    // and three characters, which makes 2000 runs and 3000 characters.
    for (int i = 0; i < 1000; ++i) {
        text.appendAttributedString(NSAttributedString("ab"));
        text.appendAttributedString(NSAttributedString("c", red));
    }
    EXPECT_EQ(text.length(), 3000u);
    EXPECT_EQ(text.runs().size(), 2000u);
    text.appendAttributedString(NSAttributedString("d", red));
    EXPECT_EQ(text.runs().size(), 2000u);  // joined with the last run
    // Index 2999 is the last red "c" of the loop, since the "d" just appended stands at 3000.
    // Joining the two must leave the attributes of the older text as they were.
    EXPECT_EQ(text.attributesAtIndex(2999).foregroundColor, UIColor::redColor());
    EXPECT_EQ(text.string().substr(0, 6), "abcabc");
}
