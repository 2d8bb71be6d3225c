// The owner's ban list on the service: the grid's rows by the number banned, the badges from a
// long press to a tap (kept across a lifted ban), a lifted ban reaching the service, and the
// "GroupBansChanged" post only after a lifting was tried.
#include "GroupScreensFixture.h"

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "chat/ContactView.h"
#include "chat/GroupBansViewController.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UINavigationController.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Prepares groups with a chosen set of banned names on the service, opens the owner's ban screen
// on them and checks the grid, the badges and the post made on leaving. SetUp runs the base
// fixture first and then starts counting posts; TearDown removes the observer before the base is
// torn down, because its block writes to this fixture. Opening waits until the progress display is
// gone, so the tiles can be read as soon as the helper returns.
class GroupBansPeer : public GroupScreensPeer {
protected:
    void SetUp() override {
        GroupScreensPeer::SetUp();
        observer = platform::NotificationCenter::defaultCenter().addObserver(
            GroupBansViewController::kBansChanged, nullptr, nullptr, [this](const auto&) { ++posts; });
    }
    void TearDown() override {
        platform::NotificationCenter::defaultCenter().removeObserver(observer);
        GroupScreensPeer::TearDown();
    }
    // Bob and carol are invited each time, while the banned names may include people who were
    // never invited.
    std::shared_ptr<KQGroup> groupBanning(const std::vector<std::string>& banned) {
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupMaxUsersCount(20);
        std::shared_ptr<KQError> error;
        auto group = chat()->createGroupWithSubject("bans", "", {bobName(), carolName()}, "welcome", setting, &error);
        // The description is read only if the expectation fails, which is just when an error
        // object exists.
        EXPECT_FALSE(error) << error->description();
        if (!group) return nullptr;
        // Without names no ban request is made, so the empty case opens a group from which nobody
        // was ever banned.
        if (!banned.empty()) chat()->blockOccupants(banned, group->groupId(), &error);
        EXPECT_FALSE(error) << error->description();
        return group;
    }
    std::shared_ptr<GroupBansViewController> open(const std::shared_ptr<KQGroup>& group) {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        auto screen = GroupBansViewController::initWithGroup(session, group);
        nav->pushViewController(screen, false);
        drv.settle();
        // The wait covers the loading of the ban list, which the screen starts by itself.
        EXPECT_TRUE(drv.waitUntil([&] { return !drv.hud().has_value(); }, 30s));
        drv.settle();
        return screen;
    }
    // The hidden flag is inverted, so true means a visible badge; the order is that of the tiles.
    static std::vector<bool> badges(const std::shared_ptr<GroupBansViewController>& screen) {
        std::vector<bool> out;
        for (const auto& tile : screen->tiles()) out.push_back(!tile->deleteButton->isHidden());
        return out;
    }
    static std::string ghost(int i) { return messagingName("1350013500" + std::to_string(i)); }

    platform::NotificationCenter::ObserverToken observer = 0;
    int posts = 0;
    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(GroupBansPeer, RowsFollowTheNumberBanned) {
    ASSERT_TRUE(befriend());
    auto none = open(groupBanning({}));
    EXPECT_TRUE(none->tiles().empty());
    // The tag carries the number of rows. Even with nobody banned one row of height 60 remains.
    EXPECT_EQ(none->scrollView()->tag(), 1);
    EXPECT_EQ(none->scrollView()->frame().size.height, 60);
    EXPECT_EQ(none->scrollView()->frame().origin.y, 20);
    ASSERT_TRUE(drv.tap("groupBansBack"));
    drv.settle();
    // Leaving without having tried to lift a ban posts nothing.
    EXPECT_EQ(posts, 0);

    struct Case {
        std::vector<std::string> banned;
        long rows;
    };
    // The expected rows fit the count divided by five, plus one: 4 gives 1, while 5 and 6 give 2.
    // Five names therefore already take a second row.
    for (const auto& c : {Case{{bobName(), carolName(), ghost(1), ghost(2)}, 1},
                          Case{{bobName(), carolName(), ghost(1), ghost(2), ghost(3)}, 2},
                          Case{{bobName(), carolName(), ghost(1), ghost(2), ghost(3), ghost(4)}, 2}}) {
        auto screen = open(groupBanning(c.banned));
        EXPECT_EQ(screen->tiles().size(), c.banned.size());
        EXPECT_EQ(screen->scrollView()->tag(), c.rows);
        EXPECT_EQ(screen->scrollView()->frame().size.height, 60.0 * double(c.rows));
        if (c.banned.size() == 6) {
            // The sixth tile starts the second row at the left edge, which shows that a row holds
            // five tiles of width 60.
            EXPECT_EQ(screen->tiles()[5]->frame(), ui::CGRectMake(0, 60, 60, 60));
            ASSERT_TRUE(drv.snapshot("group_bans"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
        }
    }
}

TEST_F(GroupBansPeer, BadgesLiftABanAndLeavingTellsTheDetails) {
    ASSERT_TRUE(befriend());
    auto group = groupBanning({bobName(), carolName()});
    ASSERT_TRUE(group);
    auto screen = open(group);
    ASSERT_EQ(screen->tiles().size(), 2u);
    EXPECT_EQ(badges(screen), (std::vector<bool>{false, false}));
    ASSERT_TRUE(drv.longPress(screen->scrollView()));
    EXPECT_EQ(badges(screen), (std::vector<bool>{true, true}));
    // A second long press leaves editing on; it does not work as a switch. Only the tap on the
    // view below ends it.
    ASSERT_TRUE(drv.longPress(screen->scrollView()));
    EXPECT_TRUE(screen->isEditing());
    ASSERT_TRUE(drv.tap(screen->view()));
    EXPECT_EQ(badges(screen), (std::vector<bool>{false, false}));
    ASSERT_TRUE(drv.longPress(screen->scrollView()));

    // The name is kept before the tap, because the tile list is different once the ban is lifted.
    const auto lifted = screen->tiles()[0]->remark();
    ASSERT_TRUE(drv.tap(screen->tiles()[0]->deleteButton));
    // The tile goes only after the request to the service, so the grid is polled until one is
    // left.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->tiles().size() == 1; }, 30s));
    EXPECT_EQ(badges(screen), std::vector<bool>{true});
    // Remembers that a lifting was tried, which is what makes the way back post the change.
    EXPECT_TRUE(screen->isUpdate());
    // The service lifted it: the list fetched again no longer holds the name.
    std::shared_ptr<KQError> error;
    const auto bans = chat()->fetchGroupBansList(group->groupId(), &error);
    ASSERT_FALSE(error);
    ASSERT_TRUE(bans);
    EXPECT_EQ(std::count(bans->begin(), bans->end(), lifted), 0);
    // Exactly one name remains, so lifting one ban left the other in place.
    EXPECT_EQ(bans->size(), 1u);

    ASSERT_TRUE(drv.tap("groupBansBack"));
    drv.settle();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(nav->topViewController(), root);
}

}  // namespace
}  // namespace groupscreens
