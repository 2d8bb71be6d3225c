// The profile cache's look-ups with nothing cached, the picture crop of uploads and the chat
// screens' plain list cell.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "app/chatkit/KitFixtures.h"
#include "chat/BaseTableViewCell.h"
#include "chat/UIImage+UIImageExt.h"
#include "chat/UIImageView+HeadImage.h"
#include "chat/UILabel+Prase.h"
#include "chat/UserProfileManager.h"
#include "platform/ui/CGContext.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"

namespace {

using namespace ui;

// Four vertical stripes of 50 × 100 points: red, green, blue, black.
std::shared_ptr<UIImage> stripes() {
    // Begin makes a new context the current one and End drops it, so the drawing and the taking of
    // the image must both happen between the two calls.
    UIGraphicsBeginImageContext(CGSizeMake(200, 100));
    const UIColor colours[] = {UIColor::colorWithRed(1, 0, 0, 1), UIColor::colorWithRed(0, 1, 0, 1),
                               UIColor::colorWithRed(0, 0, 1, 1), UIColor::colorWithRed(0, 0, 0, 1)};
    for (int i = 0; i < 4; ++i) {
        CGContextSetFillColorWithColor(UIGraphicsGetCurrentContext(), colours[i]);
        CGContextFillRect(UIGraphicsGetCurrentContext(), CGRectMake(50 * i, 0, 50, 100));
    }
    auto image = UIGraphicsGetImageFromCurrentImageContext();
    UIGraphicsEndImageContext();
    return image;
}

TEST(ProfileImageCrop, ScalesByTheLargerRatioAndCentresTheOverflow) {
    struct Case {
        CGSize source, target;
        CGRect drawn;
    };
    const std::vector<Case> cases{
        {{200, 100}, {120, 120}, {{-60, 0}, {240, 120}}},  // scale 1.2, 60 points cut each side
        {{100, 200}, {120, 120}, {{0, -60}, {120, 240}}},
        {{120, 120}, {120, 120}, {{0, 0}, {120, 120}}},    // unchanged
        {{60, 60}, {120, 120}, {{0, 0}, {120, 120}}},      // both ratios equal: no offset
        {{300, 200}, {120, 60}, {{0, -10}, {120, 80}}},
    };
    for (const auto& c : cases) {
        const CGRect r = scaledAndCroppedRect(c.source, c.target);
        // Compared with a tolerance of a few units in the last place, because ratios such as 0.4
        // have no exact binary form.
        EXPECT_DOUBLE_EQ(r.origin.x, c.drawn.origin.x) << c.source.width << "x" << c.source.height;
        EXPECT_DOUBLE_EQ(r.origin.y, c.drawn.origin.y) << c.source.width << "x" << c.source.height;
        EXPECT_DOUBLE_EQ(r.size.width, c.drawn.size.width) << c.source.width << "x" << c.source.height;
        EXPECT_DOUBLE_EQ(r.size.height, c.drawn.size.height) << c.source.width << "x" << c.source.height;
    }
}

TEST(ProfileImageCrop, KeepsTheMiddleOfAWideImage) {
    // The ratios are 0.6 and 1.2, so the picture is drawn 240 points wide from x = -60. Red then
    // covers -60 to 0 and black 120 to 180, both outside the square.
    const auto square = imageByScalingAndCroppingForSize(stripes(), CGSizeMake(120, 120));
    ASSERT_TRUE(square);
    EXPECT_DOUBLE_EQ(square->size().width, 120);
    EXPECT_DOUBLE_EQ(square->size().height, 120);
    // Scaled stripes are 60 points wide; the outer two are cut: green on the left, blue on the right.
    const int w = square->pixelWidth(), h = square->pixelHeight();
    // Pixels read as alpha, red, green, blue. The sample points are fractions of the pixel size,
    // so they hit the middle of each visible stripe at whatever scale the image has.
    EXPECT_EQ(square->pixelAt(w / 4, h / 2), 0xFF00FF00u);
    EXPECT_EQ(square->pixelAt(3 * w / 4, h / 2), 0xFF0000FFu);
    // The corners catch a wrong offset: a crop that starts too far left shows red here, and one
    // too far right shows black in the opposite corner.
    EXPECT_EQ(square->pixelAt(1, 1), 0xFF00FF00u);
    EXPECT_EQ(square->pixelAt(w - 2, h - 2), 0xFF0000FFu);

    // A missing source or a target without width gives no image instead of an empty one.
    EXPECT_FALSE(imageByScalingAndCroppingForSize(nullptr, CGSizeMake(120, 120)));
    EXPECT_FALSE(imageByScalingAndCroppingForSize(stripes(), CGSizeMake(0, 120)));
}

// The app is built once for the suite, while the sign-in and the profile cache are process-wide
// state and are set up again for each test.
class ProfileLookups : public ::testing::Test {
protected:
    static void SetUpTestSuite() { kit_ = new kit::KitApp(true); }
    static void TearDownTestSuite() {
        delete kit_;
        kit_ = nullptr;
    }
    void SetUp() override {
        kit::KitApp::signIn(std::string("13800138001store"));
        // Empties what an earlier test cached, so a look-up finds only what the running test
        // saves.
        UserProfileManager::sharedInstance().initData();
    }
    void TearDown() override { kit::KitApp::signIn(std::nullopt); }

