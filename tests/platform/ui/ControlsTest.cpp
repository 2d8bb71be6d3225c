// Controls: weak targets and events, per-state button looks, label sizes, text field typing
// and its posts, and the keyboard notifications.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/Diagnostics.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NSValue.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"

using namespace ui;
using uitest::advance;
using uitest::PostLog;

namespace {

// Actions with and without a sender write to one log, so the tests can compare what was sent and
// in which order.
struct Recorder : NSObject {
    std::vector<std::string> log;
    void touchDown() { log.push_back("down"); }
    // The three outcomes stay distinguishable: a titled sender logs its title, an untitled one
    // logs nothing after the colon, and a missing one logs a question mark.
    void touchUp(const std::shared_ptr<UIButton>& sender) { log.push_back(sender ? "up:" + sender->currentTitle().value_or("") : "up:?"); }
    void changed() { log.push_back("changed"); }
    void exit() { log.push_back("exit"); }
};

// Builds n full-width characters. Each is as wide as the font size, so the label test can compute
// widths by multiplication.
std::string cjk(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "中";
    return s;
}

}  // namespace

TEST(Control, TapSendsTouchDownThenUpInsideToLiveTargets) {
    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
    window->makeKeyAndVisible();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(10, 10, 100, 40));
    button->setTitle("Login", UIControlStateNormal);
    window->addSubview(button);
    auto recorder = std::make_shared<Recorder>();
    button->addTarget(recorder, &Recorder::touchDown, UIControlEventTouchDown);
    button->addTarget(recorder, &Recorder::touchUp, UIControlEventTouchUpInside);

    // sendTap returns the view that was hit, which must be the button although its label lies on
    // top.
    EXPECT_EQ(window->sendTap({20, 20}), button);  // the title label lets touches through
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"down", "up:Login"}));
    EXPECT_FALSE(button->isHighlighted());

    button->setEnabled(false);
    window->sendTap({20, 20});
    // The size is still that of the first tap, so neither the down nor the up action was sent.
    EXPECT_EQ(recorder->log.size(), 2u);  // a disabled control gets nothing
    button->setEnabled(true);

    button->removeTarget(recorder, UIControlEventTouchDown);
    // Only the event given to removeTarget is dropped; the other registration of the same target
    // remains.
    EXPECT_EQ(button->allControlEvents(), unsigned(UIControlEventTouchUpInside));
    recorder.reset();  // weak: the button does not keep it, and sending is harmless
    EXPECT_EQ(button->targetCount(UIControlEventAllEvents), 0u);
    window->sendTap({20, 20});
}

TEST(Button, PerStateLooksFallBackToNormal) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    auto normalImage = UIImage::imageNamed("missing-normal");
    auto selectedImage = UIImage::imageNamed("missing-selected");
    clearDiagnostics();
    button->setTitle("Follow", UIControlStateNormal);
    button->setTitle("Following", UIControlStateSelected);
    button->setTitleColor(UIColor::redColor(), UIControlStateNormal);
    button->setImage(normalImage, UIControlStateNormal);
    button->setImage(selectedImage, UIControlStateSelected);

    EXPECT_EQ(button->titleForState(UIControlStateHighlighted), "Follow");
    // A combined state is looked up as a state of its own and then falls back to normal. It does
    // not borrow the title of selected, although that bit is set.
    EXPECT_EQ(button->titleForState(UIControlStateSelected | UIControlStateHighlighted), "Follow");
    EXPECT_EQ(button->titleLabel()->text(), "Follow");
    // Changing the state updates the label at once, without a layout pass.
    button->setSelected(true);
    EXPECT_EQ(button->currentTitle(), "Following");
    EXPECT_EQ(button->titleLabel()->text(), "Following");
    EXPECT_EQ(button->currentTitleColor(), UIColor::redColor());  // from normal
    EXPECT_EQ(button->imageView()->image(), selectedImage);
    EXPECT_EQ(button->currentBackgroundImage(), nullptr);
    // An empty optional removes the entry for selected, so the button shows the normal title again
    // although it is still selected.
    button->setTitle(std::nullopt, UIControlStateSelected);
    EXPECT_EQ(button->currentTitle(), "Follow");
    // Without any title the result is no value rather than an empty string.
    EXPECT_EQ(UIButton::buttonWithType(UIButtonTypeCustom)->currentTitle(), std::nullopt);
}

