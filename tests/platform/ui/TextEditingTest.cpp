// Text view and text field editing at the caret (UTF-16 units), their delegates and posts,
// the edit menu and the pasteboard, a hardware keyboard's editing keys (HardwareKeys), page
// dots, and a finger held on a control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Settle.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/HardwareKeys.h"
#include "platform/ui/NSAttributedString.h"
#include "platform/ui/NSTextAttachment.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIPageControl.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UITextView.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;
using ui::test::App;
using ui::test::Driver;

namespace {

// The std::string holds four UTF-8 bytes for this character, while carets and ranges count two for
// it, so size() of a string that contains it can't serve as a caret position.
const std::string kGrin = "\xF0\x9F\x98\x80";  // U+1F600, two units

// Keeps the delegate calls as one ordered list of strings, so a test can compare the whole
// sequence of calls and not just their number.
struct Watcher : UITextViewDelegate {
    std::vector<std::string> log;
    bool refuseNewline = false;
    // No answer leaves the decision to the text view, which goes on to begin editing: "didBegin"
    // follows in the log.
    std::optional<bool> textViewShouldBeginEditing(const TextView&) override {
        log.push_back("shouldBegin");
        return std::nullopt;
    }
    void textViewDidBeginEditing(const TextView&) override { log.push_back("didBegin"); }
    void textViewDidEndEditing(const TextView&) override { log.push_back("didEnd"); }
    // Logs before it decides, so a refused change leaves an entry too. The range refers to the
    // text before the edit: typing b behind "a" gives "change 1,0 [b]". The answer is false just
    // for a lone newline while refuseNewline is set.
    std::optional<bool> textViewShouldChangeTextInRange(const TextView&, NSRange r, const std::string& t) override {
        log.push_back("change " + std::to_string(r.location) + "," + std::to_string(r.length) + " [" + t + "]");
        return !(refuseNewline && t == "\n");
    }
    // Reads the text back from the view, so the entry shows the state after the edit was applied.
    void textViewDidChange(const TextView& v) override { log.push_back("did [" + v->text() + "]"); }
};

// Holds the controller, the text view and its delegate together, so all three live until the test
// ends, however the view refers to its delegate.
struct Screen {
    std::shared_ptr<UIViewController> controller = std::make_shared<UIViewController>();
    std::shared_ptr<UITextView> text = UITextView::initWithFrame(CGRectMake(20, 100, 200, 40));
    std::shared_ptr<Watcher> watcher = std::make_shared<Watcher>();
    // Builds the view tree only. A test still has to pass the controller to Driver::setRoot before
    // it types.
    Screen() {
        controller->view()->addSubview(text);
        text->setDelegate(watcher);
    }
};

}  // namespace

