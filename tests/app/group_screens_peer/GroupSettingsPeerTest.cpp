// A group's message settings and its name on the service: the owner's push prompt sent at once
// (the service's user record shows it), the name disabled for members, and a rename seen by a
// member and written into the conversation.
#include "GroupScreensFixture.h"

#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "chat/GroupSettingViewController.h"
#include "chat/GroupSubjectChangingViewController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "support/PngReference.h"

namespace groupscreens {
namespace {

// Drives the two screens for a group's settings against the running messaging service, with bob's
// member process as the other side. Each test first gets a group through ownGroup or bobsGroup,
// which decides whether ann is its owner or a plain member, then shows a screen for it with push.
// Results are checked in three places: on the screen, in ann's chat engine, and outside her
// process through the service's user record or bob's own group list. Answers arrive
// asynchronously, so the outside checks poll for up to 30 seconds.
class GroupSettingsPeer : public GroupScreensPeer {
protected:
    // Puts the screen over an empty root in a fresh navigation controller, so a screen that closes
    // itself leaves root on top. A second call in one test replaces root and nav, and later checks
    // see only the new stack.
    void push(const std::shared_ptr<ui::UIViewController>& screen) {
        root = std::make_shared<ui::UIViewController>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        nav->pushViewController(screen, false);
        drv.settle();
    }
    // A group ann owns, with bob.
    std::shared_ptr<KQGroup> ownGroup(const std::string& subject) {
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupMaxUsersCount(10);
        setting->setGroupStyle(KQGroupStylePrivateOwnerInvite);
        std::shared_ptr<KQError> error;
        auto group = chat()->createGroupWithSubject(subject, "", {bobName()}, "welcome", setting, &error);
        // The streamed description is evaluated only when the expectation fails, that is when
        // error is set, so a null error is never dereferenced.
        EXPECT_FALSE(error) << error->description();
        return group;
    }
    // A group bob owns with ann as a member, as ann's engine holds it.
    std::shared_ptr<KQGroup> bobsGroup(const std::string& subject) {
        // The reply is read as verb, id and outcome. A missing reply becomes an empty string,
        // which leaves outcome empty and fails the check below.
        const auto reply = bob_->call("group-create " + subject + " " + annName() + " 10 0", "group-create ").value_or("");
        std::istringstream words(reply);
        std::string verb, id, outcome;
        words >> verb >> id >> outcome;
        EXPECT_EQ(outcome, "ok") << reply;
        std::shared_ptr<KQGroup> found;
        // Bob's process creates the group, so ann's engine learns of it later. On a timeout found
        // stays null, which is why callers assert the result.
        EXPECT_TRUE(drv.waitUntil([&] {
            for (const auto& g : chat()->groupList())
                if (g->groupId() == id) found = g;
            return found != nullptr;
        }, 30s));
        return found;
    }
    Value record() const { return peers_->messaging().userRecord(kqtest::kTestMessagingAppKey, annName()); }
    bool ignoredOnService(const std::string& groupId, bool ignored) {
        return drv.waitUntil([&] {
            const auto r = record();
            // A record that is not an object, or has no key for this group, counts as not ignored.
            // Waiting for false can therefore succeed at once, while waiting for true needs a
            // stored boolean true.
            const auto it = r.is_object() ? r.find("notification_ignore_" + groupId) : r.end();
            const bool on = it != r.end() && it->is_boolean() && it->get<bool>();
            return on == ignored;
        }, 30s);
    }
    std::vector<std::string> rowTexts(const std::shared_ptr<ui::UITableView>& table) {
        std::vector<std::string> out;
        for (const auto& row : drv.rows(table))
            if (!row.texts.empty()) out.push_back(row.texts[0]);
        return out;
    }

    std::shared_ptr<ui::UIViewController> root;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(GroupSettingsPeer, TheOwnerSwitchesThePushPromptAtOnce) {
    ASSERT_TRUE(befriend());
    auto group = ownGroup("owned");
    ASSERT_TRUE(group);
    auto screen = GroupSettingViewController::initWithGroup(session, group);
    push(screen);
    EXPECT_TRUE(screen->isOwner());
    EXPECT_FALSE(screen->navigationItem()->rightBarButtonItem());
    EXPECT_EQ(rowTexts(screen->tableView()), std::vector<std::string>{text("group.setting.receiveAndPrompt")});
    ASSERT_TRUE(drv.snapshot("group_setting_owner"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    ASSERT_TRUE(drv.toggle("groupPushSwitch"));
    // Read without waiting: the row's text has to change with the switch itself, before the
    // service's record is polled.
    EXPECT_EQ(rowTexts(screen->tableView()), std::vector<std::string>{text("group.setting.receiveAndUnprompt")});
    EXPECT_TRUE(ignoredOnService(group->groupId(), true));
    // The service records before it answers: the answer's hint comes after, and must not
    // come up over the next test's pictures.
    EXPECT_TRUE(drv.waitUntil([&] {
        for (const auto& h : drv.hints())
            if (h.text == text("group.setting.success")) return true;
        return false;
    }, 30s));
}

TEST_F(GroupSettingsPeer, TheOwnerRenamesAndAMemberOnlySeesTheName) {
    ASSERT_TRUE(befriend());
    auto theirs = bobsGroup("theirs");
    ASSERT_TRUE(theirs);
    auto member = GroupSubjectChangingViewController::initWithGroup(session, theirs);
    push(member);
    EXPECT_FALSE(member->isOwner());
    EXPECT_FALSE(member->subjectField()->isEnabled());
    EXPECT_EQ(member->subjectField()->text(), "theirs");
    EXPECT_FALSE(member->navigationItem()->rightBarButtonItem());
    ASSERT_TRUE(drv.snapshot("group_subject"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    auto group = ownGroup("before");
    ASSERT_TRUE(group);
    auto conversation = chat()->conversationForChatter(group->groupId(), KQConversationType(1));
    ASSERT_TRUE(conversation);
    // An unrelated key is stored first, to show that the rename adds to the conversation's ext
    // instead of replacing it.
    conversation->setExt(Value{{"kept", 1}});
    auto screen = GroupSubjectChangingViewController::initWithGroup(session, group);
    push(screen);
    EXPECT_TRUE(screen->subjectField()->isEnabled());
    screen->subjectField()->setText("");
    ASSERT_TRUE(drv.type("groupSubjectField", "after"));
    ASSERT_TRUE(drv.tapBarButton(text("save")));
    // The screen leaving the stack marks the rename as finished, so ext is read only after it.
    ASSERT_TRUE(drv.waitUntil([&] { return nav->topViewController() == root; }, 30s));
    const auto ext = conversation->ext().value_or(Value());
    // Each fallback differs from the expected value (empty, true, 0), so a missing key fails its
    // check.
    EXPECT_EQ(ext.value("groupSubject", ""), "after");
    EXPECT_EQ(ext.value("isPublic", true), false);
    EXPECT_EQ(ext.value("kept", 0), 1);
    // bob sees the new name.
    EXPECT_TRUE(drv.waitUntil([&] {
        bob_->call("groups-reload", "groups-reload ");
        // The closing colon makes the whole name match: "after:" would not be found in a group
        // called "afterwards".
        return bob_->call("groups", "groups").value_or("").find(group->groupId() + ":after:") != std::string::npos;
    }, 30s));
}

}  // namespace
}  // namespace groupscreens