// Edge insets move the image and the title (each centred in its rect inset by them); they take
// from an item's size only what the button has no room for, and an item that overflows the
// button without insets keeps its size.
TEST(Button, EdgeInsetsMoveItemsAndShrinkThemOnlyWhereTheButtonHasNoRoom) {
    // Makes an image at scale 1, so its side in pixels is also its side in points. Cairo surfaces
    // are reference counted, and the destroy call gives up the reference held here.
    auto square = [](int side) {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, side, side);
        auto image = UIImage::imageWithSurface(surface, 1);
        cairo_surface_destroy(surface);
        return image;
    };
    struct Case {
        const char* what;
        CGRect frame;
        int image;  // side of a square image, 0 for none
        const char* title;
        UIEdgeInsets imageInsets, titleInsets;
        // Against the same button without insets.
        double imageShift, imageSide, titleShift, titleWidthLost;
    };
    // Insets are given as top, left, bottom, right. An item centred in the inset rect moves by
    // half of left minus right: a left inset of 8 gives 4, the pair -4 and 4 gives -4, and a left
    // inset of -30 gives -15. In the fourth row a side of 30 less 5 on both sides leaves 20, which
    // starts 5 further in.
    const Case cases[] = {
        {"title moved right by half its left inset", CGRectMake(0, 0, 120, 30), 16, "评论", {}, {0, 8, 0, 0}, 0, 16, 4, 0},
        {"balanced insets shift both", CGRectMake(0, 0, 120, 30), 16, "全职", {0, -4, 0, 4}, {0, 4, 0, -4}, -4, 16, 4, 0},
        {"image moved left, not stretched", CGRectMake(0, 0, 44, 44), 20, "", {0, -30, 0, 0}, {}, -15, 20, 0, 0},
        {"image shrunk inside a full button", CGRectMake(0, 0, 30, 30), 30, "", {5, 5, 5, 5}, {}, 5, 20, 0, 0},
        {"an overflowing title keeps its size", CGRectMake(0, 0, 20, 30), 0, "overflowing title", {}, {}, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto plain = UIButton::buttonWithType(UIButtonTypeCustom);
        auto button = UIButton::buttonWithType(UIButtonTypeCustom);
        // Both buttons get the same frame, image and title, so any difference measured later comes
        // from the insets alone.
        for (auto& b : {plain, button}) {
            b->setFrame(c.frame);
            if (c.image) b->setImage(square(c.image), UIControlStateNormal);
            b->setTitle(c.title, UIControlStateNormal);
        }
        button->setImageEdgeInsets(c.imageInsets);
        button->setTitleEdgeInsets(c.titleInsets);
        // The buttons are in no window, so layout is run by hand before the frames are read.
        plain->layoutSubviews();
        button->layoutSubviews();
        const CGRect image = button->imageView()->frame();
        const CGRect before = plain->titleLabel()->frame(), title = button->titleLabel()->frame();
        // A row without an image has no image frame worth comparing, so only its title is checked.
        if (c.image) {
            EXPECT_DOUBLE_EQ(image.origin.x - plain->imageView()->frame().origin.x, c.imageShift);
            EXPECT_DOUBLE_EQ(image.size.width, c.imageSide);
            EXPECT_DOUBLE_EQ(image.size.height, c.imageSide);
        }
        EXPECT_DOUBLE_EQ(title.origin.x - before.origin.x, c.titleShift);
        EXPECT_DOUBLE_EQ(before.size.width - title.size.width, c.titleWidthLost);
        EXPECT_DOUBLE_EQ(title.size.height, before.size.height);
    }
    // The last case's title is wider than its button.
    auto wide = UIButton::buttonWithType(UIButtonTypeCustom);
    // Proves that the last row really overflows, without which its zero loss of width would say
    // little. The index is tied to the table, so rows added or moved before it need a change here.
    wide->setFrame(cases[4].frame);
    wide->setTitle(cases[4].title, UIControlStateNormal);
    wide->layoutSubviews();
    EXPECT_GT(wide->titleLabel()->frame().size.width, cases[4].frame.size.width);
}