    static kit::KitApp* kit_;
    // Initialised with each fixture object, which gtest creates after SetUpTestSuite, so kit_
    // already points to the app here.
    test::Driver drv{kit_->app()};
};
kit::KitApp* ProfileLookups::kit_ = nullptr;

TEST_F(ProfileLookups, EveryLookUpFallsBackToTheUserName) {
    auto& manager = UserProfileManager::sharedInstance();
    EXPECT_FALSE(manager.getUserProfileByUsername("13900139002store"));
    EXPECT_FALSE(manager.getCurUserProfile());
    EXPECT_EQ(manager.getNickNameWithUsername("13900139002store"), "13900139002store");

    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 100, 20));
    // A text to be replaced: with an empty label, a call that did nothing would be harder to tell
    // from a wrong fallback.
    label->setText("old");
    setTextWithUsername(*label, "13900139002store");
    EXPECT_EQ(label->text(), "13900139002store");

    auto head = UIImageView::initWithFrame(CGRectMake(0, 0, 34, 34));
    // Without a placeholder the built-in head picture is used; a placeholder handed in, as below,
    // takes its place and is the very same image object.
    imageWithUsername(head, "13900139002store", nullptr);
    ASSERT_TRUE(head->image());
    EXPECT_EQ(head->image()->name(), "chatListCellHead");
    auto other = UIImage::imageNamed("user");
    imageWithUsername(head, "13900139002store", other);
    EXPECT_EQ(head->image(), other);
}

TEST_F(ProfileLookups, CachedRecordsFillTheLookUpsAndNoValueNicknamesFallBack) {
    auto& manager = UserProfileManager::sharedInstance();
    // The record is filed under the full user name, store suffix included, while member_name
    // inside it is the bare number. Look-ups have to use the full name.
    manager.savePFUserInMemory("13900139002store",
                               {{"member_id", "7"}, {"member_name", "13900139002"}, {"member_nickname", "Bob"},
                                {"member_avatar", "bob.png"}});
    const auto bob = manager.getUserProfileByUsername("13900139002store");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->objectId, "7");
    EXPECT_EQ(bob->nickname, "Bob");
    EXPECT_EQ(manager.getNickNameWithUsername("13900139002store"), "Bob");
    auto label = UILabel::initWithFrame(CGRectMake(0, 0, 100, 20));
    setTextWithUsername(*label, "13900139002store");
    EXPECT_EQ(label->text(), "Bob");

    // Besides the empty text, the two spellings that Foundation prints for nil and NSNull count as
    // no nickname, so neither ever reaches the screen as a name.
    for (const char* none : {"", "(null)", "<null>"}) {
        manager.savePFUserInMemory("13700137003store",
                                   {{"member_id", "8"}, {"member_name", "13700137003"}, {"member_nickname", none}});
        EXPECT_EQ(manager.getNickNameWithUsername("13700137003store"), "13700137003store") << "nickname " << none;
        // On the first pass the label still says Bob, so the fallback has to overwrite the text
        // and not merely leave it alone.
        setTextWithUsername(*label, "13700137003store");
        EXPECT_EQ(label->text(), "13700137003store") << "nickname " << none;
    }
    // A record without a member name is no profile.
    manager.savePFUserInMemory("13600136004store", {{"member_nickname", "Nobody"}});
    EXPECT_FALSE(manager.getUserProfileByUsername("13600136004store"));

    // Drops the cached records: Bob, who was found above, is gone afterwards.
    manager.clearParse();
    EXPECT_FALSE(manager.getUserProfileByUsername("13900139002store"));
}

