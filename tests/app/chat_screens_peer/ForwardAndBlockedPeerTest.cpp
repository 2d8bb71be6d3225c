// The forward target picker and the blocked list on the real chat engine with bob: a text (with
// emoji and an ext) and a picture not on the device reach bob as new messages, the stack swaps
// or pushes by its depth, a failed picture fetch keeps the picker with its hint; the blocked
// list loads through its control, unblocks by swipe (seen by the service: bob's texts arrive
// again), keeps its names when a fetch fails and keeps a row whose unblock is refused.
#include "ChatScreensFixture.h"

#include <filesystem>
#include <sstream>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "ChatService/KQChatManager/types/IChatImageOptions.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "base/UIViewController+HUD.h"
#include "accounts/LaterScreen.h"
#include "chat/BlackListViewController.h"
#include "chat/ChatViewController.h"
#include "chat/ContactListSelectViewController.h"
#include "chatkit/helper/VelkSDKHelper.h"
#include "chatkit/input/VelkConvertToCommonEmoticonsHelper.h"
#include "chatkit/lists/VelkUserModel.h"
#include "chatkit/messages/IMessageModel.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UIMenuController.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/packages/RefreshHeader.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

std::string pickerText(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

using ScreenStack = std::vector<std::shared_ptr<ui::UIViewController>>;

class ForwardAndBlockedPeer : public ChatScreensPeer {
protected:
    void TearDown() override {
        // Nobody stays blocked for the suite's other cases.
        if (chat()->loginState() == KQChatManager::kLoginStateIdle) signIn();
        std::shared_ptr<KQError> error;
        for (const auto& name : chat()->fetchBlockedList(&error).value_or(kqchat::Strings{}))
            EXPECT_FALSE(chat()->unblockBuddy(name)) << name;
        ChatScreensPeer::TearDown();
    }

    // Bob on ann's roster (once for the suite: the service keeps it).
    void befriendBob() {
        auto hasBob = [] {
            std::shared_ptr<KQError> error;
            for (const auto& b : chat()->fetchBuddyListWithError(&error).value_or(KQChatManager::BuddyList{}))
                if (b && b->username() == bobName()) return true;
            return false;
        };
        if (hasBob()) return;
        const auto n = bob().lines().size();
        std::shared_ptr<KQError> error;
        ASSERT_TRUE(chat()->addBuddy(bobName(), "hi", &error)) << (error ? error->description() : "");
        ASSERT_TRUE(bob().expect("buddy-request " + annName(), n));
        ASSERT_EQ(bob().call("buddy-accept " + annName(), "buddy-accept"), "buddy-accept ok");
        ASSERT_TRUE(until(hasBob));
    }

    // The chat with bob over a root screen (as from a tab's list), or as the root itself.
    std::shared_ptr<ChatViewController> openChat(bool overRoot) {
        chatScreen = ChatViewController::make(AppSession::make(), bobName(), 0);
        root = ui::makeController<LaterScreen>();
        nav = ui::UINavigationController::initWithRootViewController(overRoot ? std::shared_ptr<ui::UIViewController>(root) : chatScreen);
        if (overRoot) nav->pushViewController(chatScreen, false);
        drv.setRoot(nav);
        drv.settle();
        drainChat();
        return chatScreen;
    }
    void drainChat() {
        bool done = false;
        chatScreen->whenQueueDrained([&] { done = true; });
        ASSERT_TRUE(drv.waitUntil([&] { return done; }, 30s));
        drv.settle();
    }
    // Forward on the row's menu; the picker once bob is listed.
    std::shared_ptr<ContactListSelectViewController> forwardRow(long row) {
        ui::UIMenuController::sharedMenuController().setMenuVisible(false);
        const auto cell = chatScreen->tableView->cellForRowAtIndexPath({0, row});
        EXPECT_TRUE(drv.longPress(cell));
        EXPECT_TRUE(drv.menu().tap(pickerText("transpond")));
        drv.settle();
        auto picker = std::dynamic_pointer_cast<ContactListSelectViewController>(nav->topViewController());
        if (!picker) return nullptr;
        EXPECT_TRUE(until([&] { return picker->dataArray().size() == 1; }));
        drv.settle();
        return picker;
    }
    std::size_t hints(const std::string& hint) const {
        std::size_t n = 0;
        for (const auto& h : drv.hints()) n += h.text == hint;
        return n;
    }
    // Bob's "received" lines since `from`: id and text.
    static std::vector<std::pair<std::string, std::string>> received(std::size_t from) {
        std::vector<std::pair<std::string, std::string>> out;
        const auto lines = bob().lines();
        for (std::size_t i = from; i < lines.size(); ++i) {
            std::istringstream words(lines[i]);
            std::string kind, id, sender, rest;
            words >> kind >> id >> sender;
            std::getline(words >> std::ws, rest);
            if (kind == "received" && sender == annName()) out.emplace_back(id, rest);
        }
        return out;
    }
    static bool hasExtLine(std::size_t from, const std::string& id) {
        const auto lines = bob().lines();
        for (std::size_t i = from; i < lines.size(); ++i)
            if (lines[i].rfind("received-ext " + id + " ", 0) == 0) return true;
        return false;
    }

    std::shared_ptr<LaterScreen> root;
    std::shared_ptr<ui::UINavigationController> nav;
    std::shared_ptr<ChatViewController> chatScreen;
};

TEST_F(ForwardAndBlockedPeer, ForwardingATextSendsANewMessageAndSwapsOrPushesTheChat) {
    kit::ScopedLanguage chinese("zh-Hans");
    befriendBob();
    // Bob's text with an emoji and an ext, as it came in.
    const std::string words = "look \xF0\x9F\x98\x8A here";
    auto incoming = KQMessage::initMessageWithID("fw-text", bobName(), annName(), {kit::textBody(words)});
    incoming->setConversationChatter(bobName());
    incoming->setTimestamp(1'700'000'000'000);
    incoming->setIsRead(true);
    incoming->setDeliveryState(KQMessageDeliveryStateDelivered);
    incoming->setExt(Value{{"secret", "x"}});
    ASSERT_TRUE(chat()->insertMessageToDB(incoming, false));

    // Three screens with the picker: the chat and the picker give way to the new chat.
    openChat(true);
    const auto old = chatScreen;
    auto picker = forwardRow(1);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->messageModel()->messageId(), "fw-text");
    EXPECT_EQ(picker->title(), pickerText("title.chooseContact"));
    EXPECT_EQ(picker->tableView()->numberOfRowsInSection(0), 0);
    // The row names bob once the member look-up has answered.
    ASSERT_TRUE(until([&] { return drv.findByText("Bob") != nullptr; }));
    drv.settle();
    ASSERT_TRUE(drv.snapshot("forward-picker"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    auto n = bob().lines().size();
    ASSERT_TRUE(drv.selectRow(picker->tableView(), {1, 0}));
    drv.settle();
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_EQ(nav->viewControllers()[0], root);
    auto fresh = std::dynamic_pointer_cast<ChatViewController>(nav->topViewController());
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, old);  // the same friend's chat, opened anew
    EXPECT_EQ(fresh->conversation()->chatter(), bobName());
    EXPECT_EQ(fresh->title(), "Bob");
    ASSERT_TRUE(bob().expect("received ", n));
    auto got = received(n);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, VelkConvertToCommonEmoticonsHelper::convertToCommonEmoticons(words));
    EXPECT_NE(got[0].second, words);
    EXPECT_FALSE(hasExtLine(n, got[0].first));

    // Two screens with the picker: the new chat goes on top, the picker stays below it.
    openChat(false);
    picker = forwardRow(1);
    ASSERT_TRUE(picker);
    n = bob().lines().size();
    ASSERT_TRUE(drv.selectRow(picker->tableView(), {1, 0}));
    drv.settle();
    ASSERT_EQ(nav->viewControllers().size(), 3u);
    EXPECT_EQ(nav->viewControllers()[1], picker);
    EXPECT_TRUE(std::dynamic_pointer_cast<ChatViewController>(nav->topViewController()));
    ASSERT_TRUE(bob().expect("received ", n));
    // The back button pops the picker.
    nav->popViewControllerAnimated(false);
    drv.settle();
    ASSERT_TRUE(drv.tap("contactListSelectBack"));
    drv.settle();
    EXPECT_EQ(nav->topViewController(), chatScreen);
}

