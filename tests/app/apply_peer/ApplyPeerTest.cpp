// Friend requests against both local services: ann is this process's chat engine, signed in
// to the messaging service; bob is a member process; the app server's member corner answers the
// profile look-ups. Add friend finds bob by number and sends the buddy request through the
// service; bob's requests reach ann's apply list, which asks the member corner for his profile
// and answers through the roster.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQGroupStyleSetting.h"
#include "TessaVo.h"
#include "app/ApplyEventForwarder.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "app/chatkit/KitFixtures.h"
#include "base/AppSettings.h"
#include "base/AppStrings.h"
#include "accounts/AccountMaterialViewController.h"
#include "chat/AddFriendViewController.h"
#include "chat/ApplyEntity.h"
#include "chat/ApplyFriendCell.h"
#include "chat/ApplyViewController.h"
#include "chat/InvitationManager.h"
#include "circle/SelfDynamicTableViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/NotificationCenter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UIWindow.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "support/AppPeers.h"
#include "support/PngReference.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kAnn = "13800138041";
constexpr const char* kBob = "13900139042";
constexpr const char* kCid = "13700137043";
constexpr const char* kPassword = "secret99";

std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }
std::filesystem::path referenceDir() { return std::filesystem::path(__FILE__).parent_path() / "reference"; }

class HintWindow : public ui::UIApplicationDelegate {
public:
    explicit HintWindow(std::shared_ptr<ui::UIWindow> window) : window_(std::move(window)) {}
    std::shared_ptr<ui::UIWindow> window() const override { return window_; }

private:
    std::shared_ptr<ui::UIWindow> window_;
};

class ApplyPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kit_ = new kit::KitApp(true);
        peers_ = new kqtest::AppPeers("apply");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        ASSERT_TRUE(server().setAvatar(kBob, "bob.png"));
        ASSERT_TRUE(server().createMember(kCid, kPassword, kqtest::kTestStoreId, Value()));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(peers_->messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("login " + messagingName(kBob) + " " + kPassword, "login"), "login ok");
    }
    static void TearDownTestSuite() {
        delete bob_;
        delete peers_;
        delete kit_;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        kit_->app().clock().setSecondsSince1970(static_cast<double>(std::time(nullptr)));
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", Value(kAnn));
        defaults.setObject("doublestoreid", Value(kqtest::kTestStoreId));
        defaults.setObject(messagingName(kAnn), Value());  // no stored applies
        ASSERT_TRUE(signIn());
        session = AppSession::make();
        applies = ApplyViewController::shareController();
        applies->setSession(session);
        applies->clear();
        server().clearFaults();
        server().clearRequests();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
        ui::UIApplication::sharedApplication()->setDelegate(std::make_shared<HintWindow>(kit_->app().window()));
    }
    void TearDown() override {
        drv.advance(3);  // the hints and toasts of this case go
        drv.setRoot(nullptr);
        drv.settle();
        ui::UIApplication::sharedApplication()->setDelegate(nullptr);
        applies->setSession(nullptr);
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    static bool signIn() { return kqtest::signInToMessaging(peers_->messaging(), messagingName(kAnn), kPassword, true); }
    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }
    static peers::AppServer& server() { return peers_->server(); }

    std::vector<Value> lookUps() const {
        std::vector<Value> found;
        for (const auto& r : server().requests())
            if (r["op"] == "get_member_infopro") found.push_back(r["query"]);
        return found;
    }
    template <class Screen>
    std::shared_ptr<Screen> show(std::shared_ptr<Screen> screen) {
        // Pushed over a base screen, as the tab's stack holds it.
        auto nav = ui::makeController<ui::UINavigationController>();
        nav->setViewControllers({ui::makeController<ui::UIViewController>(), screen});
        drv.setRoot(nav);
        drv.settle();
        return screen;
    }
    bool toastShows(const std::string& text) const {
        for (const auto& t : drv.toasts())
            if (t.text == text) return true;
        return false;
    }
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    // Bob's line since `from` that starts with the prefix.
    static std::optional<std::string> bobSaw(const std::string& prefix, std::size_t from) {
        return bob_->expect(prefix, from, 15s);
    }
    static std::string linesSince(std::size_t from) {
        std::string all;
        const auto lines = bob_->lines();
        for (std::size_t i = from; i < lines.size(); ++i) all += lines[i] + "\n";
        return all;
    }
    static Value friendRequest(const std::string& from, const std::string& text) {
        return Value{{"title", from}, {"username", from}, {"applyMessage", text}, {"applyStyle", 0}};
    }
    bool isBuddy(const std::string& name) {
        for (const auto& b : chat()->allBuddies())
            if (b->username() == name && b->followState() != KQBuddyFollowStateNone) return true;
        return false;
    }

    static kit::KitApp* kit_;
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    std::shared_ptr<AppSession> session;
    std::shared_ptr<ApplyViewController> applies;
    ui::test::Driver drv{kit_->app()};
};
kit::KitApp* ApplyPeer::kit_ = nullptr;
kqtest::AppPeers* ApplyPeer::peers_ = nullptr;
peers::MemberProcess* ApplyPeer::bob_ = nullptr;

