// The ways to a chat against the local services: ann is this process's app, signed in, with
// the main tab screen at the root; bob is a member process. Tab 2's conversation list opens
// bob's chat, bob's profile page opens it with "发送消息", and the chat screen's "语音" reaches
// the tab screen, which places the call through the messaging client and shows the call screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/MessagingSignIn.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "accounts/AccountMaterialViewController.h"
#include "base/AppSettings.h"
#include "chatkit/input/VelkChatBarMoreView.h"
#include "chatkit/input/VelkChatToolbar.h"
#include "chat/FriendViewController.h"
#include "chat/ConversationListController.h"
#include "chatkit/lists/VelkConversationListViewController.h"
#include "chatkit/messages/VelkMessageViewController.h"
#include "peers/appserver/AppServer.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAudioSession.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UINavigationItem.h"
#include "platform/ui/UIStoryboard.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/testing/Driver.h"
#include "session/AppSession.h"
#include "session/CallCenter.h"
#include "shell/CallViewController.h"
#include "shell/KQCallCenter.h"
#include "shell/MainViewController.h"
#include "shell/ShellScenes.h"
#include "support/AppPeers.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;

constexpr const char* kAnn = "13800138021";  // this process, signed in
constexpr const char* kBob = "13900139022";  // the member process
constexpr const char* kPassword = "secret99";

// The messaging side knows a member by the phone number with the store id appended directly, no
// separator, so ann is "13800138021" followed by the store id. The app server's own calls take the
// bare phone instead; mixing the two names up finds no one.
std::string messagingName(const std::string& phone) { return phone + kqtest::kTestStoreId; }

// The peers and bob's process are static and shared by the whole suite, while the app and its
// driver are members and so are made anew for each test. What the services hold therefore carries
// over from one test to the next, and SetUp has to clear ann's side itself.
class SocialRoutesPeer : public ::testing::Test {
protected:
    // The order matters: the services start first, then both members are created, and bob's
    // process logs in last because it needs the messaging service running and his account in
    // place. A failed ASSERT leaves this function at once, possibly with bob_ still null.
    static void SetUpTestSuite() {
        peers_ = new kqtest::AppPeers("social-routes");
        ASSERT_TRUE(peers_->start()) << peers_->lastError();
        ASSERT_TRUE(server().createMember(kAnn, kPassword, kqtest::kTestStoreId, "Ann"));
        ASSERT_TRUE(server().createMember(kBob, kPassword, kqtest::kTestStoreId, "Bob"));
        bob_ = new peers::MemberProcess();
        ASSERT_TRUE(bob_->start(peers::MemberProcess::argumentsFor(messaging(), kqtest::kTestMessagingAppKey,
                                                                   (peers_->folder() / "bob").string())));
        ASSERT_EQ(bob_->call("login " + messagingName(kBob) + " " + kPassword, "login"), "login ok");
    }
    // Bob goes before the peers whose messaging service he is logged in to. Deleting a null
    // pointer does nothing, so this also copes with a setup that stopped before bob was made.
    static void TearDownTestSuite() {
        delete bob_;
        bob_ = nullptr;
        delete peers_;
        peers_ = nullptr;
    }

