// The conversation list on the real chat engine: a message bob sends moves his row to the top
// with its unread badge; a swipe deletes a conversation with its messages; the look-up asks
// the app server once per member, its answer names the row that asked at once, and later rows
// read the chat-user cache; the texts of the kinds of latest message and their dates; a delete
// the chat manager refuses keeps the row.
#include <gtest/gtest.h>

#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQCommandMessageBody.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ListsFixture.h"
#include "api/AppClients.h"
#include "chatkit/lists/VelkConversationCell.h"
#include "chatkit/lists/VelkConversationListViewController.h"
#include "chatkit/lists/VelkConversationModel.h"
#include "chatkit/messages/VelkImageView.h"
#include "platform/i18n/DateFormatter.h"
#include "platform/i18n/TimeZone.h"
#include "platform/ui/packages/ImageLoader.h"
#include "support/PngReference.h"

namespace liststest {
namespace {

using ui::NSIndexPath;

class ConversationListPeer : public ListsPeer {
protected:
    void show() {
        screen = VelkConversationListViewController::init(AppSession::make());
        drv.setRoot(screen);
        drv.settle();
    }
    std::shared_ptr<VelkConversationCell> cellAt(long row) {
        return std::dynamic_pointer_cast<VelkConversationCell>(screen->tableView()->cellForRowAtIndexPath({0, row}));
    }
    // "chatter" of each row, top first.
    std::vector<std::string> chatters() const {
        std::vector<std::string> out;
        for (const auto& m : screen->dataArray()) out.push_back(m->conversation()->chatter());
        return out;
    }
    // A stored message between ann and `peer` with the body and time.
    static bool store(const std::string& peer, std::shared_ptr<IKQMessageBody> body, std::int64_t timestamp,
                      const std::string& id, bool read = true) {
        auto m = KQMessage::initMessageWithID(id, peer, messagingName(kAnn), {std::move(body)});
        m->setConversationChatter(peer);
        m->setTimestamp(timestamp);
        m->setIsRead(read);
        return chat()->insertMessageToDB(m, false);
    }
    static std::string day(double seconds) {
        platform::DateFormatter f;
        f.setDateFormat("yyyy-MM-dd");
        return f.stringFromDate(platform::Date(seconds));
    }

    std::shared_ptr<VelkConversationListViewController> screen;
};

TEST_F(ConversationListPeer, FollowsARealExchangeAndDeletesWithTheMessages) {
    const std::string bobName = messagingName(kBob), cidName = messagingName(kCid);
    show();
    EXPECT_TRUE(screen->dataArray().empty());

    // Bob's message: his row appears with its badge, text and date; the look-up asks once.
    ASSERT_TRUE(bobSends("one"));
    ASSERT_TRUE(until([&] { return chatters() == std::vector<std::string>{bobName}; }));
    drv.settle();
    auto row = cellAt(0);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->avatarView->showBadge());
    EXPECT_EQ(row->avatarView->badge(), 1);
    EXPECT_EQ(row->detailLabel->text(), "one");
    EXPECT_EQ(row->timeLabel->text(), day(platform::SystemClock().secondsSince1970()));
    ASSERT_TRUE(until([&] { return !cached(kBob).empty(); }));
    EXPECT_EQ(cached(kBob).back().name, "Bob");
    EXPECT_EQ(cached(kBob).back().userIcon, avatarOf("bob.png"));
    EXPECT_EQ(lookupsOf(kBob), 1u);

    // Ann writes to cid: his conversation is the newest now.
    std::shared_ptr<KQError> error;
    chat()->sendMessage(KQMessage::initWithReceiver(cidName, {KQTextMessageBody::initWithChatObject(
                                                                 KQChatText::initWithText("hello cid"))}),
                        nullptr, &error);
    ASSERT_FALSE(error) << error->description();
    screen->tableViewDidTriggerHeaderRefresh();
    drv.settle();
    EXPECT_EQ(chatters(), (std::vector<std::string>{cidName, bobName}));
    ASSERT_TRUE(until([&] { return !cached(kCid).empty(); }));