// The stored record on its own: the coded fields in their order, nil ones left out, the shown
// ones never stored; a record whose fields have the wrong kinds is not read.
TEST(ApplyRecord, IsStoredInItsFieldOrderAndReadBackOnlyWithTheRightKinds) {
    ApplyEntity e;
    e.applicantUsername = "13910000001abc";
    e.reason = "hi & <there>";
    e.receiverUsername = "13800138000abc";
    e.style = ApplyEntity::joinApplication;
    e.groupId = "g1";
    e.groupSubject = "";
    e.iconImageURL = "http://127.0.0.1/icon.png";
    e.applicantMember = "m1";
    const Value stored = e.encode();
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"applicantUsername", "reason", "receiverUsername", "groupId",
                                              "groupSubject", "style"}));
    EXPECT_TRUE(stored["style"].is_number_integer());

    const auto back = ApplyEntity::decode(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->applicantUsername, e.applicantUsername);
    EXPECT_EQ(back->applicantNick, std::nullopt);
    EXPECT_EQ(back->reason, e.reason);
    EXPECT_EQ(back->receiverUsername, e.receiverUsername);
    EXPECT_EQ(back->receiverNick, std::nullopt);
    EXPECT_EQ(back->style, e.style);
    EXPECT_EQ(back->groupId, e.groupId);
    EXPECT_EQ(back->groupSubject, "");
    EXPECT_EQ(back->iconImageURL, std::nullopt);
    EXPECT_EQ(back->applicantMember, std::nullopt);

    struct Case {
        const char* what;
        Value record;
        bool read;
    };
    const Case cases[] = {
        {"an array", Value::array({"applicantUsername"}), false},
        {"a text", "applicantUsername", false},
        {"a number for a text field", {{"applicantUsername", "a"}, {"groupSubject", 5}}, false},
        {"null for a text field", {{"reason", nullptr}}, false},
        {"a text for the style", {{"applicantUsername", "a"}, {"style", "2"}}, false},
        {"a real for the style", {{"style", 1.0}}, false},
        {"an empty record", Value::object(), true},
        {"other keys", {{"extra", Value::array()}, {"applicantNick", "n"}, {"style", 1}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ApplyEntity::decode(c.record).has_value(), c.read) << c.what;
    const auto other = ApplyEntity::decode(cases[7].record);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->applicantNick, "n");
    EXPECT_EQ(other->style, ApplyEntity::groupInvitation);
    EXPECT_EQ(other->applicantUsername, std::nullopt);
}