TEST(Label, SizeThatFitsHonoursLinesAndRoundsUpToHalfPoints) {
    auto label = UILabel::initWithFrame(CGRectZero);
    label->setFont(UIFont::systemFontOfSize(15));
    label->setText(cjk(20));  // 300 wide on one line
    // Twenty characters of 15 points make 300. With one line allowed the given width does not
    // limit the result, and the line height is 15 times 1.2, or 18.
    EXPECT_EQ(label->sizeThatFits({249, CGFLOAT_MAX}), CGSizeMake(300, 18));  // one line: not wrapped
    label->setNumberOfLines(0);
    // Sixteen characters fit into 249, since 16 times 15 is 240 and one more would need 255. The
    // remaining four take a second line, which makes the height 36.
    EXPECT_EQ(label->sizeThatFits({249, CGFLOAT_MAX}), CGSizeMake(240, 36));
    label->setText(cjk(40));
    label->setNumberOfLines(2);
    // Forty characters would need three lines of 16, 16 and 8.
    EXPECT_EQ(label->sizeThatFits({249, CGFLOAT_MAX}), CGSizeMake(240, 36));  // capped at two lines

    label->setNumberOfLines(1);
    label->setFont(UIFont::systemFontOfSize(13));
    label->setText("ab");  // 13 wide, 15.6 high
    // At size 13 each of these letters is 6.5 wide. The height of 15.6 is rounded up to the next
    // half point, 16, while 19.5 below is already on a half point and stays.
    EXPECT_EQ(label->sizeThatFits(CGSizeZero), CGSizeMake(13, 16));
    label->setText("abc");  // 19.5 wide
    EXPECT_EQ(label->sizeThatFits(CGSizeZero), CGSizeMake(19.5, 16));
    label->setText("");
    // Empty text takes no height either, not even that of one line.
    EXPECT_EQ(label->sizeThatFits(CGSizeZero), CGSizeMake(0, 0));

    label->setText("ab");
    label->setFrame(CGRectMake(5, 6, 100, 100));
    label->sizeToFit();
    // Only the size changes; the origin stays where the frame put it.
    EXPECT_EQ(label->frame(), CGRectMake(5, 6, 13, 16));
    EXPECT_FALSE(label->isUserInteractionEnabled());
}

// Two fields in one window, with a clock that moves only when a test advances it, so the
// keyboard's animation can be stopped at an exact moment.
class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        clearDiagnostics();
        window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 568));
        window->makeKeyAndVisible();
        first = UITextField::initWithFrame(CGRectMake(10, 10, 200, 30));
        second = UITextField::initWithFrame(CGRectMake(10, 50, 200, 30));
        window->addSubview(first);
        window->addSubview(second);
    }
    void TearDown() override {
        // Ends editing and then runs past the keyboard's animation, so its did-posts fall into
        // this test and not into the next one.
        window->endEditing(true);
        advance(clock, 1);  // the keyboard's last posts
    }
    // Declared before the window and the fields, so it is destroyed after them and the manual
    // clock is still in place while they go away.
    platform::ScopedManualClock clock;
    std::shared_ptr<UIWindow> window;
    std::shared_ptr<UITextField> first, second;
};

