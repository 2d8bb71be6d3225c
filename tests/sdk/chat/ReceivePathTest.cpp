// The chat manager's receive path against a real account database: chat records as the
// session manager hands them over on chat_queue, with the events the delegates see, in order.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "ChatFixture.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"

using platform::Value;

namespace {

using Events = std::vector<std::string>;

// Joins the ids with commas in the order of the batch and puts "?" for a message without an id.
// Nothing is sorted, so an expectation such as "offline:o1,o3" pins the order within the batch as
// well as its content.
std::string ids(const kqchat::Messages& messages) {
    std::string out;
    for (const auto& m : messages) out += (out.empty() ? "" : ",") + m->messageId().value_or("?");
    return out;
}

// The chat events in arrival order.
struct ReceiveRecorder : kqtest::WordedChatEvents {
    // The list given to the base must match the branches of word(): its last return has no test of
    // its own and stands for the one selector left over. A selector added here without a branch
    // there would be recorded as "finishedCmd".
    ReceiveRecorder()
        : WordedChatEvents({kDidUpdateConversationList, kDidUnreadMessagesCountChanged, kDidReceiveMessage,
                            kDidReceiveCmdMessage, kWillReceiveOfflineMessages, kDidReceiveOfflineMessages,
                            kDidReceiveOfflineCmdMessages, kDidFinishedReceiveOfflineMessages,
                            kDidFinishedReceiveOfflineCmdMessages},
                           &ReceiveRecorder::word) {}
    // Reduces an event to one short word, so that a test can compare a whole sequence as a list of
    // strings. The part after the colon names the chatters or message ids the event carried.
    static std::string word(const Event& e) {
        const std::string_view s = e.selector;
        if (s == kDidUpdateConversationList) {
            std::vector<std::string> chatters;
            for (const auto& c : e.conversations) chatters.push_back(c->chatter());
            // The list event carries the whole conversation list, and its order is no concern of
            // these tests. Sorting makes the word stable: bob and carol give "list:bob,carol"
            // whichever comes first.
            std::sort(chatters.begin(), chatters.end());
            std::string text = "list:";
            for (std::size_t i = 0; i < chatters.size(); ++i) text += (i ? "," : "") + chatters[i];
            return text;
        }
        if (s == kDidUnreadMessagesCountChanged) return "unread";
        if (s == kDidReceiveMessage) return "msg:" + e.message->messageId().value_or("?");
        if (s == kDidReceiveCmdMessage) return "cmd:" + e.message->messageId().value_or("?");
        if (s == kWillReceiveOfflineMessages) return "willOffline";
        if (s == kDidReceiveOfflineMessages) return "offline:" + ids(e.messages);
        if (s == kDidReceiveOfflineCmdMessages) return "offlineCmd:" + ids(e.messages);
        if (s == kDidFinishedReceiveOfflineMessages) return "finished";
        return "finishedCmd";
    }
};

// The sender and receiver written here are the payload's own claim. The record around it carries
// separate jids, so a test can let the two disagree.
std::string textPayload(const std::string& from, const std::string& to, const std::string& words = "hi") {
    return platform::toJSONString(Value{{"from", from}, {"to", to}, {"bodies", Value::array({{{"type", "txt"}, {"msg", words}}})}});
}

std::string commandPayload(const std::string& from, const std::string& to, const Value& action) {
    return platform::toJSONString(
        Value{{"from", from}, {"to", to}, {"bodies", Value::array({{{"type", "cmd"}, {"action", action}}})}});
}

// Works on its own copy. It is meant for steps where events come from more than one queue and only
// the set of them is certain.
Events sorted(Events events) {
    std::sort(events.begin(), events.end());
    return events;
}

// Runs chat_queue until the condition holds, bounded in real time.
bool eventually(const std::function<bool()>& condition) {
    // The limit uses the steady clock, so a test that hangs fails after 20 seconds with a false
    // result instead of blocking the run.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        // The empty block returns only after the blocks queued before it have run, so each round
        // lets chat_queue move on before the condition is tried again.
        KQChatManager::sharedInstance()->chatQueue()->sync([] {});
        std::this_thread::yield();
    }
    return true;
}