    // Bob again: back to the top with two unread; the cache names both rows now.
    ASSERT_TRUE(bobSends("two"));
    ASSERT_TRUE(until([&] {
        return chatters() == std::vector<std::string>{bobName, cidName} && cellAt(0) &&
               cellAt(0)->avatarView->badge() == 2;
    }));
    drv.settle();
    EXPECT_EQ(cellAt(0)->titleLabel->text(), "Bob");
    EXPECT_EQ(cellAt(0)->detailLabel->text(), "two");
    EXPECT_EQ(ui::ImageLoader::imageURL(cellAt(0)->avatarView->imageView), avatarOf("bob.png"));
    EXPECT_EQ(cellAt(1)->titleLabel->text(), "Cid");
    EXPECT_FALSE(cellAt(1)->avatarView->showBadge());
    EXPECT_EQ(lookupsOf(kBob), 1u);
    EXPECT_EQ(lookupsOf(kCid), 1u);
    EXPECT_TRUE(drv.snapshot("conversation-list"));

    // A swipe and the delete button: bob's conversation and messages are gone.
    ASSERT_TRUE(drv.swipe(cellAt(0), "left"));
    const auto confirmation = cellAt(0)->deleteConfirmationView();
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->subviews().front()->backgroundColor(), ui::UIColor::colorWithRed(0.133, 0.639, 0.573, 1));
    EXPECT_TRUE(drv.snapshot("conversation-list-delete"));
    ASSERT_TRUE(drv.tap("Delete"));
    drv.settle();
    EXPECT_EQ(chatters(), (std::vector<std::string>{cidName}));
    EXPECT_EQ(screen->tableView()->lastRowAnimation(), ui::UITableViewRowAnimationFade);
    const auto stored = chat()->loadAllConversationsFromDatabaseWithAppend2Chat(false).value_or(KQChatManager::ConversationList{});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->chatter(), cidName);
    EXPECT_EQ(chat()->unreadMessagesCountForConversation(bobName), 0u);
    EXPECT_TRUE(chat()->conversationForChatter(bobName, false)->loadAllMessages().value_or(KQConversation::MessageList{}).empty());

    // A tap opens the row through the delegate.
    struct Opened : VelkConversationListViewControllerDelegate {
        std::vector<std::string> chatters;
        void conversationListViewControllerDidSelectConversationModel(
            const std::shared_ptr<VelkConversationListViewController>&,
            const std::shared_ptr<IConversationModel>& model) override {
            chatters.push_back(model->conversation()->chatter());
        }
    };
    auto opened = std::make_shared<Opened>();
    screen->setDelegate(opened);
    ASSERT_TRUE(drv.tap(cellAt(0)));
    EXPECT_EQ(opened->chatters, (std::vector<std::string>{cidName}));
    EXPECT_FALSE(screen->tableView()->indexPathForSelectedRow());
}

