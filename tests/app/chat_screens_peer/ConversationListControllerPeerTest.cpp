// The app's conversation list on the real chat engine: empty and chatroom conversations are
// deleted at load, group rows take their subject from the joined groups and keep it in the
// conversation's ext (a renamed group is followed, a left one keeps the stored subject), a
// command message previews empty, a robot row is named by the robot and opens the robot chat,
// the network strip follows the connection over the search bar of the table header, and the
// search finds rows by title and opens the chat named as the conversation shows itself.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "chat/ConversationListController.h"
#include "chat/RealtimeSearchUtil.h"
#include "chat/RobotChatViewController.h"
#include "chatkit/lists/KQSearchBar.h"
#include "chatkit/lists/KQSearchDisplayController.h"
#include "chatkit/lists/VelkConversationCell.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

class ConversationListControllerPeer : public ChatScreensPeer {
protected:
    void show() {
        list = ui::makeController<ConversationListController>(AppSession::make());
        nav = ui::UINavigationController::initWithRootViewController(list);
        drv.setRoot(nav);
        drv.settle();
    }
    const ConversationListController::Model* row(const std::string& chatter) const {
        for (const auto& m : list->dataArray())
            if (m->conversation()->chatter() == chatter) return &m;
        return nullptr;
    }
    std::string titleOf(const std::string& chatter) const {
        const auto* m = row(chatter);
        return m ? (*m)->title() : "<no row>";
    }
    static std::shared_ptr<KQRobot> robot(const std::string& username, const std::string& nickname, bool activated) {
        return KQRobot::robotWithDictionary(Value{{"username", username}, {"name", nickname}, {"activated", activated ? 1 : 0}});
    }
    // The name of a shipped picture; "" for none or a missing one.
    static std::string imageName(const std::shared_ptr<ui::UIImage>& image) {
        return image && !image->isMissing() ? image->name() : "";
    }
    static std::optional<Value> extOf(const std::string& chatter) {
        for (const auto& c : chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(
                 KQChatManager::ConversationList{}))
            if (c->chatter() == chatter) return c->ext();
        return std::nullopt;
    }

