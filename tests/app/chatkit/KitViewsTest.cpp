// The kit's small views through the Driver and the Inspector: the callback alert, the
// placeholder text view and the member tile (layout, caption from the profile look-up, picture).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/chatkit/KitFixtures.h"
#include "chatkit/base/VelkViewController.h"
#include "chatkit/views/KQAlertView.h"
#include "chatkit/views/KQMemberProfile.h"
#include "chatkit/views/KQRemarkImageView.h"
#include "chatkit/views/KQTextView.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "support/PngPixels.h"

namespace {

using namespace ui;

// The member order matters: drv is initialised from kitApp's app, so kitApp is declared first and
// destroyed last.
class KitViews : public ::testing::Test {
protected:
    // The profile look-up is set through a free function and would outlive the test that installed
    // it, so it is cleared after each one.
    void TearDown() override { setMemberProfileLookup(nullptr); }
    kit::KitApp kitApp;
    test::Driver drv{kitApp.app()};
};

// Runs each title combination through both constructions, then taps the last button. The index
// handed to the callback is the position in the button list, from 0, whether or not there is a
// cancel button: "No" is 1 in the second case and 2 in the third.
TEST_F(KitViews, AlertButtonsAreNumberedFromTheCancelButtonAndTapsReachTheCallback) {
    // The input titles, then the expected buttons and cancel index. A cancel title that is absent
    // or empty adds no button and gives -1; otherwise the cancel button comes first, at 0.
    struct Case {
        std::optional<std::string> cancel;
        std::vector<std::string> others;
        std::vector<std::string> buttons;
        long cancelIndex;
    } cases[] = {
        {"Cancel", {}, {"Cancel"}, 0},
        {std::nullopt, {"Yes", "No"}, {"Yes", "No"}, -1},
        {"Cancel", {"Yes", "No"}, {"Cancel", "Yes", "No"}, 0},
        {"Cancel", {"Yes", "", "Never"}, {"Cancel", "Yes"}, 0},  // the list ends at its empty entry
        {"", {"Yes"}, {"Yes"}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.buttons));
        // Both constructions give the same buttons.
        auto made = KQAlertView::initWithTitle("T", "M", nullptr, c.cancel, c.others);
        EXPECT_EQ(made->buttonTitles(), c.buttons);
        EXPECT_EQ(made->cancelButtonIndex(), c.cancelIndex);
        // Making an alert does not put it on screen; showAlertWithTitle does both.
        EXPECT_FALSE(made->isVisible());

        // The callback holds a reference to taps, so the alert has to be closed before this round
        // of the loop ends.
        std::vector<std::pair<long, std::shared_ptr<UIAlertView>>> taps;
        auto shown = KQAlertView::showAlertWithTitle(
            "Title", "Message", [&](long index, const std::shared_ptr<UIAlertView>& alert) { taps.emplace_back(index, alert); },
            c.cancel, c.others);
        ASSERT_TRUE(shown);
        const auto summary = drv.visibleAlert();
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->title, "Title");
        EXPECT_EQ(summary->message, "Message");
        EXPECT_EQ(summary->buttons, c.buttons);
        EXPECT_EQ(summary->cancelIndex, c.cancelIndex);
        // True for the third case only, so one picture is taken, with the fullest set of buttons.
        if (c.buttons.size() == 3) {
            drv.setSnapDir(std::filesystem::absolute("snapshots").string());
            ASSERT_TRUE(drv.snapshot("callback-alert"));
            EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);
        }
        const long last = long(c.buttons.size()) - 1;
        ASSERT_TRUE(drv.tapAlertButton(c.buttons.back()));
        drv.settle();
        // Exactly one call is expected, carrying the very alert that was returned. In the first
        // case the tapped button is Cancel, so cancelling reports to the callback too.
        ASSERT_EQ(taps.size(), 1u);
        EXPECT_EQ(taps[0].first, last);
        EXPECT_EQ(taps[0].second, shown);
        EXPECT_FALSE(drv.visibleAlert());
    }
}