    void SetUp() override {
        AppSettings::setFilePath(peers_->settingsPath());
        // The app's clock is the driver's own and is set to the system's present time before the
        // sign-in.
        app.clock().setSecondsSince1970(platform::SystemClock().secondsSince1970());
        // The member record a sign-in leaves, then the messaging sign-in.
        auto& defaults = platform::UserDefaults::standardUserDefaults();
        defaults.setObject("username", kAnn);
        defaults.setObject("doublestoreid", kqtest::kTestStoreId);
        // The app server gave this id out when the member was created; it is read back as a number
        // and stored as text.
        defaults.setObject("member_id", std::to_string(server().member(kAnn)["member_id"].get<long long>()));
        defaults.setObject("is_store", false);
        // Granted beforehand so that no microphone question comes between the tap on the voice
        // button and the call screen.
        platform::AVAudioSession::sharedInstance().setRecordPermission(platform::AVAudioSessionRecordPermission::Granted);
        ASSERT_TRUE(signIn());
        // Runs after the sign-in, since the conversations are ann's. Without it a conversation
        // left by an earlier test would break the checks for an empty list and for exactly one
        // row.
        chat()->removeAllConversationsWithDeleteMessages(true, false);
        // The app's call center, over the messaging client's call manager.
        KQCallCenter::installIfNone();
        drv.setSnapDir(std::filesystem::absolute("snapshots").string());
    }
    // The screens go first and are given time to settle, then the messaging client signs off, and
    // the database closes after that, when neither screens nor a signed-in client are left to use
    // it.
    void TearDown() override {
        drv.setRoot(nullptr);
        drv.settle();
        kqtest::signOffMessaging(drv);
        DXDBManager::closeTessavoDatabase();
        AppSettings::setFilePath("");
    }

    // These accessors dereference peers_, so they hold between SetUpTestSuite and
    // TearDownTestSuite and not outside them.
    static peers::AppServer& server() { return peers_->server(); }
    static peers::MessagingService& messaging() { return peers_->messaging(); }
    static std::shared_ptr<KQChatManager> chat() { return TessaVo::sharedInstance()->chatManager(); }

    static bool signIn() { return kqtest::signInToMessaging(messaging(), messagingName(kAnn), kPassword, true); }

    // Bob sends ann a text and the service takes it.
    static bool bobSends(const std::string& text) {
        // The number of lines bob has printed is taken before the command, so a "sent " line from
        // an earlier text isn't mistaken for this one's. If the command can't be given, && skips
        // the wait.
        const auto n = bob_->lines().size();
        return bob_->command("send " + messagingName(kAnn) + " " + text) && bob_->expect("sent ", n).has_value();
    }

    // Each call builds a new tab screen from the storyboard and makes it the root. Callers check
    // the result before using it.
    std::shared_ptr<MainViewController> openMain() {
        drv.setRoot(ui::UIStoryboard::storyboardWithName("Main")->instantiateViewControllerWithIdentifier("Main"));
        drv.settle();
        return drv.root<MainViewController>();
    }
    static std::shared_ptr<ui::UINavigationController> stack(const std::shared_ptr<MainViewController>& main,
                                                              std::size_t tab) {
        // A tab index past the end throws from at(); a tab whose controller is no navigation
        // controller gives null.
        return std::dynamic_pointer_cast<ui::UINavigationController>(main->viewControllers().at(tab));
    }

    // The chat screen on top of the stack once its rows hold `text` (a message model's text).
    std::shared_ptr<VelkMessageViewController> chatShowing(const std::shared_ptr<ui::UINavigationController>& nav,
                                                           const std::string& text) {
        std::shared_ptr<VelkMessageViewController> screen;
        const bool shown = drv.waitUntil(
            [&] {
                // Looked up again on each poll, because the chat may be pushed after the wait has
                // begun.
                screen = std::dynamic_pointer_cast<VelkMessageViewController>(nav->topViewController());
                if (!screen) return false;
                // Rows are variants, and those that hold no message model are passed over. The
                // text must match in full, not in part.
                for (const auto& row : screen->dataArray())
                    if (const auto* m = std::get_if<VelkMessageViewController::Model>(&row); m && (*m)->text() == text)
                        return true;
                return false;
            },
            30s);
        // After a timeout `screen` may still hold a chat that lacks the text. Returning null then
        // lets one ASSERT in the caller cover both the wrong screen and the missing message.
        return shown ? screen : nullptr;
    }

