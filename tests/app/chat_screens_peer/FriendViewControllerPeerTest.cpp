// The social tab on the real chat engine and app server: badges, the segments keeping the
// conversation list's scroll, the own profile whitening the bar; the contact list's fixed rows
// and own entry (which refuses delete), the store's service row with its default store name,
// asked from the server once and read from the app database on the next appearance.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQErrorType.h"
#include "app/ApplyEventForwarder.h"
#include "chat/ApplyViewController.h"
#include "chat/ContactListViewController.h"
#include "chat/ConversationListController.h"
#include "chat/FriendViewController.h"
#include "session/QQCallHistoryModel.h"
#include "chatkit/lists/VelkUserModel.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UINavigationBar.h"
#include "platform/ui/UINavigationController.h"
#include "platform/ui/UITableView.h"
#include "support/PngReference.h"

namespace chatscreens {
namespace {

std::string friendText(const char* key) { return platform::Bundle::mainBundle()->localizedStringForKey(key, "", ""); }

class FriendViewControllerPeer : public ChatScreensPeer {
protected:
    void show() {
        tab = ui::makeController<FriendViewController>(AppSession::make());
        nav = ui::UINavigationController::initWithRootViewController(tab);
        drv.setRoot(nav);
        drv.settle();
    }
    bool hintShows(const std::string& text) const {
        for (const auto& h : drv.hints())
            if (h.text == text) return true;
        return false;
    }
    static long isStoreRequests() {
        long n = 0;
        for (const auto& r : server().requests())
            if (r["act"] == "chat" && r["op"] == "is_store") ++n;
        return n;
    }