TEST_F(TextFieldTest, TypingPostsTextChangesAndSetTextDoesNot) {
    struct Limit : UITextFieldDelegate {
        std::vector<NSRange> ranges;
        std::optional<bool> textFieldShouldChangeCharactersInRange(const Field& f, NSRange range,
                                                                   const std::string& text) override {
            ranges.push_back(range);
            // The length the text would have, in UTF-16 units: the old one, less what is replaced,
            // plus what is typed. The emoji gives 2 - 0 + 2 = 4 and passes, the letter after it
            // gives 4 - 0 + 1 = 5 and is refused, and the deletion gives 4 - 2 + 0 = 2.
            return platform::utf16Length(f->text()) - range.length + platform::utf16Length(text) <= 4;
        }
    };
    auto limit = std::make_shared<Limit>();
    first->setDelegate(limit);
    auto recorder = std::make_shared<Recorder>();
    first->addTarget(recorder, &Recorder::changed, UIControlEventEditingChanged);
    PostLog posts({UITextFieldTextDidChangeNotification});

    first->setText("ab");
    EXPECT_TRUE(posts.posted.empty());

    // The delegate is not asked about this attempt either, as the ranges compared later show.
    first->insertText("x");  // not editing: refused and recorded
    EXPECT_EQ(first->text(), "ab");
    ASSERT_EQ(diagnostics().size(), 1u);
    EXPECT_EQ(diagnostics()[0].kind, "typing without focus");
    clearDiagnostics();

    // The point lies inside the first field, which spans 10 to 210 across and 10 to 40 down.
    window->sendTap({20, 20});  // tapping the field starts editing
    ASSERT_TRUE(first->isEditing());
    first->insertText("😀");
    EXPECT_EQ(first->text(), "ab😀");
    first->insertText("c");  // would make 5 units: the delegate refuses
    EXPECT_EQ(first->text(), "ab😀");
    first->deleteBackward();  // the emoji, as two units
    EXPECT_EQ(first->text(), "ab");
    // The refused letter is in the list too, because the delegate is asked before the outcome is
    // known. Neither setText nor the typing without focus left a range.
    EXPECT_EQ(limit->ranges, (std::vector<NSRange>{{2, 0}, {4, 0}, {2, 2}}));
    EXPECT_EQ(posts.posted.size(), 2u);  // the two accepted changes
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"changed", "changed"}));

    // Setting the text during editing is as silent as it was before editing began.
    first->setText("reset");
    EXPECT_EQ(posts.posted.size(), 2u);
    EXPECT_TRUE(diagnostics().empty());
}

TEST_F(TextFieldTest, ReturnAsksTheDelegateThenEndsOnExit) {
    struct Returns : UITextFieldDelegate {
        bool answer = false;
        int asked = 0;
        std::optional<bool> textFieldShouldReturn(const Field&) override {
            ++asked;
            return answer;
        }
    };
    auto returns = std::make_shared<Returns>();
    first->setDelegate(returns);
    auto recorder = std::make_shared<Recorder>();
    first->addTarget(recorder, &Recorder::exit, UIControlEventEditingDidEndOnExit);
    ASSERT_TRUE(first->becomeFirstResponder());
    // A line break counts as the Return key and not as text. A negative answer keeps the field
    // editing and sends no exit event.
    first->insertText("\n");
    EXPECT_EQ(returns->asked, 1);
    EXPECT_TRUE(first->isEditing());
    EXPECT_TRUE(recorder->log.empty());
    returns->answer = true;
    // With consent the exit event is sent once and the field gives up focus. Neither line break
    // has entered the text.
    first->insertText("\n");
    EXPECT_EQ(recorder->log, std::vector<std::string>{"exit"});
    EXPECT_FALSE(first->isEditing());
    EXPECT_EQ(first->text(), "");
}

