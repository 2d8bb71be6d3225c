// The action panel's grid (positions, tags, pages, insert and remove), the hold-to-talk
// overlay's level frames from a real recording on the manual clock, and the face panel's
// pages, delete keys, tags and set selector.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "KitFixtures.h"
#include "chatkit/device/KQCDDeviceManager.h"
#include "chatkit/input/VelkChatBarMoreView.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkFaceView.h"
#include "chatkit/input/VelkRecordView.h"
#include "platform/media/AVAudioRecorder.h"
#include "platform/media/WaveFile.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/Driver.h"

using namespace ui;

namespace {

// Every callback adds to one log, so a test can check both which actions came and in what order.
// The built-in buttons have callbacks of their own; inserted items share the last one and are told
// apart by index.
struct Actions : VelkChatBarMoreViewDelegate {
    std::vector<std::string> log;
    void moreViewTakePicAction(const Panel&) override { log.push_back("camera"); }
    void moreViewPhotoAction(const Panel&) override { log.push_back("photo"); }
    void moreViewLocationAction(const Panel&) override { log.push_back("location"); }
    void moreViewAudioCallAction(const Panel&) override { log.push_back("voice call"); }
    void moreViewVideoCallAction(const Panel&) override { log.push_back("video call"); }
    void moreViewDidItemInMoreViewAtIndex(const Panel&, std::int64_t i) override {
        log.push_back("item " + std::to_string(i));
    }
};

// Emoji and picture faces arrive through selectedFacialView, animated ones through
// sendFaceWithEmotion. The different prefixes in the log show which way a face took.
struct Faces : KQFaceDelegate {
    std::vector<std::string> log;
    void selectedFacialView(const std::optional<std::string>& text, bool isDelete) override {
        // A delete is logged without its text. A pick that comes without text shows up as "pick
        // ?", so it fails a comparison instead of passing unseen.
        log.push_back(isDelete ? "delete" : "pick " + text.value_or("?"));
    }
    void sendFace() override { log.push_back("send"); }
    void sendFaceWithEmotion(const std::string& name) override { log.push_back("gif " + name); }
};

class Panels : public ::testing::Test {
protected:
    Panels() : drv(kit.app()) {
        screen->view()->setBackgroundColor(UIColor::whiteColor());
        drv.setRoot(screen);
    }
    // The height of 80 is only a starting value: the panel sets its own from the number of items,
    // such as 150 for type 0 with its five buttons.
    std::shared_ptr<VelkChatBarMoreView> panel(std::int32_t type) {
        auto p = VelkChatBarMoreView::initWithFrame(CGRectMake(0, 300, 320, 80), type);
        p->setDelegate(actions);
        screen->view()->addSubview(p);
        return p;
    }
    // The sets must be handed over before the panel is added to the screen, because being added is
    // what loads the first one.
    std::shared_ptr<VelkFaceView> facePanel(std::vector<std::shared_ptr<VelkEmotionManager>> sets) {
        auto p = VelkFaceView::initWithFrame(CGRectMake(0, 300, 320, 180));
        p->setDelegate(faces);
        p->setEmotionManagers(std::move(sets));
        screen->view()->addSubview(p);  // loads the first set
        return p;
    }
    // The grid's buttons: (tag, page) in layout order.
    static std::vector<std::shared_ptr<UIButton>> cells(const std::shared_ptr<VelkFacialView>& grid) {
        std::vector<std::shared_ptr<UIButton>> out;
        // The scroll view may hold other views too; the cast keeps just the buttons.
        for (const auto& v : grid->scrollview()->subviews())
            if (auto b = std::dynamic_pointer_cast<UIButton>(v)) out.push_back(b);
        return out;
    }
    // Returns the first button with the tag. Delete keys share one tag on all pages, so asking for
    // kDeleteTag gives the first in subview order. A tag that is not there gives null.
    static std::shared_ptr<UIButton> cell(const std::shared_ptr<VelkFacialView>& grid, long tag) {
        for (const auto& b : cells(grid))
            if (b->tag() == tag) return b;
        return nullptr;
    }
    // A cell is 320 / 7 wide, which has no exact binary value, so frames are compared within a
    // tiny tolerance rather than for equality.
    static void expectFrameNear(CGRect a, CGRect b) {
        EXPECT_NEAR(a.origin.x, b.origin.x, 1e-9);
        EXPECT_NEAR(a.origin.y, b.origin.y, 1e-9);
        EXPECT_NEAR(a.size.width, b.size.width, 1e-9);
        EXPECT_NEAR(a.size.height, b.size.height, 1e-9);
    }
    // Numbers start at 1 while tags and indices start at 0, so the name at index 11 of the "a"
    // list is "a12".
    static std::vector<std::string> names(const std::string& prefix, int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back(prefix + std::to_string(i));
        return out;
    }

