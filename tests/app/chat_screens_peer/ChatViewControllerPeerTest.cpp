// The app's chat screen on the real chat engine with bob: leaving an empty chat deletes it, one
// message keeps it; the long-press menu by kind; clearing with its confirmation; the group
// notifications; big emotions from bob (a shipped GIF only); call records only in their own
// chat; and the robot chat's mark on every message it sends, as bob receives it.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "accounts/LaterScreen.h"
#include "chat/ChatGroupDetailViewController.h"
#include "chat/ChatViewController.h"
#include "chat/ContactListSelectViewController.h"
#include "chatkit/input/VelkEmoji.h"
#include "chatkit/input/VelkEmotionManager.h"
#include "chatkit/input/VelkFaceView.h"
#include "chatkit/messages/IMessageModel.h"
#include "chat/CustomMessageCell.h"
#include "chat/RobotChatViewController.h"
#include "peers/member/AnsweringMember.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/Bundle.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

std::string text(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

class ChatViewControllerPeer : public ChatScreensPeer {
protected:
    // A root screen, then the chat pushed over it.
    template <class T = ChatViewController>
    std::shared_ptr<T> open(const std::string& chatter, std::int64_t type = 0) {
        root = ui::makeController<LaterScreen>();
        nav = ui::UINavigationController::initWithRootViewController(root);
        drv.setRoot(nav);
        drv.settle();
        auto made = T::make(AppSession::make(), chatter, type);
        screen = made;
        nav->pushViewController(screen, false);
        drv.settle();
        drain();
        return made;
    }
    void drain() {
        bool done = false;
        screen->whenQueueDrained([&] { done = true; });
        ASSERT_TRUE(drv.waitUntil([&] { return done; }, 30s));
        drv.settle();
    }
    ChatViewController::Model modelAt(long row) const {
        const auto* m = std::get_if<ChatViewController::Model>(&screen->dataArray().at(std::size_t(row)));
        return m ? *m : nullptr;
    }
    std::shared_ptr<ui::UITableViewCell> cellAt(long row) {
        const auto rect = screen->tableView->rectForRowAtIndexPath({0, row});
        drv.scrollTo(screen->tableView, ui::CGPointMake(0, std::max(0.0, rect.origin.y - 100)));
        drv.settle();
        return screen->tableView->cellForRowAtIndexPath({0, row});
    }
    std::vector<std::string> menuOn(long row) {
        ui::UIMenuController::sharedMenuController().setMenuVisible(false);
        EXPECT_TRUE(drv.longPress(cellAt(row)));
        if (!ui::UIMenuController::sharedMenuController().isMenuVisible()) return {};
        return drv.menu().titles();
    }
    static std::size_t storedCount(const std::string& chatter) {
        auto c = chat()->conversationForChatter(chatter, KQConversationType(0));
        return c ? c->loadAllMessages().value_or(KQConversation::MessageList{}).size() : 0;
    }
    // The hints up with this text (a hint stays up until the clock passes its time).
    std::size_t hints(const std::string& hint) const {
        std::size_t n = 0;
        for (const auto& h : drv.hints()) n += h.text == hint;
        return n;
    }

    std::shared_ptr<LaterScreen> root;
    std::shared_ptr<ui::UINavigationController> nav;
    std::shared_ptr<ChatViewController> screen;
};

TEST_F(ChatViewControllerPeer, LeavingAnEmptyChatDeletesItAndOneMessageKeepsIt) {
    open(bobName());
    EXPECT_EQ(storedChatters(), (std::vector<std::string>{bobName()}));
    ASSERT_TRUE(drv.tap("chatBack"));
    drv.settle();
    EXPECT_EQ(nav->topViewController(), root);
    EXPECT_TRUE(storedChatters().empty());

    open(bobName());
    screen->sendTextMessage("one");
    drain();
    ASSERT_TRUE(drv.tap("chatBack"));
    drv.settle();
    EXPECT_EQ(storedChatters(), (std::vector<std::string>{bobName()}));
    EXPECT_EQ(storedCount(bobName()), 1u);
}

TEST_F(ChatViewControllerPeer, MenuByKindClearingAndCallRecords) {
    kit::ScopedLanguage chinese("zh-Hans");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    const std::int64_t t0 = 1'700'000'000'000;
    store(bobName(), kit::textBody("words"), t0, "k-text");
    store(bobName(), kit::imageBody(40, 30), t0 + 1000, "k-image");
    store(bobName(), kit::voiceBody(3), t0 + 2000, "k-voice");
    store(bobName(), kit::videoBody(40, 30), t0 + 3000, "k-video");
    store(bobName(), kit::locationBody("Here"), t0 + 4000, "k-location");
    store(bobName(), kit::fileBody("a.pdf", 3), t0 + 5000, "k-file");
    open(bobName());
    ASSERT_EQ(screen->dataArray().size(), 7u);  // one time row, six messages
    // Rows name their sender once the member look-up has answered; the picture waits for it and
    // for the rows drawn again, so every row reads the same.
    ASSERT_TRUE(drv.waitUntil([&] { return drv.findByText("Bob") != nullptr; }, std::chrono::seconds(30)));
    screen->tableView->reloadData();
    drv.settle();
    // The chat as a person sees it: every kind of row, the clear button, the app's colours.
    ASSERT_TRUE(drv.snapshot("chat-kinds"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    const std::vector<std::string> textMenu{text("copy"), text("delete"), text("transpond")},
        imageMenu{text("delete"), text("transpond")}, deleteOnly{text("delete")};
    EXPECT_TRUE(menuOn(0).empty());  // the time row
    EXPECT_EQ(menuOn(1), textMenu);
    EXPECT_EQ(menuOn(2), imageMenu);
    for (long row = 3; row <= 6; ++row) EXPECT_EQ(menuOn(row), deleteOnly) << row;

    // Forward opens the picker with the row's message and ends the menu's row.
    menuOn(1);
    ASSERT_TRUE(drv.menu().tap(text("transpond")));
    drv.settle();
    auto picker = std::dynamic_pointer_cast<ContactListSelectViewController>(nav->topViewController());
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->messageModel()->messageId(), "k-text");
    EXPECT_FALSE(screen->menuIndexPath());
    nav->popViewControllerAnimated(false);
    drv.settle();

    // A call record of another chatter is not shown here; one of bob is appended (it was
    // stored by the call screen, so the store keeps one copy).
    auto record = [&](const std::string& chatter, const std::string& id) {
        auto m = KQMessage::initMessageWithID(id, annName(), chatter, {kit::textBody("[语音通话] 00:12")});
        m->setConversationChatter(chatter);
        m->setTimestamp(t0 + 6000);
        return m;
    };
    platform::NotificationCenter::defaultCenter().post(ChatViewController::kInsertCallMessage, record("someone-else", "call-x"));
    drain();
    EXPECT_EQ(screen->messsagesSource().size(), 6u);
    platform::NotificationCenter::defaultCenter().post(ChatViewController::kInsertCallMessage, record(bobName(), "call-b"));
    drain();
    ASSERT_EQ(screen->messsagesSource().size(), 7u);
    EXPECT_EQ(screen->messsagesSource().back()->messageId(), "call-b");
    EXPECT_EQ(storedCount(bobName()), 6u);

    // Clearing: the confirmation; cancel keeps everything, ok empties screen and store.
    drain();
    ASSERT_TRUE(drv.tap("chatClear"));
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, text("sureToDelete"));
    ASSERT_TRUE(drv.tapAlertButton(text("cancel")));
    EXPECT_EQ(screen->messsagesSource().size(), 7u);
    EXPECT_EQ(storedCount(bobName()), 6u);
    ASSERT_TRUE(drv.tap("chatClear"));
    ASSERT_TRUE(drv.tapAlertButton(text("ok")));
    drain();
    EXPECT_TRUE(screen->dataArray().empty()) << ::testing::PrintToString(screen->messsagesSource().size());
    EXPECT_EQ(storedCount(bobName()), 0u);
    EXPECT_EQ(screen->messageTimeIntervalTag(), -1);
    // Empty: only the hint.
    const auto before = hints(text("message.noMessage"));
    ASSERT_TRUE(drv.tap("chatClear"));
    EXPECT_FALSE(drv.visibleAlert());
    EXPECT_EQ(hints(text("message.noMessage")), before + 1);
}

TEST_F(ChatViewControllerPeer, GroupNotificationsEmptyOrCloseTheChat) {
    const std::int64_t t0 = 1'700'000'000'000;
    store("grp-1", kit::textBody("a"), t0, "g-a", true, KQMessageType(1));
    store("grp-1", kit::textBody("b"), t0 + 1000, "g-b", true, KQMessageType(1));
    chat()->conversationForChatter("grp-1", KQConversationType(1))->setExt(Value{{"groupSubject", "Club"}, {"isPublic", false}});
    open("grp-1", 1);
    EXPECT_EQ(screen->title(), "Club");
    ASSERT_EQ(screen->messsagesSource().size(), 2u);
    auto& center = platform::NotificationCenter::defaultCenter();
    const auto before = hints(text("message.noMessage"));
    center.post(ChatViewController::kRemoveAllMessages, std::make_shared<Value>("grp-2"));
    drv.settle();
    EXPECT_EQ(screen->messsagesSource().size(), 2u);
    EXPECT_EQ(hints(text("message.noMessage")), before);
    center.post(ChatViewController::kRemoveAllMessages, std::make_shared<Value>("grp-1"));
    drv.settle();
    EXPECT_TRUE(screen->dataArray().empty());
    EXPECT_EQ(hints(text("message.noMessage")), before + 1);
    EXPECT_TRUE(chat()->conversationForChatter("grp-1", KQConversationType(1))->loadAllMessages().value_or(
        KQConversation::MessageList{}).empty());

    // The details button opens the group details; leaving the group closes both.
    ASSERT_TRUE(drv.tap("chatDetails"));
    drv.settle();
    auto details = std::dynamic_pointer_cast<ChatGroupDetailViewController>(nav->topViewController());
    ASSERT_TRUE(details);
    EXPECT_EQ(details->chatGroup()->groupId(), "grp-1");
    center.post(ChatViewController::kExitGroup);
    drv.settle();
    EXPECT_EQ(nav->viewControllers(), (std::vector<std::shared_ptr<ui::UIViewController>>{root}));
    // Leaving that way keeps the conversation.
    EXPECT_EQ(storedChatters(), (std::vector<std::string>{"grp-1"}));
}

TEST_F(ChatViewControllerPeer, BigEmotionsOnlyForShippedGifs) {
    open(bobName());
    // The face panel sends emoji only: one set, three rows of seven.
    auto face = std::dynamic_pointer_cast<VelkFaceView>(screen->faceView);
    ASSERT_TRUE(face);
    ASSERT_EQ(face->emotionManagers().size(), 1u);
    const auto& set = *face->emotionManagers()[0];
    EXPECT_EQ(set.emotionType, VelkEmotionManager::kEmoji);
    EXPECT_EQ(std::make_pair(set.emotionRow, set.emotionCol), std::make_pair(std::int64_t(3), std::int64_t(7)));
    EXPECT_EQ(set.emotions, VelkEmoji::allEmoji());
    ASSERT_TRUE(bobSends("[动画表情]", R"({"kq_emotion":"emotion_01.gif"})"));
    ASSERT_TRUE(bobSends("[动画表情]", R"({"kq_emotion":"../x"})"));
    ASSERT_TRUE(until([&] { return screen->messsagesSource().size() == 2; }));
    drain();
    ASSERT_EQ(screen->dataArray().size(), 3u);
    const auto table = screen->tableView;
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, {0, 1}), CustomMessageCell::kEmotionRowHeight);
    auto gif = std::dynamic_pointer_cast<CustomMessageCell>(cellAt(1));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->reuseIdentifier(), "VelkMessageCellRecvGif");
    ASSERT_TRUE(gif->bubbleView->imageView && gif->bubbleView->imageView->image());
    EXPECT_EQ(gif->bubbleView->imageView->image()->images().size(), 2u);  // animated
    EXPECT_FALSE(gif->bubbleView->textLabel);
    // A value naming no shipped GIF is drawn as the text it carries.
    auto plain = std::dynamic_pointer_cast<CustomMessageCell>(cellAt(2));
    ASSERT_TRUE(plain);
    EXPECT_NE(screen->tableViewHeightForRowAtIndexPath(table, {0, 2}), CustomMessageCell::kEmotionRowHeight);
    ASSERT_TRUE(plain->bubbleView->textLabel);
    EXPECT_EQ(plain->bubbleView->textLabel->text(), "[动画表情]");
}