TEST_F(ForwardAndBlockedPeer, ForwardingAPictureFetchesItFirstAndAFailedFetchKeepsThePicker) {
    kit::ScopedLanguage chinese("zh-Hans");
    befriendBob();
    // A picture ann sent bob earlier: on the service, but no longer on this device.
    auto n = bob().lines().size();
    auto sent = VelkSDKHelper::sendImageMessageWithImage(chat(), ui::UIImage::imageWithData(kit::pngData(40, 30)),
                                                         bobName(), 0, false, std::nullopt, nullptr);
    ASSERT_TRUE(sent);
    ASSERT_TRUE(bob().expect("received ", n));
    ASSERT_TRUE(until([&] { return sent->deliveryState() == KQMessageDeliveryStateDelivered; }));
    auto body = std::dynamic_pointer_cast<KQImageMessageBody>(sent->messageBodies().front());
    ASSERT_TRUE(body && body->localPath());
    const std::string local = *body->localPath();
    std::filesystem::remove(local);

    openChat(true);
    ASSERT_EQ(chatScreen->messsagesSource().size(), 1u);
    auto picker = forwardRow(1);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->messageModel()->bodyType(), KQMessageBodyTypeImage);
    n = bob().lines().size();
    ASSERT_TRUE(drv.selectRow(picker->tableView(), {1, 0}));
    ASSERT_TRUE(until([&] { return std::dynamic_pointer_cast<ChatViewController>(nav->topViewController()) != nullptr; }));
    drv.settle();
    EXPECT_TRUE(std::filesystem::exists(local));  // fetched back from the service
    ASSERT_TRUE(bob().expect("received ", n));
    EXPECT_EQ(received(n).size(), 1u);
    // The new message carries the picture at full quality.
    auto latest = chat()->conversationForChatter(bobName(), KQConversationType(0))->latestMessage();
    ASSERT_TRUE(latest);
    EXPECT_NE(latest->messageId(), sent->messageId());
    auto forwarded = std::dynamic_pointer_cast<KQImageMessageBody>(latest->messageBodies().front());
    ASSERT_TRUE(forwarded);
    ASSERT_TRUE(forwarded->image() && forwarded->image()->imageOptions());
    EXPECT_EQ(forwarded->image()->imageOptions()->compressionQuality(), 1.0);

    // A picture the service does not have: "transponding" goes, "transpondFail" shows, the picker stays.
    chat()->removeAllConversationsWithDeleteMessages(true, false);
    store(bobName(), kit::imageBody(40, 30), 1'700'000'000'000, "fw-missing");
    openChat(true);
    picker = forwardRow(1);
    ASSERT_TRUE(picker);
    const auto before = hints(pickerText("transpondFail"));
    ASSERT_TRUE(drv.selectRow(picker->tableView(), {1, 0}));
    drv.settle();
    ASSERT_TRUE(HUD(*picker));
    ASSERT_TRUE(until([&] { return hints(pickerText("transpondFail")) == before + 1; }));
    EXPECT_EQ(nav->topViewController(), picker);
    EXPECT_FALSE(HUD(*picker)->isShowing());
}