    // The declaration order matters: members are made from top to bottom and drv is built from
    // kit's app, so kit has to come first. It is also destroyed last, after the driver that uses
    // it.
    kit::KitApp kit;
    test::Driver drv;
    std::shared_ptr<UIViewController> screen = std::make_shared<UIViewController>();
    std::shared_ptr<Actions> actions = std::make_shared<Actions>();
    std::shared_ptr<Faces> faces = std::make_shared<Faces>();
};

}  // namespace

TEST_F(Panels, ActionPanelPlacesTheBuiltInItemsForEachChatType) {
    struct Case {
        std::int32_t type;
        double height;
        std::vector<CGPoint> origins;
        std::vector<std::string> taps;
    };
    // Four buttons of 50 with five gaps of 24 fill the width of 320, so the columns are 74 apart:
    // 24, 98, 172, 246. Rows are 70 apart from y = 10. One row makes the panel 80 high and two
    // rows 150, so the fifth button of type 0 starts the second row at y = 80.
    for (const Case& c : std::vector<Case>{
             {0, 150, {{24, 10}, {98, 10}, {172, 10}, {246, 10}, {24, 80}},
              {"photo", "location", "camera", "voice call", "video call"}},
             {1, 80, {{24, 10}, {98, 10}, {172, 10}}, {"photo", "location", "camera"}},
         }) {
        SCOPED_TRACE(c.type);
        // Both rounds write to the fixture's one log, so it is emptied before each panel is
        // tapped.
        actions->log.clear();
        auto p = panel(c.type);
        EXPECT_EQ(p->frame().size.height, c.height);
        EXPECT_EQ(p->scrollview()->frame(), CGRectMake(0, 0, 320, c.height));
        // The page dots take the bottom 20 points of the panel and stay hidden while there is a
        // single page.
        EXPECT_EQ(p->pageControl()->frame(), CGRectMake(0, c.height - 20, 320, 20));
        EXPECT_TRUE(p->pageControl()->isHidden());
        EXPECT_EQ(p->maxIndex(), std::int64_t(c.origins.size()) - 1);
        EXPECT_EQ(p->backgroundColor(), UIColor::whiteColor());
        for (std::size_t i = 0; i < c.origins.size(); ++i) {
            auto button = p->buttonAtIndex(std::int64_t(i));
            ASSERT_TRUE(button);
            // A button's tag is its index plus 1000.
            EXPECT_EQ(button->tag(), 1000 + long(i));
            EXPECT_EQ(button->frame(), CGRectMake(c.origins[i].x, c.origins[i].y, 50, 50));
            // The caption starts 2 points under the button, which is 50 high.
            EXPECT_EQ(p->captionForButton(button)->frame().origin.y, c.origins[i].y + 52);
            ASSERT_TRUE(drv.tap(button));
        }
        // Only the one-to-one panel has call buttons; for a group the accessor gives null, so
        // callers have to check it.
        EXPECT_EQ(p->audioCallButton() != nullptr, c.type == 0);
        EXPECT_EQ(actions->log, c.taps);
        // The next panel goes to the same place on the screen, so this one is taken away first.
        p->removeFromSuperview();
    }
}