TEST(TextView, TypingGoesThroughTheDelegateAtTheCaretAndPostsOnlyForUserEdits) {
    App app;
    Driver drv(app);
    Screen s;
    drv.setRoot(s.controller);
    int posts = 0;
    // The lambda holds a reference to the local counter and the default center outlives this test,
    // so the token is kept to remove the observer at the end.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        UITextViewTextDidChangeNotification, nullptr, nullptr, [&](const platform::Notification&) { ++posts; });

    // Nothing was tapped before this, so typing itself makes the view first responder. Each
    // character goes in as an edit of its own, which is why the log has two change/did pairs and
    // the counter ends at 2.
    ASSERT_TRUE(drv.type(s.text, "ab"));
    EXPECT_TRUE(drv.keyboardVisible());
    EXPECT_EQ(drv.firstResponder(), s.text);
    EXPECT_EQ(s.watcher->log, (std::vector<std::string>{"shouldBegin", "didBegin", "change 0,0 [a]", "did [a]",
                                                        "change 1,0 [b]", "did [ab]"}));
    EXPECT_EQ(posts, 2);

    // In the middle: the caret moves behind what was typed; an emoji counts two units.
    s.text->setSelectedRange(NSMakeRange(1, 0));
    ASSERT_TRUE(drv.type(s.text, kGrin));
    EXPECT_EQ(s.text->text(), "a" + kGrin + "b");
    // The caret was at 1 and the emoji adds two units, so it lands at 3.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(3, 0));

    // A selection is replaced.
    s.text->setSelectedRange(NSMakeRange(0, 3));
    // The range 0,3 covers the a and both units of the emoji. The x takes their place and the
    // caret follows it to 1, where the newline goes in further down.
    ASSERT_TRUE(drv.type(s.text, "x"));
    EXPECT_EQ(s.text->text(), "xb");

    // A refused change leaves text and caret; "\n" is text unless refused.
    s.watcher->refuseNewline = true;
    // The key press counts as delivered even when the delegate refuses the edit, so success here
    // says nothing about whether the text changed.
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_EQ(s.text->text(), "xb");
    s.watcher->refuseNewline = false;
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_EQ(s.text->text(), "x\nb");  // at the caret, behind the x

    // Takes the count as it stands, so the check doesn't depend on how many edits came before it.
    const int before = posts;
    s.text->setText("set");
    EXPECT_EQ(posts, before);  // setters post nothing
    // Setting the text also moves the caret to its end, from 2 behind the newline to 3.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(3, 0));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(TextView, DeleteTakesWholeCharactersBeforeTheCaretAndNeverGoesBelowZero) {
    App app;
    Driver drv(app);
    Screen s;
    drv.setRoot(s.controller);
    // Typing makes the view first responder, which pressDelete relies on further down, since it is
    // given no view.
    ASSERT_TRUE(drv.type(s.text, "a" + kGrin));
    NSMutableAttributedString withPicture(s.text->attributedText());
    // The attachment stands in the text as U+FFFC, one UTF-16 unit but the three bytes EF BF BC in
    // the expected strings. That makes 1 + 2 + 1 = 4 units.
    withPicture.appendAttributedString(NSAttributedString::attributedStringWithAttachment(NSTextAttachment::make()));
    s.text->setAttributedText(withPicture);  // "a😀￼", 4 units
    // The carets in the table are positions in these four units, so the test stops here if the
    // length differs.
    ASSERT_EQ(s.text->attributedText().length(), 4u);

    // The caret before the key press, then the text and the caret expected after it. With the
    // caret at 3, units 1 and 2 go together and the caret drops to 1; at 0 the text stays whole.
    struct Case {
        NSUInteger caret;
        std::string left;
        NSUInteger caretAfter;
    };
    // The caret inside the pair (at 2) still removes the whole emoji.
    for (const Case& c : std::vector<Case>{{4, "a" + kGrin, 3}, {3, "a\xEF\xBF\xBC", 1}, {2, "a\xEF\xBF\xBC", 1},
                                           {1, kGrin + "\xEF\xBF\xBC", 0}, {0, "a" + kGrin + "\xEF\xBF\xBC", 0}}) {
        // Each round starts from the full text again, because the round before may have deleted
        // from it.
        s.text->setAttributedText(withPicture);
        s.text->setSelectedRange(NSMakeRange(c.caret, 0));
        // The press succeeds at caret 0 as well, where there is nothing to delete.
        ASSERT_TRUE(drv.pressDelete());
        EXPECT_EQ(s.text->text(), c.left) << "caret " << c.caret;
        EXPECT_EQ(s.text->selectedRange(), NSMakeRange(c.caretAfter, 0)) << "caret " << c.caret;
    }
}

TEST(TextView, EditMenuCopiesTheSelectionAndPastesAtTheCaret) {
    App app;
    Driver drv(app);
    Screen s;
    drv.setRoot(s.controller);
    // The menu check below depends on this: with a string on the pasteboard, Paste could be
    // offered next to Copy.
    EXPECT_FALSE(drv.pasteboard().has_value());
    ASSERT_TRUE(drv.type(s.text, "hello"));
    // Three units from position 1 of "hello" are "ell".
    s.text->setSelectedRange(NSMakeRange(1, 3));
    ASSERT_TRUE(drv.menu().showOn(s.text));
    EXPECT_EQ(drv.menu().titles(), std::vector<std::string>{"Copy"});  // the pasteboard is empty
    ASSERT_TRUE(drv.menu().tap("Copy"));
    EXPECT_EQ(drv.pasteboard(), "ell");
    EXPECT_TRUE(drv.menu().titles().empty());  // tapping hides it

    s.text->setSelectedRange(NSMakeRange(5, 0));
    // The line break survives a paste into a text view. The text field test below pastes a similar
    // string and gets a space in its place.
    UIPasteboard::generalPasteboard().setString("a\nb");
    ASSERT_TRUE(drv.menu().showOn(s.text));
    EXPECT_EQ(drv.menu().titles(), std::vector<std::string>{"Paste"});  // nothing selected to copy
    ASSERT_TRUE(drv.menu().tap("Paste"));
    EXPECT_EQ(s.text->text(), "helloa\nb");
    // A paste reports to the delegate as typing does, so the log ends with the pasted text in
    // place.
    EXPECT_EQ(s.watcher->log.back(), "did [helloa\nb]");
}

