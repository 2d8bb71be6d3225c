// The input bar as a member uses it below a conversation: heights as the text grows and
// shrinks, the five modes with their panels and the keyboard, the two send paths, faces and
// delete at the caret, hold-to-talk, and a picture of the bar in each mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KitFixtures.h"
#include "support/PngPixels.h"
#include "support/PngReference.h"
#include "chatkit/input/KQTextAttachment.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmojiEmoticons.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/UIDevice.h"
#include "platform/ui/UIPasteboard.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;

namespace {

const std::string kSmile = VelkEmoji::emojiWithCode(0x1F60A);  // a keyboard emoji, "[):]"
const std::string kGrin = VelkEmojiEmoticons::grinningFace();  // not on the keyboard
const std::string kPicture = "\xEF\xBF\xBC";                   // an inline picture's character

// The chat screen's side of the bar: it records what the bar hands it and drives the overlay
// as the chat screen does.
struct Screen : KQChatToolbarDelegate, VelkChatBarMoreViewDelegate {
    std::vector<double> heights;
    std::vector<std::string> sent;
    std::vector<platform::Value> exts;
    std::vector<std::string> events;
    bool takesSend = true;

    void chatToolbarDidChangeFrameToHeight(double h) override { heights.push_back(h); }
    void inputTextViewWillBeginEditing(const std::shared_ptr<VelkTextView>&) override { events.push_back("willBegin"); }
    void inputTextViewDidBeginEditing(const std::shared_ptr<VelkTextView>&) override { events.push_back("didBegin"); }
    void didSendText(const std::string& text) override { sent.push_back(text); }
    void didSendText(const std::string& text, const platform::Value& ext) override {
        sent.push_back(text);
        exts.push_back(ext);
    }
    bool implementsDidSendText() const override { return takesSend; }
    bool implementsDidSendTextWithExt() const override { return takesSend; }
    void didStartRecordingVoiceAction(const std::shared_ptr<UIView>& v) override {
        events.push_back("start");
        if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(v)) overlay->recordButtonTouchDown();
    }
    void didCancelRecordingVoiceAction(const std::shared_ptr<UIView>& v) override {
        events.push_back("cancel");
        if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(v)) overlay->recordButtonTouchUpOutside();
    }
    void didFinishRecoingVoiceAction(const std::shared_ptr<UIView>& v) override {
        events.push_back("finish");
        if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(v)) overlay->recordButtonTouchUpInside();
    }
    void didDragOutsideAction(const std::shared_ptr<UIView>& v) override {
        events.push_back("outside");
        if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(v)) overlay->recordButtonDragOutside();
    }
    void didDragInsideAction(const std::shared_ptr<UIView>& v) override {
        events.push_back("inside");
        if (auto overlay = std::dynamic_pointer_cast<VelkRecordView>(v)) overlay->recordButtonDragInside();
    }
    void moreViewPhotoAction(const Panel&) override { events.push_back("photo"); }
};

class InputBar : public ::testing::Test {
protected:
    explicit InputBar(std::int32_t type = 0, bool appResources = false) : kit(appResources), drv(kit.app()) {
        controller = std::make_shared<UIViewController>();
        controller->view()->setBackgroundColor(UIColor::whiteColor());
        bar = VelkChatToolbar::initWithFrame(CGRectMake(0, 568 - VelkChatToolbar::defaultHeight(), 320,
                                                        VelkChatToolbar::defaultHeight()),
                                             type);
        bar->setDelegate(screen);
        // The chat screen gives the face panel the keyboard's emoji, 3 rows of 7.
        face()->setEmotionManagers({VelkEmotionManager::initWithType(0, 3, 7, VelkEmoji::allEmoji())});
        controller->view()->addSubview(bar);
        drv.setRoot(controller);
    }
    ~InputBar() override { Keyboard::shared().setHeight(Keyboard::kHeight); }