TEST_F(ApplyPeer, AddFriendFindsTheMemberTheServerNamesAndSendsTheRequest) {
    auto screen = show(AddFriendViewController::initWithStyle(session, ui::UITableViewStylePlain));
    // An empty field asks nothing, not even a progress indicator.
    ASSERT_TRUE(drv.tap("addFriendSearch"));
    drv.settle();
    EXPECT_TRUE(lookUps().empty());
    EXPECT_FALSE(drv.hud().has_value());

    // Thirteen digits: asked with the first eleven; the member is the one the server names.
    ASSERT_TRUE(drv.type("addFriendField", std::string(kBob) + "77"));
    ASSERT_TRUE(drv.tap("addFriendSearch"));
    ASSERT_TRUE(drv.waitUntil([&] { return screen->dataSource().size() == 1; }, 10s));
    const auto asked = lookUps();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["member_name"], kAnn);
    EXPECT_EQ(asked[0]["member_name_by"], kBob);
    EXPECT_EQ(asked[0]["tag"], "member");
    EXPECT_EQ(screen->dataSource()[0]->userId, messagingName(kBob));
    EXPECT_EQ(screen->dataSource()[0]->userName, "Bob");
    drv.settle();
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_TRUE(drv.findByText("Bob"));
    ASSERT_TRUE(drv.snapshot("add_friend_bob"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    // The row asks for a message; the request reaches bob as ann's name, "：" and the text.
    const auto from = bob_->lines().size();
    ASSERT_TRUE(drv.tap("Bob"));
    ASSERT_TRUE(drv.visibleAlert());
    EXPECT_EQ(drv.visibleAlert()->message, "好友申请");
    ASSERT_TRUE(drv.typeInAlert(0, "你好"));
    ASSERT_TRUE(drv.tapAlertButton(appString("ok")));
    const auto request = bobSaw("buddy-request ", from);
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, "buddy-request " + messagingName(kAnn) + " " + messagingName(kAnn) + "：你好");
    ASSERT_TRUE(drv.waitUntil([&] { return hintShows(appString("friend.sendApplySuccess")); }, 10s));
    drv.settle();
    EXPECT_NE(drv.topViewController(), screen) << "the screen stays";
    // Bob turns it down, so the next case starts with no relation.
    ASSERT_EQ(bob_->call("buddy-reject " + messagingName(kAnn), "buddy-reject"), "buddy-reject ok");
}

TEST_F(ApplyPeer, AddFriendRefusalsAndFailures) {
    auto screen = show(AddFriendViewController::initWithStyle(session, ui::UITableViewStylePlain));
    auto search = [&](const std::string& text) {
        screen->textField()->setText(text);
        const auto before = lookUps().size();
        screen->searchAction();
        return drv.waitUntil([&] { return lookUps().size() > before && !drv.hud(); }, 10s);
    };
    ASSERT_TRUE(search("13000000000"));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShows("该用户不存在"); }, 5s));
    EXPECT_TRUE(screen->dataSource().empty());

    ASSERT_TRUE(search(kAnn));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 5s));
    EXPECT_EQ(drv.visibleAlert()->message, appString("friend.notAddSelf"));
    ASSERT_TRUE(drv.tapAlertButton(0));

    // Bob already asked ann: his request is in her list.
    ASSERT_TRUE(applies->addNewApply(friendRequest(messagingName(kBob), "hi")));
    ASSERT_TRUE(search(kBob));
    ASSERT_TRUE(drv.waitUntil([&] { return drv.visibleAlert().has_value(); }, 5s));
    EXPECT_EQ(drv.visibleAlert()->message, appFormat("friend.repeatInvite", {kBob}));
    ASSERT_TRUE(drv.tapAlertButton(0));
    EXPECT_TRUE(screen->dataSource().empty());

    // The server holding its answer, then stopped: no data.
    applies->clear();
    ASSERT_TRUE(server().setFault("socializing_setting", "get_member_infopro", "refuse"));
    ASSERT_TRUE(search(kBob));
    ASSERT_TRUE(drv.waitUntil([&] { return toastShows("该用户不存在"); }, 5s));
    ASSERT_TRUE(server().setFault("socializing_setting", "get_member_infopro", "status500"));
    screen->textField()->setText(kBob);
    screen->searchAction();
    ASSERT_TRUE(drv.waitUntil([&] { return toastShows("请检查网络"); }, 10s));
    EXPECT_TRUE(screen->dataSource().empty());
}