namespace {

// Logs each proposed edit as "location,length [replacement]" and leaves the decision to the field.
// A deletion has an empty replacement: "2,2 []" removes two units from position 2.
struct FieldWatcher : UITextFieldDelegate {
    std::vector<std::string> changes;
    std::optional<bool> textFieldShouldChangeCharactersInRange(const Field&, NSRange r, const std::string& t) override {
        changes.push_back(std::to_string(r.location) + "," + std::to_string(r.length) + " [" + t + "]");
        return std::nullopt;
    }
};

}  // namespace

TEST(TextField, KeysEditAtTheCaretAndMoveItByWholeCharacters) {
    App app;
    Driver drv(app);
    auto screen = std::make_shared<UIViewController>();
    auto field = UITextField::initWithFrame(CGRectMake(20, 100, 200, 30));
    auto watcher = std::make_shared<FieldWatcher>();
    field->setDelegate(watcher);
    screen->view()->addSubview(field);
    drv.setRoot(screen);

    ASSERT_TRUE(drv.type(field, "ac"));
    EXPECT_EQ(field->caret(), 2u);
    // Editing keys name no target and act on the first responder, which typing has just made this
    // field. The same holds for typeIntoFirstResponder.
    ASSERT_TRUE(performEditingKey(EditingKey::Left));
    typeIntoFirstResponder("b");
    EXPECT_EQ(field->text(), "abc");
    EXPECT_EQ(field->caret(), 2u);  // behind what was typed
    // The caret stood between a and c, so the delegate is asked about an insertion at 1 that
    // replaces nothing.
    EXPECT_EQ(watcher->changes.back(), "1,0 [b]");

    // Home, then a forward delete takes the first character; End types at the end.
    ASSERT_TRUE(performEditingKey(EditingKey::Home));
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteForward));
    EXPECT_EQ(field->text(), "bc");
    EXPECT_EQ(field->caret(), 0u);
    // Returns true although the text stays the same: the result tells whether the key was handled,
    // not whether it changed something. Paste with an empty pasteboard and Up return false below.
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteBackward));  // nothing before the caret
    EXPECT_EQ(field->text(), "bc");
    ASSERT_TRUE(performEditingKey(EditingKey::End));
    typeIntoFirstResponder(kGrin + "d");
    EXPECT_EQ(field->text(), "bc" + kGrin + "d");

    // An emoji is one step and one delete, both ways; the caret stops at either end.
    ASSERT_TRUE(performEditingKey(EditingKey::Left));
    ASSERT_TRUE(performEditingKey(EditingKey::Left));
    EXPECT_EQ(field->caret(), 2u);
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteForward));
    // The delegate sees the emoji as one range of two units, so it can't be asked to approve half
    // a pair.
    EXPECT_EQ(watcher->changes.back(), "2,2 []");
    EXPECT_EQ(field->text(), "bcd");
    typeIntoFirstResponder(kGrin);
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteBackward));
    // Typing the emoji again logged an insertion in between, so this entry is the backward
    // delete's own. Its range starts at 2, before the caret at 4.
    EXPECT_EQ(watcher->changes.back(), "2,2 []");
    EXPECT_EQ(field->text(), "bcd");
    // The first step goes from 2 to 3, the end of "bcd"; the others find no character to pass.
    for (int i = 0; i < 5; ++i) performEditingKey(EditingKey::Right);
    EXPECT_EQ(field->caret(), 3u);
    field->setCaret(99);
    EXPECT_EQ(field->caret(), 3u);

    // Paste types the pasteboard's string at the caret, one line.
    UIPasteboard::generalPasteboard().setString("x\ny");
    field->setCaret(1);
    ASSERT_TRUE(performEditingKey(EditingKey::Paste));
    // A field holds one line, so the newline arrives as a space. The three units "x y" move the
    // caret from 1 to 4.
    EXPECT_EQ(field->text(), "bx ycd");
    EXPECT_EQ(field->caret(), 4u);
    UIPasteboard::generalPasteboard().setString(std::nullopt);
    EXPECT_FALSE(performEditingKey(EditingKey::Paste));

    // setText puts the caret at the end.
    field->setText("new");
    EXPECT_EQ(field->caret(), 3u);
    EXPECT_FALSE(performEditingKey(EditingKey::Up));  // one line: nothing to go to
}

