// The robot cache and the readers of robot menu messages.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "app/chatkit/KitFixtures.h"
#include "chat/RobotChatViewController.h"
#include "chat/RobotListViewController.h"
#include "chat/RobotManager.h"

namespace {

using platform::Value;

// Goes through the dictionary form of a robot, where the nickname sits under "name".
std::shared_ptr<KQRobot> robot(const std::string& username, const std::string& nickname) {
    return KQRobot::robotWithDictionary(Value{{"username", username}, {"name", nickname}, {"activated", 1}});
}

// The cache is a process-wide singleton, so it is cleared on both sides of a test: before, against
// leftovers, and after, so that no robot stays for other suites.
struct RobotCache : ::testing::Test {
    void SetUp() override { RobotManager::sharedInstance().clear(); }
    void TearDown() override { RobotManager::sharedInstance().clear(); }
};

TEST_F(RobotCache, CaseIsIgnoredUnknownNamesComeBackAndEmptyListsKeepTheCache) {
    auto& robots = RobotManager::sharedInstance();
    // The null entry is skipped, which is why the size checked further down is 2 and not 3.
    robots.addRobotsToMemory({robot("HelpBot", "Helper"), nullptr, robot("quiet", "")});
    EXPECT_TRUE(robots.isRobotWithUsername("hElPbOt"));
    EXPECT_EQ(robots.getRobotNickWithUsername("HELPBOT"), "Helper");
    EXPECT_FALSE(robots.isRobotWithUsername("someone"));
    // The name comes back exactly as passed in, capital S included, although the comparison itself
    // ignores case.
    EXPECT_EQ(robots.getRobotNickWithUsername("Someone"), "Someone");
    // An empty nickname: the list and the chat title use the user name.
    EXPECT_EQ(robots.getRobotNickWithUsername("quiet"), "");
    EXPECT_EQ(RobotListViewController::titleOf(*robot("quiet", "")), "quiet");
    EXPECT_EQ(RobotListViewController::titleOf(*robot("HelpBot", "Helper")), "Helper");

    // An empty list changes nothing, but a list with robots replaces the whole cache instead of
    // adding to it: after "other" arrives, HelpBot is unknown.
    robots.addRobotsToMemory({});
    EXPECT_EQ(robots.robotSource().size(), 2u);
    robots.addRobotsToMemory({robot("other", "O")});
    EXPECT_FALSE(robots.isRobotWithUsername("helpbot"));
    EXPECT_TRUE(robots.isRobotWithUsername("OTHER"));
}

// A message is a menu only if it has the robot mark and its choice is a dictionary. The digest is
// the title; the content is the title followed by a line break and the text of each entry. Without
// a title the line break stays, so the single entry "a" gives "\na". Messages that are no menus
// give empty texts.
TEST(RobotMenus, DigestAndContentOfMenuMessages) {
    const struct {
        const char* name;
        Value ext;
        bool menu;
        const char* digest;
        const char* content;
    } cases[] = {
        {"two entries", Value{{"kq_robot_message", true}, {"msgtype", {{"choice", {{"title", "Pick"}, {"list", {"tea", "coffee"}}}}}}},
         true, "Pick", "Pick\ntea\ncoffee"},
        {"no entries", Value{{"kq_robot_message", true}, {"msgtype", {{"choice", {{"title", "Pick"}, {"list", Value::array()}}}}}},
         true, "Pick", "Pick"},
        {"no title", Value{{"kq_robot_message", true}, {"msgtype", {{"choice", {{"list", {"a"}}}}}}}, true, "", "\na"},
        {"robot text", Value{{"kq_robot_message", true}}, false, "", ""},
        {"menu not from a robot", Value{{"msgtype", {{"choice", {{"title", "Pick"}}}}}}, false, "", ""},
        {"choice not a dictionary", Value{{"kq_robot_message", true}, {"msgtype", {{"choice", "x"}}}}, false, "", ""},
    };
    for (const auto& c : cases) {
        auto message = kit::message(kit::textBody("menu"));
        message->setExt(c.ext);
        EXPECT_EQ(RobotManager::isRobotMenuMessage(*message), c.menu) << c.name;
        EXPECT_EQ(RobotManager::getRobotMenuMessageDigest(*message), c.digest) << c.name;
        EXPECT_EQ(RobotManager::getRobotMenuMessageContent(*message), c.content) << c.name;
    }
    // Here no ext was set at all, unlike the cases above, which all carry a dictionary.
    EXPECT_FALSE(RobotManager::isRobotMenuMessage(*kit::message(kit::textBody("plain"))));
}

TEST(RobotMessages, TheRobotMarkJoinsAnyExt) {
    // The mark is added beside existing keys. With no ext, or with one that is not an object and
    // so cannot take a key, the result is a new object holding the mark alone.
    EXPECT_EQ(RobotChatViewController::robotExt(std::nullopt), (Value{{"kq_robot_message", true}}));
    EXPECT_EQ(RobotChatViewController::robotExt(Value{{"kq_emotion", "emotion_01.gif"}}),
              (Value{{"kq_emotion", "emotion_01.gif"}, {"kq_robot_message", true}}));
    EXPECT_EQ(RobotChatViewController::robotExt(Value("not an object")), (Value{{"kq_robot_message", true}}));
}

}  // namespace