TEST_F(ApplyPeer, TheApplyListRecordsRebuildsAndAnswersThroughTheRoster) {
    // Bob asks; the engine's event goes to the list as the app delegate hands it over. Only a
    // request ann's engine has received can be answered: the service ignores an approval of a
    // subscription it has not seen asked for.
    auto forwarder = std::make_shared<kqtest::ApplyEventForwarder>();
    chat()->addDelegate(forwarder, platform::DispatchQueue::main());
    const auto listed = [&](const std::string& name, const std::string& reason) {
        return drv.waitUntil([&] {
            for (const auto& e : applies->dataSource())
                if (e->applicantUsername == name && e->reason == reason) return true;
            return false;
        }, 15s);
    };
    const auto from = bob_->lines().size();
    ASSERT_EQ(bob_->call("buddy-add " + messagingName(kAnn) + " 加个好友 bob", "buddy-add"), "buddy-add ok");
    ASSERT_TRUE(listed(messagingName(kBob), "加个好友 bob")) << "ann's engine did not hand bob's request over";
    // The rebuild on showing completes the row with the profile.
    auto screen = show(applies);
    ASSERT_TRUE(drv.waitUntil([&] { return applies->dataSource().size() == 1 && !drv.hud(); }, 10s));
    ASSERT_TRUE(drv.snapshot("apply_list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // A second applicant: both survive a rebuild (rows in the order the replies come).
    ASSERT_TRUE(applies->addNewApply(friendRequest(messagingName(kCid), "cid here")));
    applies->loadDataSourceFromLocalDB();
    ASSERT_TRUE(drv.waitUntil([&] { return applies->dataSource().size() == 2 && !drv.hud(); }, 10s));
    std::shared_ptr<ApplyEntity> bob;
    for (const auto& e : applies->dataSource())
        if (e->applicantUsername == messagingName(kBob)) bob = e;
    ASSERT_TRUE(bob);
    EXPECT_EQ(ApplyViewController::titleOf(*bob), "Bob");
    EXPECT_EQ(bob->reason, "Bobbob");
    EXPECT_EQ(bob->iconImageURL, AppSettings::current()->serverRoot() + "data/upload/mobile/useravatar/bob.png");

    // Refused: bob hears it; accepted after a new request: both become buddies and "newFriend"
    // is posted.
    auto rowOf = [&](const std::string& name) {
        for (std::size_t i = 0; i < applies->dataSource().size(); ++i)
            if (applies->dataSource()[i]->applicantUsername == name) return ui::NSIndexPath::indexPathForRow(long(i), 0);
        return ui::NSIndexPath::indexPathForRow(-1, 0);
    };
    applies->applyCellRefuseFriendAtIndexPath(rowOf(messagingName(kBob)));
    EXPECT_TRUE(applies->isAnswering(bob));
    applies->applyCellRefuseFriendAtIndexPath(rowOf(messagingName(kBob)));  // a second tap does nothing
    // Bob's engine reports the refusal as a rejection, or as a removal when ann was already on
    // his roster (the earlier case).
    ASSERT_TRUE(bob_->waitUntil(
        [&](const peers::MemberProcess::Lines& lines) {
            for (std::size_t i = from; i < lines.size(); ++i)
                if (lines[i] == "buddy-rejected " + messagingName(kAnn) || lines[i] == "buddy-removed " + messagingName(kAnn))
                    return true;
            return false;
        },
        15s))
        << linesSince(from);
    ASSERT_TRUE(drv.waitUntil([&] { return applies->dataSource().size() == 1; }, 10s));

    int newFriend = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        "newFriend", nullptr, nullptr, [&](const auto&...) { ++newFriend; });
    const auto again = bob_->lines().size();
    ASSERT_EQ(bob_->call("buddy-add " + messagingName(kAnn) + " again", "buddy-add"), "buddy-add ok");
    ASSERT_TRUE(listed(messagingName(kBob), "again")) << "ann's engine did not hand bob's second request over";
    ASSERT_EQ(applies->dataSource().front()->applicantUsername, messagingName(kBob));
    const auto accepted = applies->dataSource().front();
    applies->applyCellAddFriendAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
    EXPECT_TRUE(applies->isAnswering(accepted));
    applies->applyCellAddFriendAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));  // a second tap does nothing
    ASSERT_TRUE(bobSaw("buddy-accepted " + messagingName(kAnn), again)) << linesSince(again);
    ASSERT_TRUE(drv.waitUntil([&] { return applies->dataSource().size() == 1 && !applies->isAnswering(accepted); }, 10s));
    // One answer sent: "newFriend" once, not once per tap.
    drv.settle();
    EXPECT_EQ(newFriend, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_TRUE(drv.waitUntil([&] { return isBuddy(messagingName(kBob)); }, 10s));
    {  // Add friend finds him again: his row says he is a buddy already and asks nothing.
        auto adding = show(AddFriendViewController::initWithStyle(session, ui::UITableViewStylePlain));
        adding->textField()->setText(kBob);
        adding->searchAction();
        ASSERT_TRUE(drv.waitUntil([&] { return adding->dataSource().size() == 1 && !drv.hud(); }, 10s));
        drv.settle();
        const auto before = bob_->lines().size();
        ASSERT_TRUE(drv.tap("Bob"));
        ASSERT_TRUE(drv.visibleAlert());
        EXPECT_EQ(drv.visibleAlert()->title, appFormat("friend.repeat", {"Bob"}));
        ASSERT_TRUE(drv.tapAlertButton(0));
        EXPECT_FALSE(drv.visibleAlert().has_value());
        EXPECT_EQ(bob_->lines().size(), before) << linesSince(before);
    }
    // His timeline, opened by his member name as the feed does, takes him for a buddy: his
    // profile opens as "Other"; cid's as "Nearby".
    for (const auto& [member, kind] : {std::pair{kBob, "Other"}, std::pair{kCid, "Nearby"}}) {
        auto timeline = ui::makeController<SelfDynamicTableViewController>(session);
        timeline->setUserName(member);
        show(timeline);
        auto header = std::dynamic_pointer_cast<SelfDynamicHeaderCell>(
            timeline->tableView()->cellForRowAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0)));
        ASSERT_TRUE(header);
        ASSERT_TRUE(drv.tap(header->usericon));
        auto profile = std::dynamic_pointer_cast<AccountMaterialViewController>(drv.topViewController());
        ASSERT_TRUE(profile) << member;
        EXPECT_EQ(profile->key, kind) << member;
    }
    // Answered records leave the store; cid's stays.
    const auto stored = InvitationManager::sharedInstance().applyEmtitiesWithloginUser(messagingName(kAnn));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->front().applicantUsername, messagingName(kCid));
    chat()->removeDelegate(forwarder.get());
    // Undo the friendship for later cases.
    ASSERT_EQ(bob_->call("buddy-remove " + messagingName(kAnn), "buddy-remove"), "buddy-remove ok");
}