    std::shared_ptr<ConversationListController> list;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(ConversationListControllerPeer, LoadCleansUpAndNamesRowsByKind) {
    kit::ScopedLanguage chinese("zh-Hans");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    const std::int64_t t0 = 1'700'000'000'000;
    // A joined group on the service, one message in it.
    std::shared_ptr<KQError> error;
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupStyle(KQGroupStylePublicOpen);
    auto group = chat()->createGroupWithSubject("Team", "", {}, "", setting, &error);
    ASSERT_TRUE(group && !error) << (error ? error->description() : "");
    const std::string groupId = group->groupId();
    store(groupId, kit::textBody("in team"), t0 + 5, "g-1", true, KQMessageType(1));
    // A group left long ago: only its stored ext names it.
    store("left-group", kit::textBody("old"), t0 + 4, "g-2", true, KQMessageType(1));
    chat()->conversationForChatter("left-group", KQConversationType(1))
        ->setExt(Value{{"groupSubject", "Old friends"}, {"isPublic", false}});
    // A chat, a command message, a robot, an empty conversation and a chatroom.
    store(bobName(), kit::textBody("hi [:D]"), t0 + 3, "c-1");
    store("p-cmd", kit::commandBody(), t0 + 2, "c-2");
    store("robo1", kit::textBody("beep"), t0 + 1, "c-3");
    store("room-1", kit::textBody("in room"), t0, "r-1", true, KQMessageType(2));
    chat()->conversationForChatter("p-empty", KQConversationType(0));
    RobotManager::sharedInstance().addRobotsToMemory({robot("RoBo1", "Robo", true)});
    ASSERT_EQ(storedChatters().size(), 7u);

    show();
    // Deleted at load, from the database too; the rows follow at the next reload (appearing).
    const auto stored = storedChatters();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "p-empty"), 0);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "room-1"), 0);
    EXPECT_EQ(stored.size(), 5u);
    list->tableViewDidTriggerHeaderRefresh();
    EXPECT_EQ(list->dataArray().size(), 5u);
    EXPECT_FALSE(row("p-empty"));
    EXPECT_FALSE(row("room-1"));

    // The joined group: its subject, the public header, and both kept in the ext.
    EXPECT_EQ(titleOf(groupId), "Team");
    EXPECT_EQ(imageName((*row(groupId))->avatarImage()), "groupPublicHeader");
    EXPECT_EQ(extOf(groupId), (Value{{"groupSubject", "Team"}, {"isPublic", true}}));
    // The left group keeps what was stored.
    EXPECT_EQ(titleOf("left-group"), "Old friends");
    EXPECT_EQ(imageName((*row("left-group"))->avatarImage()), "groupPrivateHeader");
    EXPECT_EQ(ConversationListController::showName(*(*row("left-group"))->conversation()), "Old friends");
    // A chat without a cached profile is named by its chatter; a robot by its nickname.
    EXPECT_EQ(titleOf(bobName()), bobName());
    EXPECT_EQ(titleOf("robo1"), "Robo");
    EXPECT_EQ(ConversationListController::showName(*(*row("robo1"))->conversation()), "Robo");

    // Previews: the text with its emoji, nothing for a command message.
    const auto screen = std::static_pointer_cast<VelkConversationListViewController>(list);
    EXPECT_EQ(list->conversationListViewControllerLatestMessageTitleForConversationModel(screen, *row(bobName())), "hi 😃");
    EXPECT_EQ(list->conversationListViewControllerLatestMessageTitleForConversationModel(screen, *row("p-cmd")), "");
    EXPECT_NE(list->conversationListViewControllerLatestMessageTimeForConversationModel(screen, *row("p-cmd")), "");

    // Renamed on the service: the next reload shows and stores the new subject.
    ASSERT_TRUE(chat()->changeGroupSubject("Team two", groupId, &error)) << (error ? error->description() : "");
    list->tableViewDidTriggerHeaderRefresh();
    EXPECT_EQ(titleOf(groupId), "Team two");
    EXPECT_EQ(extOf(groupId), (Value{{"groupSubject", "Team two"}, {"isPublic", true}}));

    // The list as a person sees it, with the network header up, once the app server named bob.
    ASSERT_TRUE(until([] { return !DatabaseManager::defaultManager()->selectVelkUserInfoWithID(kBob).empty(); }));
    list->tableViewDidTriggerHeaderRefresh();
    list->networkChanged(1);
    drv.settle();
    ASSERT_TRUE(drv.snapshot("conversation-list-app"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The network strip follows the connection state, over the search bar in the header.
    const auto header = list->tableView()->tableHeaderView();
    ASSERT_TRUE(header);
    const auto strip = list->networkStateView();
    const auto bar = std::static_pointer_cast<ui::UIView>(list->searchBar());
    list->networkChanged(1);
    EXPECT_EQ(strip->superview(), header);
    EXPECT_EQ(bar->frame().origin.y, strip->frame().size.height);
    list->networkChanged(0);
    EXPECT_FALSE(strip->superview());
    EXPECT_EQ(bar->frame().origin.y, 0);
    EXPECT_EQ(header->frame().size.height, 44);
    list->isConnect(false);
    EXPECT_EQ(strip->superview(), header);
    EXPECT_EQ(header->frame().size.height, 88);
    list->isConnect(true);
    EXPECT_FALSE(strip->superview());
    EXPECT_EQ(list->tableView()->tableHeaderView(), header);
    EXPECT_EQ(bar->superview(), header);

    // The search: case ignored, by the row's title, results on main in the order shown.
    auto results = list->searchController()->searchResultsTableView();
    const auto found = [&] {
        RealtimeSearchUtil::currentUtil().searchQueue()->sync([] {});
        drv.settle();
        std::vector<std::string> out;
        for (long r = 0; r < results->numberOfRowsInSection(0); ++r) {
            auto cell = std::dynamic_pointer_cast<VelkConversationCell>(results->cellForRowAtIndexPath({0, r}));
            out.push_back(cell ? cell->titleLabel->text() : "<none>");
        }
        return out;
    };
    struct Case {
        std::string typed;
        std::vector<std::string> titles;
    };
    const std::vector<Case> cases{
        {"TEAM", {"Team two"}},
        {"R", {"Old friends", "Robo"}},
        {"nobody", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        list->searchBar()->setText("");
        ASSERT_TRUE(drv.type("conversationSearch", c.typed));
        EXPECT_EQ(found(), c.titles);
        EXPECT_TRUE(list->searchBar()->showsCancelButton());
    }
    list->searchBar()->setText("");
    ASSERT_TRUE(drv.type("conversationSearch", "old"));
    ASSERT_EQ(found(), std::vector<std::string>{"Old friends"});
    // A result shows the list's preview and time.
    auto oldRow = std::dynamic_pointer_cast<VelkConversationCell>(results->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(oldRow);
    EXPECT_EQ(oldRow->detailLabel->text(), "old");
    EXPECT_NE(oldRow->timeLabel->text(), "");
    ASSERT_TRUE(drv.selectRow(results, {0, 0}));
    drv.settle();
    auto fromSearch = std::dynamic_pointer_cast<ChatViewController>(nav->topViewController());
    ASSERT_TRUE(fromSearch);
    EXPECT_EQ(fromSearch->conversation()->chatter(), "left-group");
    EXPECT_EQ(fromSearch->title(), "Old friends");
    nav->popViewControllerAnimated(false);
    drv.settle();
    ASSERT_TRUE(drv.tap("Cancel"));
    drv.settle();
    EXPECT_EQ(list->searchBar()->text(), "");
    EXPECT_FALSE(list->searchController()->isActive());
    EXPECT_FALSE(results->superview());
    EXPECT_EQ(list->tableView()->tableHeaderView(), header);

    // A tap on the robot's row opens the robot chat, titled by the robot.
    drv.settle();
    long robotRow = -1;
    for (long i = 0; i < long(list->dataArray().size()); ++i)
        if (list->dataArray()[std::size_t(i)]->conversation()->chatter() == "robo1") robotRow = i;
    ASSERT_GE(robotRow, 0);
    ASSERT_TRUE(drv.selectRow(list->tableView(), {0, robotRow}));
    drv.settle();
    auto robotChat = std::dynamic_pointer_cast<RobotChatViewController>(nav->topViewController());
    ASSERT_TRUE(robotChat);
    EXPECT_EQ(robotChat->title(), "Robo");
    EXPECT_EQ(robotChat->conversation()->chatter(), "robo1");
    drv.setRoot(nullptr);
    drv.settle();
    chat()->destroyGroup(groupId, &error);
}

}  // namespace
}  // namespace chatscreens