TEST_F(ForwardAndBlockedPeer, BlockedListLoadsUnblocksBySwipeAndKeepsItsNamesOnFailures) {
    kit::ScopedLanguage chinese("zh-Hans");
    const std::string amy = "amy" + std::string(kqtest::kTestStoreId), zed = "zed" + std::string(kqtest::kTestStoreId);
    for (const auto& name : {bobName(), zed, amy}) ASSERT_FALSE(chat()->blockBuddy(name, 0)) << name;
    // Bob's text while blocked never arrives; the one after the unblock does.
    ASSERT_TRUE(bobSends("while-blocked"));
    drv.advance(3);  // earlier cases' hints go

    root = ui::makeController<LaterScreen>();
    nav = ui::UINavigationController::initWithRootViewController(root);
    drv.setRoot(nav);
    drv.settle();
    auto screen = BlackListViewController::make(AppSession::make());
    nav->pushViewController(screen, false);
    drv.settle();
    // The drop shows at once and the load runs until the answer.
    ASSERT_TRUE(screen->refreshHeader());
    ASSERT_TRUE(until([&] { return !screen->dataSource().empty() && !screen->isLoading(); }));
    drv.settle();
    EXPECT_FALSE(screen->refreshHeader()->isRefreshing());
    EXPECT_EQ(screen->title(), pickerText("friend.black"));
    const auto table = screen->tableView;
    EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "Z", "#"}));
    long shown = 0;
    for (long s = 0; s < table->numberOfSections(); ++s) {
        const bool rows = table->numberOfRowsInSection(s) > 0;
        shown += rows;
        EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, s), rows ? 22.0 : 0.0) << s;
        EXPECT_EQ(bool(screen->tableViewViewForHeaderInSection(table, s)), rows) << s;
    }
    EXPECT_EQ(shown, 3);
    // Sorting: by the first letter of the pinyin (a Chinese name under its letter), equal
    // letters in the given order, digits last; every collation section is kept.
    const auto sorted = screen->sortDataArray({"zed8", "\xE5\xBC\xA0\xE4\xB8\x89", "13900", "Amy", "alan", "bo"});
    ASSERT_EQ(sorted.size(), screen->sectionTitles().size());
    auto sectionTitled = [&](const std::string& title) {
        const auto& titles = screen->sectionTitles();
        const auto at = std::find(titles.begin(), titles.end(), title);
        return at == titles.end() ? std::vector<std::string>{"?"} : sorted[std::size_t(at - titles.begin())];
    };
    EXPECT_EQ(sectionTitled("A"), (std::vector<std::string>{"Amy", "alan"}));
    EXPECT_EQ(sectionTitled("B"), (std::vector<std::string>{"bo"}));
    EXPECT_EQ(sectionTitled("Z"), (std::vector<std::string>{"zed8", "\xE5\xBC\xA0\xE4\xB8\x89"}));
    EXPECT_EQ(sectionTitled("#"), (std::vector<std::string>{"13900"}));
    ASSERT_TRUE(drv.snapshot("blocked-list"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));

    auto sectionOf = [&](const std::string& name) -> std::optional<long> {
        for (std::size_t s = 0; s < screen->dataSource().size(); ++s)
            for (const auto& n : screen->dataSource()[s])
                if (n == name) return long(s);
        return std::nullopt;
    };
    auto swipeDelete = [&](const std::string& name) {
        const auto section = sectionOf(name);
        ASSERT_TRUE(section);
        ASSERT_TRUE(drv.swipe(table->cellForRowAtIndexPath({*section, 0}), "left"));
        ASSERT_TRUE(drv.tap("Delete"));
    };
    // Unblocking zed: the row stays until the answer, then Z leaves the index.
    swipeDelete(zed);
    EXPECT_TRUE(sectionOf(zed));
    ASSERT_TRUE(until([&] { return !sectionOf(zed); }));
    drv.settle();
    EXPECT_EQ(table->sectionIndexTitles(), (std::vector<std::string>{"A", "#"}));

    // Unblocking bob is the service's: his next text arrives, the one sent while blocked not.
    swipeDelete(bobName());
    ASSERT_TRUE(until([&] { return !sectionOf(bobName()); }));
    std::shared_ptr<KQError> error;
    EXPECT_EQ(chat()->fetchBlockedList(&error), (std::optional<kqchat::Strings>{{amy}}));
    ASSERT_TRUE(bobSends("after-unblock"));
    auto texts = [&] {
        std::vector<std::string> out;
        auto c = chat()->conversationForChatter(bobName(), KQConversationType(0));
        for (const auto& m : c ? c->loadAllMessages().value_or(KQConversation::MessageList{}) : KQConversation::MessageList{})
            if (auto t = std::dynamic_pointer_cast<KQTextMessageBody>(m->messageBodies().front())) out.push_back(t->text().value_or(""));
        return out;
    };
    ASSERT_TRUE(until([&] { return !texts().empty(); }));
    EXPECT_EQ(texts(), std::vector<std::string>{"after-unblock"});

    // Another blocked-list operation holding the engine (as a fetch in flight does): the
    // unblock is refused with 1009, its error shows and the row stays.
    ASSERT_TRUE(until([&] { return !screen->isLoading(); }));
    drv.settle();
    ASSERT_TRUE(chat()->_beginBlockListOperation(KQChatManager::kBlockListOperationFetch));
    const std::string busy =
        KQError::errorWithCodeAndKey(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled")->description();
    const auto busyHints = hints(busy);
    swipeDelete(amy);
    const bool busyShown = until([&] { return hints(busy) == busyHints + 1; });
    chat()->_endBlockListOperation();
    ASSERT_TRUE(busyShown) << "the refused unblock showed no error";
    drv.settle();
    EXPECT_TRUE(sectionOf(amy));

    // Signed off: a pull keeps amy with the failure hint; a refused unblock keeps the row.
    ASSERT_TRUE(kqtest::signOffMessaging(drv));
    const auto failHints = hints(pickerText("friend.blackFetchFail"));
    ASSERT_TRUE(drv.pullToRefresh(table));
    ASSERT_TRUE(until([&] { return hints(pickerText("friend.blackFetchFail")) == failHints + 1; }));
    drv.settle();
    EXPECT_FALSE(screen->refreshHeader()->isRefreshing());
    EXPECT_TRUE(sectionOf(amy));
    auto refusals = [&] {
        return hints(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorNotLogin")->description()) +
               hints(KQError::errorWithCodeAndKey(KQErrorNotLogin, "KQErrorServerNotLogin")->description());
    };
    const auto refusedHints = refusals();
    swipeDelete(amy);
    ASSERT_TRUE(until([&] { return refusals() == refusedHints + 1; }));
    EXPECT_TRUE(sectionOf(amy));

    // Signed in again with nobody blocked: no headers, an empty index.
    ASSERT_TRUE(signIn());
    ASSERT_FALSE(chat()->unblockBuddy(amy));
    ASSERT_TRUE(drv.pullToRefresh(table));
    ASSERT_TRUE(until([&] { return !sectionOf(amy) && !screen->isLoading(); }));
    drv.settle();
    EXPECT_TRUE(table->sectionIndexTitles().empty());
    for (long s = 0; s < table->numberOfSections(); ++s)
        EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, s), 0.0) << s;

}

}  // namespace
}  // namespace chatscreens