TEST_F(ApplyPeer, ApplicationsAreCheckedAgainstWhoMaySendThem) {
    struct Case {
        const char* what;
        Value dictionary;
        bool recorded;
    };
    const Case cases[] = {
        {"a member's friend request", friendRequest(messagingName(kBob), "hi"), true},
        {"from ann herself", friendRequest(messagingName(kAnn), "hi"), false},
        {"a name with a slash", friendRequest("bob/../x", "hi"), false},
        {"no name", friendRequest("", "hi"), false},
        {"an unknown style", Value{{"username", messagingName(kBob)}, {"applyStyle", 7}, {"applyMessage", "x"}}, false},
        {"joining a group ann does not own",
         Value{{"username", messagingName(kBob)}, {"applyStyle", 2}, {"groupId", "nosuchgroup"},
               {"groupname", "g"}, {"applyMessage", "x"}},
         false},
    };
    for (const auto& c : cases) {
        applies->clear();
        EXPECT_EQ(applies->addNewApply(c.dictionary), c.recorded) << c.what;
        EXPECT_EQ(applies->dataSource().size(), c.recorded ? 1u : 0u) << c.what;
    }
    // Row heights: 60 up to 20 points of text, else its height plus 40.
    EXPECT_EQ(ApplyFriendCell::heightWithContent(std::nullopt), 60);
    EXPECT_EQ(ApplyFriendCell::heightWithContent("短"), 60);
    EXPECT_GT(ApplyFriendCell::heightWithContent(std::string(200, 'x')), 60);
}