class ReceivePathTest : public chattest::ChatTest {
protected:
    // The account's database is opened before the login info is set and the delegate added. A
    // failed ASSERT here ends SetUp and makes GoogleTest skip the test body, while TearDown still
    // runs.
    void SetUp() override {
        chattest::ChatTest::SetUp();
        config->setAppkey("acme#chat");
        sdk->setChatDomain("tessavo.test");
        sdk->setGroupDomain("conference.tessavo.test");
        ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr);
        config->setLoginInfo(Value{{"username", "alice"}, {"password", "pw"}, {"token", "tk"}});
        KQModelSetSignedInAccountSource([] { return KQConfigManager::shareManager()->loginAccount(); });
        // Events are delivered on the fixture's own serial queue, which keeps their order and lets
        // events() wait for them with an empty block.
        chat->addDelegate(recorder, queue);
    }
    void TearDown() override {
        chat->removeDelegate(recorder.get());
        // A test's fetcher may capture the locals of its body by reference, and those are gone by
        // now, so it must not stay installed.
        chat->setJoinedGroupFetcher(nullptr);
        chat->_clearMemoryInfo();
        // Lets blocks already queued on the buffer's queue finish while the database is still
        // open.
        chat->offlineMessageBuffer()->bufferQueue()->sync([] {});
        DXDBManager::closeTessavoDatabase();
        // The config object is shared by the whole process, so the login would otherwise carry
        // over into the next test.
        config->setLoginInfo(Value::object());
        KQModelSetSignedInAccountSource(nullptr);
    }

    std::string userJid(const std::string& user) { return chat->usernameConverter()->username2Key(user, nullptr); }
    std::string roomJid(const std::string& group) { return chat->usernameConverter()->groupId2Key(group, nullptr); }

    // Builds a record addressed to alice, whoever the payload names as receiver. Only the sender's
    // jid, the id, the raw text and the offline mark vary.
    XMPPChatdataPtr oneToOne(const std::string& from, const std::string& id, const std::string& raw,
                             bool offline = false) {
        auto c = std::make_shared<XMPPChatdata>();
        c->setFromJid(userJid(from));
        c->setToJid(userJid("alice"));
        c->setChatId(id);
        c->setRawMessage(raw);
        // The time depends only on the length of the id: "m1" gives 1,700,000,000,002 and "live"
        // gives 1,700,000,000,004. Ids of equal length share one timestamp, so r1 to r4 cannot be
        // put in order by time.
        c->setTimestamp(1'700'000'000'000 + static_cast<std::int64_t>(id.size()));
        c->setOfflineMessage(offline);
        return c;
    }
    XMPPChatdataPtr inRoom(const std::string& room, const std::string& nick, const std::string& id,
                           const std::string& raw, bool chatroom = false) {
        // The sender "x" is only a filler that the room's jid replaces below. The receiver,
        // timestamp and raw text set by oneToOne stay.
        auto c = oneToOne("x", id, raw);
        c->setFromJid(roomJid(room));
        c->setIsGroup(true);
        c->setIsChatroom(chatroom);
        // The from jid names the room, so the nickname is the only place in the record that says
        // who in the room wrote the message.
        c->setAnonymousNick(nick);
        return c;
    }

    // Hands the record over as the session manager does, and waits for the events it caused.
    void receive(const XMPPChatdataPtr& record) {
        // sync returns when the handler has run on chat_queue. Rows and delegate calls that it
        // passed to other queues may still be on their way, which is why tests go on with events()
        // or eventually().
        chat->chatQueue()->sync([&] { chat->xmppDidReceiveMessage(*XMPPManager::sharedInstance(), record); });
    }
    // Drains the queues in the direction the work travels: chat_queue, the database, chat_queue
    // again, the offline buffer, then the delegate's queue. Draining them in another order could
    // miss a report. Each call hands out what has arrived since the one before, so consecutive
    // expectations do not overlap.
    Events events() {
        chat->chatQueue()->sync([] {});
        // Received rows commit on the database's queue; their reports then go back to chat_queue.
        if (auto db = DXDBManager::sharedInstance()->databaseQueue()) db->inDatabase([](KQDatabase&) {});
        chat->chatQueue()->sync([] {});
        chat->offlineMessageBuffer()->bufferQueue()->sync([] {});
        // Comes last because both chat_queue and the buffer's queue feed the delegate's queue.
        queue->sync([] {});
        return recorder->take();
    }
    // Gives null when no row has the id, which is how the tests check that a message was dropped
    // or is still held.
    std::shared_ptr<KQMessage> stored(const std::string& id) { return DXDBManager::sharedInstance()->fetchMessageForID(id); }
    // The row is written first because the load fills the registry from the database. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void registerGroup(const std::string& groupId) {
        ASSERT_TRUE(DXDBManager::sharedInstance()->insertGroup(KQGroup::groupWithId(groupId)));
        chat->loadAllMyGroupsFromDatabaseWithAppend2Chat(true);
    }

    std::shared_ptr<KQConfigManager> config = KQConfigManager::shareManager();
    std::shared_ptr<KQSDKConfigModel> sdk = KQSDKConfigModel::shareSDKConfig();
    std::shared_ptr<ReceiveRecorder> recorder = std::make_shared<ReceiveRecorder>();
    std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::serial("receive-events");
};

