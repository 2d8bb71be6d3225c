// The user list on the real chat engine: ann's accepted buddies in the reverse order of the
// fetched list without the blocked one, names and avatars from the app server's look-up and
// the chat-user cache, the store flag read as a number, and a tap reaching the delegate.
#include <gtest/gtest.h>

#include <algorithm>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQBuddyRelationship.h"
#include "ListsFixture.h"
#include "chatkit/lists/VelkMemberLookup.h"
#include "chatkit/lists/VelkUserCell.h"
#include "chatkit/lists/VelkUsersListViewController.h"
#include "chatkit/messages/VelkImageView.h"
#include "platform/ui/packages/ImageLoader.h"

namespace liststest {
namespace {

class UserListPeer : public ListsPeer {
protected:
    // Ann asks `phone` to be her buddy; the member process, signed in as that member, accepts.
    bool befriend(const std::string& phone) {
        const std::string name = messagingName(phone), ann = messagingName(kAnn);
        const auto step = [&](bool ok, const char* what) {
            if (!ok) ADD_FAILURE() << what << " for " << name;
            return ok;
        };
        if (!step(bob().call("login " + name + " " + kPassword, "login") == "login ok", "login")) return false;
        const auto from = bob().lines().size();
        std::shared_ptr<KQError> error;
        if (!step(chat()->addBuddy(name, "hi", &error) && !error, "request")) return false;
        if (!step(bob().expect("buddy-request " + ann, from).has_value(), "request seen")) return false;
        if (!step(bob().call("buddy-accept " + ann, "buddy-accept ") == "buddy-accept ok", "accept")) return false;
        const bool listed = until([&] {
            const auto list = chat()->buddyList();
            return std::any_of(list.begin(), list.end(), [&](const auto& b) { return b->username() == name; });
        });
        return step(listed, "listed") && step(bob().call("logoff", "logoff") == "logoff ok", "logoff");
    }
    std::vector<std::string> rowNames() const {
        std::vector<std::string> out;
        for (const auto& m : screen->dataArray()) out.push_back(m->buddy()->username());
        return out;
    }
    std::shared_ptr<VelkUserCell> cellAt(long row) {
        return std::dynamic_pointer_cast<VelkUserCell>(screen->tableView()->cellForRowAtIndexPath({1, row}));
    }
    void reload() {
        const auto before = reloads;
        screen->tableViewDidTriggerHeaderRefresh();
        ASSERT_TRUE(until([&] { return screen->tableView()->numberOfSections() == 2 && ++reloads > before; }));
        drv.settle();
    }

    std::shared_ptr<VelkUsersListViewController> screen;
    int reloads = 0;
};

TEST_F(UserListPeer, RealBuddiesInReverseOrderWithoutTheBlockedOne) {
    ASSERT_EQ(bob().call("logoff", "logoff"), "logoff ok");
    for (const char* phone : {kBob, kCid, kDee}) ASSERT_TRUE(befriend(phone));
    ASSERT_EQ(bob().call("login " + messagingName(kBob) + " " + kPassword, "login"), "login ok");
    server().clearRequests();
    // Cid blocked.
    bool blocked = false;
    chat()->asyncBlockBuddy(messagingName(kCid), KQBuddyRelationshipBoth,
                            [&](const std::string&, std::shared_ptr<KQError> e) { blocked = !e; }, nullptr);
    ASSERT_TRUE(until([&] { return blocked; }));

    screen = VelkUsersListViewController::initWithNibName(AppSession::make());
    drv.setRoot(screen);
    screen->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(until([&] { return screen->dataArray().size() == 2; }));
    drv.settle();
    // The fetched order, reversed, minus cid.
    std::vector<std::string> fetched;
    for (const auto& b : chat()->buddyList())
        if (b->username() != messagingName(kCid)) fetched.push_back(b->username());
    std::reverse(fetched.begin(), fetched.end());
    EXPECT_EQ(rowNames(), fetched);

    // The look-ups fill the rows: names from the server, bob's avatar.
    ASSERT_TRUE(until([&] { return !cached(kBob).empty() && !cached(kDee).empty(); }));
    drv.settle();
    std::map<std::string, std::string> titles;
    for (long r = 0; r < 2; ++r) titles[cellAt(r)->model()->buddy()->username()] = cellAt(r)->titleLabel->text();
    EXPECT_EQ(titles[messagingName(kBob)], "Bob");
    EXPECT_EQ(titles[messagingName(kDee)], "Dee");
    EXPECT_EQ(cached(kBob).back().userIcon, avatarOf("bob.png"));
    EXPECT_FALSE(cached(kBob).back().isStore);  // the server names no store flag
    EXPECT_EQ(lookupsOf(kBob), 1u);
    EXPECT_TRUE(drv.snapshot("user-list"));

    // Bound again the rows read the cache; a remark shows in place of the name.
    DatabaseManager::defaultManager()->updateVelkUserInfoWithID(kDee, std::nullopt, std::nullopt, "Cousin Dee");
    screen->tableView()->reloadData();
    drv.settle();
    for (long r = 0; r < 2; ++r) titles[cellAt(r)->model()->buddy()->username()] = cellAt(r)->titleLabel->text();
    EXPECT_EQ(titles[messagingName(kDee)], "Cousin Dee");
    for (long r = 0; r < 2; ++r)
        if (cellAt(r)->model()->buddy()->username() == messagingName(kBob))
            EXPECT_EQ(ui::ImageLoader::imageURL(cellAt(r)->avatarView->imageView), avatarOf("bob.png"));
    EXPECT_EQ(lookupsOf(kBob), 1u);
    EXPECT_EQ(lookupsOf(kDee), 1u);

    // A tap reaches the delegate with the row's model.
    struct Picked : KQUserListViewControllerDelegate {
        std::vector<std::string> names;
        void userListViewControllerDidSelectUserModel(const Screen&, const std::shared_ptr<IUserModel>& m) override {
            names.push_back(m->buddy()->username());
        }
    };
    auto picked = std::make_shared<Picked>();
    screen->setDelegate(picked);
    ASSERT_TRUE(drv.tap(cellAt(0)));
    EXPECT_EQ(picked->names, (std::vector<std::string>{rowNames()[0]}));

    // A data source that answers nothing for bob leaves him out.
    struct NoBob : KQUserListViewControllerDataSource {
        std::optional<Model> userListViewControllerModelForBuddy(const Screen&, const std::shared_ptr<KQBuddy>& b) override {
            if (b->username() == messagingName(kBob)) return Model();
            return std::nullopt;
        }
    };
    auto noBob = std::make_shared<NoBob>();
    screen->setDataSource(noBob);
    screen->tableViewDidTriggerHeaderRefresh();
    ASSERT_TRUE(until([&] { return screen->dataArray().size() == 1; }));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{messagingName(kDee)}));
}

TEST(UserListFlags, StoreFlagsReadAsNumbers) {
    const struct {
        std::optional<Value> value;
        bool set;
    } cases[] = {{Value("0"), false}, {Value(0), false}, {Value("1"), true}, {Value(1), true},  {Value(true), true},
                 {Value(""), false},  {Value(), false},  {std::nullopt, false}, {Value("yes"), false}, {Value("01"), true}};
    for (const auto& c : cases)
        EXPECT_EQ(velk::lookup::numericFlag(c.value), c.set) << (c.value ? c.value->dump() : "absent");
}

}  // namespace
}  // namespace liststest