TEST_F(ConversationListPeer, RowTextsByKindOfLatestMessageAndNewestFirstInAStableOrder) {
    using kit::fileBody, kit::imageBody, kit::locationBody, kit::textBody, kit::videoBody, kit::voiceBody;
    const std::int64_t ms = 1700000000000;  // 2023-11-14 in milliseconds
    const struct {
        const char* peer;
        std::shared_ptr<IKQMessageBody> body;
        std::int64_t time;
        const char* detail;
        double seconds;
    } cases[] = {
        {"p-text", textBody("hi [:D]"), ms, "hi 😃", ms / 1000.0},
        {"p-image", imageBody(10, 10), ms - 1, "[Picture]", (ms - 1) / 1000.0},
        {"p-video", videoBody(10, 10), ms - 2, "[Video]", (ms - 2) / 1000.0},
        {"p-location", locationBody("Here"), ms - 3, "[Location]", (ms - 3) / 1000.0},
        {"p-voice", voiceBody(3), ms - 4, "[Voice]", (ms - 4) / 1000.0},
        {"p-file", fileBody("a.pdf", 3), ms - 5, "[File]", (ms - 5) / 1000.0},
        {"p-command", KQCommandMessageBody::init(), ms - 6, "", (ms - 6) / 1000.0},
        // Up to 140000000000 a time is seconds; above it, milliseconds.
        {"p-ms-bound", textBody("b"), 140000000001, "b", 140000000.001},
        {"p-s-bound", textBody("a"), 140000000000, "a", 140000000000.0},
    };
    for (const auto& c : cases) ASSERT_TRUE(store(c.peer, c.body, c.time, std::string("id-") + c.peer)) << c.peer;
    // Equal times stand in the order the database gives them, on every reload.
    for (const char* peer : {"tie-1", "tie-2", "tie-3"}) ASSERT_TRUE(store(peer, textBody(peer), 1000, std::string("id-") + peer));
    show();
    const auto rows = chatters();
    ASSERT_EQ(rows.size(), std::size(cases) + 3);
    // Rows stand by the raw time, newest first.
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 3), (std::vector<std::string>{"p-text", "p-image", "p-video"}));
    for (const auto& model : screen->dataArray()) {
        const std::string peer = model->conversation()->chatter();
        for (const auto& c : cases)
            if (peer == c.peer) {
                EXPECT_EQ(VelkConversationListViewController::_latestMessageTitleForConversationModel(model), c.detail) << peer;
                EXPECT_EQ(VelkConversationListViewController::_latestMessageTimeForConversationModel(model), day(c.seconds))
                    << peer;
            }
    }
    std::vector<std::string> ties(rows.end() - 3, rows.end());
    for (int reload = 0; reload < 3; ++reload) {
        screen->tableViewDidTriggerHeaderRefresh();
        const auto now = chatters();
        ASSERT_GE(now.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(now.end() - 3, now.end()), ties);
    }
    // A conversation without messages: empty texts, after every one that has messages.
    auto empty = chat()->conversationForChatter("p-empty", false);
    screen->tableViewDidTriggerHeaderRefresh();
    ASSERT_EQ(chatters().back(), "p-empty");
    EXPECT_EQ(VelkConversationListViewController::_latestMessageTitleForConversationModel(screen->dataArray().back()), "");
    EXPECT_EQ(VelkConversationListViewController::_latestMessageTimeForConversationModel(screen->dataArray().back()), "");
}