TEST_F(ReceivePathTest, LiveMessageIsStoredDeliveredAndAnnouncedInOrder) {
    // The record says "Bob" while every expectation says "bob": both the sender and the
    // conversation come out in lower case.
    receive(oneToOne("Bob", "m1", textPayload("bob", "alice")));
    EXPECT_EQ(events(), (Events{"list:bob", "unread", "msg:m1"}));
    auto m = stored("m1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->from(), "bob");
    EXPECT_EQ(m->conversationChatter(), "bob");
    EXPECT_EQ(m->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_FALSE(m->isRead());
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 1u);

    // A known chatter: no new conversation; a sender the payload names falsely is overruled.
    receive(oneToOne("bob", "m2", textPayload("carol", "alice")));
    // Without a new conversation there is no "list" event, only the count and the message.
    EXPECT_EQ(events(), (Events{"unread", "msg:m2"}));
    EXPECT_EQ(stored("m2")->from(), "bob");
    // The record's sender decides, so the name in the payload must not open a conversation either.
    EXPECT_EQ(chat->conversationForChatter("carol"), nullptr);
}

// The service sends a chat again when its confirmation was lost: a copy whose row is committed,
// or still being written in the same burst, is neither stored again nor reported again, and
// the others of the burst keep their order.
TEST_F(ReceivePathTest, RepeatsAreStoredAndReportedOnceAndTheBurstKeepsItsOrder) {
    receive(oneToOne("bob", "r1", textPayload("bob", "alice", "one")));
    EXPECT_EQ(events(), (Events{"list:bob", "unread", "msg:r1"}));
    // Handed over back to back: the repeats' rows are written in the same groups as the rest.
    for (const char* id : {"r2", "r1", "r3", "r2", "r4"}) receive(oneToOne("bob", id, textPayload("bob", "alice", id)));
    // Of the five records, r1 repeats a committed row and the second r2 repeats one from the same
    // burst. That leaves r2, r3 and r4, and with the earlier r1 four unread messages and four
    // rows.
    EXPECT_EQ(events(), (Events{"unread", "msg:r2", "unread", "msg:r3", "unread", "msg:r4"}));
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 4u);
    EXPECT_EQ(DXDBManager::sharedInstance()->allMessagesCountForChatter("bob"), 4u);
    // The first copy's text stays.
    auto first = stored("r1");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(first->messageBodies().size(), 1u);
    // The repeat of r1 carried the text "r1" and the first copy "one", so finding "one" shows that
    // the row was not overwritten.
    EXPECT_NE(first->messageBodies().front()->description().find("one"), std::string::npos);

    // Offline copies: one batch entry each.
    for (const char* id : {"o1", "o1", "r4", "o2"}) receive(oneToOne("bob", id, textPayload("bob", "alice"), true));
    // The result is dropped on purpose: this drains the queues and takes away the events up to
    // here, before the end of the stored messages is signalled.
    events();
    chat->chatQueue()->sync([&] { chat->xmppDidReceiveStoredMessages(*XMPPManager::sharedInstance()); });
    const auto seen = events();
    // Counts one word instead of comparing the whole list, since the events around the batch are
    // not the subject. r4 is missing from the batch because its live copy is already stored.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "offline:o1,o2"), 1) << ::testing::PrintToString(seen);
    // The four earlier rows plus o1 and o2.
    EXPECT_EQ(DXDBManager::sharedInstance()->allMessagesCountForChatter("bob"), 6u);
}