// With no button there would be no way to close the alert, so the call returns null and shows
// nothing.
TEST_F(KitViews, AlertWithoutButtonsShowsNothingAndOneWithoutCallbackClosesSilently) {
    EXPECT_FALSE(KQAlertView::showAlertWithTitle("T", "M", [](long, const auto&) { FAIL(); }, std::nullopt, {}));
    // The list ends at its first entry, which is empty, so "Later" never becomes a button.
    EXPECT_FALSE(KQAlertView::showAlertWithTitle("T", "M", nullptr, "", {"", "Later"}));
    EXPECT_FALSE(drv.visibleAlert());

    ASSERT_TRUE(KQAlertView::showAlertWithTitle("T", "M", nullptr, "Close", {"Other"}));
    ASSERT_TRUE(drv.tapAlertButton("Other"));
    drv.settle();
    EXPECT_FALSE(drv.visibleAlert());
}

// Follows one view through placeholder, editing and real text. The steps build on each other:
// later checks rely on the colours and text set by earlier ones.
TEST_F(KitViews, PlaceholderShowsWhileEmptyAndNeverCountsAsText) {
    auto view = KQTextView::initWithFrame(CGRectMake(0, 0, 200, 80));
    EXPECT_FALSE(view->editing());
    EXPECT_EQ(view->placeholderColor(), UIColor::lightGrayColor());
    // Calls the base class's text() by name to see what is really displayed; the view's own text()
    // reports an empty string while the placeholder is up.
    const auto shown = [&] { return view->UITextView::text(); };

    view->setPlaceholder("Say something");
    EXPECT_EQ(shown(), "Say something");
    EXPECT_EQ(view->textColor(), UIColor::lightGrayColor());
    EXPECT_EQ(view->text(), "");

    // A new placeholder colour waits for the next time the placeholder is put up.
    view->setPlaceholderColor(UIColor::redColor());
    EXPECT_EQ(view->textColor(), UIColor::lightGrayColor());
    EXPECT_EQ(view->text(), "");

    // Editing is driven by posting the notifications directly, so the view needs neither a window
    // nor the focus.
    auto& center = platform::NotificationCenter::defaultCenter();
    center.post(KQTextView::kDidBeginEditingNotification, view);
    EXPECT_TRUE(view->editing());
    // Beginning to edit takes the placeholder down and brings back the content colour, black by
    // default.
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(view->textColor(), UIColor::blackColor());
    center.post(KQTextView::kDidEndEditingNotification, view);
    EXPECT_FALSE(view->editing());
    EXPECT_EQ(shown(), "Say something");
    // The red set earlier shows only now, because ending an edit with no text puts the placeholder
    // up again.
    EXPECT_EQ(view->textColor(), UIColor::redColor());

    // Another view's notifications are not this one's.
    auto other = KQTextView::initWithFrame(CGRectMake(0, 0, 10, 10));
    center.post(KQTextView::kDidBeginEditingNotification, other);
    EXPECT_FALSE(view->editing());

    // Real text set outside editing replaces the placeholder and its red colour at once.
    view->setText("Hello");
    EXPECT_EQ(view->text(), "Hello");
    EXPECT_EQ(view->textColor(), UIColor::blackColor());
    // Callers cannot clear the view this way, as setText ignores an empty string.
    view->setText("");
    EXPECT_EQ(view->text(), "Hello") << "an empty text keeps what was there";
    // With real text present, the end of editing must not bring the placeholder back.
    center.post(KQTextView::kDidEndEditingNotification, view);
    EXPECT_EQ(shown(), "Hello");

    // Real text equal to the placeholder is text.
    view->setTextColor(UIColor::blueColor());
    // The view therefore cannot tell the two apart by comparing strings. The blue set before stays
    // as the content colour.
    view->setText("Say something");
    EXPECT_EQ(view->text(), "Say something");
    EXPECT_EQ(view->contentColor(), UIColor::blueColor());
}