TEST_F(Panels, ActionPanelGrowsPagesAsItemsAreAddedAndClosesGapsOnRemoval) {
    auto group = panel(1);
    auto icon = UIImage::imageNamed("user");
    // The group panel starts with three items at indices 0 to 2, so each inserted item takes the
    // next free index, here 3, and still fits in the first row.
    group->insertItemWithImage(icon, icon, "fourth");
    EXPECT_EQ(group->buttonAtIndex(3)->frame().origin, (CGPoint{246, 10}));
    EXPECT_EQ(group->frame().size.height, 80);
    // Index 4 is the first of the second row, so the panel grows from 80 to 150 and the dots move
    // down to 150 - 20 = 130.
    group->insertItemWithImage(icon, icon, "fifth");
    EXPECT_EQ(group->buttonAtIndex(4)->frame().origin, (CGPoint{24, 80}));
    EXPECT_EQ(group->frame().size.height, 150);
    EXPECT_EQ(group->pageControl()->frame(), CGRectMake(0, 130, 320, 20));
    // Adds indices 5 to 8. A page holds two rows of four, so 5 to 7 fill the first page and index
    // 8 opens the second, one panel width of 320 to the right.
    for (int i = 5; i <= 8; ++i) group->insertItemWithImage(icon, icon, "more");
    EXPECT_EQ(group->buttonAtIndex(8)->frame().origin, (CGPoint{320 + 24, 10}));  // page 2
    EXPECT_EQ(group->scrollview()->contentSize().width, 640);
    EXPECT_EQ(group->pageControl()->numberOfPages(), 2);
    EXPECT_FALSE(group->pageControl()->isHidden());

    // Paging follows the dots; added items report their index.
    ASSERT_TRUE(drv.scrollTo(group->scrollview(), {300, 0}));
    // The scroll was let go at 300 and settles on the nearer page edge at 320.
    EXPECT_EQ(group->scrollview()->contentOffset().x, 320);
    EXPECT_EQ(group->pageControl()->currentPage(), 1);
    ASSERT_TRUE(drv.tap(group->buttonAtIndex(8)));
    // Letting go at 20 settles back on the first page, where button 7 can be tapped again.
    ASSERT_TRUE(drv.scrollTo(group->scrollview(), {20, 0}));
    ASSERT_TRUE(drv.tap(group->buttonAtIndex(7)));
    EXPECT_EQ(actions->log, (std::vector<std::string>{"item 8", "item 7"}));

    // Unknown indices change nothing.
    group->updateItemWithImage(nullptr, nullptr, "", 42);
    group->removeItematIndex(42);
    group->removeItematIndex(-1);
    EXPECT_EQ(group->maxIndex(), 8);
    // An update changes the picture of the item in place; compare the unknown index above, which
    // adds nothing.
    group->updateItemWithImage(UIImage::imageNamed("chat_item_file"), nullptr, "", 3);
    EXPECT_EQ(group->buttonAtIndex(3)->imageForState(UIControlStateNormal)->name(), "chat_item_file");

    auto single = panel(0);
    // Removing the photo button moves the other four up by one slot. They are the same button
    // objects with new frames, and since four fit in one row the panel shrinks from 150 to 80.
    single->removeItematIndex(0);
    const std::vector<std::shared_ptr<UIButton>> expected{single->locationButton(), single->takePicButton(),
                                                          single->audioCallButton(), single->videoCallButton()};
    const std::vector<CGPoint> origins{{24, 10}, {98, 10}, {172, 10}, {246, 10}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(single->buttonAtIndex(std::int64_t(i)), expected[i]);
        EXPECT_EQ(expected[i]->frame().origin, origins[i]);
    }
    EXPECT_EQ(single->maxIndex(), 3);
    EXPECT_EQ(single->frame().size.height, 80);
    // The removed button still exists and can be asked for, but it is no longer in any view.
    EXPECT_EQ(single->photoButton()->superview(), nullptr);
    // The log still holds the taps on the group panel.
    actions->log.clear();
    ASSERT_TRUE(drv.tap(single->buttonAtIndex(0)));  // still the location action
    EXPECT_EQ(actions->log, std::vector<std::string>{"location"});
}