TEST_F(ReceivePathTest, UnusablePayloadsAreDroppedAndUsableOnesKeepTheirObjectBodies) {
    struct Case {
        const char* name;
        std::string raw;
        bool delivered;
        std::size_t bodies;
    };
    // "delivered" means both stored and reported, and "bodies" is the number left in the stored
    // message. A missing or null value does not always reject a message: a null sender does, while
    // a missing body list gives a message with no bodies.
    const Case cases[] = {
        {"no JSON", "hello", false, 0},
        {"a JSON list", "[1,2]", false, 0},
        {"null sender", R"({"from":null,"to":"alice","bodies":[]})", false, 0},
        {"null receiver", R"({"from":"bob","to":null,"bodies":[]})", false, 0},
        {"no bodies", R"({"from":"bob","to":"alice"})", true, 0},
        {"text among objects", R"({"from":"bob","to":"alice","bodies":["txt",{"type":"txt","msg":"a"}]})", true, 1},
        {"null values in a body", R"({"from":"bob","to":"alice","bodies":[{"type":"txt","msg":"a","url":null}]})", true, 1},
        {"unknown body kind", R"({"from":"bob","to":"alice","bodies":[{"type":"hologram"}]})", true, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh id for each case, from "p1" on, so that a case is not dropped as a repeat of an
        // earlier one.
        const std::string id = "p" + std::to_string(++n);
        receive(oneToOne("bob", id, c.raw));
        const auto seen = events();
        // The first delivered case also announces the new conversation and later ones do not, so
        // only the message's own word is counted.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), "msg:" + id), c.delivered ? 1 : 0);
        auto m = stored(id);
        ASSERT_EQ(m != nullptr, c.delivered);
        if (m) EXPECT_EQ(m->messageBodies().size(), c.bodies);
    }
}

TEST_F(ReceivePathTest, MessageFromMyOtherDeviceIsFiledUnderItsReceiverAsRead) {
    // The record's receiver is alice here too, since oneToOne sets it so. The chatter "bob" can
    // therefore come only from the payload's "to", again in lower case.
    receive(oneToOne("alice", "own1", textPayload("alice", "Bob")));
    EXPECT_EQ(events(), (Events{"list:bob", "unread", "msg:own1"}));
    auto m = stored("own1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->conversationChatter(), "bob");
    EXPECT_TRUE(m->isRead());
    // The "unread" event is sent even though the message counts as read and the number stays zero,
    // so the event alone does not mean that something new is unread.
    EXPECT_EQ(chat->unreadMessagesCountForConversation("bob"), 0u);
}

TEST_F(ReceivePathTest, CommandMessagesAreReportedButNeverStored) {
    receive(oneToOne("bob", "c1", commandPayload("bob", "alice", "refresh")));
    // A command brings neither a "list" nor an "unread" event, because it makes no row and no
    // conversation.
    EXPECT_EQ(events(), Events{"cmd:c1"});
    EXPECT_EQ(stored("c1"), nullptr);
    EXPECT_EQ(chat->conversationForChatter("bob"), nullptr);
    // A reserved remote-debug action from an arbitrary sender runs nothing; it is reported as is.
    receive(oneToOne("bob", "c2", commandPayload("bob", "alice", "kq_change_servers")));
    EXPECT_EQ(events(), Events{"cmd:c2"});
    // A command body behind another body: not a command the debug check takes; dropped.
    receive(oneToOne("bob", "c3",
                     platform::toJSONString(Value{{"from", "bob"}, {"to", "alice"},
                                                  {"bodies", Value::array({{{"type", "txt"}, {"msg", "a"}},
                                                                           {{"type", "cmd"}, {"action", "x"}}})}})));
    EXPECT_EQ(events(), Events{});
    EXPECT_EQ(stored("c3"), nullptr);
}

// The message ids whose automatic attachment download reported, with the number of reports.
struct DownloadReports : kqtest::ChatEventRecorder {
    DownloadReports()
        : ChatEventRecorder({kDidMessageAttachmentsStatusChanged}, {kDidMessageAttachmentsStatusChanged}) {}
    // Counts afresh from the recorded events each time, so it can be polled while downloads are
    // running. An event without a message is counted under "?" and would show up in a comparison
    // of the whole map.
    std::map<std::string, int> snapshot() const {
        std::map<std::string, int> reports;
        for (const auto& e : events()) ++reports[e.message ? e.message->messageId().value_or("?") : "?"];
        return reports;
    }
};

TEST_F(ReceivePathTest, ImageVideoAndVoiceMessagesQueueForDownload) {
    auto payload = [](const Value& bodies) { return platform::toJSONString(Value{{"from", "bob"}, {"to", "alice"}, {"bodies", bodies}}); };
    const Value voice = {{"type", "audio"}, {"url", "http://h/v"}, {"filename", "v.amr"}, {"length", 3}};
    const Value text = {{"type", "txt"}, {"msg", "a"}};
    const Value location = {{"type", "loc"}, {"addr", "here"}, {"lat", 1.0}, {"lng", 2.0}};
    const Value file = {{"type", "file"}, {"url", "http://h/f"}, {"filename", "f.txt"}};
    auto reports = std::make_shared<DownloadReports>();
    // A separate recorder on its own queue, because the fixture's recorder does not ask for the
    // attachment event.
    chat->addDelegate(reports, platform::DispatchQueue::serial("download-reports"));
    // The voice body stands behind a text body, so the expected report for d1 also shows that a
    // body to fetch need not be the first.
    receive(oneToOne("bob", "d1", payload(Value::array({text, voice}))));
    receive(oneToOne("bob", "d2", payload(Value::array({location}))));
    receive(oneToOne("bob", "d3", payload(Value::array({file}))));
    events();
    // Only d1 is fetched: its address is no file server's here, so the download is refused
    // before it is announced and reported once, as the failure.
    EXPECT_TRUE(platform::RunLoop::main().runUntil(
        [&] { return reports->snapshot()["d1"] == 1 && chat->downloadingMessageCount() == 0; }, std::chrono::seconds(30)));
    // Compares the whole map, so a report for the location d2 or the file d3 would fail as well.
    EXPECT_EQ(reports->snapshot(), (std::map<std::string, int>{{"d1", 1}}));
    chat->removeDelegate(reports.get());
}

TEST_F(ReceivePathTest, OfflineMessagesGoToTheBufferUntilALiveMessageEndsThePhase) {
    receive(oneToOne("bob", "o1", textPayload("bob", "alice"), true));
    receive(oneToOne("bob", "o2", commandPayload("bob", "alice", "sync"), true));
    // The second sender adds a conversation, so the list events read "list:bob" and then
    // "list:bob,carol". The command between them adds none.
    receive(oneToOne("carol", "o3", textPayload("carol", "alice"), true));
    // Filed (the conversations are announced) but not reported one by one. The buffer's events
    // come from its own queue.
    EXPECT_EQ(sorted(events()), (Events{"list:bob", "list:bob,carol", "willOffline"}));
    // The row is there although the app has not been given the message: storing does not wait for
    // the end of the offline phase.
    ASSERT_NE(stored("o1"), nullptr);
    EXPECT_EQ(chat->offlineMessageBuffer()->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusReceiving);

    receive(oneToOne("bob", "live", textPayload("bob", "alice")));
    const auto seen = events();
    // The batch and the live message travel on different queues: either may come first.
    Events withoutLive;
    // Takes out the live message and the unread counts, whose place among the batch events is not
    // fixed, so the rest can be compared in order.
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(withoutLive),
                 [](const std::string& e) { return e != "msg:live" && e != "unread"; });
    // Text and commands are split into two batches, o1 and o3 in one and o2 in the other, and both
    // come before the two closing events.
    EXPECT_EQ(withoutLive, (Events{"offline:o1,o3", "offlineCmd:o2", "finished", "finishedCmd"})) << ::testing::PrintToString(seen);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "msg:live"), 1);
    EXPECT_EQ(chat->offlineMessageBuffer()->offlineMessageStatus(), KQOfflineMessageBuffer::kStatusFinished);

    // The phase is over: a later offline message is reported at once.
    receive(oneToOne("bob", "o4", textPayload("bob", "alice"), true));
    // The offline mark no longer matters once the phase has finished: the events are those of a
    // live message in a known conversation.
    EXPECT_EQ(events(), (Events{"unread", "msg:o4"}));
}