    std::shared_ptr<VelkFaceView> face() { return std::dynamic_pointer_cast<VelkFaceView>(bar->faceView()); }
    std::shared_ptr<VelkChatBarMoreView> more() { return std::dynamic_pointer_cast<VelkChatBarMoreView>(bar->moreView()); }
    const std::shared_ptr<VelkTextView>& text() { return bar->inputTextView(); }
    double stripHeight() { return bar->toolbarView()->frame().size.height; }
    double barHeight() { return bar->frame().size.height; }
    double barBottom() { return CGRectGetMaxY(bar->frame()); }
    // The face grid's button for an index of `faces` (the delete key by its tag).
    std::shared_ptr<UIButton> faceCell(long tag, long page = 0) {
        for (const auto& v : face()->facialView()->scrollview()->subviews())
            if (auto b = std::dynamic_pointer_cast<UIButton>(v);
                b && b->tag() == tag && long(b->frame().origin.x / 320) == page)
                return b;
        return nullptr;
    }
    bool showFacePage(long page) {
        return drv.scrollTo(face()->facialView()->scrollview(), {double(page) * 320, 0});
    }
    // Escape text for an inline picture as the face grid enters it.
    void enterPicture(const std::string& number) { bar->selectedFacialView("\\::a" + number + "]", false); }

    kit::KitApp kit;
    test::Driver drv;
    std::shared_ptr<Screen> screen = std::make_shared<Screen>();
    std::shared_ptr<UIViewController> controller;
    std::shared_ptr<VelkChatToolbar> bar;
};

class GroupInputBar : public InputBar {
protected:
    GroupInputBar() : InputBar(1) {}
};

// The bar with the application's own pictures and string tables, as users see it.
class InputBarPictures : public InputBar {
protected:
    InputBarPictures() : InputBar(0, true) {}
};

}  // namespace

TEST_F(InputBar, BuildsItsStripFromThePaddingsAndItems) {
    EXPECT_EQ(bar->chatBarType(), 0);
    EXPECT_EQ(VelkChatToolbar::initWithFrame(CGRectMake(0, 0, 320, 10))->chatBarType(), 1);
    const auto small = VelkChatToolbar::initWithFrame(CGRectMake(0, 0, 320, 10), 0);
    EXPECT_EQ(small->frame().size.height, 46);  // raised to 2 × 5 + 36
    EXPECT_EQ(VelkChatToolbar::initWithFrame(CGRectMake(0, 0, 320, 10), 4, 10, 40, 100, 0)->frame().size.height, 60);

    struct Frame {
        std::shared_ptr<UIView> view;
        CGRect expected;
    };
    for (const auto& f : std::vector<Frame>{{bar->styleButton(), CGRectMake(8, 5, 36, 36)},
                                            {text(), CGRectMake(52, 5, 320 - 96 - 52, 36)},
                                            {bar->recordButton(), CGRectMake(52, 5, 320 - 96 - 52, 36)},
                                            {bar->faceButton(), CGRectMake(320 - 88, 5, 36, 36)},
                                            {bar->moreButton(), CGRectMake(320 - 44, 5, 36, 36)}})
        EXPECT_EQ(f.view->frame(), f.expected) << f.view->accessibilityIdentifier();
    ASSERT_EQ(bar->rightItems().size(), 2u);
    EXPECT_EQ(bar->rightItems()[0]->button2View(), bar->faceView());
    EXPECT_EQ(bar->rightItems()[1]->button2View(), bar->moreView());
    EXPECT_EQ(bar->leftItems()[0]->button2View(), nullptr);
    EXPECT_EQ(text()->returnKeyType(), UIReturnKeySend);
    EXPECT_EQ(bar->previousTextViewContentHeight(), 36);
    EXPECT_EQ(more()->delegate(), screen);  // the screen is also the action panel's delegate

    // New right items replace the old ones; entries without a button are skipped.
    auto extra = UIButton::buttonWithType(UIButtonTypeCustom);
    bar->setInputViewRightItems({VelkChatToolbarItem::initWithButton(nullptr, nullptr),
                                 VelkChatToolbarItem::initWithButton(extra, nullptr)});
    EXPECT_EQ(bar->rightItems().size(), 1u);
    EXPECT_EQ(bar->faceButton()->superview(), nullptr);
    EXPECT_EQ(extra->frame(), CGRectMake(320 - 44, 5, 36, 36));
    EXPECT_EQ(CGRectGetMaxX(text()->frame()), 320 - 52);
}