// The list as a person sees it, in the app's language, pictures and string tables, compared
// with the reviewed picture in reference/: rows named by the app server's look-up (one without
// a nickname shows the member name), latest messages of several kinds, unread badges, fixed dates.
TEST_F(ConversationListPeer, SnapshotOfNamedRowsOfSeveralKinds) {
    kit::ScopedLanguage chinese("zh-Hans");
    platform::ScopedTimeZone zone("Asia/Shanghai");
    const std::int64_t ms = 1'700'000'000'000;  // 2023-11-15 06:13 in Shanghai
    const std::int64_t day = 86'400'000;
    ASSERT_TRUE(store(messagingName(kBob), kit::textBody("Hi Ann [:D]"), ms, "snap-1", false));
    ASSERT_TRUE(store(messagingName(kBob), kit::textBody("Dinner at seven?"), ms + 1, "snap-2", false));
    ASSERT_TRUE(store(messagingName(kCid), kit::imageBody(10, 10), ms - day, "snap-3", false));
    ASSERT_TRUE(store(messagingName(kDee), kit::voiceBody(3), ms - 2 * day, "snap-4"));
    ASSERT_TRUE(store(messagingName(kNoNick), kit::locationBody("Here"), ms - 3 * day, "snap-5"));
    show();
    ASSERT_EQ(screen->dataArray().size(), 4u);
    // The look-ups fill the cache; the next load names every row from it.
    ASSERT_TRUE(until([&] {
        return !cached(kBob).empty() && !cached(kCid).empty() && !cached(kDee).empty() && !cached(kNoNick).empty();
    }));
    screen->tableViewDidTriggerHeaderRefresh();
    drv.settle();
    // Bob's avatar address names a file the app server does not hold: the placeholder stays.
    ASSERT_TRUE(until([&] {
        return cellAt(0) && ui::ImageLoader::imageURL(cellAt(0)->avatarView->imageView) == avatarOf("bob.png");
    }));
    drv.settle();
    std::vector<std::string> titles, details;
    for (long row = 0; row < 4; ++row) {
        titles.push_back(cellAt(row)->titleLabel->text());
        details.push_back(cellAt(row)->detailLabel->text());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Bob", "Cid", "Dee", kNoNick}));
    EXPECT_EQ(details, (std::vector<std::string>{"Dinner at seven?", "[图片]", "[语音]", "[位置]"}));
    EXPECT_EQ(cellAt(0)->avatarView->badge(), 2);
    EXPECT_EQ(cellAt(1)->avatarView->badge(), 1);
    ASSERT_TRUE(drv.snapshot("conversation-list-kinds"));
    EXPECT_TRUE(kqtest::looksLikeReference(drv.snapshots().back(), referenceDir()));
}

// A model whose conversation the chat manager cannot remove (its chatter is empty).
class Unremovable : public VelkConversationListViewControllerDataSource {
public:
    std::optional<Model> conversationListViewControllerModelForConversation(
        const Screen&, const std::shared_ptr<KQConversation>& conversation) override {
        if (conversation->chatter() == "left-out") return Model();
        if (conversation->chatter() != "stuck") return std::nullopt;
        return Model(VelkConversationModel::initWithConversation(KQConversation::initWithCoder(Value{{"chatter", ""}})));
    }
    std::optional<std::string> conversationListViewControllerLatestMessageTitleForConversationModel(const Screen&,
                                                                                                   const Model& m) override {
        return "owner's text for " + m->conversation()->chatter();
    }
};

TEST_F(ConversationListPeer, ARefusedDeleteKeepsTheRowAndTellsTheUser) {
    ASSERT_TRUE(store("stuck", kit::textBody("x"), 2000, "id-stuck"));
    ASSERT_TRUE(store("left-out", kit::textBody("y"), 3000, "id-left"));
    auto source = std::make_shared<Unremovable>();
    screen = VelkConversationListViewController::init(AppSession::make());
    screen->setDataSource(source);
    drv.setRoot(screen);
    drv.settle();
    ASSERT_EQ(screen->dataArray().size(), 1u);  // "left-out" got no model
    EXPECT_EQ(cellAt(0)->detailLabel->text(), "owner's text for ");
    ASSERT_TRUE(drv.swipe(cellAt(0), "left"));
    ASSERT_TRUE(drv.tap("Delete"));
    EXPECT_EQ(screen->dataArray().size(), 1u);
    EXPECT_EQ(screen->tableView()->numberOfRowsInSection(0), 1);
    bool hinted = false;
    for (const auto& h : drv.hints()) hinted |= h.text == "Delete failed";
    EXPECT_TRUE(hinted);
}

TEST_F(ConversationListPeer, LookUpRepliesFillTheAskingModelAndTheCacheOnly) {
    auto model = [](const std::string& chatter) {
        return VelkConversationModel::initWithConversation(KQConversation::initWithCoder(Value{{"chatter", chatter}}));
    };
    auto save = [](const char* id, const char* name, const std::string& icon, const char* remark) {
        QQCallHistoryModel row;
        row.userId = id;
        row.name = name;
        row.userIcon = icon;
        row.remark = remark;
        DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(row);
    };
    const char* kDee = "13500135005";
    const char* kEve = "13400134006";
    save(kDee, "Dee", avatarOf("dee.png"), "Deedee");
    save(kEve, "<null>", avatarOf("<null>"), "");
    auto cell = VelkConversationCell::initWithStyle(ui::UITableViewCellStyleDefault, "VelkConversationCell");
    cell->setChatManager(chat());
    cell->setMemberClient(kit::session()->clients().member);

    // Cid is not cached: the row asks; before the answer the cell shows a cached member. The
    // answer fills cid's model and the cache, not the row.
    auto cid = model(messagingName(kCid));
    cell->setModel(cid);
    auto dee = model(std::string(kDee) + "123");  // 14 characters: the first 11 are the key
    cell->setModel(dee);
    EXPECT_EQ(cell->titleLabel->text(), "Deedee");  // the remark wins over the name
    EXPECT_EQ(dee->title(), "Deedee");
    EXPECT_EQ(ui::ImageLoader::imageURL(cell->avatarView->imageView), avatarOf("dee.png"));
    ASSERT_TRUE(until([&] { return !cached(kCid).empty(); }));
    EXPECT_EQ(cid->title(), "Cid");
    EXPECT_EQ(cid->avatarURLPath(), "");
    EXPECT_EQ(cell->titleLabel->text(), "Deedee");
    EXPECT_EQ(cell->model(), dee);
    EXPECT_EQ(lookupsOf(kDee), 0u);

    // A name "<null>" falls back to the key; an avatar address ending in "<null>" shows "user".
    cell->setModel(model(kEve));  // 11 characters: used whole
    EXPECT_EQ(cell->titleLabel->text(), kEve);
    EXPECT_EQ(ui::ImageLoader::imageURL(cell->avatarView->imageView), "");
    EXPECT_TRUE(cell->avatarView->image());

    // A member without a nickname: the member name is the title and the cached name.
    auto nameless = model(messagingName(kNoNick));
    cell->setModel(nameless);
    ASSERT_TRUE(until([&] { return !cached(kNoNick).empty(); }));
    EXPECT_EQ(nameless->title(), kNoNick);
    EXPECT_EQ(cached(kNoNick).back().name, kNoNick);
    // Bound again, the same model reads the cache: the title it was given is not a key.
    cell->setModel(nameless);
    EXPECT_EQ(cell->titleLabel->text(), kNoNick);
    EXPECT_EQ(lookupsOf(kNoNick), 1u);
    const Value asked = server().requests().back();
    EXPECT_EQ(asked["query"]["member_name"], kAnn);
}

TEST_F(ConversationListPeer, LookUpAsksForTheMembersOwnStoreWheneverIsStoreIsStored) {
    // The fixture's member belongs to store "77"; the build's store is another.
    ASSERT_NE(std::string(kqtest::kTestStoreId), "77");
    const struct {
        const char* what;
        std::optional<Value> isStore;
        std::string storeId;
    } cases[] = {
        {"absent", std::nullopt, kqtest::kTestStoreId},
        {"false", Value(false), "77"},
        {"the text 0", Value("0"), "77"},
        {"the number 0", Value(0), "77"},
        {"the text 1", Value("1"), "77"},
    };
    auto cell = VelkConversationCell::initWithStyle(ui::UITableViewCellStyleDefault, "VelkConversationCell");
    cell->setChatManager(chat());
    cell->setMemberClient(kit::session()->clients().member);
    auto& defaults = platform::UserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.isStore) defaults.setObject("is_store", *c.isStore);
        else defaults.removeObjectForKey("is_store");
        DatabaseManager::defaultManager()->deleteVelkUserInfoWithID(std::string(kCid));
        const auto before = lookupsOf(kCid);
        cell->setModel(VelkConversationModel::initWithConversation(
            KQConversation::initWithCoder(Value{{"chatter", messagingName(kCid)}})));
        ASSERT_TRUE(until([&] { return lookupsOf(kCid) == before + 1; }));
        Value asked;
        for (const auto& r : server().requests())
            if (r["op"] == "get_member_infopro" && r["query"]["member_name_by"] == kCid) asked = r;
        EXPECT_EQ(asked["query"]["store_id"], c.storeId);
        EXPECT_EQ(asked["query"]["member_name"], kAnn);
        // The reply has filled the cache before the next case clears it.
        ASSERT_TRUE(until([&] { return !cached(kCid).empty(); }));
    }
}

