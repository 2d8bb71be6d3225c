// The chatroom screens on the real chat engine: every chatroom of the service and the member's
// own list (the store the chat screen's join fills, sorting, forgetting, kicks and destruction
// by the owner bob in his member process), and a chatroom's details.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "accounts/LaterScreen.h"
#include "chat/ChatViewController.h"
#include "chat/ChatroomDetailViewController.h"
#include "chat/ChatroomListViewController.h"
#include "chat/MyChatroom.h"
#include "chat/MyChatroomListViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UIScrollView.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

// Expected texts are looked up by key in the app's own bundle, so the checks hold in whichever
// language is active.
std::string roomText(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

// Adds a set of chatrooms owned by bob and access to the stored list of joined rooms, which maps a
// room id to its subject. The rooms are made once and shared by the tests, so a test must not
// change them for good; the stored list is emptied before each test.
class ChatroomScreensPeer : public ChatScreensPeer {
protected:
    static void SetUpTestSuite() {
        ChatScreensPeer::SetUpTestSuite();
        // A failed ASSERT in the base only returns from the base function. Without this check the
        // code below would go on with services that may not have started.
        if (HasFatalFailure()) return;
        const std::string owner = bobName();
        // The owner is not repeated among the members but counts as an occupant: "cr-five" lists
        // four members and its details show five names.
        auto room = [&](const std::string& id, const std::string& name, std::vector<std::string> members) {
            return Value{{"id", id},           {"name", name},     {"description", "About " + id},
                         {"owner", owner},     {"members", members}, {"roomtype", "chatroom"},
                         {"maxusers", 50}};
        };
        ASSERT_TRUE(peers_->messaging().createRooms(
            kqtest::kTestMessagingAppKey,
            Value::array({room("cr-lobby", "Lobby", {}), room("cr-blank", "", {}),
                          room("cr-five", "Five", {"m1", "m2", "m3", "m4"}),
                          room("cr-six", "Six", {"m1", "m2", "m3", "m4", "m5"}), room("cr-kick", "Kick", {}),
                          room("cr-gone", "Gone", {})})))
            << peers_->messaging().lastError();
    }

    // The base comes first, then the list is emptied, as user defaults outlast a single test.
    void SetUp() override {
        ChatScreensPeer::SetUp();
        setStore(Value::object());
    }

    // The key ends in ann's messaging name, so the list belongs to one account.
    static std::string storeKey() { return "OnceJoinedChatrooms_" + annName(); }
    // Replaces the whole list; rooms missing from the argument are forgotten, not merged. Open
    // screens aren't told, so a test has to make them read again.
    static void setStore(const Value& rooms) {
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject(storeKey(), rooms);
        defaults.synchronize();
    }
    // A key that was never written reads as an empty object, so contains can be asked at any time.
    static Value store() {
        return platform::UserDefaults::standardUserDefaults().objectForKey(storeKey()).value_or(Value::object());
    }

    // Each call replaces the navigation stack, and the settle lets the new root appear and load
    // before the test reads it.
    void openRoot(const std::shared_ptr<ui::UIViewController>& screen) {
        nav = ui::UINavigationController::initWithRootViewController(screen);
        drv.setRoot(nav);
        drv.settle();
    }
    // Asks the data source for each row instead of the visible cells, so rows scrolled out of view
    // are read too. A row without a cell or label gives "?", which keeps the positions and the
    // count right.
    static std::vector<std::string> rowTexts(const std::shared_ptr<ui::UITableView>& table, long section) {
        std::vector<std::string> out;
        const long n = table->numberOfRowsInSection(section);
        for (long row = 0; row < n; ++row) {
            auto cell = table->dataSource()->tableViewCellForRowAtIndexPath(table, {section, row});
            out.push_back(cell && cell->textLabel() ? cell->textLabel()->text() : "?");
        }
        return out;
    }
    // For lists whose order the test leaves open.
    static bool contains(const std::vector<std::string>& rows, const std::string& text) {
        return std::find(rows.begin(), rows.end(), text) != rows.end();
    }
    std::size_t hints(const std::string& hint) const {
        std::size_t n = 0;
        for (const auto& h : drv.hints()) n += h.text == hint;
        return n;
    }

    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(ChatroomScreensPeer, AllChatroomsAndTheJoinOfTheChatScreenRemembered) {
    auto mine = MyChatroomListViewController::make(AppSession::make());
    openRoot(mine);
    // No room joined before: the first row and an empty section under its 22-point header.
    EXPECT_EQ(rowTexts(mine->tableView, 0), std::vector<std::string>{roomText("title.chatroomlist")});
    EXPECT_TRUE(rowTexts(mine->tableView, 1).empty());
    EXPECT_EQ(mine->tableView->rectForHeaderInSection(0).size.height, 0);
    EXPECT_EQ(mine->tableView->rectForHeaderInSection(1).size.height, 22);
    ASSERT_TRUE(drv.snapshot("my-chatrooms-empty"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.selectRow(mine->tableView, {0, 0}));
    drv.settle();
    auto all = std::dynamic_pointer_cast<ChatroomListViewController>(nav->topViewController());
    ASSERT_TRUE(all);
    // Six is the number of rooms made in SetUpTestSuite; the list is fetched from the service, so
    // it fills some time after the screen opens.
    ASSERT_TRUE(until([&] { return all->chatrooms().size() >= 6; }));
    drv.settle();
    const auto rows = rowTexts(all->tableView, 0);
    // An empty subject shows the id.
    EXPECT_TRUE(contains(rows, "cr-blank"));
    EXPECT_TRUE(contains(rows, "Lobby"));
    EXPECT_TRUE(contains(rows, "Five"));
    ASSERT_TRUE(drv.snapshot("chatroom-list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // A tap opens the room's chat, whose join remembers it under its subject.
    long lobby = 0;
    while (all->chatrooms()[std::size_t(lobby)]->chatroomId() != "cr-lobby") ++lobby;
    ASSERT_TRUE(drv.selectRow(all->tableView, {0, lobby}));
    drv.settle();
    auto chatScreen = std::dynamic_pointer_cast<ChatViewController>(nav->topViewController());
    ASSERT_TRUE(chatScreen);
    EXPECT_EQ(chatScreen->title(), "Lobby");
    // The join finishes after the screen is up, so the stored entry has to be awaited; the title
    // is there before that.
    ASSERT_TRUE(until([&] { return store().contains("cr-lobby"); }));
    EXPECT_EQ(store()["cr-lobby"], "Lobby");

    // Its details button opens the room's details.
    ASSERT_TRUE(drv.tap("chatDetails"));
    drv.settle();
    auto details = std::dynamic_pointer_cast<ChatroomDetailViewController>(nav->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->chatroomId(), "cr-lobby");
    // Occupants come with the fetch, so they can't be read before it is done. The owner stands
    // last in the list.
    ASSERT_TRUE(until([&] { return details->fetched(); }));
    drv.settle();
    ASSERT_FALSE(details->occupants().empty());
    EXPECT_EQ(details->occupants().back(), bobName());
    EXPECT_EQ(details->title(), "Lobby");

    // Back on the own list, it reloads from the store.
    nav->popToViewController(mine, false);
    drv.settle();
    EXPECT_EQ(rowTexts(mine->tableView, 1), std::vector<std::string>{"Lobby"});
    // Ann really joined this room and it lasts for the whole suite, so she leaves it to keep the
    // next test from finding her inside.
    chat()->leaveChatroom("cr-lobby", nullptr);
}

TEST_F(ChatroomScreensPeer, OwnListSortsForgetsAndFollowsKicks) {
    setStore(Value{{"b-room", "beta"}, {"a-blank", ""}, {"c-room", "Alpha"}});
    auto mine = MyChatroomListViewController::make(AppSession::make());
    openRoot(mine);
    // Case-insensitive by name; an empty name sorts first and shows the id.
    EXPECT_EQ(rowTexts(mine->tableView, 1), (std::vector<std::string>{"a-blank", "Alpha", "beta"}));
    ASSERT_TRUE(drv.snapshot("my-chatrooms"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // Pulling down reads nothing; coming back does.
    setStore(Value{{"b-room", "beta"}, {"a-blank", ""}, {"c-room", "Alpha"}, {"d-room", "Delta"}});
    ASSERT_TRUE(drv.pullToRefresh(mine->tableView));
    drv.settle();
    // Still three rows although the store now holds four: the refresh gesture did not read it.
    // Covering the screen and returning to it makes it appear again, and that brings in "Delta".
    EXPECT_EQ(rowTexts(mine->tableView, 1).size(), 3u);
    nav->pushViewController(ui::makeController<LaterScreen>(), false);
    drv.settle();
    nav->popViewControllerAnimated(false);
    drv.settle();
    EXPECT_EQ(rowTexts(mine->tableView, 1), (std::vector<std::string>{"a-blank", "Alpha", "beta", "Delta"}));

    // A swipe forgets the entry in the store only.
    ASSERT_TRUE(drv.swipe(mine->tableView->cellForRowAtIndexPath({1, 2}), "left"));
    // The swiped row 2 is "beta", since the sorted rows were a-blank, Alpha, beta, Delta; its id
    // in the store is "b-room".
    ASSERT_TRUE(drv.tap("Delete"));
    drv.settle();
    EXPECT_EQ(rowTexts(mine->tableView, 1), (std::vector<std::string>{"a-blank", "Alpha", "Delta"}));
    EXPECT_FALSE(store().contains("b-room"));
    EXPECT_TRUE(store().contains("d-room"));

    // Kicked (reason 1) and destroyed (reason 2) rooms, both remembered and listed: the chat
    // manager's events as it raises them for a joined room.
    setStore(Value{{"cr-kick", "Kick"}, {"cr-gone", "Gone"}, {"c-room", "Alpha"}});
    // The store was replaced behind the open screen, so the list is told to read it again.
    mine->reloadDataSource();
    ASSERT_TRUE(drv.selectRow(mine->tableView, {0, 0}));
    drv.settle();
    auto all = std::dynamic_pointer_cast<ChatroomListViewController>(nav->topViewController());
    ASSERT_TRUE(all);
    // Looks at the screen's current rooms on every call, so it serves both for waiting until the
    // fetch is in and for the checks after each event.
    auto listed = [&](const std::string& id) {
        for (const auto& room : all->chatrooms())
            if (room->chatroomId() == id) return true;
        return false;
    };
    ASSERT_TRUE(until([&] { return listed("cr-kick") && listed("cr-gone"); }));

    // The event is handed directly to both screens, the covered own list and the full list on top.
    // Nothing is sent to the service, so its rooms stay as they were.
    for (auto screen : std::vector<KQChatManagerDelegate*>{mine.get(), all.get()})
        screen->beKickedOutFromChatroom(KQChatroom::chatroomWithId("cr-kick"), 1);
    EXPECT_FALSE(store().contains("cr-kick"));
    EXPECT_EQ(rowTexts(mine->tableView, 1), (std::vector<std::string>{"Alpha", "Gone"}));
    // A kick only takes the room out of ann's own list; it still exists, so the full list keeps
    // it.
    EXPECT_TRUE(listed("cr-kick"));

    for (auto screen : std::vector<KQChatManagerDelegate*>{mine.get(), all.get()})
        screen->beKickedOutFromChatroom(KQChatroom::chatroomWithId("cr-gone"), 2);
    EXPECT_FALSE(store().contains("cr-gone"));
    // Destruction goes further than a kick: the room leaves the full list as well. The last check
    // makes sure that only this one went.
    EXPECT_FALSE(listed("cr-gone"));
    EXPECT_EQ(rowTexts(mine->tableView, 1), std::vector<std::string>{"Alpha"});
    EXPECT_TRUE(listed("cr-kick"));
}

// Runs the details screen over a full first row of tiles, one tile more, and a room the service
// doesn't know.
TEST_F(ChatroomScreensPeer, DetailsGridCountAndFailure) {
    struct Case {
        const char* id;
        std::size_t names;
        // Five tiles fit in a row 60 points high, so five names give 60 + 40 = 100, six need two
        // rows and give 120 + 40 = 160, and none leaves just the 40.
        double gridRowHeight;  // row 0: grid height + 40
        const char* count;  // against the capacity
    };
    for (const Case& c : {Case{"cr-five", 5, 100, "5 / 50"}, Case{"cr-six", 6, 160, "6 / 50"},
                          Case{"no-such-room", 0, 40, "0 / "}}) {
        SCOPED_TRACE(c.id);
        auto details = ChatroomDetailViewController::make(AppSession::make(), c.id);
        openRoot(details);
        // The flag also turns true when the fetch fails, which is why the unknown room can be
        // awaited in the same way.
        ASSERT_TRUE(until([&] { return details->fetched(); }));
        drv.settle();
        EXPECT_EQ(details->occupants().size(), c.names);
        // One tile for each occupant, so an unknown room has an empty grid.
        EXPECT_EQ(details->scrollView()->subviews().size(), c.names);
        EXPECT_EQ(details->tableView->rectForRowAtIndexPath({0, 0}).size.height, c.gridRowHeight);
        auto countCell = details->tableView->dataSource()->tableViewCellForRowAtIndexPath(details->tableView, {0, 3});
        // A failed fetch keeps the chatroom as known here, with its local capacity.
        const std::string capacity =
            std::string(c.count).back() == ' ' ? std::to_string(details->chatroom()->chatroomMaxOccupantsCount()) : "";
        // A count ending in a space marks the case whose capacity isn't fixed in the table: "0 / "
        // is completed with the number the local chatroom gives, while "5 / 50" is compared as it
        // stands.
        EXPECT_EQ(countCell->detailTextLabel()->text(), c.count + capacity);
        const bool failed = c.names == 0;
        // The failure hint must be up for the unknown room and absent for the other two.
        EXPECT_EQ(hints(roomText("chatroom.fetchInfoFail")) > 0, failed);
        if (std::string(c.id) == "cr-six") {
            // The sixth tile starts the second row; the owner closes the list.
            EXPECT_EQ(details->scrollView()->subviews()[5]->frame().origin.y, 60);
            EXPECT_EQ(details->occupants().back(), bobName());
            ASSERT_TRUE(drv.snapshot("chatroom-details"));
            EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
        }
        // The screen is taken down and the clock moved on before the next case, so that neither
        // its work nor its hints carry over.
        drv.setRoot(nullptr);
        drv.advance(5);
        drv.settle();
    }
}

}  // namespace
}  // namespace chatscreens