TEST_F(InputBar, GrowsLineByLineUpTo150AndShrinksBackAsTheTextGoes) {
    Keyboard::shared().setHeight(0);  // a hardware keyboard: the bar is the strip alone
    ASSERT_TRUE(drv.tap(text()));
    std::vector<double> strips{stripHeight()};
    // Each "wordy " is 44 points of 16-point text; three fill a line of the 162-point text area.
    for (int word = 0; word < 3 * 9; ++word) {
        ASSERT_TRUE(drv.type(text(), "wordy "));
        if (stripHeight() != strips.back()) strips.push_back(stripHeight());
        EXPECT_EQ(barBottom(), 568);
    }
    // 16-point lines are 19.2 high plus the 16 of the insets, rounded up; capped at 150.
    EXPECT_EQ(strips, (std::vector<double>{46, 65, 84, 103, 122, 142, 160}));
    EXPECT_EQ(text()->frame().size.height, 150);
    EXPECT_EQ(screen->heights, std::vector<double>(strips.begin() + 1, strips.end()));
    const std::size_t told = screen->heights.size();
    while (text()->hasText()) ASSERT_TRUE(drv.pressDelete());
    EXPECT_EQ(stripHeight(), 46);
    EXPECT_EQ(text()->frame().size.height, 36);
    EXPECT_EQ(screen->heights.back(), 46);
    // Shrinking told each step once; re-measuring to the same height tells nothing.
    EXPECT_EQ(screen->heights.size(), told + 6);
    bar->selectedFacialView(std::nullopt, true);
    EXPECT_EQ(screen->heights.size(), told + 6);
}

TEST_F(InputBar, ModesMovePanelsAndTheKeyboard) {
    struct Mode {
        bool textShown, recordShown;
        std::shared_ptr<UIView> panel;
        bool keyboard;
        double height;
    };
    auto expectMode = [&](const char* name, const Mode& m) {
        SCOPED_TRACE(name);
        EXPECT_EQ(!text()->isHidden(), m.textShown);
        EXPECT_EQ(!bar->recordButton()->isHidden(), m.recordShown);
        EXPECT_EQ(bar->activityButtomView(), m.panel);
        if (m.panel) EXPECT_EQ(m.panel->superview(), bar);
        EXPECT_EQ(drv.keyboardVisible(), m.keyboard);
        EXPECT_EQ(barHeight(), m.height);
        EXPECT_EQ(barBottom(), 568);
        EXPECT_EQ(bar->isShowButtomView(), m.height > 46);
    };
    expectMode("idle", {true, false, nullptr, false, 46});

    ASSERT_TRUE(drv.tap(text()));
    expectMode("typing", {true, false, nullptr, true, 46 + 216});
    EXPECT_EQ(screen->events, (std::vector<std::string>{"willBegin", "didBegin"}));

    screen->heights.clear();
    ASSERT_TRUE(drv.tap(bar->faceButton()));
    expectMode("face", {true, false, bar->faceView(), false, 46 + 180});
    EXPECT_EQ(screen->heights, (std::vector<double>{46, 46 + 180}));  // the keyboard goes first
    EXPECT_EQ(bar->faceView()->frame().origin.y, 46);
    EXPECT_TRUE(bar->faceButton()->isSelected());

    ASSERT_TRUE(drv.tap(bar->moreButton()));
    expectMode("more", {true, false, bar->moreView(), false, 46 + 150});
    EXPECT_FALSE(bar->faceButton()->isSelected());
    EXPECT_EQ(bar->faceView()->superview(), nullptr);

    // The open panel's button again: the keyboard comes back and takes the panel's place.
    ASSERT_TRUE(drv.tap(bar->moreButton()));
    expectMode("typing again", {true, false, nullptr, true, 46 + 216});
    EXPECT_EQ(bar->moreView()->superview(), nullptr);

    ASSERT_TRUE(drv.type(text(), "dropped"));
    ASSERT_TRUE(drv.tap(bar->styleButton()));
    expectMode("voice", {false, true, nullptr, false, 46});
    EXPECT_EQ(text()->text(), "");

    ASSERT_TRUE(drv.tap(bar->faceButton()));  // from voice: the text view is back, the voice button off
    expectMode("face from voice", {true, false, bar->faceView(), false, 46 + 180});
    EXPECT_FALSE(bar->styleButton()->isSelected());

    bar->endEditing(true);
    expectMode("idle after endEditing", {true, false, nullptr, false, 46});
    EXPECT_FALSE(bar->faceButton()->isSelected());

    ASSERT_TRUE(drv.tap(bar->styleButton()));
    bar->endEditing(true);  // a selected voice button stays selected
    EXPECT_TRUE(bar->styleButton()->isSelected());
    ASSERT_TRUE(drv.tap(bar->styleButton()));
    expectMode("voice off: typing", {true, false, nullptr, true, 46 + 216});
}