TEST_F(ConversationListPeer, AnsweredLookUpNamesTheRowThatStillShowsItsModel) {
    auto model = [](const std::string& chatter) {
        return VelkConversationModel::initWithConversation(KQConversation::initWithCoder(Value{{"chatter", chatter}}));
    };
    QQCallHistoryModel dee;
    dee.userId = kDee;
    dee.name = "Dee";
    dee.userIcon = avatarOf("dee.png");
    DatabaseManager::defaultManager()->insertVelkUserInfoWithModel(dee);
    auto cell = VelkConversationCell::initWithStyle(ui::UITableViewCellStyleDefault, "VelkConversationCell");
    cell->setChatManager(chat());
    cell->setMemberClient(kit::session()->clients().member);

    // A reused cell: dee's name and avatar go at once; bob's key shows while the look-up runs,
    // then his name and avatar without the cell being configured again.
    cell->setModel(model(kDee));
    ASSERT_EQ(cell->titleLabel->text(), "Dee");
    cell->setModel(model(messagingName(kBob)));
    EXPECT_EQ(cell->titleLabel->text(), kBob);
    EXPECT_EQ(ui::ImageLoader::imageURL(cell->avatarView->imageView), "");
    ASSERT_TRUE(until([&] { return !cached(kBob).empty(); }));
    EXPECT_EQ(cell->titleLabel->text(), "Bob");
    EXPECT_EQ(ui::ImageLoader::imageURL(cell->avatarView->imageView), avatarOf("bob.png"));
    EXPECT_EQ(lookupsOf(kBob), 1u);
}

}  // namespace
}  // namespace liststest
