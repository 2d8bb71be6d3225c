// A group's details on the service: the member grid and rows for owners and members by group
// style, the member count, the limit on additions, additions reaching the service, clearing with its confirmation, and destroying or leaving closing the chat.
#include "GroupScreensFixture.h"

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "base/AppStrings.h"
#include "chat/ChatGroupDetailViewController.h"
#include "chat/ContactView.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UINavigationController.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Opens a group's details as its owner or as a plain member and checks the grid, the table rows,
// the buttons and the effect of each action on the service. SetUp listens for the two posts about
// clearing and leaving and flattens each into one string; TearDown removes the observers before
// the base fixture goes. Ann's groups are made through her own chat manager, bob's through
// commands to his client, after which the helper waits until ann lists the group. Opening waits
// for the members to load, so tests can read tiles and rows at once.
class GroupDetailPeer : public GroupScreensPeer {
protected:
    void SetUp() override {
        GroupScreensPeer::SetUp();
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : {ChatGroupDetailViewController::kRemoveAllMessages, ChatGroupDetailViewController::kExitGroup})
            observers.push_back(center.addObserver(name, nullptr, nullptr, [this](const platform::Notification& n) {
                // The cast is not checked at run time: it relies on these posts carrying either a
                // Value or nothing. A null object stays null and is handled in the next line.
                const auto id = std::static_pointer_cast<const Value>(n.object);
                // A string object is appended after a space, giving "RemoveAllMessages" and the
                // group's id; without one the name stands alone, as in "ExitGroup".
                posts.push_back(n.name + (id && id->is_string() ? " " + id->get<std::string>() : ""));
            }));
    }
    void TearDown() override {
        for (auto o : observers) platform::NotificationCenter::defaultCenter().removeObserver(o);
        GroupScreensPeer::TearDown();
    }
    static std::string ghost(int i) { return messagingName("1350013500" + std::to_string(i)); }
    // Numbering starts at 1, so ghosts(2) ends with ghost(2), and ghosts(11) together with the
    // owner makes 12 occupants.
    static std::vector<std::string> ghosts(int n) {
        std::vector<std::string> out;
        for (int i = 1; i <= n; ++i) out.push_back(ghost(i));
        return out;
    }
    // The maximum defaults to 200, which is the second number expected in the member count row.
    std::shared_ptr<KQGroup> ownGroup(const std::vector<std::string>& invitees, std::int64_t max = 200) {
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupMaxUsersCount(max);
        std::shared_ptr<KQError> error;
        auto group = chat()->createGroupWithSubject("details", "", invitees, "welcome", setting, &error);
        EXPECT_FALSE(error) << error->description();
        return group;
    }
    // A group bob owns with ann and the others as members; its id once ann holds it.
    std::string bobsGroup(const std::vector<std::string>& others, int style, int max = 200) {
        // Ann comes first, so each further name can bring its own comma and the list stays one
        // word within a command whose fields are separated by spaces.
        std::string names = annName();
        for (const auto& o : others) names += "," + o;
        // The fields are subject, members, maximum and style. If no reply comes, the empty text
        // leaves the outcome empty and the check below fails.
        const auto reply = bob_->call("group-create club " + names + " " + std::to_string(max) + " " +
                                          std::to_string(style), "group-create ").value_or("");
        std::istringstream words(reply);
        std::string verb, id, outcome;
        words >> verb >> id >> outcome;
        EXPECT_EQ(outcome, "ok") << reply;
        // Bob's client gets its answer before ann necessarily knows of the group, so the id is
        // returned only after her list holds it, or after the wait has failed.
        EXPECT_TRUE(drv.waitUntil([&] {
            for (const auto& g : chat()->groupList())
                if (g->groupId() == id) return true;
            return false;
        }, 30s));
        return id;
    }
    std::shared_ptr<ChatGroupDetailViewController> open(const std::string& groupId) {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        auto screen = ChatGroupDetailViewController::initWithGroupId(session, groupId);
        nav->pushViewController(screen, false);
        drv.settle();
        // Both conditions are needed: before loading has started the progress display may not be
        // up yet, and while it is up the work is unfinished.
        EXPECT_TRUE(drv.waitUntil([&] { return !screen->dataSource().empty() && !drv.hud().has_value(); }, 30s));
        drv.settle();
        return screen;
    }
    // The add button counts as shown only while it sits inside the member grid.
    static bool shows(const std::shared_ptr<ChatGroupDetailViewController>& screen) {
        return screen->addButton()->superview() == screen->scrollView();
    }
    std::shared_ptr<ContactView> tileOf(const std::shared_ptr<ChatGroupDetailViewController>& screen,
                                        const std::string& name) {
        for (const auto& t : screen->tiles())
            if (t->remark() == name) return t;
        return nullptr;
    }
    // Asks the service anew each time. A failed fetch gives an empty list, so a destroyed group
    // reads as one without members.
    std::vector<std::string> serviceMembers(const std::string& groupId) {
        std::shared_ptr<KQError> error;
        auto group = chat()->fetchGroupInfo(groupId, &error);
        return group && !error ? group->occupants() : std::vector<std::string>{};
    }
    static bool has(const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    std::vector<platform::NotificationCenter::ObserverToken> observers;
    std::vector<std::string> posts;
    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(GroupDetailPeer, TheGridAndRowsForOwnersAndMembers) {
    ASSERT_TRUE(befriend());
    {  // The owner of 4: one row, the add slot fifth, six table rows, the destroy button.
        auto group = ownGroup({bobName(), carolName(), ghost(1)});
        ASSERT_TRUE(group);
        auto screen = open(group->groupId());
        // Type 0 is the owner here; the member cases below expect 1.
        EXPECT_EQ(screen->occupantType(), 0);
        EXPECT_EQ(screen->dataSource().front(), annName());
        EXPECT_EQ(screen->tiles().size(), 4u);
        EXPECT_EQ(screen->scrollView()->tag(), 1);
        EXPECT_TRUE(shows(screen));
        // The slot follows four tiles of width 60: 4 times 60 plus a margin of 5 gives 245, still
        // in the first row.
        EXPECT_EQ(screen->addButton()->frame(), ui::CGRectMake(245, 10, 50, 50));
        EXPECT_TRUE(screen->hasLongPress());
        EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 6);
        EXPECT_EQ(screen->tableView()->rectForRowAtIndexPath({0, 0}).size.height, 100);
        // The clear button's parent serves as the reference for where the role's own button
        // belongs; the button of the other role must have no parent at all.
        EXPECT_EQ(screen->dissolveButton()->superview(), screen->clearButton()->superview());
        EXPECT_FALSE(screen->exitButton()->superview());
        // The owner's own tile takes no press.
        ASSERT_TRUE(drv.longPress(screen->tiles()[0]));
        EXPECT_FALSE(drv.visibleAlert().has_value());
        // The service names the group anew on each run: the picture shows a fixed id instead.
        auto idCell = screen->tableView()->cellForRowAtIndexPath({0, 1});
        ASSERT_TRUE(idCell);
        EXPECT_EQ(idCell->detailTextLabel()->text(), group->groupId());
        idCell->detailTextLabel()->setText("1234567890");
        ASSERT_TRUE(drv.snapshot("group_details_owner"));
        EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    }
    {  // The owner of 5: the add slot alone in the second row.
        auto group = ownGroup({bobName(), carolName(), ghost(1), ghost(2)});
        ASSERT_TRUE(group);
        auto screen = open(group->groupId());
        EXPECT_EQ(screen->scrollView()->tag(), 2);
        // Five tiles fill the first row, so the slot moves to column 0 of the second: x is the
        // margin of 5, and y is 10 plus one row of 60.
        EXPECT_EQ(screen->addButton()->frame(), ui::CGRectMake(5, 70, 50, 50));
    }
    {  // The owner of 12: the member count against the maximum.
        auto group = ownGroup(ghosts(11));
        ASSERT_TRUE(group);
        auto screen = open(group->groupId());
        // The count is the third table row, and its label and value are separate texts.
        const auto texts = drv.rows(screen->tableView())[2].texts;
        EXPECT_TRUE(has(texts, text("group.occupantCount")));
        EXPECT_TRUE(has(texts, "12 / 200"));
    }
    // Members by style: only members of a member-invite group (1) add; none has the long press.
    struct Case {
        int style;
        bool add;
    };
    // Runs through style numbers 0 to 3 with the same members, so a difference in the add slot can
    // only come from the style.
    for (const auto& c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{3, false}}) {
        SCOPED_TRACE(c.style);
        auto screen = open(bobsGroup({carolName(), ghost(1), ghost(2)}, c.style));
        EXPECT_EQ(screen->occupantType(), 1);
        // Bob, ann, carol and two ghosts make five tiles.
        EXPECT_EQ(screen->tiles().size(), 5u);
        // There are two rows even in the styles without an add slot, so the row count keeps a
        // place for it either way.
        EXPECT_EQ(screen->scrollView()->tag(), 2);
        EXPECT_EQ(shows(screen), c.add);
        EXPECT_FALSE(screen->hasLongPress());
        // A member sees one row fewer than the owner's six.
        EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 5);
        EXPECT_EQ(screen->exitButton()->superview(), screen->clearButton()->superview());
        EXPECT_FALSE(screen->dissolveButton()->superview());
    }
}