TEST_F(ProfileLookups, LoadingNoBuddiesSucceedsAtOnce) {
    auto& manager = UserProfileManager::sharedInstance();
    // Two ways of having nobody to ask about: an empty list, and a list whose entries are a buddy
    // with an empty name and a null pointer.
    const std::vector<std::vector<std::shared_ptr<KQBuddy>>> lists{
        {}, {KQBuddy::buddyWithUsername(""), nullptr}};
    for (const auto& buddies : lists) {
        int calls = 0;
        bool ok = false;
        // The completion captures locals of this loop pass by reference, so it has to run before
        // the pass ends. The checks follow without any waiting, which means the call must report
        // from inside itself.
        manager.loadUserProfileInBackgroundWithBuddy(buddies, true, [&](bool success, const std::optional<std::string>& e) {
            ++calls;
            ok = success && !e;
        });
        // Exactly one call: neither silence nor one report per skipped buddy.
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(ok);
    }
}

// Keeps each reported row in order, so a test can check both how many presses arrived and where.
class Presses : public BaseTableCellDelegate {
public:
    std::vector<NSIndexPath> pressed;
    void cellImageViewLongPressAtIndexPath(const NSIndexPath& indexPath) override { pressed.push_back(indexPath); }
};

TEST_F(ProfileLookups, PlainListCellLaysOutFillsAndReportsLongPresses) {
    auto cell = makeCell<BaseTableViewCell>(UITableViewCellStyleDefault, "ContactListCell");
    cell->setFrame(CGRectMake(0, 0, 320, 50));
    cell->imageView()->setImage(UIImage::imageNamed("chatListCellHead"));
    UserProfileManager::sharedInstance().savePFUserInMemory(
        "13900139002store", {{"member_id", "7"}, {"member_name", "13900139002"}, {"member_nickname", "Bob"}});
    cell->setUsername("13900139002store");
    EXPECT_EQ(cell->textLabel()->text(), "Bob");
    // A reused cell: this user has no record, so the name must change from Bob to the user name,
    // and the head picture set earlier must stay.
    cell->setUsername("13700137003store");
    EXPECT_EQ(cell->textLabel()->text(), "13700137003store");
    EXPECT_EQ(cell->imageView()->image()->name(), "chatListCellHead");

    // Frames are read straight afterwards, so the layout is forced now instead of waiting for the
    // next pass.
    cell->layoutIfNeeded();
    const CGRect image = cell->imageView()->frame();
    EXPECT_EQ(image.origin.x, 10);
    // The 34 point picture is centred in the 50 point row: (50 - 34) / 2 = 8.
    EXPECT_EQ(image.origin.y, 8);
    EXPECT_EQ(image.size.width, 34);
    // The text starts 10 points after the picture: 10 + 34 + 10 = 54.
    EXPECT_EQ(cell->textLabel()->frame().origin.x, 54);
    const CGRect line = cell->bottomLineView()->frame();
    // The separator lies inside the content view as its last point of height, so it is not clipped
    // and does not overlap the next row.
    EXPECT_EQ(line.origin.y, cell->contentView()->bounds().size.height - 1);
    EXPECT_EQ(line.size.width, cell->contentView()->bounds().size.width);
    EXPECT_EQ(line.size.height, 1);

    auto window = UIWindow::initWithFrame(CGRectMake(0, 0, 320, 480));
    // The cell goes into a visible window before the presses, so that the driver can deliver
    // touches to it as on a screen.
    window->addSubview(cell);
    window->makeKeyAndVisible();
    // Held by this local for the rest of the test, so the delegate stays alive however the cell
    // refers to it.
    auto presses = std::make_shared<Presses>();
    cell->setDelegate(presses);
    // Without a row the press is not reported.
    ASSERT_TRUE(drv.longPress(std::shared_ptr<UIView>(cell)));
    EXPECT_TRUE(presses->pressed.empty());
    // Row 3 of section 1: two different numbers, so a swap of row and section would show in the
    // checks below.
    cell->setIndexPath(NSIndexPath::indexPathForRow(3, 1));
    ASSERT_TRUE(drv.longPress(std::shared_ptr<UIView>(cell)));
    ASSERT_EQ(presses->pressed.size(), 1u);  // once per press, when it begins
    EXPECT_EQ(presses->pressed[0].row, 3);
    EXPECT_EQ(presses->pressed[0].section, 1);
}

}  // namespace