TEST_F(ReceivePathTest, OfflinePhaseEndsAfterAQuietPeriod) {
    // With the manual clock, time moves only when the test advances it, so the buffer's quiet
    // period cannot run out by chance on a slow machine.
    platform::ScopedManualClock clock;
    receive(oneToOne("bob", "q1", textPayload("bob", "alice"), true));
    receive(oneToOne("bob", "q2", textPayload("bob", "alice"), true));
    EXPECT_EQ(sorted(events()), (Events{"list:bob", "willOffline"}));
    clock->advanceSeconds(KQOfflineMessageBuffer::kDefaultCacheSeconds);
    // The first full quiet period releases the batch but does not yet close the phase. The closing
    // events need a second period without messages.
    EXPECT_EQ(events(), (Events{"offline:q1,q2", "unread"}));
    clock->advanceSeconds(KQOfflineMessageBuffer::kDefaultCacheSeconds);
    EXPECT_EQ(events(), (Events{"finished", "finishedCmd"}));
}

TEST_F(ReceivePathTest, GroupMessagesNeedAGroupOfTheUser) {
    // The group has to be in the registry first. For an unknown one the message would wait for a
    // look-up instead of being delivered.
    registerGroup("g1");
    // The room is the group, whatever the payload names; the nickname is the group sender.
    receive(inRoom("g1", "bob", "g-1", textPayload("bob", "g2")));
    EXPECT_EQ(events(), (Events{"list:g1", "unread", "msg:g-1"}));
    auto m = stored("g-1");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->conversationChatter(), "g1");
    EXPECT_EQ(m->groupSenderName(), "bob");
    EXPECT_EQ(m->messageType(), KQMessageTypeGroupChat);
    // My own group message comes back from the room as read.
    receive(inRoom("g1", "alice", "g-2", textPayload("alice", "g1")));
    // The conversation exists by now, so no "list" event comes. The nickname "alice" marks the
    // message as the user's own.
    EXPECT_EQ(events(), (Events{"unread", "msg:g-2"}));
    EXPECT_TRUE(stored("g-2")->isRead());
}

