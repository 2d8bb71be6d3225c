// The chat screen's list on the real chat engine: a text typed at ann reaches bob and goes
// from sending to delivered to read; bob's texts appear and are acknowledged only while the
// screen is visible; another conversation's events leave the list alone; paging 10 at a time
// with older pages on pull-down; time rows after more than 60 s either way and one time row at
// the seam of two pages; the server's refusal and a peer's read receipt on the rows; the
// sender look-up of a row through the screen's member client.
#include <gtest/gtest.h>

#include "ChatFixture.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/packages/RefreshHeader.h"
#include "session/DatabaseManager.h"

namespace chattest {
namespace {

TEST_F(ChatPeer, TypedTextReachesBobAndGoesFromSendingToDeliveredToRead) {
    open(bobName());
    EXPECT_TRUE(screen->dataArray().empty());
    EXPECT_EQ(screen->messageTimeIntervalTag(), -1) << "an empty conversation: the next message gets a time row";

    auto bar = std::dynamic_pointer_cast<VelkChatToolbar>(screen->chatToolbar());
    ASSERT_TRUE(bar);
    const auto n = bob().lines().size();
    ASSERT_TRUE(drv.type(bar->inputTextView(), "hello bob"));
    ASSERT_TRUE(drv.pressReturn());
    drain();
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "hello bob"}));
    const Model model = modelAt(1);
    EXPECT_TRUE(model->isSender());
    EXPECT_EQ(model->message()->messageType(), KQMessageTypeChat);

    const auto received = bob().expect("received ", n);
    ASSERT_TRUE(received);
    EXPECT_NE(received->find(annName()), std::string::npos);
    EXPECT_NE(received->find("hello bob"), std::string::npos);
    ASSERT_TRUE(until([&] { return model->messageStatus() == KQMessageDeliveryStateDelivered; }));
    auto cell = std::dynamic_pointer_cast<VelkMessageCell>(screen->tableView->cellForRowAtIndexPath({0, 1}));
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->hasRead->isHidden());

    // Bob reads it: the row shows "Read".
    ASSERT_EQ(bob().call("read " + annName() + " " + idOf(*received), "marked").value_or(""), "marked " + idOf(*received));
    ASSERT_TRUE(until([&] { return model->isMessageRead(); }));
    // The row is shown again once the screen hears of the receipt, on main after the model.
    EXPECT_TRUE(until([&] {
        cell = std::dynamic_pointer_cast<VelkMessageCell>(screen->tableView->cellForRowAtIndexPath({0, 1}));
        return cell && !cell->hasRead->isHidden();
    }));

    // An empty text from the bar sends nothing.
    screen->didSendText("");
    drain();
    EXPECT_EQ(rowKinds().size(), 2u);
}

TEST_F(ChatPeer, ARowOfAnUncachedSenderAsksTheMemberClientAndShowsTheName) {
    const auto db = DatabaseManager::defaultManager();
    db->deleteVelkUserInfoWithID(kBob);
    server().clearRequests();
    const std::int64_t now = static_cast<std::int64_t>(kit_->app().clock().secondsSince1970() * 1000);
    store(bobName(), kit::textBody("who"), now - 1000, "who-1");
    open(bobName());
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "who"}));
    std::shared_ptr<VelkBaseMessageCell> cell;
    ASSERT_TRUE(until([&] {
        cell = std::dynamic_pointer_cast<VelkBaseMessageCell>(screen->tableView->cellForRowAtIndexPath({0, 1}));
        return cell && cell->nameLabel->text() == "Bob";
    }));
    ASSERT_TRUE(until([&] { return !db->selectVelkUserInfoWithID(kBob).empty(); }));
    EXPECT_EQ(db->selectVelkUserInfoWithID(kBob).back().name, "Bob");
    std::vector<Value> asked;
    for (const auto& r : server().requests())
        if (r["op"] == "get_member_infopro") asked.push_back(r["query"]);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["member_name"], kAnn);
    EXPECT_EQ(asked[0]["member_name_by"], kBob);
    EXPECT_EQ(asked[0]["tag"], "member");
    db->deleteVelkUserInfoWithID(kBob);
}