TEST_F(GroupInputBar, TheGroupActionPanelIs80High) {
    ASSERT_TRUE(drv.tap(bar->moreButton()));
    EXPECT_EQ(barHeight(), 46 + 80);
    EXPECT_EQ(more()->maxIndex(), 2);
    ASSERT_TRUE(drv.tap(more()->photoButton()));  // the panel's taps reach the screen
    EXPECT_EQ(screen->events, std::vector<std::string>{"photo"});
}

TEST_F(InputBar, ReturnSendsOnceWithFacesAsEscapesAndPasteKeepsLineBreaks) {
    ASSERT_TRUE(drv.type(text(), "hello"));
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_EQ(screen->sent, std::vector<std::string>{"hello"});
    EXPECT_EQ(text()->text(), "");
    ASSERT_TRUE(drv.pressReturn());  // the return key is off without text
    EXPECT_EQ(screen->sent.size(), 1u);

    // A picture face typed through the grid goes out as its escape, never as U+FFFC.
    ASSERT_TRUE(drv.type(text(), "hi"));
    enterPicture("12");
    ASSERT_TRUE(drv.type(text(), kSmile));
    EXPECT_EQ(text()->text(), "hi" + kPicture + kSmile);
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_EQ(screen->sent.back(), "hi\\::a12]" + kSmile);

    UIPasteboard::generalPasteboard().setString("a\nb");
    ASSERT_TRUE(drv.menu().showOn(text()));
    ASSERT_TRUE(drv.menu().tap("Paste"));
    EXPECT_EQ(text()->text(), "a\nb");
    EXPECT_EQ(screen->sent.size(), 2u);

    // Without a delegate that takes the send, return neither sends nor inserts nor clears.
    screen->takesSend = false;
    ASSERT_TRUE(drv.pressReturn());
    EXPECT_EQ(text()->text(), "a\nb");
    EXPECT_EQ(screen->sent.size(), 2u);
}