TEST_F(ReceivePathTest, UnknownGroupIsFetchedOffTheChatQueueWhileItsMessagesWait) {
    kqtest::Gate gate;
    kqtest::Counter fetches;
    // Stays null throughout the test, which is the fetcher's way of saying that the group is not
    // one of the user's.
    std::shared_ptr<KQGroup> answer;
    chat->setJoinedGroupFetcher([&](const std::string& groupId) -> std::shared_ptr<KQGroup> {
        EXPECT_EQ(groupId, "g7");
        fetches.increment();
        // Holds the fetch open until the test opens the gate. If the fetcher ran on chat_queue,
        // the following receive() calls would block here, since they wait for that queue.
        gate.pass();
        return answer;
    });
    receive(inRoom("g7", "bob", "u-1", textPayload("bob", "g7")));
    receive(inRoom("g7", "bob", "u-2", textPayload("bob", "g7")));
    // Makes sure the look-up is really under way, so the next steps test the waiting state and not
    // the moment before it.
    ASSERT_TRUE(fetches.waitFor(1));
    // chat_queue goes on while the fetch runs.
    receive(oneToOne("bob", "m1", textPayload("bob", "alice")));
    EXPECT_EQ(events(), (Events{"list:bob", "unread", "msg:m1"}));
    // A held message has no row until the look-up is answered.
    EXPECT_EQ(stored("u-1"), nullptr);

    // Not a group of the user's: both stored undelivered, nobody told; the id is remembered.
    gate.open();
    // Waiting for the later message is enough: the held ones are worked off in order, so u-1 has
    // its row when u-2 has.
    ASSERT_TRUE(eventually([&] { return stored("u-2") != nullptr; }));
    EXPECT_EQ(stored("u-1")->deliveryState(), KQMessageDeliveryStatePending);
    EXPECT_EQ(stored("u-2")->deliveryState(), KQMessageDeliveryStatePending);
    receive(inRoom("g7", "bob", "u-3", textPayload("bob", "g7")));
    receive(inRoom("g7", "bob", "u-4", commandPayload("bob", "g7", "x")));
    EXPECT_NE(stored("u-3"), nullptr);
    EXPECT_EQ(stored("u-4"), nullptr) << "a command of such a group is dropped";
    // Covers everything since the one-to-one message: the two held messages, the stored u-3 and
    // the dropped u-4 were all silent.
    EXPECT_EQ(events(), Events{});
    // One fetch for four messages: u-2 joined the look-up already running, and u-3 and u-4 used
    // the remembered answer.
    EXPECT_EQ(fetches.value(), 1);
}