TEST_F(ChatPeer, BobsTextsAreAcknowledgedOnlyWhileTheScreenIsSeen) {
    open(bobName());
    const auto one = bobSends("one");
    ASSERT_FALSE(one.empty());
    ASSERT_TRUE(until([&] { return rowKinds() == std::vector<std::string>{"T", "one"}; }));
    EXPECT_FALSE(modelAt(1)->isSender());
    ASSERT_TRUE(until([&] { return hasLine(bob().lines(), "read " + one); })) << "a text on a visible screen is acknowledged";

    // In the background the row still comes, the acknowledgement waits for the return.
    drv.enterBackground();
    const auto two = bobSends("two");
    ASSERT_FALSE(two.empty());
    ASSERT_TRUE(until([&] { return rowOfText("two").has_value(); }));
    drain();
    EXPECT_FALSE(modelAt(*rowOfText("two"))->message()->isReadAcked());
    EXPECT_FALSE(hasLine(bob().lines(), "read " + two));
    drv.enterForeground();
    ASSERT_TRUE(until([&] { return hasLine(bob().lines(), "read " + two); })) << "becoming active acknowledges what is shown";
    drain();
    // The rows are built again from the kept tag (the newest message): the first lies within
    // 60 s of it and gets no time row.
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"one", "two"}));
}

TEST_F(ChatPeer, ReceivedPictureIsAcknowledgedOnlyWhenOpened) {
    // Bob's text waits unread; a picture of his is stored beside it.
    const auto see = bobSends("see");
    ASSERT_FALSE(see.empty());
    ASSERT_TRUE(until([&] {
        auto latest = chat()->conversationForChatter(bobName(), KQConversationType(0))->latestMessage();
        return latest && latest->messageId().value_or("") == see;
    }));
    const std::int64_t now = static_cast<std::int64_t>(kit_->app().clock().secondsSince1970() * 1000);
    store(bobName(), kit::imageBody(40, 30), now - 1000, "pic-1")->setIsReadAcked(false);
    open(bobName());
    ASSERT_EQ(rowKinds().back(), "see");
    ASSERT_TRUE(until([&] { return hasLine(bob().lines(), "read " + see); })) << "a text is acknowledged once shown";
    drain();
    for (const auto& m : screen->messsagesSource()) {
        if (m->messageId().value_or("") == "pic-1") {
            EXPECT_FALSE(m->isReadAcked()) << "a picture waits until it is opened";
        }
    }
    // The rule, case by case.
    struct Case {
        const char* what;
        std::shared_ptr<KQMessage> message;
        bool read, expected;
    };
    auto mine = kit::message(kit::textBody("mine"), annName());
    mine->setConversationChatter(bobName());
    auto group = kit::message(kit::textBody("group"), bobName());
    group->setMessageType(KQMessageTypeGroupChat);
    auto acked = kit::message(kit::textBody("acked"), bobName());
    acked->setIsReadAcked(true);
    auto voice = kit::message(kit::voiceBody(2), bobName());
    auto picture = kit::message(kit::imageBody(10, 10), bobName());
    const Case cases[] = {
        {"peer's text", kit::message(kit::textBody("t"), bobName()), false, true},
        {"own message", mine, false, false},
        {"group message", group, false, false},
        {"already acknowledged", acked, false, false},
        {"voice not opened", voice, false, false},
        {"voice opened", voice, true, true},
        {"picture not opened", picture, false, false},
        {"picture opened", picture, true, true},
    };
    for (const auto& c : cases) EXPECT_EQ(screen->_shouldSendHasReadAckForMessage(c.message, c.read), c.expected) << c.what;
    screen->setIsViewDidAppear(false);
    EXPECT_FALSE(screen->_shouldSendHasReadAckForMessage(cases[0].message, false)) << "not on display";
}

TEST_F(ChatPeer, EventsOfAnotherConversationLeaveTheListAlone) {
    open("somebody-else");
    const auto id = bobSends("not for this screen");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(until([&] {
        auto latest = chat()->conversationForChatter(bobName(), KQConversationType(0))->latestMessage();
        return latest && latest->messageId().value_or("") == id;
    }));
    drain();
    EXPECT_TRUE(screen->dataArray().empty());
    EXPECT_TRUE(screen->messsagesSource().empty());
    // A read receipt for a message that is not listed changes nothing.
    auto receipt = KQReceipt::init();
    receipt->setConversationChatter("somebody-else");
    const auto reloads = screen->tableView->reloadCount();
    screen->didReceiveHasReadResponse(receipt);
    EXPECT_EQ(screen->tableView->reloadCount(), reloads);
}