    // Raw pointers owned by the suite: made in SetUpTestSuite, deleted in TearDownTestSuite.
    static kqtest::AppPeers* peers_;
    static peers::MemberProcess* bob_;
    // Declared before the driver, which is built on it; members are destroyed in reverse, so the
    // driver goes first.
    ui::test::App app{{.scenes = app::registerAllScenes}};
    ui::test::Driver drv{app};
};

kqtest::AppPeers* SocialRoutesPeer::peers_ = nullptr;
peers::MemberProcess* SocialRoutesPeer::bob_ = nullptr;

// Tab 2's conversation list: the messages segment of the social tab at the top of its stack.
std::shared_ptr<VelkConversationListViewController> conversationsOf(const std::shared_ptr<ui::UINavigationController>& nav) {
    // Null comes back for a null stack and also when another screen is on top, so the tests fetch
    // the list before they open a chat.
    const auto tab = nav ? std::dynamic_pointer_cast<FriendViewController>(nav->topViewController()) : nullptr;
    return tab ? tab->conversationList() : nullptr;
}

TEST_F(SocialRoutesPeer, TabTwoListsBobsConversationAndItsRowOpensTheChat) {
    auto main = openMain();
    ASSERT_TRUE(main);
    ASSERT_TRUE(drv.tapTab(MainViewController::kSocialTab));
    drv.settle();
    auto nav = stack(main, MainViewController::kSocialTab);
    ASSERT_TRUE(nav);
    auto list = conversationsOf(nav);
    ASSERT_TRUE(list) << "tab 2 shows the conversation list";
    // SetUp removed ann's conversations, so the single row awaited below can come only from the
    // text bob sends next.
    EXPECT_TRUE(list->dataArray().empty());

    // Bob writes; the shown list picks his conversation up.
    ASSERT_TRUE(bobSends("hello from bob"));
    ASSERT_TRUE(drv.waitUntil(
        [&] {
            // The size is tested first, so element 0 is not read from an empty list.
            return list->dataArray().size() == 1 && list->dataArray()[0]->conversation()->chatter() == messagingName(kBob);
        },
        30s));
    drv.settle();
    ASSERT_TRUE(drv.findByText("hello from bob")) << "the row shows the latest text";
    // The row's model takes bob's nickname once the app server has answered for him.
    ASSERT_TRUE(drv.waitUntil([&] { return list->dataArray()[0]->title() == "Bob"; }, 30s));
    ASSERT_TRUE(drv.snapshot("social_tab_conversation_list"));

    ASSERT_TRUE(drv.selectRow(list->tableView(), {0, 0}));
    drv.settle();
    auto screen = chatShowing(nav, "hello from bob");
    ASSERT_TRUE(screen) << "bob's chat opens on tab 2's stack with his text";
    // The social tab's own screen and the chat on top of it.
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(screen->title(), "Bob") << "the row's title";
    EXPECT_EQ(screen->navigationItem()->title(), "Bob");
    EXPECT_TRUE(screen->hidesBottomBarWhenPushed());

    // Back (the chat screen's own back button) on the list, the row is still there.
    ASSERT_TRUE(drv.tap("chatBack"));
    drv.settle();
    // The list is a child of the tab's screen, so its parent being on top shows that the same
    // screen came back, not a new one.
    EXPECT_EQ(nav->topViewController(), list->parentViewController());
    EXPECT_EQ(list->dataArray().size(), 1u);
}