TEST_F(ChatViewControllerPeer, RobotChatMarksWhatItSendsAndAPlainChatDoesNot) {
    // A plain chat first, then the robot chat with the same member standing in for a robot:
    // bob reports in arrival order, so once the robot's text is in, the plain one is too.
    const auto n = bob().lines().size();
    open(bobName());
    screen->sendTextMessage("plain");
    drain();
    RobotManager::sharedInstance().addRobotsToMemory(
        {KQRobot::robotWithDictionary(Value{{"username", bobName()}, {"name", "Bot"}, {"activated", 1}})});
    auto robotChat = open<RobotChatViewController>(bobName());
    robotChat->sendTextMessage("to the robot");
    ASSERT_TRUE(bob().expect("received-ext ", n));
    std::vector<std::string> received, exts;
    const auto lines = bob().lines();
    for (std::size_t i = n; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("received ", 0) == 0) received.push_back(l.substr(l.rfind(' ') + 1));
        if (l.rfind("received-ext ", 0) == 0) exts.push_back(l.substr(l.rfind(' ') + 1));
    }
    EXPECT_EQ(received, (std::vector<std::string>{"plain", "robot"}));
    EXPECT_EQ(exts, (std::vector<std::string>{R"({"kq_robot_message":true})"}));
}

TEST_F(ChatViewControllerPeer, ARobotMemberAnswersMarkedAndSendsItsMenu) {
    RobotManager::sharedInstance().addRobotsToMemory(
        {KQRobot::robotWithDictionary(Value{{"username", bobName()}, {"name", "Bot"}, {"activated", 1}})});
    auto robotChat = open<RobotChatViewController>(bobName());
    peers::AnsweringMember robot(bob(), {}, peers::AnsweringMember::Mode::Robot);
    robotChat->sendTextMessage("hello");
    drain();
    const auto answers = [&] {
        std::vector<std::shared_ptr<KQMessage>> out;
        for (const auto& m : robotChat->messsagesSource())
            if (m->from() == bobName()) out.push_back(m);
        return out;
    };
    ASSERT_TRUE(until([&] { return answers().size() == 1; }));
    robotChat->sendTextMessage(peers::AnsweringMember::kMenuKeyword);
    ASSERT_TRUE(until([&] { return answers().size() == 2; }));
    const auto got = answers();
    // A plain answer: marked as the robot's, no menu.
    ASSERT_TRUE(got[0]->ext());
    EXPECT_EQ((*got[0]->ext())["kq_robot_message"], Value(true));
    EXPECT_FALSE(RobotManager::isRobotMenuMessage(*got[0]));
    // The menu: its title and two entries.
    EXPECT_TRUE(RobotManager::isRobotMenuMessage(*got[1]));
    EXPECT_EQ(RobotManager::getRobotMenuMessageDigest(*got[1]), "Pick");
    EXPECT_EQ(RobotManager::getRobotMenuMessageContent(*got[1]), "Pick\nweather\nnews");
}

}  // namespace
}  // namespace chatscreens