TEST_F(ReceivePathTest, HeldMessagesOfAGroupFoundByTheFetchAreDelivered) {
    chat->setJoinedGroupFetcher([](const std::string& groupId) { return KQGroup::groupWithId(groupId); });
    receive(inRoom("g8", "bob", "h-1", textPayload("bob", "g8")));
    ASSERT_TRUE(eventually([&] { return stored("h-1") != nullptr; }));
    // After a successful look-up a held message gives the same events as one for a group known
    // from the start.
    EXPECT_EQ(events(), (Events{"list:g8", "unread", "msg:h-1"}));
    EXPECT_EQ(stored("h-1")->deliveryState(), KQMessageDeliveryStateDelivered);
    // The fetched group is also put into the registry, though the test never registered it.
    EXPECT_NE(chat->_joinedGroupById("g8"), nullptr);
}

// The group joins the registry (the app's fetch of its groups) while its first messages wait
// for the look-up: what comes next waits behind them, so the app hears them in order.
TEST_F(ReceivePathTest, MessagesOfAGroupStillLookedUpWaitBehindTheHeldOnes) {
    kqtest::Gate gate;
    kqtest::Counter fetches;
    chat->setJoinedGroupFetcher([&](const std::string& groupId) {
        fetches.increment();
        gate.pass();
        return KQGroup::groupWithId(groupId);
    });
    receive(inRoom("g9", "bob", "w-1", textPayload("bob", "g9")));
    ASSERT_TRUE(fetches.waitFor(1));
    // From here the registry knows g9 while the look-up for w-1 still hangs at the gate. If only
    // the registry were asked, w-2 would be delivered at once and overtake w-1.
    registerGroup("g9");
    receive(inRoom("g9", "bob", "w-2", textPayload("bob", "g9")));
    EXPECT_EQ(stored("w-2"), nullptr) << "not ahead of the held one";
    gate.open();
    ASSERT_TRUE(eventually([&] { return stored("w-2") != nullptr; }));
    auto seen = events();
    // Keeps only the "msg:" words, as the order of the two messages is the point here and not the
    // list and count events around them.
    seen.erase(std::remove_if(seen.begin(), seen.end(), [](const std::string& e) { return e.rfind("msg:", 0) != 0; }),
               seen.end());
    EXPECT_EQ(seen, (Events{"msg:w-1", "msg:w-2"}));
    EXPECT_EQ(stored("w-1")->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(stored("w-2")->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(fetches.value(), 1);
}

TEST_F(ReceivePathTest, ChatroomMessagesOnlyWhileJoinedAndOnlyOnce) {
    receive(inRoom("r1", "bob", "r-1", textPayload("bob", "r1"), true));
    EXPECT_EQ(events(), Events{});
    EXPECT_EQ(stored("r-1"), nullptr);

    // The same id is used again below. That works because the first copy was dropped without a
    // row, so the second is not taken for a repeat.
    chat->_addJoinedChatroom(KQChatroom::chatroomWithId("r1"));
    receive(inRoom("r1", "bob", "r-1", textPayload("bob", "r1"), true));
    EXPECT_EQ(events(), (Events{"list:r1", "unread", "msg:r-1"}));
    EXPECT_EQ(stored("r-1")->messageType(), KQMessageTypeChatRoom);
    // The room's history at the next join: the stored id is dropped.
    receive(inRoom("r1", "bob", "r-1", textPayload("bob", "r1"), true));
    EXPECT_EQ(events(), Events{});
}

}  // namespace
