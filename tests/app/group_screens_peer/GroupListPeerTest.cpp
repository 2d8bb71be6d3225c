// The member's group list on the service: the two fixed rows over the groups (by subject, by id
// without one), a pull-down that replaces the rows with the service's list and keeps them when
// it fails, a group made elsewhere appearing, a row opening the group chat, the search by
// subject, and the fixed rows opening the create form and the public groups.
#include "GroupScreensFixture.h"

#include <algorithm>

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "chat/ChatViewController.h"
#include "chat/CreateGroupViewController.h"
#include "chat/GroupListViewController.h"
#include "chat/PublicGroupListViewController.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIWindow.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Groups made on the service for ann alone; their ids sort before any the engine makes, so
// they are the first rows of her list whatever other cases of the program made.
const std::vector<std::pair<std::string, std::string>> kListed{
    {"0gl-a", "Team Alpha"}, {"0gl-b", "Team Bravo"}, {"0gl-c", "Team Charlie"},
    {"0gl-d", ""},  // no subject: listed by its id
    {"0gl-e", "Team Echo"},  {"0gl-f", "Team Foxtrot"}, {"0gl-g", "Team Golf"},
};

class GroupListPeer : public GroupScreensPeer {
protected:
    void SetUp() override {
        GroupScreensPeer::SetUp();
        if (roomsMade_) return;
        platform::Value rooms = platform::Value::array();
        for (const auto& [id, name] : kListed)
            rooms.push_back(Value{{"id", id}, {"name", name}, {"owner", carolName()}, {"members", {annName()}}});
        ASSERT_TRUE(peers_->messaging().createRooms(kqtest::kTestMessagingAppKey, rooms))
            << peers_->messaging().lastError();
        roomsMade_ = true;
    }
    std::shared_ptr<GroupListViewController> open() {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        // Hints go to the key window: an alert window an earlier case left must not hold it.
        drv.mainWindow()->makeKeyWindow();
        drv.settle();
        auto screen = GroupListViewController::make(session);
        nav->pushViewController(screen, false);
        drv.settle();
        return screen;
    }
    // Pulls the list down and waits for the service's groups to be the rows.
    bool refreshed(const std::shared_ptr<GroupListViewController>& screen) {
        if (!drv.pullToRefresh(screen->tableView)) return false;
        return drv.waitUntil([&] { return hasAll(screen->dataSource()); }, 30s);
    }
    static bool hasAll(const std::vector<std::shared_ptr<KQGroup>>& groups) {
        return std::all_of(kListed.begin(), kListed.end(), [&](const auto& listed) {
            return std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g->groupId() == listed.first; });
        });
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<KQGroup>>& groups) {
        std::vector<std::string> out;
        for (const auto& g : groups) out.push_back(g->groupId());
        return out;
    }
    std::string rowText(const std::shared_ptr<ui::UITableView>& table, ui::NSIndexPath ip) {
        auto cell = table->cellForRowAtIndexPath(ip);
        if (!cell) cell = table->dataSource()->tableViewCellForRowAtIndexPath(table, ip);
        return cell ? cell->textLabel()->text() : "<no cell>";
    }

    static inline bool roomsMade_ = false;
    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(GroupListPeer, TheServicesGroupsComeUnderTheFixedRowsAndAFailedRefreshKeepsThem) {
    auto screen = open();
    auto table = screen->tableView;
    ASSERT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rowText(table, {0, 0}), text("group.create.group"));
    EXPECT_EQ(rowText(table, {0, 1}), text("group.create.join"));
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 0), 0);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), 22);
    ASSERT_TRUE(screen->tableViewViewForHeaderInSection(table, 1));

    // The engine has not heard of the rooms made on the service: the pull-down brings them.
    ASSERT_TRUE(refreshed(screen));
    const auto shown = ids(screen->dataSource());
    ASSERT_GE(shown.size(), kListed.size());
    for (std::size_t i = 0; i < kListed.size(); ++i) {
        SCOPED_TRACE(kListed[i].first);
        EXPECT_EQ(shown[i], kListed[i].first);
        EXPECT_EQ(rowText(table, {1, long(i)}), kListed[i].second.empty() ? kListed[i].first : kListed[i].second);
    }
    EXPECT_EQ(table->numberOfRowsInSection(1), long(shown.size()));
    drv.advance(1);
    drv.settle();
    ASSERT_TRUE(drv.snapshot("group_list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // Signed off, the refresh fails: the rows stay and nothing is shown.
    ASSERT_TRUE(kqtest::signOffMessaging(drv));
    ASSERT_TRUE(drv.pullToRefresh(table));
    drv.settle();
    drv.advance(1);
    EXPECT_EQ(ids(screen->dataSource()), shown);
    EXPECT_TRUE(drv.hints().empty());
    EXPECT_FALSE(drv.visibleAlert());
}

TEST_F(GroupListPeer, AGroupMadeElsewhereAppearsAndARowOpensItsChat) {
    ASSERT_TRUE(befriend());
    auto screen = open();
    ASSERT_TRUE(refreshed(screen));
    // Bob makes a group with ann in it: her engine takes the invitation and the list follows.
    const auto created = bob_->call("group-create Picnic " + annName() + " 20 0", "group-create ");
    ASSERT_TRUE(created);
    std::istringstream words(*created);
    std::string verb, id, outcome;
    words >> verb >> id >> outcome;
    ASSERT_EQ(outcome, "ok") << *created;
    ASSERT_TRUE(drv.waitUntil(
        [&] {
            const auto shown = ids(screen->dataSource());
            return std::find(shown.begin(), shown.end(), id) != shown.end();
        },
        30s));
    const auto shown = ids(screen->dataSource());
    const long row = long(std::find(shown.begin(), shown.end(), id) - shown.begin());
    ASSERT_EQ(screen->tableView->numberOfRowsInSection(1), long(shown.size()));
    EXPECT_EQ(rowText(screen->tableView, {1, row}), "Picnic");

    ASSERT_TRUE(drv.selectRow(screen->tableView, {1, row}));
    drv.settle();
    auto chat = std::dynamic_pointer_cast<ChatViewController>(nav->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->chatter(), id);
    EXPECT_EQ(chat->title(), "Picnic");
    ASSERT_TRUE(chat->conversation());
    EXPECT_EQ(chat->conversation()->conversationType(), 1);
}

TEST_F(GroupListPeer, TheSearchFindsGroupsBySubjectOnlyAndOpensTheChat) {
    auto screen = open();
    ASSERT_TRUE(refreshed(screen));
    auto results = screen->searchController()->searchResultsTableView();
    const auto resultTexts = [&] {
        std::vector<std::string> out;
        for (long r = 0; r < results->numberOfRowsInSection(0); ++r) out.push_back(rowText(results, {0, r}));
        return out;
    };
    struct Case {
        std::string typed;
        std::vector<std::string> found;
    };
    const std::vector<Case> cases{
        {"team", {"Team Alpha", "Team Bravo", "Team Charlie", "Team Echo", "Team Foxtrot", "Team Golf"}},
        {"RAVO", {"Team Bravo"}},
        // An id is no subject: the group without one is never found.
        {"0gl-d", {}},
        {"0gl", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(drv.type("groupListSearch", c.typed));
        searchesDone();
        EXPECT_EQ(resultTexts(), c.found);
        ASSERT_TRUE(screen->searchBar()->showsCancelButton());
        // Clear the field for the next case.
        screen->searchBar()->setText("");
    }
    ASSERT_TRUE(drv.type("groupListSearch", "charlie"));
    searchesDone();
    ASSERT_EQ(resultTexts(), std::vector<std::string>{"Team Charlie"});
    ASSERT_TRUE(drv.selectRow(results, {0, 0}));
    drv.settle();
    auto chat = std::dynamic_pointer_cast<ChatViewController>(nav->topViewController());
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->chatter(), "0gl-c");

    // Back, cancelling puts the full list back with the bar in the table's header.
    nav->popViewControllerAnimated(false);
    drv.settle();
    ASSERT_TRUE(drv.tap("Cancel"));
    drv.settle();
    EXPECT_EQ(screen->searchBar()->text(), "");
    EXPECT_FALSE(screen->searchController()->isActive());
    EXPECT_FALSE(screen->searchBar()->showsCancelButton());
    EXPECT_EQ(screen->tableView->tableHeaderView(), screen->searchBar());
    EXPECT_FALSE(results->superview());
}

TEST_F(GroupListPeer, GroupEventsRefillTheListExceptAFailedInfoUpdate) {
    auto screen = open();
    struct Case {
        std::string id;
        bool listEvent;  // didUpdateGroupList, else groupDidUpdateInfo
        bool failed;
        bool refills;
    };
    const std::vector<Case> cases{
        {"0gl-x", false, true, false},
        {"0gl-y", false, false, true},
        {"0gl-z", true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The engine learns of a new group without telling anyone.
        ASSERT_TRUE(peers_->messaging().createRooms(
            kqtest::kTestMessagingAppKey,
            platform::Value::array({Value{{"id", c.id}, {"name", "Quiet"}, {"owner", carolName()}, {"members", {annName()}}}})));
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat()->fetchMyGroupsListWithError(&error)) << (error ? error->description() : "");
        drv.settle();
        auto shown = ids(screen->dataSource());
        ASSERT_EQ(std::count(shown.begin(), shown.end(), c.id), 0);
        const auto failure = c.failed ? KQError::errorWithCode(KQErrorServerNotReachable, "down") : nullptr;
        if (c.listEvent)
            screen->didUpdateGroupList(chat()->groupList(), failure);
        else
            screen->groupDidUpdateInfo(KQGroup::groupWithId(c.id), failure);
        shown = ids(screen->dataSource());
        EXPECT_EQ(std::count(shown.begin(), shown.end(), c.id), c.refills ? 1 : 0);
        EXPECT_EQ(screen->tableView->numberOfRowsInSection(1), long(shown.size()));
    }
}

TEST_F(GroupListPeer, TheFixedRowsOpenTheCreateFormAndThePublicGroups) {
    auto screen = open();
    ASSERT_TRUE(drv.selectRow(screen->tableView, {0, 0}));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<CreateGroupViewController>(nav->topViewController()));
    nav->popViewControllerAnimated(false);
    drv.settle();
    ASSERT_TRUE(drv.selectRow(screen->tableView, {0, 1}));
    drv.settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<PublicGroupListViewController>(nav->topViewController()));
    EXPECT_TRUE(drv.waitUntil([&] { return !drv.hud().has_value(); }, 30s));
}

}  // namespace
}  // namespace groupscreens