TEST_F(Panels, OverlayShowsTheRecordingLevelEveryTwentiethOfASecond) {
    // A microphone that hears full scale, then half scale, then nothing.
    std::vector<std::int16_t> mic;
    // At 8000 samples a second each loop makes half a second. The sign flips with every sample, so
    // the size of the signal is the same throughout and the level stays steady within each half.
    for (int i = 0; i < 4000; ++i) mic.push_back(i % 2 ? -32767 : 32767);
    for (int i = 0; i < 4000; ++i) mic.push_back(i % 2 ? -16384 : 16384);
    const std::string source = kit.app().home() + "/levels.wav";
    ASSERT_TRUE(platform::WaveFile::write(source, {8000, 1, mic, false}));
    // The input source is set on the class, not on one recorder, so it is put back to the empty
    // string at the end of the test.
    platform::AVAudioRecorder::setInputSource(source);
    auto manager = KQCDDeviceManager::sharedInstance();

    auto overlay = VelkRecordView::initWithFrame(CGRectMake(90, 130, 140, 140));
    screen->view()->addSubview(overlay);
    // The level picture keeps 10 points free on both sides, 140 - 20 = 120, and ends at 110, where
    // the hint label begins.
    EXPECT_EQ(overlay->levelView()->frame(), CGRectMake(10, 0, 120, 110));
    EXPECT_EQ(overlay->hintLabel()->frame(), CGRectMake(5, 110, 130, 25));
    auto frame = [&] { return overlay->levelView()->image()->name(); };
    EXPECT_EQ(frame(), "VelkUIResource.bundle/VoiceSearchFeedback001");

    // Touching down starts the overlay's timer but not the recorder. The clock is moved on before
    // recording starts to show that a tick without a recording keeps the first frame.
    overlay->recordButtonTouchDown();
    drv.advance(0.05);
    EXPECT_EQ(frame(), "VelkUIResource.bundle/VoiceSearchFeedback001");  // nothing records yet
    int started = 0;
    manager->asyncStartRecordingWithFileName("levels", [&](std::shared_ptr<platform::Error> e) {
        EXPECT_EQ(e, nullptr);
        ++started;
    });
    // The start is reported without the manual clock being moved, so the steps below can count
    // their time from here.
    ASSERT_EQ(started, 1);
    struct Step {
        double at;
        const char* frame;
    };
    // Full scale shows the last frame, half scale frame 011 (index 10), silence the first.
    double now = 0;
    // The three times lie well inside the stretches of the source: full scale until 0.5 s, half
    // scale until 1.0 s, and nothing after that.
    for (const Step& s : std::vector<Step>{{0.2, "020"}, {0.85, "011"}, {1.4, "001"}}) {
        // advance() takes a duration while the steps give times since the start. The second step
        // therefore moves on by 0.85 - 0.2 = 0.65 s.
        drv.advance(s.at - now);
        now = s.at;
        EXPECT_EQ(frame(), std::string("VelkUIResource.bundle/VoiceSearchFeedback") + s.frame) << s.at;
    }
    overlay->recordButtonTouchUpInside();
    EXPECT_FALSE(overlay->isTiming());
    // Letting go of the button ended only the overlay's timer; the recording belongs to the device
    // manager and is cancelled there.
    manager->cancelCurrentRecording();
    platform::AVAudioRecorder::setInputSource("");

    // The overlay's own frames are used; with nothing recording it shows the first.
    overlay->setVoiceMessageAnimationImages({"quiet", "loud"});
    // The timer has stopped, so the picture is refreshed by hand.
    overlay->setVoiceImage();
    EXPECT_EQ(frame(), "quiet");
}