TEST_F(GroupDetailPeer, AdditionsStopAtTheGroupsMaximum) {
    ASSERT_TRUE(befriend());
    // Bob's group of 3 that takes 5; its members may invite.
    auto screen = open(bobsGroup({carolName()}, 1, 5));
    ASSERT_EQ(screen->dataSource().size(), 3u);
    // Turns names into the kind of records a picker hands over, so the limit can be tested without
    // opening one.
    auto buddies = [](std::vector<std::string> names) {
        KQChooseViewDelegate::Records out;
        for (const auto& n : names) out.emplace_back(KQBuddy::buddyWithUsername(n));
        return out;
    };
    // 3 members and 3 more would be 6 in a group that takes 5, so the addition is refused as a
    // whole and no part of it is made.
    EXPECT_EQ(screen->viewControllerDidFinishSelectedSources(nullptr, buddies(ghosts(3))), false);
    const auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title, text("group.maxUserCount"));
    EXPECT_EQ(alert->buttons, std::vector<std::string>{text("ok")});
    ASSERT_TRUE(drv.tapAlertButton(0));
    // 3 and 2 make exactly 5, which is allowed: the maximum itself is still within the limit.
    EXPECT_EQ(screen->viewControllerDidFinishSelectedSources(nullptr, buddies(ghosts(2))), true);
    // The answer of true comes before the addition is finished, so the member list is polled until
    // it has grown to 5.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataSource().size() == 5 && !drv.hud().has_value(); }, 30s));
    EXPECT_TRUE(has(serviceMembers(screen->chatGroup()->groupId()), ghost(2)));
}

