// The social tab on the real chat engine and app server: badges, the segments keeping the
// conversation list's scroll, the own profile whitening the bar; the contact list's fixed rows
// and own entry (which refuses delete), the store's service row with its default store name,
// asked from the server once and read from the app database on the next appearance.
#include "ChatScreensFixture.h"

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chat/ApplyViewController.h"
#include "chat/ContactListViewController.h"
#include "chat/ConversationListController.h"
#include "chat/FriendViewController.h"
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
    // No friends: the own entry alone, under "#" (a phone number is not letters).
    ASSERT_EQ(contacts->sections().size(), 1u);
    EXPECT_EQ(contacts->sectionTitles(), std::vector<std::string>{"#"});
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
    ASSERT_TRUE(until([&] { return !DatabaseManager::defaultManager()->selectVelkUserInfoWithID(std::string(kAnn)).empty(); }));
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

}  // namespace
}  // namespace chatscreens