TEST(TextView, KeysMoveTheCaretByCharactersAndLinesAndDeleteForward) {
    App app;
    Driver drv(app);
    Screen s;
    drv.setRoot(s.controller);
    // 12-point "a"s are 6 points wide; the text box is 200 - 10 wide: 31 fit on a line.
    ASSERT_TRUE(drv.type(s.text, "x"));
    // The lines start at 0, 31 and 62, and the text ends at 64. Setting it leaves the caret at
    // that end, where the next check starts.
    s.text->setText(std::string(31, 'a') + std::string(31, 'b') + "cc");
    EXPECT_EQ(s.text->caretMovedByLines(-1), 33u);  // from the end (12 points in): 2 into line 2
    s.text->setSelectedRange(NSMakeRange(5, 0));
    ASSERT_TRUE(performEditingKey(EditingKey::Down));
    // Position 5 of the first line becomes position 5 of the second: 31 + 5 = 36.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(36, 0));
    ASSERT_TRUE(performEditingKey(EditingKey::Down));
    // The same column would be 62 + 5 = 67, but the last line has just two characters.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(64, 0));  // the short last line's end
    ASSERT_TRUE(performEditingKey(EditingKey::Down));
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(64, 0));  // past the last line: the end
    ASSERT_TRUE(performEditingKey(EditingKey::Up));
    // Two characters into the last line leads to 31 + 2 = 33. The column is taken from where the
    // caret is now; the 5 it had before the short line is not remembered.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(33, 0));
    ASSERT_TRUE(performEditingKey(EditingKey::Up));
    // The first Up reaches 2 on the top line, and this one has no line above it.
    ASSERT_TRUE(performEditingKey(EditingKey::Up));
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(0, 0));  // past the first line: the start

    // Left and Right collapse a selection to its ends; a forward delete takes a selection or
    // the character after the caret.
    s.text->setText("a" + kGrin + "bc");
    // Units 1 to 3 hold the emoji and the b, so the selection's ends are 1 and 4. Neither arrow
    // moves a further character beyond them.
    s.text->setSelectedRange(NSMakeRange(1, 3));
    ASSERT_TRUE(performEditingKey(EditingKey::Right));
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(4, 0));
    s.text->setSelectedRange(NSMakeRange(1, 3));
    ASSERT_TRUE(performEditingKey(EditingKey::Left));
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(1, 0));
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteForward));
    EXPECT_EQ(s.text->text(), "abc");
    // A forward delete leaves the caret in place and the rest of the text closes up to it.
    EXPECT_EQ(s.text->selectedRange(), NSMakeRange(1, 0));
    ASSERT_TRUE(performEditingKey(EditingKey::End));
    ASSERT_TRUE(performEditingKey(EditingKey::DeleteForward));  // at the end: nothing
    EXPECT_EQ(s.text->text(), "abc");
    ASSERT_TRUE(performEditingKey(EditingKey::Home));
    typeIntoFirstResponder("_");
    EXPECT_EQ(s.text->text(), "_abc");
}

TEST(HardwareKeys, TabGoesToTheNextTextInputInReadingOrderAndRoundAgain) {
    App app;
    Driver drv(app);
    auto screen = std::make_shared<UIViewController>();
    // Makes a field of fixed size and adds it to the screen at once, so the order of the calls is
    // the order of the subviews.
    auto at = [&](double x, double y) {
        auto field = UITextField::initWithFrame(CGRectMake(x, y, 100, 30));
        screen->view()->addSubview(field);
        return field;
    };
    // Added out of order: the right one of the first row, the left one, then one lower down.
    auto right = at(160, 100), left = at(20, 102), lower = at(20, 200);
    // Both lie between the first row and the lower field, so they would come up between those two
    // stops if Tab did not pass over them.
    auto hidden = at(20, 150), disabled = at(20, 160);
    hidden->setHidden(true);
    disabled->setEnabled(false);
    auto notes = UITextView::initWithFrame(CGRectMake(20, 300, 200, 60));
    screen->view()->addSubview(notes);
    drv.setRoot(screen);

    EXPECT_FALSE(performEditingKey(EditingKey::Next));  // nothing is editing
    ASSERT_TRUE(drv.tap(left));
    // Starts with the stop after the left field and ends with the left field, so the last step
    // proves the wrap. The left field is two points lower than the right one yet leads to it: such
    // a small difference still counts as one row, ordered by x.
    const std::vector<std::shared_ptr<UIView>> forward{right, lower, notes, left};
    for (const auto& want : forward) {
        ASSERT_TRUE(performEditingKey(EditingKey::Next));
        EXPECT_EQ(drv.firstResponder(), want);
    }
    // The left field is first in reading order, so going back from it wraps to the last input.
    ASSERT_TRUE(performEditingKey(EditingKey::Previous));
    EXPECT_EQ(drv.firstResponder(), notes);
    typeIntoFirstResponder("n");
    EXPECT_EQ(notes->text(), "n");
    EXPECT_TRUE(left->text().empty());
}