TEST_F(SocialRoutesPeer, SendMessageOnBobsProfileOpensTheChatWithBob) {
    ASSERT_TRUE(bobSends("a text before"));
    // The main screen isn't open yet, so the wait asks the chat manager itself. Bob's text has
    // then reached the client before his profile leads to the chat.
    ASSERT_TRUE(drv.waitUntil([&] { return chat()->conversationForChatter(messagingName(kBob)) != nullptr; }, 30s));
    auto main = openMain();
    ASSERT_TRUE(main);
    ASSERT_TRUE(drv.tapTab(MainViewController::kSocialTab));
    auto nav = stack(main, MainViewController::kSocialTab);
    ASSERT_TRUE(nav);
    auto page = AccountMaterialViewController::initWithUserName(AppSession::make(), messagingName(kBob), "Other");
    page->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(page, false);
    // The profile arrives after the page is pushed; `dict` turning into an object marks its
    // arrival, and the button's title is checked after that.
    ASSERT_TRUE(drv.waitUntil([&] { return page->dict.is_object(); }, 30s)) << "bob's profile loads";
    drv.settle();
    // An ASSERT, because the tap below finds the button by this very text.
    ASSERT_EQ(page->editMaterial->titleForState(ui::UIControlStateNormal), "发送消息");

    ASSERT_TRUE(drv.tap("发送消息"));
    drv.settle();
    auto screen = chatShowing(nav, "a text before");
    ASSERT_TRUE(screen) << "the kit's chat screen with bob, his text in it";
    EXPECT_EQ(screen->title(), "Bob");
    // The tab's own screen, the profile and the chat: the chat is pushed onto the profile and does
    // not replace it.
    EXPECT_EQ(nav->viewControllers().size(), 3u);

    // What ann sends there reaches bob.
    const auto n = bob_->lines().size();
    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);
    ASSERT_TRUE(drv.type(bar->inputTextView(), "hi bob"));
    ASSERT_TRUE(drv.pressReturn());
    const auto received = bob_->expect("received ", n);
    ASSERT_TRUE(received);
    // The line may hold more than this, so it is searched for ann's messaging name, a space and
    // the text.
    EXPECT_NE(received->find(messagingName(kAnn) + " hi bob"), std::string::npos) << *received;
}

// The chat screen posts the call; the tab screen places it with bob and shows the call screen.
TEST_F(SocialRoutesPeer, VoiceInTheChatsMorePanelShowsTheCallScreen) {
    // Bob's text gives ann the conversation whose row is opened below.
    ASSERT_TRUE(bobSends("call me"));
    auto main = openMain();
    ASSERT_TRUE(main);
    ASSERT_TRUE(drv.tapTab(MainViewController::kSocialTab));
    drv.settle();
    auto nav = stack(main, MainViewController::kSocialTab);
    auto list = conversationsOf(nav);
    ASSERT_TRUE(list);
    ASSERT_TRUE(drv.waitUntil([&] { return list->dataArray().size() == 1; }, 30s));
    drv.settle();
    ASSERT_TRUE(drv.selectRow(list->tableView(), {0, 0}));
    drv.settle();
    auto screen = chatShowing(nav, "call me");
    ASSERT_TRUE(screen);

    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);
    // The voice button sits in the panel this button opens, so the panel has to be up before the
    // button is looked for.
    ASSERT_TRUE(drv.tap(bar->moreButton()));
    drv.settle();
    auto more = std::dynamic_pointer_cast<VelkChatBarMoreView>(screen->chatBarMoreView);
    ASSERT_TRUE(more && more->audioCallButton());
    ASSERT_TRUE(drv.tap(more->audioCallButton()));
    drv.settle();

    // The call screen is presented by the tab screen and not pushed on the chat's stack, so `main`
    // is asked for it.
    auto call = std::dynamic_pointer_cast<CallViewController>(main->presentedViewController());
    ASSERT_TRUE(call) << "the call screen is up";
    EXPECT_FALSE(call->isIncoming());
    // The label carries bob's messaging name, phone and store id, where the chat's title showed
    // his nickname.
    EXPECT_EQ(call->nameLabel->text(), messagingName(kBob));
    EXPECT_FALSE(drv.visibleAlert().has_value());
    ASSERT_TRUE(drv.snapshot("social_voice_call"));

    ASSERT_TRUE(drv.tap("hangupCall"));
    // The screen closes when the call manager reports the end, from its own thread.
    EXPECT_TRUE(drv.waitUntil([&] { return !main->presentedViewController(); }, 30s)) << "the call screen stays";
}

}  // namespace