// Checks one tile's geometry, then its caption and picture, and finally draws three tiles side by
// side.
TEST_F(KitViews, MemberTileLaysOutItsPictureAndCaptionAndFollowsTheProfile) {
    // Added to the bundle before any tile is made, since KitApp does not supply this placeholder
    // picture.
    kit::writeFile(kitApp.bundlePath() + "/images/chatListCellHead.png", kit::pngData(20, 20, 0xFF999999));
    // Covers the three answers a look-up can give: a profile with a name, a profile whose name is
    // empty, and no profile.
    setMemberProfileLookup([](const std::string& name) -> std::optional<KQMemberProfile> {
        if (name == "13900139001") return KQMemberProfile{"Bob", ""};
        if (name == "13700137002") return KQMemberProfile{"", ""};
        return std::nullopt;
    });

    auto tile = KQRemarkImageView::initWithFrame(CGRectMake(0, 0, 50, 60));
    // The 50 by 60 tile leaves 5 points at each side and 10 at the top: 50 - 10 = 40 wide and 60 -
    // 10 = 50 high.
    EXPECT_EQ(tile->imageView->frame(), CGRectMake(5, 10, 40, 50));
    EXPECT_EQ(tile->remarkLabel->superview(), tile->imageView);
    // The caption covers the bottom third of the picture, about 16.7 of 50 points, starting at
    // about 33.3. Its frame is in the picture's coordinates, as it is a subview of it.
    EXPECT_EQ(tile->remarkLabel->frame(), CGRectMake(0, 50 - 50.0 / 3, 40, 50.0 / 3));
    EXPECT_EQ(tile->remarkLabel->numberOfLines(), 0);
    EXPECT_EQ(tile->remarkLabel->textAlignment(), NSTextAlignmentCenter);
    EXPECT_EQ(tile->remarkLabel->textColor(), UIColor::whiteColor());
    EXPECT_EQ(tile->remarkLabel->backgroundColor(), UIColor::colorWithWhite(0.3, 0.5));
    EXPECT_EQ(tile->imageView->layer()->cornerRadius, 5);
    EXPECT_FALSE(tile->editing());

    struct Case {
        std::string name, caption;
    } cases[] = {{"13900139001", "Bob"}, {"13700137002", "13700137002"}, {"13600136003", "13600136003"}};
    // An empty profile name and a missing profile both fall back to the remark itself, while
    // remark() keeps the raw name in every case.
    for (const auto& c : cases) {
        tile->setRemark(c.name);
        EXPECT_EQ(tile->remark(), c.name);
        EXPECT_EQ(tile->remarkLabel->text(), c.caption);
        ASSERT_TRUE(tile->imageView->image());
        EXPECT_EQ(tile->imageView->image()->name(), "chatListCellHead") << "the placeholder";
    }
    auto picture = UIImage::imageWithData(kit::pngData(40, 50, 0xFFCC3322));
    tile->setImage(picture);
    EXPECT_EQ(tile->image(), picture);
    EXPECT_EQ(tile->imageView->image(), picture);

    // A grid of tiles on a screen.
    auto screen = makeController<VelkViewController>();
    drv.setRoot(screen);
    // The tiles start at x 10, 70 and 130, which leaves 10 points between them. Only the first has
    // a picture, so the snapshot holds both looks. The count must not exceed the number of cases.
    for (int i = 0; i < 3; ++i) {
        auto t = KQRemarkImageView::initWithFrame(CGRectMake(10 + i * 60, 20, 50, 60));
        t->setIndex(i);
        t->setRemark(cases[i].name);
        if (i == 0) t->setImage(picture);
        screen->view()->addSubview(t);
    }
    drv.settle();
    drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    ASSERT_TRUE(drv.snapshot("remark-tiles"));
    // A blank or single-coloured snapshot fails here.
    EXPECT_GT(kqtest::readPngPixels(drv.snapshots().back()).nonUniformShare, 0.01);
}

}  // namespace