    std::shared_ptr<FriendViewController> tab;
    std::shared_ptr<ui::UINavigationController> nav;
};

TEST_F(FriendViewControllerPeer, FriendsSegmentShowsFixedRowsOwnEntryAndTheServiceAccountOnce) {
    kit::ScopedLanguage chinese("zh-Hans");
    // The store's owner is bob; the store has no name.
    ASSERT_TRUE(server().setMemberState(
        Value{{std::string("store/") + kqtest::kTestStoreId, Value{{"owner", kBob}}}}));
    ApplyViewController::shareController()->clear();
    // The own row as an earlier look-up cached it (the served nickname), so the list sorts the
    // own entry by it whichever answer comes first.
    QQCallHistoryModel own;
    own.userId = kAnn;
    own.name = "Ann";
    DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(own);
    server().clearRequests();
    show();

    EXPECT_TRUE(tab->messageBadge()->isHidden());
    EXPECT_TRUE(tab->friendBadge()->isHidden());
    EXPECT_FALSE(tab->messageView()->isHidden());
    EXPECT_TRUE(tab->friendView()->isHidden());

    tab->friendBtnClick();
    drv.settle();
    EXPECT_TRUE(tab->messageView()->isHidden());
    EXPECT_FALSE(tab->friendView()->isHidden());
    auto contacts = tab->contactList();
    ASSERT_TRUE(until([&] { return !contacts->contactsSource().empty(); })) << "the buddy fetch did not end";
    // No friends: the own entry alone, under its cached nickname's letter.
    ASSERT_EQ(contacts->sections().size(), 1u);
    EXPECT_EQ(contacts->sectionTitles(), std::vector<std::string>{"A"});
    ASSERT_EQ(contacts->sections()[0].size(), 1u);
    EXPECT_EQ(contacts->sections()[0][0]->buddy()->username(), annName());
    const auto table = contacts->tableView();
    EXPECT_EQ(table->numberOfSections(), 2);
    EXPECT_EQ(table->numberOfRowsInSection(0), 3);

    // The service row: bob, and the default store name.
    ASSERT_TRUE(until([&] { return !contacts->storeArr().empty(); })) << "no service account";
    EXPECT_EQ(contacts->storeArr()[0].userName, kBob);
    EXPECT_EQ(ContactListViewController::storeRowTitle(contacts->storeArr()[0]),
              (std::pair<std::string, std::string>{"Bob", " (店:店铺)"}));
    EXPECT_EQ(isStoreRequests(), 1);
    // The own entry's name comes from the server's look-up, which redraws its row.
    ASSERT_TRUE(until([&] {
        const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(std::string(kAnn));
        return !rows.empty() && rows.back().name.value_or("") == "Ann";
    }));
    table->reloadData();
    drv.settle();
    ASSERT_TRUE(drv.snapshot("social-tab-friends"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
    // The next appearance reads the stored account: no second request.
    contacts->viewWillAppear(false);
    drv.settle();
    ASSERT_EQ(contacts->storeArr().size(), 1u);
    EXPECT_EQ(contacts->storeArr()[0].userName, kBob);
    EXPECT_EQ(isStoreRequests(), 1);

    // The own entry refuses delete and stays.
    table->dataSource()->tableViewCommitEditingStyleForRowAtIndexPath(table, ui::UITableViewCellEditingStyleDelete,
                                                                     ui::NSIndexPath{1, 0});
    drv.settle();
    auto alert = drv.visibleAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message, friendText("friend.notDeleteSelf"));
    ASSERT_TRUE(drv.tapAlertButton(friendText("ok")));
    EXPECT_EQ(contacts->sections()[0].size(), 1u);
    EXPECT_EQ(contacts->contactsSource().size(), 1u);
    // Nor does a long press on it (or on a fixed row) open the block sheet.
    contacts->cellLongPressAtIndexPath(ui::NSIndexPath{1, 0});
    contacts->cellLongPressAtIndexPath(ui::NSIndexPath{0, 2});
    drv.settle();
    EXPECT_FALSE(drv.find("contactBlockSheet"));
}

TEST_F(FriendViewControllerPeer, SegmentsKeepTheListScrollAndOwnProfileWhitensTheBar) {
    show();
    auto list = tab->conversationList()->tableView();
    list->setContentSize(ui::CGSizeMake(320, 4000));
    list->setContentOffset(ui::CGPointMake(0, 120));
    tab->friendBtnClick();
    tab->playBtnClick();
    tab->messageBtnClink();
    drv.settle();
    EXPECT_EQ(list->contentOffset().y, 120);
    EXPECT_FALSE(tab->messageView()->isHidden());

    EXPECT_FALSE(nav->navigationBar()->backgroundImageForBarMetrics(ui::UIBarMetricsDefault));
    tab->userIconBtnClick();
    drv.settle();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
    EXPECT_TRUE(nav->navigationBar()->backgroundImageForBarMetrics(ui::UIBarMetricsDefault));
    EXPECT_TRUE(tab->iconView()->isHidden());
    nav->popViewControllerAnimated(false);
    drv.settle();
    EXPECT_FALSE(nav->navigationBar()->backgroundImageForBarMetrics(ui::UIBarMetricsDefault));
    EXPECT_FALSE(tab->iconView()->isHidden());

    // The play page's robot entry, tapped as a member would.
    ASSERT_TRUE(drv.tap("friendSegmentPlay"));
    ASSERT_TRUE(drv.tap("robotListButton"));
    drv.settle();
    EXPECT_EQ(nav->viewControllers().size(), 2u);
}

// Bob a buddy: his row under its letter; a long press on it and the sheet's block button remove
// the row once the engine reports the new blocked list. Unread counts of three chats (2, 0, 5)
// add up on the messages badge.
TEST_F(FriendViewControllerPeer, BlockingABuddyFromHisRowRemovesItAndTheBadgeAddsUnreadCounts) {
    kit::ScopedLanguage chinese("zh-Hans");
    std::shared_ptr<KQError> error;
    chat()->addBuddy(bobName(), "hi", &error);
    ASSERT_FALSE(error) << error->description();
    ASSERT_TRUE(bob().expect("buddy-request " + annName()));
    ASSERT_EQ(bob().call("buddy-accept " + annName(), "buddy-accept"), "buddy-accept ok");
    // The list's first load asks the engine, which must know the new buddy by then.
    ASSERT_TRUE(until([&] {
        const auto buddies = chat()->buddyList();
        return std::any_of(buddies.begin(), buddies.end(), [](const auto& b) { return b && b->username() == bobName(); });
    })) << "the engine does not list bob as a buddy";

    const auto unread = [](const std::string& peer, int count) {
        for (int i = 0; i < count; ++i) {
            auto m = KQMessage::initMessageWithID(peer + "-u" + std::to_string(i), peer, annName(),
                                                  {kit::textBody("unread")});
            m->setConversationChatter(peer);
            m->setTimestamp(1000 + i);
            m->setIsRead(false);
            m->setDeliveryState(KQMessageDeliveryStateDelivered);
            EXPECT_TRUE(chat()->insertMessageToDB(m, false));
        }
    };
    unread(bobName(), 2);
    store(messagingName("13700137003"), kit::textBody("read"), 900, "c-r");
    unread(messagingName("13600136004"), 5);
    chat()->loadAllConversationsFromDatabaseWithAppend2Chat(true);
    show();
    EXPECT_FALSE(tab->messageBadge()->isHidden());
    EXPECT_EQ(tab->messageBadge()->text(), "7");

    tab->friendBtnClick();
    auto contacts = tab->contactList();
    const auto bobRow = [&]() -> std::optional<ui::NSIndexPath> {
        const auto& sections = contacts->sections();
        for (std::size_t s = 0; s < sections.size(); ++s)
            for (std::size_t r = 0; r < sections[s].size(); ++r)
                if (sections[s][r]->buddy()->username() == bobName()) return ui::NSIndexPath{long(s + 1), long(r)};
        return std::nullopt;
    };
    ASSERT_TRUE(until([&] { return bobRow().has_value(); })) << "bob's row did not come";
    drv.settle();
    auto row = drv.find("contact-" + bobName());
    ASSERT_TRUE(row) << "bob's row is not on screen";
    const auto blockFromRow = [&] {
        ASSERT_TRUE(drv.longPress(row));
        drv.settle();
        ASSERT_TRUE(drv.find("contactBlockSheet"));
        ASSERT_TRUE(drv.tapAlertButton(friendText("friend.block")));
    };
    // Another blocked-list operation holding the engine (as a fetch in flight does): the block
    // is refused with 1009, its error shows and the row stays.
    ASSERT_TRUE(chat()->_beginBlockListOperation(KQChatManager::kBlockListOperationFetch));
    const auto busy = KQError::errorWithCodeAndKey(KQErrorTooManyOperations, "KQErrorTooManyOperations_Cancelled");
    ASSERT_NO_FATAL_FAILURE(blockFromRow());
    const bool refusalShown = until([&] { return hintShows(busy->description()); });
    chat()->_endBlockListOperation();
    ASSERT_TRUE(refusalShown) << "the refused block showed no error";
    drv.settle();
    EXPECT_FALSE(drv.hud().has_value());
    EXPECT_TRUE(bobRow().has_value());
    ASSERT_NO_FATAL_FAILURE(blockFromRow());
    EXPECT_TRUE(until([&] { return !bobRow().has_value(); })) << "the blocked buddy's row stays";
    const auto blocked = chat()->blockedList().value_or(KQChatManager::Strings{});
    EXPECT_NE(std::find(blocked.begin(), blocked.end(), bobName()), blocked.end());

    // Back to no friends and nobody blocked, as the other cases expect.
    // (The block's own answer may still be on its way: the engine refuses a second list
    // operation meanwhile.)
    EXPECT_TRUE(until([&] { return !chat()->unblockBuddy(bobName()); })) << "bob stays blocked";
    chat()->removeBuddy(bobName(), true, &error);
    EXPECT_FALSE(error);
}

// bob's friend request while the tab shows: the apply list records it from the engine's event
// (as the app delegate hands it over) and the friends badge rises on the next turn.
TEST_F(FriendViewControllerPeer, AFriendRequestWhileTheTabShowsRaisesTheFriendsBadge) {
    auto applies = ApplyViewController::shareController();
    applies->setSession(AppSession::make());
    applies->clear();
    auto forwarder = std::make_shared<kqtest::ApplyEventForwarder>();
    chat()->addDelegate(forwarder, platform::DispatchQueue::main());
    show();
    tab->friendBtnClick();
    drv.settle();
    EXPECT_TRUE(tab->friendBadge()->isHidden());

    ASSERT_EQ(bob().call("buddy-add " + annName() + " hello", "buddy-add"), "buddy-add ok");
    const bool raised = until([&] { return !tab->friendBadge()->isHidden(); });
    chat()->removeDelegate(forwarder.get());
    EXPECT_TRUE(raised) << "the friends badge stays hidden";
    EXPECT_EQ(tab->friendBadge()->text(), "1");
    ASSERT_EQ(applies->dataSource().size(), 1u);
    EXPECT_EQ(applies->dataSource().front()->applicantUsername, bobName());

    // No request left for the other cases, here or in the store.
    std::shared_ptr<KQError> error;
    chat()->rejectBuddyRequest(bobName(), "", &error);
    EXPECT_FALSE(error) << error->description();
    applies->clear();
    applies->setSession(nullptr);
    platform::UserDefaults::standardUserDefaults().setObject(annName(), Value());
}

}  // namespace
}  // namespace chatscreens