// Bob applies to join ann's group on the real group engine: the application reaches the list
// from the engine's event, accepting it makes him a member on the service; after he leaves, a
// second application refused reaches him as a refusal and leaves him outside.
TEST_F(ApplyPeer, AJoinApplicationIsAcceptedAndRefusedOnTheGroupEngine) {
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupStyle(KQGroupStylePublicApproval);
    std::shared_ptr<KQError> error;
    auto group = chat()->createGroupWithSubject("porch", "", {}, "welcome", setting, &error);
    ASSERT_TRUE(group && !error) << (error ? error->description() : "no group");
    const std::string id = group->groupId();
    auto forwarder = std::make_shared<kqtest::ApplyEventForwarder>();
    chat()->addDelegate(forwarder, platform::DispatchQueue::main());
    show(applies);
    const auto members = [&] {
        std::shared_ptr<KQError> e;
        auto fetched = chat()->fetchGroupInfo(id, true, &e);
        return fetched && !e ? fetched->occupants() : std::vector<std::string>{};
    };
    const auto isMember = [&] {
        const auto names = members();
        return std::find(names.begin(), names.end(), messagingName(kBob)) != names.end();
    };
    // Bob's application as a row of style 2 naming the group, answered through the engine.
    const auto applyAndAnswer = [&](const std::string& text, bool accept) {
        const auto from = bob_->lines().size();
        ASSERT_EQ(bob_->call("group-apply " + id + " porch " + text, "group-apply"), "group-apply ok");
        ASSERT_TRUE(drv.waitUntil([&] { return applies->dataSource().size() == 1; }, 15s)) << "no application listed";
        const auto entry = applies->dataSource().front();
        EXPECT_EQ(entry->styleValue(), ApplyEntity::joinApplication);
        EXPECT_EQ(entry->groupId, id);
        EXPECT_EQ(entry->applicantUsername, messagingName(kBob));
        if (accept) {
            applies->applyCellAddFriendAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
            EXPECT_TRUE(bobSaw("group-apply-accepted " + id + " porch ok", from)) << linesSince(from);
        } else {
            applies->applyCellRefuseFriendAtIndexPath(ui::NSIndexPath::indexPathForRow(0, 0));
            EXPECT_TRUE(bobSaw("group-apply-rejected ", from)) << linesSince(from);
        }
        EXPECT_TRUE(drv.waitUntil([&] { return applies->dataSource().empty() && !drv.hud(); }, 10s));
    };
    ASSERT_NO_FATAL_FAILURE(applyAndAnswer("let me in", true));
    EXPECT_TRUE(drv.waitUntil(isMember, 15s)) << "bob is not a member on the service";

    ASSERT_EQ(bob_->call("group-leave " + id, "group-leave"), "group-leave ok");
    ASSERT_TRUE(drv.waitUntil([&] { return !isMember(); }, 15s)) << "bob did not leave";
    ASSERT_NO_FATAL_FAILURE(applyAndAnswer("again please", false));
    EXPECT_FALSE(isMember());
    // Answered applications leave the store.
    const auto stored = InvitationManager::sharedInstance().applyEmtitiesWithloginUser(messagingName(kAnn));
    EXPECT_TRUE(!stored || stored->empty());

    chat()->removeDelegate(forwarder.get());
    chat()->destroyGroup(id, &error);
}

}  // namespace