TEST_F(GroupDetailPeer, AddingThroughThePickerReachesTheService) {
    ASSERT_TRUE(befriend());
    auto group = ownGroup({bobName()});
    ASSERT_TRUE(group);
    auto screen = open(group->groupId());
    // Adding through the picker: the members show locked, carol is chosen.
    ASSERT_TRUE(drv.tap("groupAddMember"));
    drv.settle();
    // Root, details and picker: the add slot has pushed exactly one screen.
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    // The details screen creates this picker itself, so its list is looked up by identifier.
    const auto list = std::dynamic_pointer_cast<ui::UITableView>(drv.find("chooseContactList"));
    ASSERT_TRUE(list);
    // Ends both loops after the first row that can be edited. Bob is a member and therefore
    // locked, which leaves carol as the one picked.
    bool tapped = false;
    for (long s = 0; s < list->numberOfSections() && !tapped; ++s)
        for (long r = 0; r < list->numberOfRowsInSection(s) && !tapped; ++r)
            if (list->canEditRowAtIndexPath({s, r})) tapped = drv.selectRow(list, {s, r});
    ASSERT_TRUE(tapped);
    ASSERT_TRUE(drv.tap("chooseContactDone"));
    // Ann, bob and carol make 3. The picker has closed by then and the details are on top again.
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataSource().size() == 3 && !drv.hud().has_value(); }, 30s));
    EXPECT_EQ(nav->topViewController(), screen);
    EXPECT_TRUE(has(serviceMembers(group->groupId()), carolName()));

}

TEST_F(GroupDetailPeer, ClearingAsksAndLeavingOrDestroyingClosesTheChat) {
    ASSERT_TRUE(befriend());
    auto group = ownGroup({bobName()});
    ASSERT_TRUE(group);
    auto owner = open(group->groupId());
    ASSERT_TRUE(drv.tap("groupClear"));
    ASSERT_TRUE(drv.tapAlertButton(text("cancel")));
    // Cancelling must leave no trace, so the post expected further down can only stem from the
    // confirmed second try.
    EXPECT_TRUE(posts.empty());
    ASSERT_TRUE(drv.tap("groupClear"));
    ASSERT_TRUE(drv.tapAlertButton(text("ok")));
    EXPECT_EQ(posts, std::vector<std::string>{"RemoveAllMessages " + group->groupId()});

    // Emptied so that the next wait for a post is not satisfied by the one from clearing.
    posts.clear();
    // Unlike clearing, this goes ahead without an alert to answer; the post comes once the request
    // is through.
    ASSERT_TRUE(drv.tap("groupDestroy"));
    ASSERT_TRUE(drv.waitUntil([&] { return !posts.empty(); }, 30s));
    EXPECT_EQ(posts, std::vector<std::string>{"ExitGroup"});
    // The group can no longer be fetched with members, so the post was not just a local closing of
    // the chat.
    EXPECT_TRUE(serviceMembers(group->groupId()).empty());

    posts.clear();
    // Leaving needs a group owned by somebody else, as the owner's screen has no leave button.
    const auto id = bobsGroup({carolName()}, 0);
    // The returned screen is not needed, since the fixture's navigation controller holds it on its
    // stack.
    open(id);
    ASSERT_TRUE(drv.tap("groupLeave"));
    ASSERT_TRUE(drv.waitUntil([&] { return !posts.empty(); }, 30s));
    EXPECT_EQ(posts, std::vector<std::string>{"ExitGroup"});
    // After leaving, ann's own list must have dropped the group as well.
    for (const auto& g : chat()->groupList()) EXPECT_NE(g->groupId(), id);
}

}  // namespace
}  // namespace groupscreens