TEST_F(TextFieldTest, KeyboardPostsWillAtOnceDidAfterItsAnimationAndNothingBetweenFields) {
    PostLog posts({UIKeyboardWillShowNotification, UIKeyboardDidShowNotification, UIKeyboardWillHideNotification,
                   UIKeyboardDidHideNotification, UIKeyboardWillChangeFrameNotification,
                   UIKeyboardDidChangeFrameNotification});
    platform::Value endFrame;
    // Copies the announced end frame out of the post, so it can be compared after the call. The
    // block refers to a local variable and is removed at the end of the test.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UIKeyboardWillShowNotification, nullptr, nullptr,
        [&](const platform::Notification& n) { endFrame = n.userInfo[UIKeyboardFrameEndUserInfoKey]; });

    ASSERT_TRUE(first->becomeFirstResponder());
    EXPECT_TRUE(Keyboard::shared().isVisible());
    // The change of frame is announced before the keyboard's showing, and both happen within the
    // call that takes focus.
    EXPECT_EQ(posts.posted, (std::vector<std::string>{UIKeyboardWillChangeFrameNotification, UIKeyboardWillShowNotification}));
    // The keyboard spans the window's width and sits on its lower edge: 568 - 216 puts its top at
    // 352.
    EXPECT_EQ(CGRectValue(endFrame), CGRectMake(0, 568 - 216, 320, 216));
    // The animation lasts 0.25 seconds. At 0.24 the did-posts must still be missing, and the next
    // hundredth brings both.
    advance(clock, 0.24);
    EXPECT_EQ(posts.posted.size(), 2u);
    advance(clock, 0.01);
    EXPECT_EQ(posts.posted, (std::vector<std::string>{UIKeyboardWillChangeFrameNotification, UIKeyboardWillShowNotification,
                                                      UIKeyboardDidChangeFrameNotification, UIKeyboardDidShowNotification}));

    posts.posted.clear();
    // The first field resigns and the second takes over in one step, so the keyboard stays up. A
    // whole second passes to show that no late post follows.
    ASSERT_TRUE(second->becomeFirstResponder());  // moving between fields
    EXPECT_FALSE(first->isEditing());
    advance(clock, 1);
    EXPECT_TRUE(posts.posted.empty());

    window->endEditing(true);  // resigning hides
    EXPECT_FALSE(Keyboard::shared().isVisible());
    // Hiding keeps the same pattern as showing, with the change of frame announced first.
    EXPECT_EQ(posts.posted, (std::vector<std::string>{UIKeyboardWillChangeFrameNotification, UIKeyboardWillHideNotification}));
    advance(clock, 0.25);
    EXPECT_EQ(posts.posted.back(), UIKeyboardDidHideNotification);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(TextFieldTest, ADelegateCanRefuseToBeginOrEnd) {
    // Begin and end are answered separately, so a test can block one side while the other is open.
    struct Gate : UITextFieldDelegate {
        bool begin = true, end = true;
        std::optional<bool> textFieldShouldBeginEditing(const Field&) override { return begin; }
        std::optional<bool> textFieldShouldEndEditing(const Field&) override { return end; }
    };
    auto gate = std::make_shared<Gate>();
    first->setDelegate(gate);
    gate->begin = false;
    EXPECT_FALSE(first->becomeFirstResponder());
    gate->begin = true;
    ASSERT_TRUE(first->becomeFirstResponder());
    gate->end = false;
    // Taking focus first asks the current holder to give it up. Its refusal makes the whole
    // attempt fail, and the focus stays where it was.
    EXPECT_FALSE(second->becomeFirstResponder());  // the first will not let go
    EXPECT_TRUE(first->isFirstResponder());
    // Consent is restored before the field is removed, so the removal is checked without a
    // delegate that objects.
    gate->end = true;
    first->removeFromSuperview();  // leaving the window resigns
    EXPECT_FALSE(first->isEditing());
    // The focus is not passed on to the other field; no responder holds it afterwards.
    EXPECT_EQ(UIResponder::currentFirstResponder(), nullptr);
}