TEST_F(InputBar, FaceGridInsertsAtTheCaretAndDeleteTakesWholeCharactersBeforeIt) {
    ASSERT_TRUE(drv.tap(bar->faceButton()));
    ASSERT_TRUE(drv.tap(faceCell(0)));  // the first emoji
    ASSERT_TRUE(drv.tap(faceCell(1)));
    EXPECT_EQ(text()->text(), VelkEmoji::allEmoji()[0] + VelkEmoji::allEmoji()[1]);
    // On page 2 the 21st emoji carries tag 21: faces holds the delete key's place at 20.
    ASSERT_TRUE(showFacePage(1));
    ASSERT_TRUE(drv.tap(faceCell(21, 1)));
    EXPECT_EQ(text()->text(), VelkEmoji::allEmoji()[0] + VelkEmoji::allEmoji()[1] + VelkEmoji::allEmoji()[20]);

    // "a" + keyboard emoji + picture + other emoji + "b", with the caret at each place.
    const std::string all = "a" + kSmile + kPicture + kGrin + "b";
    struct Case {
        NSUInteger caret;
        std::string left;
    };
    for (const Case& c : std::vector<Case>{
             {7, "a" + kSmile + kPicture + kGrin},   // after "b": one unit
             {6, "a" + kSmile + kPicture + "b"},     // after the other emoji: both units
             {5, "a" + kSmile + kPicture + "b"},     // inside a pair: the pair goes whole
             {4, "a" + kSmile + kGrin + "b"},        // after the picture: one unit
             {3, "a" + kPicture + kGrin + "b"},      // after the keyboard emoji: both units
             {1, kSmile + kPicture + kGrin + "b"},
             {0, all},                               // at the start: nothing
         }) {
        text()->setText("");
        ASSERT_TRUE(drv.type(text(), "a" + kSmile));
        enterPicture("12");
        ASSERT_TRUE(drv.type(text(), kGrin + "b"));
        ASSERT_EQ(text()->text(), all);
        ASSERT_TRUE(drv.tap(bar->faceButton()));
        text()->setSelectedRange(NSMakeRange(c.caret, 0));
        ASSERT_TRUE(drv.tap(faceCell(VelkFacialView::kDeleteTag)));
        EXPECT_EQ(text()->text(), c.left) << "caret " << c.caret;
        EXPECT_LE(text()->selectedRange().location, c.caret);
        EXPECT_TRUE(platform::isValidUTF8(text()->text()));
    }
}

TEST_F(InputBar, FacePanelSendTurnsPicturesIntoEscapesAndAnimatedFacesGoWithTheirName) {
    ASSERT_TRUE(drv.tap(bar->faceButton()));
    ASSERT_TRUE(drv.tap(face()->sendButton()));  // nothing to send yet
    EXPECT_TRUE(screen->sent.empty());

    text()->setText("hi");
    enterPicture("12");
    enterPicture("7");  // no picture a7: shown as text, sent as typed
    ASSERT_EQ(text()->attributedText().length(), 3u + 4u);
    ASSERT_TRUE(drv.tap(face()->sendButton()));
    EXPECT_EQ(screen->sent, std::vector<std::string>{"hi\\::a12][表情]"});
    EXPECT_EQ(text()->text(), "");

    text()->setText("typed");
    bar->sendFaceWithEmotion("dance.gif");
    bar->sendFaceWithEmotion("");
    ASSERT_EQ(screen->sent.size(), 2u);
    EXPECT_EQ(screen->sent.back(), "[动画表情]");
    EXPECT_EQ(screen->exts.back(), (platform::Value{{"kq_emotion", "dance.gif"}}));
    EXPECT_EQ(text()->text(), "typed");
}

TEST_F(InputBar, HoldToTalkReportsEachFingerMoveWithTheOverlay) {
    ASSERT_TRUE(drv.tap(bar->styleButton()));
    auto overlay = std::dynamic_pointer_cast<VelkRecordView>(bar->recordView());
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->frame(), CGRectMake(90, 130, 140, 140));
    overlay->setUpCancelText("up to cancel");
    overlay->setLoosenCancelText("let go to cancel");

    auto finger = drv.press(bar->recordButton());
    EXPECT_TRUE(overlay->isTiming());
    finger.moveOutside();
    EXPECT_EQ(overlay->hintLabel()->text(), "let go to cancel");
    EXPECT_EQ(overlay->hintLabel()->backgroundColor(), UIColor::redColor());
    finger.moveInside();
    EXPECT_EQ(overlay->hintLabel()->text(), "up to cancel");
    finger.lift();
    EXPECT_FALSE(overlay->isTiming());
    EXPECT_TRUE(bar->recordButton()->isEnabled());

    auto cancelled = drv.press(bar->recordButton());
    cancelled.moveOutside();
    cancelled.lift();
    EXPECT_EQ(screen->events, (std::vector<std::string>{"start", "outside", "inside", "finish", "start", "outside",
                                                        "cancel"}));
    controller->view()->addSubview(overlay);
    drv.press(bar->recordButton());
    bar->cancelTouchRecord();
    EXPECT_FALSE(overlay->isTiming());
    EXPECT_EQ(overlay->superview(), nullptr);
}