TEST(PageControl, TapsStepWithinThePagesAndSingleOnesHide) {
    App app;
    Driver drv(app);
    auto screen = std::make_shared<UIViewController>();
    auto dots = UIPageControl::initWithFrame(CGRectMake(0, 200, 320, 20));
    screen->view()->addSubview(dots);
    drv.setRoot(screen);
    dots->setHidesForSinglePage(true);
    dots->setNumberOfPages(1);
    EXPECT_FALSE(dots->showsDots());
    dots->setNumberOfPages(3);
    EXPECT_TRUE(dots->showsDots());
    int changes = 0;
    struct Counter : NSObject {
        int* n;
        void changed() { ++*n; }
    };
    // Held by the test until the end, so the target is there for each tap. It writes through a
    // pointer to the local counter.
    auto counter = std::make_shared<Counter>();
    counter->n = &changes;
    dots->addTarget(counter, &Counter::changed, UIControlEventValueChanged);

    // The Driver taps the centre, which is the right half: one page on, then stuck at the end.
    for (long expected : {1L, 2L, 2L}) {
        ASSERT_TRUE(drv.tap(dots));
        EXPECT_EQ(dots->currentPage(), expected);
    }
    // Pages count from 0, so the third tap finds the last page, 2, already showing. A tap that
    // leaves the page as it was sends no event.
    EXPECT_EQ(changes, 2);
    // An index beyond the last page is cut to it.
    dots->setCurrentPage(9);
    EXPECT_EQ(dots->currentPage(), 2);
    // With two pages the last index is 1, so lowering the count pulls the current page back from
    // 2.
    dots->setNumberOfPages(2);
    EXPECT_EQ(dots->currentPage(), 1);
}

TEST(ControlTracking, AHeldFingerReportsDragsAndWhereItLifts) {
    App app;
    Driver drv(app);
    auto screen = std::make_shared<UIViewController>();
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(50, 300, 200, 36));
    screen->view()->addSubview(button);
    drv.setRoot(screen);
    // One handler for each event, so the log shows which events a movement sends and in what
    // order.
    struct Log : NSObject {
        std::vector<std::string> events;
        void down() { events.push_back("down"); }
        void exit() { events.push_back("exit"); }
        void enter() { events.push_back("enter"); }
        void outside() { events.push_back("outside"); }
        void upIn() { events.push_back("up-in"); }
        void upOut() { events.push_back("up-out"); }
    };
    auto log = std::make_shared<Log>();
    button->addTarget(log, &Log::down, UIControlEventTouchDown);
    button->addTarget(log, &Log::exit, UIControlEventTouchDragExit);
    button->addTarget(log, &Log::enter, UIControlEventTouchDragEnter);
    button->addTarget(log, &Log::outside, UIControlEventTouchDragOutside);
    button->addTarget(log, &Log::upIn, UIControlEventTouchUpInside);
    button->addTarget(log, &Log::upOut, UIControlEventTouchUpOutside);

    // The finger stays down until lift(), so the test can look at the button between movements.
    auto finger = drv.press(button);
    ASSERT_TRUE(finger.isDown());
    EXPECT_TRUE(button->isHighlighted());
    finger.moveOutside();
    EXPECT_FALSE(button->isHighlighted());
    // The finger is already outside. Only crossing the edge sends exit or enter; a further move
    // out there sends outside.
    finger.moveOutside();
    finger.moveInside();
    finger.moveOutside();
    finger.lift();
    auto again = drv.press(button);
    again.lift();
    // The first finger goes down, out, further outside, in, out again and lifts there, which gives
    // up-out. The second goes down and lifts without moving, which gives up-in.
    EXPECT_EQ(log->events, (std::vector<std::string>{"down", "exit", "outside", "enter", "exit", "up-out", "down",
                                                     "up-in"}));
}