TEST_F(ChatPeer, OfflineBatchReloadsWhatWasShownWithTheBatch) {
    open(bobName());
    const auto live = bobSends("live");
    ASSERT_FALSE(live.empty());
    ASSERT_TRUE(until([&] { return rowKinds() == std::vector<std::string>{"T", "live"}; }));

    // A batch of two stored while away (the service hands out a batch only after a cut
    // connection, which this suite's direct connection cannot make: the event is given here).
    const std::int64_t after = screen->messsagesSource().back()->timestamp();
    VelkMessageViewController::Messages batch{
        store(bobName(), kit::textBody("away one"), after + 1000, "away-1", true, true),
        store(bobName(), kit::textBody("away two"), after + 2000, "away-2", true, true)};
    screen->didReceiveOfflineMessages(batch);
    drain();
    // The reload goes on from the time tag "live" left: it opens without a time row.
    EXPECT_EQ(rowKinds(), (std::vector<std::string>{"live", "away one", "away two"}));
    EXPECT_EQ(screen->messsagesSource().size(), 3u) << "as many as were shown plus the batch";
    // An empty batch changes nothing.
    const auto reloads = screen->tableView->reloadCount();
    screen->didReceiveOfflineMessages({});
    drain();
    EXPECT_EQ(screen->tableView->reloadCount(), reloads);
}

