/*
 * Checks how the chat manager's options move between memory and the settings file, and how robots
 * are built from dictionaries and fetched. The option tests change one side, through the manager's
 * setters or through DXDBManager, and then compare the other; loadSDKOptionsFromDatabase is the
 * step that replaces the values in memory with stored ones or defaults. Options differ in when a
 * change reaches the file: at once, only while signed in, on an explicit save, or not at all. The
 * robot fetches run signed out, so they end in an error.
 */
#include "ChatFixture.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "Utility/database/DXDBManager.h"
#include "platform/dispatch/RunLoop.h"

using chattest::ChatTest;
using platform::Value;

namespace {

// The options one load decides, as a value to compare. It is filled by position both in read and
// in the case tables, so the order of the fields is part of its meaning.
struct Options {
    bool autoLogin, accept, fetchBuddies, leaveRooms, deleteConversation;
    // No value means that no nickname is set, which is not the same as an empty one.
    std::optional<std::string> nickname;
};

// The getters follow the order of the fields. Swapping two of the flags would still compile and
// would make the comparisons wrong.
Options read(const KQChatManager& chat) {
    return {chat.isAutoLoginEnabled(), chat.isAutoAcceptGroupInvitation(), chat.isAutoFetchBuddyList(),
            chat.isAutoLeaveChatroomWhenLogin(), chat.isAutoDeleteConversationWhenLeaveGroup(), chat.apnsNickname()};
}

// Compares field by field, so that a failure names the option that differs.
void expectOptions(const Options& got, const Options& want) {
    EXPECT_EQ(got.autoLogin, want.autoLogin);
    EXPECT_EQ(got.accept, want.accept);
    EXPECT_EQ(got.fetchBuddies, want.fetchBuddies);
    EXPECT_EQ(got.leaveRooms, want.leaveRooms);
    EXPECT_EQ(got.deleteConversation, want.deleteConversation);
    EXPECT_EQ(got.nickname, want.nickname);
}

TEST_F(ChatTest, OptionsLoadFromTheSettingsFile) {
    struct Case {
        const char* name;
        std::function<void()> store;
        Options want;
    };
    const Case cases[] = {
        {"fresh installation", [] {}, {false, true, false, true, true, std::nullopt}},
        {"every option stored the other way",
         [] {
             // Four flags and the nickname get the opposite of their defaults. The fifth flag has
             // no stored form, so it is still expected to be true.
             DXDBManager::updateAotoLogin(true);
             DXDBManager::updateAutoAcceptGroupInvitation(false);
             DXDBManager::updateAutoFetchBuddyList(true);
             DXDBManager::updateAutoLeaveChatroomWhenLogin(false);
             DXDBManager::updateNick("Nick");
         },
         {true, false, true, false, true, std::string("Nick")}},
        {"values written together",
         [] { DXDBManager::updateSettingInfo(Value{{"AutoLogin", true}, {"AutoAcceptGroupInvitation", true}}); },
         {true, true, false, true, true, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an empty home. Without it the third case would find the second one's
        // nickname and buddy-list flag, although it expects neither.
        kqtest::ScopedTempHome home;
        c.store();
        // The in-memory-only option is switched on by every load.
        chat->setIsAutoDeleteConversationWhenLeaveGroup(false);
        // Has to follow the store: the load is what brings the file's values into memory, with
        // defaults for the missing keys.
        chat->loadSDKOptionsFromDatabase();
        expectOptions(read(*chat), c.want);
    }
}

TEST_F(ChatTest, ChangesWhileSignedOutFollowEachOptionsRule) {
    // Starts from the file's values, so that nothing an earlier test left in memory counts.
    chat->loadSDKOptionsFromDatabase();
    ASSERT_FALSE(chat->isLoggedIn());

    // Automatic sign-in changes only while signed in.
    chat->enableAutoLogin();
    EXPECT_FALSE(chat->isAutoLoginEnabled());
    // Acceptance changes in memory, is stored only while signed in.
    chat->setIsAutoAcceptGroupInvitation(false);
    EXPECT_FALSE(chat->isAutoAcceptGroupInvitation());
    // Buddy-list fetch and leaving chatrooms are stored at once.
    chat->enableAutoFetchBuddyList();
    chat->disableAutoLeaveChatroom();

    // Read from the file rather than from the manager, because the point is which of the changes
    // above were written.
    const Value stored = DXDBManager::loadSDKSettingInfo();
    EXPECT_FALSE(stored.contains("AutoLogin"));
    EXPECT_FALSE(stored.contains("AutoAcceptGroupInvitation"));
    // The fallback is the opposite of the expected value, so a missing key fails the check too.
    EXPECT_EQ(stored.value("AutoFetchBuddyList", false), true);
    EXPECT_EQ(stored.value("AutoLeaveChatroomWhenLogin", true), false);

    // The next load (creation or launch) restores what the file holds.
    chat->loadSDKOptionsFromDatabase();
    // Acceptance is true again because its change stayed in memory. The fetch and chatroom flags
    // keep their changed values because those were stored.
    expectOptions(read(*chat), {false, true, true, false, true, std::nullopt});
}

TEST_F(ChatTest, SavingOptionsWritesTheSignInKeys) {
    chat->loadSDKOptionsFromDatabase();
    chat->setIsAutoAcceptGroupInvitation(false);
    chat->setApnsNickname(std::string("Pusher"));
    EXPECT_EQ(chat->nickname(), "Pusher");
    // The explicit save writes acceptance and automatic sign-in even while signed out, which their
    // own setters don't do.
    EXPECT_TRUE(chat->saveSDKOptionsToDB());
    Value stored = DXDBManager::loadSDKSettingInfo();
    EXPECT_EQ(stored.value("AutoAcceptGroupInvitation", true), false);
    EXPECT_EQ(stored.value("AutoLogin", true), false);
    EXPECT_EQ(stored.value("PushNickname", ""), "Pusher");

    // Stored automatic sign-in whatever the state.
    chat->saveAutoLoginEnabledToDB(true);
    EXPECT_TRUE(chat->isAutoLoginEnabled());
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo().value("AutoLogin", false), true);
    chat->saveAutoLoginEnabledToDB(false);

    chat->setIsAutoAcceptGroupInvitation(true);
    chat->setApnsNickname(std::nullopt);
    // Setting no value removes the nickname instead of leaving an empty text.
    EXPECT_FALSE(chat->apnsNickname().has_value());
}

TEST_F(ChatTest, InMemoryOptions) {
    chat->disableAutoDeleteConversatonWhenLeaveGroup();
    EXPECT_FALSE(chat->isAutoDeleteConversationWhenLeaveGroup());
    chat->enableAutoDeleteConversatonWhenLeaveGroup();
    EXPECT_TRUE(chat->isAutoDeleteConversationWhenLeaveGroup());
    chat->enableDeliveryNotification();
    EXPECT_TRUE(chat->shouldSendDeliveryNotification());
    chat->disableDeliveryNotification();
    EXPECT_FALSE(chat->shouldSendDeliveryNotification());
    chat->setOfflineMessageCacheSeconds(10);
    EXPECT_EQ(chat->offlineMessageCacheSeconds(), 10u);
    chat->setOfflineMessageCacheSeconds(3);
    // An empty settings file shows that none of the setters above stored anything.
    EXPECT_TRUE(DXDBManager::loadSDKSettingInfo().empty());
}

TEST(Robots, FromDictionaries) {
    struct Case {
        Value dict;
        bool activated;
        std::string username, nickname;
    };
    // The flag may be a number or a text: 1 and "7" count as activated, 0 and a missing key don't.
    // The nickname comes from the key "name", and missing texts read as empty.
    const Case cases[] = {
        {Value::object(), false, "", ""},
        {{{"username", "bot"}, {"name", "Echo"}, {"activated", 1}}, true, "bot", "Echo"},
        {{{"activated", 0}, {"name", "Quiet"}}, false, "", "Quiet"},
        {{{"activated", "7"}}, true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dict.dump());
        auto robot = KQRobot::robotWithDictionary(c.dict);
        ASSERT_TRUE(robot);
        EXPECT_EQ(robot->activated(), c.activated);
        EXPECT_EQ(robot->username(), c.username);
        EXPECT_EQ(robot->nickname(), c.nickname);
    }
}

TEST_F(ChatTest, RobotsAreNotAskedForWhenSignedOut) {
    EXPECT_TRUE(chat->robotList().empty());
    std::shared_ptr<KQError> error;
    // No value marks a failed fetch, so it can't be mistaken for a server that has no robots.
    EXPECT_FALSE(chat->fetchRobotsFromServerWithError(&error).has_value());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorNotLogin);

    bool called = false;
    chat->asyncFetchRobotsFromServerWithCompletion(
        [&](const std::optional<KQChatManager::RobotList>& robots, std::shared_ptr<KQError> e) {
            called = true;
            EXPECT_FALSE(robots.has_value());
            EXPECT_TRUE(e);
        });
    EXPECT_FALSE(called);  // on the main queue, later
    ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return called; }, std::chrono::seconds(10)));
    EXPECT_TRUE(chat->robotList().empty());
}

}  // namespace