TEST_F(Panels, FaceGridLaysOutPagesWithDeleteKeysAndPlaceholders) {
    // Three rows of seven give 21 cells a page. The last one is the delete key, which leaves 20
    // for faces, so the 35 emoji need two pages: 20 and 15.
    auto p = facePanel({VelkEmotionManager::initWithType(0, 3, 7, VelkEmoji::allEmoji())});
    auto grid = p->facialView();
    EXPECT_EQ(grid->frame(), CGRectMake(0, 0, 320, 150));
    // The grid's height of 150 is split into four strips of 37.5: three rows of faces and one for
    // the page dots.
    EXPECT_EQ(grid->scrollview()->frame().size.height, 150 - 37.5);
    EXPECT_EQ(grid->scrollview()->contentSize(), (CGSize{640, 112.5}));
    EXPECT_EQ(grid->pageControl()->frame(), CGRectMake(0, 117.5, 320, 27.5));
    EXPECT_EQ(grid->pageControl()->numberOfPages(), 2);
    // The list has 35 emoji and one empty placeholder at index 20, where the first page has its
    // delete key. It keeps list index and cell position in step, so every emoji after it sits one
    // index higher: emoji 20 is at index 21.
    ASSERT_EQ(grid->faces().size(), 36u);
    EXPECT_EQ(grid->faces()[20], "");
    EXPECT_EQ(grid->faces()[21], VelkEmoji::allEmoji()[20]);
    EXPECT_TRUE(p->stringIsFace(VelkEmoji::allEmoji()[34]));
    EXPECT_EQ(p->selectorView()->subviews().size(), 0u);  // one set: no selector
    // The button is a fifth of the width, 320 / 5 = 64, at the right end of the strip of 30 under
    // the grid.
    EXPECT_EQ(p->sendButton()->frame(), CGRectMake(256, 150, 64, 30));

    const double d = 320.0 / 7, e = 37.5;
    std::vector<long> deleteKeysOnPage(2, 0);
    for (const auto& b : cells(grid)) {
        // The cast drops the fraction, so any x from 320 up to 640 is page 1, counting from 0.
        const long page = long(b->frame().origin.x / 320);
        if (b->tag() == VelkFacialView::kDeleteTag) {
            ++deleteKeysOnPage[std::size_t(page)];
            // Column 6 and row 2 is the bottom right cell. The key stays there on the second page
            // too, although only 15 faces come before it.
            expectFrameNear(b->frame(), CGRectMake(page * 320 + 6 * d, 2 * e, d, e));
            continue;
        }
        // Tags run on across pages, so the cells of earlier pages are taken off to get the place
        // on this one. Tag 29 on page 1 gives k = 8: column 8 % 7 = 1, row 8 / 7 = 1.
        const long k = b->tag() - page * 21;
        SCOPED_TRACE(b->tag());
        expectFrameNear(b->frame(), CGRectMake(page * 320 + (k % 7) * d, (k / 7) * e, d, e));
        EXPECT_EQ(b->currentTitle(), grid->faces()[std::size_t(b->tag())]);
    }
    EXPECT_EQ(deleteKeysOnPage, (std::vector<long>{1, 1}));
    // 35 emoji and two delete keys: the placeholder in the list gets no button.
    EXPECT_EQ(cells(grid).size(), 35u + 2u);

    // The 21st cell of page 1 deletes; emoji 21 on page 2 picks the 21st emoji.
    ASSERT_TRUE(drv.tap(cell(grid, VelkFacialView::kDeleteTag)));
    ASSERT_TRUE(drv.scrollTo(grid->scrollview(), {300, 0}));  // let go short of page 2: it settles there
    EXPECT_EQ(grid->scrollview()->contentOffset().x, 320);
    EXPECT_EQ(grid->pageControl()->currentPage(), 1);
    // Tag 21 is the first cell of the second page and holds emoji index 20, because of the
    // placeholder before it.
    ASSERT_TRUE(drv.tap(cell(grid, 21)));
    ASSERT_TRUE(drv.tap(p->sendButton()));
    EXPECT_EQ(faces->log, (std::vector<std::string>{"delete", "pick " + VelkEmoji::allEmoji()[20], "send"}));

    // Loading the same set again gives the same grid.
    const auto before = grid->faces();
    grid->loadFacialView(p->emotionManagers()[0], {});
    EXPECT_EQ(grid->faces(), before);
    EXPECT_EQ(cells(grid).size(), 37u);
    // The grid was on its second page, so loading a set also goes back to the first.
    EXPECT_EQ(grid->scrollview()->contentOffset().x, 0);
}

