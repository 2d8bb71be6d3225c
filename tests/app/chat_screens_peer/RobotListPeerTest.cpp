// The robot list against the messaging service's robots: the chat engine's fetch fills its
// robot list from the REST API and the screen lists every robot returned (an inactive one too),
// named by its nickname or else its user name, and opens the robot chat; a failed fetch falls
// back to the activated robots the engine already knows.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQRobot.h"
#include "chat/RobotChatViewController.h"
#include "chat/RobotListViewController.h"
#include "Utility/DNS/KQConfigManager.h"
#include "peers/messaging/LoopbackSocket.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

constexpr const char* kHelper = "13700137003";  // an activated robot with a nickname
constexpr const char* kQuiet = "13600136004";   // a robot out of service, no nickname

class RobotListPeer : public ChatScreensPeer {
protected:
    static void SetUpTestSuite() {
        ChatScreensPeer::SetUpTestSuite();
        ASSERT_TRUE(server().createMember(kHelper, kPassword, kqtest::kTestStoreId, "Helper"));
        ASSERT_TRUE(server().createMember(kQuiet, kPassword, kqtest::kTestStoreId, "Quiet"));
        // Set in this order, listed in this order; capitals are taken as lower case.
        auto& service = peers_->messaging();
        ASSERT_TRUE(service.setRobot(kqtest::kTestMessagingAppKey, messagingName(kHelper), "Helper Bot", true));
        ASSERT_TRUE(service.setRobot(kqtest::kTestMessagingAppKey, messagingName(kQuiet), "", false));
        EXPECT_FALSE(service.setRobot(kqtest::kTestMessagingAppKey, "no-such-account", "x", true));
    }

    void show() {
        list = RobotListViewController::make(AppSession::make());
        nav = ui::UINavigationController::initWithRootViewController(list);
        drv.setRoot(nav);
        drv.settle();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (long i = 0; i < list->tableView->numberOfRowsInSection(0); ++i) {
            auto cell = list->tableView->cellForRowAtIndexPath({0, i});
            out.push_back(cell ? cell->textLabel()->text() : "<hidden>");
        }
        return out;
    }

    std::shared_ptr<RobotListViewController> list;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(RobotListPeer, TheEngineFetchesTheServiceRobotsAndAFailureFallsBackToTheActivated) {
    // The engine's fetch: typed robots in the order the service set them.
    std::shared_ptr<KQError> error;
    const auto fetched = chat()->fetchRobotsFromServerWithError(&error);
    ASSERT_TRUE(fetched && !error) << (error ? error->description() : "");
    ASSERT_EQ(fetched->size(), 2u);
    EXPECT_EQ((*fetched)[0]->username(), messagingName(kHelper));
    EXPECT_EQ((*fetched)[0]->nickname(), "Helper Bot");
    EXPECT_TRUE((*fetched)[0]->activated());
    EXPECT_EQ((*fetched)[1]->username(), messagingName(kQuiet));
    EXPECT_EQ((*fetched)[1]->nickname(), "");
    EXPECT_FALSE((*fetched)[1]->activated());
    EXPECT_EQ(chat()->robotList().size(), 2u);

    // The screen lists both and hands them to the robot cache.
    RobotManager::sharedInstance().clear();
    show();
    ASSERT_TRUE(until([&] { return list->robots().size() == 2; }));
    drv.settle();
    EXPECT_EQ(titles(), (std::vector<std::string>{"Helper Bot", messagingName(kQuiet)}));
    EXPECT_TRUE(RobotManager::sharedInstance().isRobotWithUsername(messagingName(kHelper)));
    EXPECT_EQ(RobotManager::sharedInstance().getRobotNickWithUsername(messagingName(kHelper)), "Helper Bot");
    ASSERT_TRUE(drv.snapshot("robot-list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // A row opens the robot chat, titled by the robot.
    ASSERT_TRUE(drv.selectRow(list->tableView, {0, 0}));
    drv.settle();
    auto robotChat = std::dynamic_pointer_cast<RobotChatViewController>(nav->topViewController());
    ASSERT_TRUE(robotChat);
    EXPECT_EQ(robotChat->title(), "Helper Bot");
    EXPECT_EQ(robotChat->conversation()->chatter(), messagingName(kHelper));
    drv.setRoot(nullptr);
    drv.settle();

    // Signed off, the fetch fails: the list keeps the engine's activated robots only.
    ASSERT_TRUE(kqtest::signOffMessaging(drv));
    show();
    ASSERT_TRUE(until([&] { return list->robots().size() == 1; }));
    EXPECT_EQ(list->robots()[0]->username(), messagingName(kHelper));
}

TEST_F(RobotListPeer, OnlyAUserOfTheApplicationListsRobotsAndOnlyTheLauncherSetsThem) {
    const std::string token = KQConfigManager::shareManager()->restToken();
    ASSERT_FALSE(token.empty());
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        std::vector<std::string> headers;
        int status;
    };
    const std::string robots = "/tessavo/demo/robots";
    const std::vector<Case> cases{
        {"a member's token", "GET", robots, {"Authorization: " + token}, 200},
        {"no token", "GET", robots, {}, 401},
        {"a made-up token", "GET", robots, {"Authorization: Bearer 0123456789abcdef"}, 401},
        {"another application's list", "GET", "/tessavo/other/robots", {"Authorization: " + token}, 401},
        {"a member setting a robot", "PUT", robots + "/" + annName(), {"Authorization: " + token}, 401},
    };
    for (const auto& c : cases) {
        const auto answer = peers::loopbackHttp(peers_->messaging().httpPort(), c.method, c.path, c.headers,
                                                R"({"name":"me","activated":true})", std::chrono::seconds(10));
        ASSERT_TRUE(answer) << c.name;
        EXPECT_EQ(answer->status, c.status) << c.name << ": " << answer->body;
    }
}

}  // namespace
}  // namespace chatscreens