TEST_F(ChatPeer, TimeRowsComeAfterMoreThanSixtySecondsEitherWay) {
    open(bobName());
    auto at = [](std::int64_t ms) {
        auto m = kit::message(kit::textBody(std::to_string(ms)), bobName());
        m->setTimestamp(ms);
        return m;
    };
    const std::int64_t t0 = 1'700'000'000'000;
    const struct {
        const char* what;
        double tag;
        std::vector<std::int64_t> times;
        std::vector<bool> timeRows;  // per message: preceded by a time row
    } cases[] = {
        {"negative tag", -1, {t0}, {true}},
        {"exactly 60 s later", double(t0), {t0 + 60'000}, {false}},
        {"60.001 s later", double(t0), {t0 + 60'001}, {true}},
        {"exactly 60 s earlier", double(t0), {t0 - 60'000}, {false}},
        {"60.001 s earlier", double(t0), {t0 - 60'001}, {true}},
        {"the tag follows the last time row", -1, {t0, t0 + 60'000, t0 + 100'000, t0 + 120'001}, {true, false, true, false}},
    };
    for (const auto& c : cases) {
        VelkMessageViewController::Messages messages;
        for (auto t : c.times) messages.push_back(at(t));
        double tag = c.tag;
        const auto rows = screen->formatMessages(messages, tag);
        std::vector<bool> got;
        bool pending = false;
        for (const auto& r : rows) {
            if (std::holds_alternative<std::string>(r)) {
                pending = true;
            } else {
                got.push_back(pending);
                pending = false;
            }
        }
        EXPECT_EQ(got, c.timeRows) << c.what;
    }
}

// Pages of the store with a fixed time text, so that the seam of two pages is visible.
struct FixedTimeText : VelkMessageViewControllerDataSource {
    std::optional<std::string> messageViewControllerStringForDate(const Screen&, double) override { return "same"; }
    std::optional<bool> messageViewControllerCanLongPressRowAtIndexPath(const Screen&, const ui::NSIndexPath&) override {
        return true;
    }
};

TEST_F(ChatPeer, PagesOfTenOlderOnPullDownWithOneTimeRowAtTheSeam) {
    const std::int64_t t0 = 1'700'000'000'000;
    for (int i = 0; i < 25; ++i) store(bobName(), kit::textBody("m" + std::to_string(i)), t0 + i * 1000, "page-" + std::to_string(i));
    auto source = std::make_shared<FixedTimeText>();
    open(bobName(), 0, source);
    auto texts = [&] {
        std::vector<std::string> out = rowKinds();
        return out;
    };
    std::vector<std::string> expected{"T"};
    for (int i = 15; i < 25; ++i) expected.push_back("m" + std::to_string(i));
    ASSERT_EQ(texts(), expected);
    EXPECT_EQ(screen->messsagesSource().size(), 10u);
    EXPECT_EQ(screen->messageTimeIntervalTag(), double(t0 + 24'000));

    // Older page: its rows in front, the old top time row gone (same text), and the newest row
    // of the new page at the top of the view.
    ASSERT_TRUE(drv.pullToRefresh(screen->tableView));
    drain();
    expected = {"T"};
    for (int i = 5; i < 25; ++i) expected.push_back("m" + std::to_string(i));
    ASSERT_EQ(texts(), expected);
    const auto seam = screen->tableView->rectForRowAtIndexPath({0, 10});
    const double maxOffset = std::max(0.0, screen->tableView->contentSize().height - screen->tableView->frame().size.height);
    EXPECT_DOUBLE_EQ(screen->tableView->contentOffset().y, std::min(seam.origin.y, maxOffset));

    ASSERT_TRUE(drv.pullToRefresh(screen->tableView));
    drain();
    EXPECT_EQ(screen->messsagesSource().size(), 25u);
    EXPECT_EQ(texts().front(), "T");
    EXPECT_EQ(texts()[1], "m0");
    const auto all = texts();
    EXPECT_EQ(std::count(all.begin(), all.end(), "T"), 1);

    // Everything loaded: a pull-down changes nothing, the view stays where it is.
    ASSERT_TRUE(drv.pullToRefresh(screen->tableView));
    drain();
    screen->tableView->setContentOffset({0, 100});
    const auto offset = screen->tableView->contentOffset();
    const auto before = texts();
    screen->tableViewDidTriggerHeaderRefresh();
    drain();
    EXPECT_EQ(texts(), before);
    EXPECT_EQ(screen->tableView->contentOffset().y, offset.y);
    EXPECT_FALSE(screen->refreshHeader()->isRefreshing());

    // Two pull-downs at once load two different pages, never one page twice.
    screen.reset();
    nav.reset();
    chat()->removeAllConversationsWithDeleteMessages(true, false);
    for (int i = 0; i < 30; ++i) store(bobName(), kit::textBody("n" + std::to_string(i)), t0 + i * 1000, "twice-" + std::to_string(i));
    open(bobName(), 0, source);
    screen->tableViewDidTriggerHeaderRefresh();
    screen->tableViewDidTriggerHeaderRefresh();
    drain();
    ASSERT_EQ(screen->messsagesSource().size(), 30u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(std::get<Model>(screen->dataArray()[i + 1])->text(), "n" + std::to_string(i));
}

TEST_F(ChatPeer, RefusedMessageTurnsFailedAndIsResent) {
    ASSERT_TRUE(service().orderRefusal(std::string(kqtest::kTestMessagingAppKey) + "_" + bobName() + "@" + service().domain(), 408, "forbidden"));
    open(bobName());
    screen->sendTextMessage("bad words");
    drain();
    ASSERT_EQ(rowKinds(), (std::vector<std::string>{"T", "bad words"}));
    const Model model = modelAt(1);
    ASSERT_TRUE(until([&] { return model->messageStatus() == KQMessageDeliveryStateFailed; }));
    // The row shows the failure button once the send's answer has reached the screen.
    std::shared_ptr<VelkMessageCell> cell;
    ASSERT_TRUE(until([&] {
        drv.settle();
        cell = std::dynamic_pointer_cast<VelkMessageCell>(screen->tableView->cellForRowAtIndexPath({0, 1}));
        return cell && !cell->statusButton->isHidden();
    }));

    // The refusal ends; a tap on the failure button sends it again, and bob gets it.
    ASSERT_TRUE(service().cancelRefusal(std::string(kqtest::kTestMessagingAppKey) + "_" + bobName() + "@" + service().domain()));
    const auto n = bob().lines().size();
    ASSERT_TRUE(drv.tap(cell->statusButton));
    const auto received = bob().expect("received ", n);
    ASSERT_TRUE(received);
    EXPECT_NE(received->find("bad words"), std::string::npos);
    ASSERT_TRUE(until([&] { return model->messageStatus() == KQMessageDeliveryStateDelivered; }));

    // A delivered message is not sent again.
    const auto m = bob().lines().size();
    screen->statusButtonSelcted(model, cell);
    bob().command("history " + annName());
    ASSERT_TRUE(bob().expect("history ", m));
    const auto lines = bob().lines();
    EXPECT_FALSE(hasLine({lines.begin() + long(m), lines.end()}, "received "));

    // A refusal the service reports for a listed message after it left (the local service
    // answers refusals only before the send's answer, so the event is given here): the row
    // fails, forbidden words add the hint; another conversation's refusal changes nothing.
    const struct {
        std::string chatter;
        std::int64_t code;
        bool failed, hint;
    } reports[] = {
        {"somebody-else", 1015, false, false},
        {bobName(), 1017, true, false},
        {bobName(), 1015, true, true},
    };
    for (const auto& r : reports) {
        model->message()->setDeliveryState(KQMessageDeliveryStateDelivered);
        const auto hints = drv.hints().size();
        screen->didReceiveMessageId(model->messageId(), r.chatter, KQError::errorWithCode(r.code, "refused"));
        drv.settle();
        EXPECT_EQ(model->messageStatus() == KQMessageDeliveryStateFailed, r.failed) << r.chatter << " " << r.code;
        bool hinted = false;
        for (const auto& h : drv.hints()) hinted |= h.text == "The message contains forbidden words";
        EXPECT_EQ(hinted && drv.hints().size() > hints, r.hint) << r.code;
    }
}

}  // namespace
}  // namespace chattest