TEST_F(Panels, PictureAndAnimatedSetsPageTheirFacesAndTheSelectorSwitchesSets) {
    // With 20 faces and a delete key to a page, 41 pictures leave a single one for the third page.
    auto pictures = VelkEmotionManager::initWithType(1, 3, 7, names("a", 41));
    // Animated sets have no delete key, so all 2 * 4 = 8 cells hold faces and 40 of them fill
    // exactly five pages.
    auto gifs = VelkEmotionManager::initWithType(2, 2, 4, names("g", 40));
    auto emoji = VelkEmotionManager::initWithType(0, 3, 7, VelkEmoji::allEmoji());
    auto p = facePanel({pictures, gifs, emoji});
    auto grid = p->facialView();
    struct Case {
        std::shared_ptr<VelkEmotionManager> set;
        long pages;
        std::vector<long> facesPerPage;
        long deleteKeys;
    };
    for (const Case& c : std::vector<Case>{{pictures, 3, {20, 20, 1}, 3}, {gifs, 5, {8, 8, 8, 8, 8}, 0}}) {
        grid->loadFacialView(c.set, {});
        EXPECT_EQ(grid->pageControl()->numberOfPages(), c.pages);
        // Counted from the buttons' positions and not from their tags, so it shows where the faces
        // really are.
        std::vector<long> perPage(std::size_t(c.pages), 0);
        long deleteKeys = 0;
        for (const auto& b : cells(grid)) {
            if (b->tag() == VelkFacialView::kDeleteTag)
                ++deleteKeys;
            else
                ++perPage[std::size_t(b->frame().origin.x / 320)];
        }
        EXPECT_EQ(perPage, c.facesPerPage);
        EXPECT_EQ(deleteKeys, c.deleteKeys);
    }

    // Three sets: a selector button each, a quarter of the strip wide.
    const auto selector = p->selectorView()->subviews();
    ASSERT_EQ(selector.size(), 3u);
    // The strip is what the send button leaves, 320 - 64 = 256, and a quarter of that is 64.
    EXPECT_EQ(selector[1]->frame(), CGRectMake(64, 0, 64, 30));
    // A picture set shows its first face as the button's image. The emoji set uses a title
    // instead, and takes the emoji at index 2 for it.
    EXPECT_EQ(std::dynamic_pointer_cast<UIButton>(selector[0])->imageForState(UIControlStateNormal)->name(), "a1");
    EXPECT_EQ(std::dynamic_pointer_cast<UIButton>(selector[2])->currentTitle(), VelkEmoji::allEmoji()[2]);

    // Tapping the animated set's button loads it; a face sends its name.
    ASSERT_TRUE(drv.tap(selector[1]));
    EXPECT_EQ(grid->faces().front(), "g1");
    ASSERT_TRUE(drv.tap(cell(grid, 0)));
    // Goes back to the picture set, so that the next tap on a cell picks from "a1" to "a41".
    ASSERT_TRUE(drv.tap(selector[0]));
    // A picture face goes to the bar as its escape text.
    ASSERT_TRUE(drv.tap(cell(grid, 11)));
    EXPECT_EQ(faces->log, (std::vector<std::string>{"gif g1", "pick \\::a12]"}));

    // Put into a view again, the panel shows the first set.
    ASSERT_TRUE(drv.tap(selector[1]));
    // The animated set was chosen just before, so finding "a1" afterwards proves that the panel
    // loaded the first set again and did not keep the last choice.
    p->removeFromSuperview();
    screen->view()->addSubview(p);
    EXPECT_EQ(grid->faces().front(), "a1");
}