// The pictures stay in artefacts/input_bar/ of the build folder; each mode must draw something
// different from the one before and look like its reviewed reference (reference/ beside this file).
TEST_F(InputBarPictures, SnapshotsOfEachMode) {
    drv.setSnapDir((std::filesystem::current_path() / "artefacts" / "input_bar").string());
    std::optional<std::vector<unsigned char>> previous;
    auto snap = [&](const std::string& name) {
        ASSERT_TRUE(drv.snapshot("input-bar-" + name));
        const auto pixels = kqtest::readPngPixels(drv.snapshots().back());
        EXPECT_TRUE(pixels.read);
        EXPECT_GT(pixels.nonUniformShare, 0.001) << name;
        std::ifstream in(drv.snapshots().back(), std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (previous) EXPECT_NE(bytes, *previous) << name << " looks like the mode before";
        previous = std::move(bytes);
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(),
                                               std::filesystem::path(__FILE__).parent_path() / "reference"));
    };
    snap("idle");
    ASSERT_TRUE(drv.type(text(), "hello " + kSmile));
    snap("typing");
    ASSERT_TRUE(drv.tap(bar->faceButton()));
    snap("face");
    ASSERT_TRUE(drv.tap(bar->moreButton()));
    snap("more");
    ASSERT_TRUE(drv.tap(bar->styleButton()));
    snap("voice");
    ASSERT_EQ(drv.snapshots().size(), 5u);
}

TEST_F(InputBar, KeyboardChangingSizeWhileUpMovesTheStripWithIt) {
    ASSERT_TRUE(drv.tap(text()));
    EXPECT_EQ(barHeight(), 46 + 216);
    Keyboard::shared().setHeight(250);  // another input mode
    EXPECT_EQ(barHeight(), 46 + 250);
    EXPECT_EQ(barBottom(), 568);
    ASSERT_TRUE(drv.tap(bar->faceButton()));
    EXPECT_EQ(barHeight(), 46 + 180);
}

TEST(VelkTextViewPlaceholder, DrawsAShortenedPlaceholderOnlyWhileEmpty) {
    kit::KitApp kit;
    auto view = VelkTextView::initWithFrame(CGRectMake(0, 0, 200, 36));
    EXPECT_EQ(view->font(), UIFont::systemFontOfSize(16));
    EXPECT_EQ(view->placeHolderTextColor(), UIColor::lightGrayColor());
    // One phone line holds 33 units: a longer placeholder keeps 25, trimmed, and "...".
    view->setPlaceHolder("  Say something nice to your friends today");
    EXPECT_EQ(view->placeHolder(), "Say something nice to y...");
    view->setPlaceHolderTextColor(UIColor::blueColor());
    auto drawn = [&] {
        UIGraphicsBeginImageContext({200, 36});
        auto context = UIGraphicsGetCurrentContext();
        view->drawRect(view->bounds());
        std::vector<CGContext::Op> texts;
        for (const auto& op : context->ops())
            if (op.name == "text") texts.push_back(op);
        UIGraphicsEndImageContext();
        return texts;
    };
    const auto empty = drawn();
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].text, "Say something nice to y...");
    EXPECT_EQ(empty[0].rect.origin, (CGPoint{10, 7}));
    EXPECT_EQ(empty[0].color, UIColor::blueColor());
    view->setText("hi");
    EXPECT_TRUE(drawn().empty());

    struct Lines {
        UIUserInterfaceIdiom idiom;
        std::size_t units;
        long lines;
    };
    for (const Lines& c : std::vector<Lines>{{UIUserInterfaceIdiomPhone, 32, 1}, {UIUserInterfaceIdiomPhone, 33, 2},
                                             {UIUserInterfaceIdiomPad, 108, 1}, {UIUserInterfaceIdiomPad, 109, 2}}) {
        UIDevice::currentDevice()->setUserInterfaceIdiom(c.idiom);
        EXPECT_EQ(VelkTextView::numberOfLinesForMessage(std::string(c.units, 'x')), c.lines) << c.units;
    }
    // An emoji counts two units.
    EXPECT_EQ(VelkTextView::numberOfLinesForMessage(std::string(107, 'x') + kSmile), 2);
    UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
}
