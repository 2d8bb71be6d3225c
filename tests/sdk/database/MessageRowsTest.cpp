// Message rows: the codec, writing, changing, deleting, reading and paging.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "sdk/database/DatabaseFixture.h"

namespace fs = std::filesystem;
using namespace dbtest;
using platform::Value;

namespace {

TEST_F(DatabaseTest, RowRoundTripAndStoredTexts) {
    // The arguments are id, chatter, time, bodies, sender and receiver. The setters below move the
    // other stored fields away from their plain values, so a column that was dropped or swapped
    // would show.
    auto group = makeMessage("g1", "grp", 1700000000123, textBody("你好 hello"), "bob", "grp");
    group->setMessageType(KQMessageTypeGroupChat);
    group->setGroupSenderName("bobby");
    group->setRequireEncryption(true);
    group->setIsEncryptedOnServer(true);
    group->setDeliveryState(KQMessageDeliveryStateDelivered);
    group->setIsRead(true);
    group->setIsReadAcked(true);
    group->setIsDeliveredAcked(true);
    group->setIsAnonymous(true);
    group->setExt(Value{{"k", "v"}, {"n", 1}});
    // A negative time has to survive the round trip as well.
    auto chat = makeMessage("c1", "bob", -5);
    // A one-to-one message can carry this name in memory, but the row is written without it.
    chat->setGroupSenderName("ignored");
    chat->setExt(Value::object());
    ASSERT_TRUE(db().insertMessage(group, "grp", "alice"));
    ASSERT_TRUE(db().insertMessage(chat, "bob", "alice"));

    auto r = raw();
    // Rowid order is insertion order here, so g1 comes first and c1 second.
    SQLite::Statement q(*r, "SELECT groupSenderName, messageBodies, ext FROM MessageV1 ORDER BY rowid");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "bobby");
    // Bodies are stored as compact JSON with the non-ASCII text kept as it is, not as escape
    // sequences.
    EXPECT_EQ(q.getColumn(1).getString(), R"([{"messageBodyType":1,"text":"你好 hello"}])");
    EXPECT_EQ(q.getColumn(2).getString(), R"({"k":"v","n":1})");
    ASSERT_TRUE(q.executeStep());
    EXPECT_EQ(q.getColumn(0).getString(), "");  // one-to-one: no group sender name
    EXPECT_EQ(q.getColumn(1).getString(), "");  // no bodies
    EXPECT_EQ(q.getColumn(2).getString(), "");  // empty extension

    auto back = db().fetchMessageForID("g1");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->from(), "bob");
    EXPECT_EQ(back->to(), "grp");
    EXPECT_EQ(back->conversationChatter(), "grp");
    EXPECT_EQ(back->messageType(), KQMessageTypeGroupChat);
    EXPECT_EQ(back->groupSenderName(), "bobby");
    EXPECT_TRUE(back->requireEncryption() && back->isEncryptedOnServer() && back->isRead() && back->isReadAcked() &&
                back->isDeliveredAcked() && back->isAnonymous());
    // The table has no column for this flag, so a message read from a row reports false.
    EXPECT_FALSE(back->isOfflineMessage());
    EXPECT_EQ(back->deliveryState(), KQMessageDeliveryStateDelivered);
    EXPECT_EQ(back->timestamp(), 1700000000123);
    EXPECT_EQ(back->ext(), (Value{{"k", "v"}, {"n", 1}}));
    // The size is asserted first because the next check reads the list.
    ASSERT_EQ(back->messageBodies().size(), 1u);
    EXPECT_EQ(KQMessage::storedBodiesString(back->messageBodies()), R"([{"messageBodyType":1,"text":"你好 hello"}])");

    auto plain = db().fetchMessageForID("c1");
    EXPECT_EQ(plain->timestamp(), -5);
    EXPECT_TRUE(plain->messageBodies().empty());
}

// Reading stored file bodies takes no file: a file named "dummy" in the working directory is
// neither moved nor copied into the chat buffer.
TEST_F(DatabaseTest, StoredFileBodiesTakeNoFileFromTheWorkingDirectory) {
    const fs::path work = fs::path(library()) / "work";
    fs::create_directories(work);
    std::ofstream(work / "dummy") << "not an attachment";
    // The working directory belongs to the whole process, so it is remembered here and put back
    // before the first assertion.
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    // Three kinds of file body go in, and just the first has a local path. An image body is added
    // below, which makes four.
    Value bodies = Value::array({{{"messageBodyType", 6}, {"filename", "f.bin"}, {"localPath", "/x/f.bin"}},
                                 {{"messageBodyType", 5}, {"filename", "v.amr"}},
                                 {{"messageBodyType", 3}, {"filename", "m.mp4"}}});
    bodies.push_back(imageBody()[0]);
    // The result is kept and not asserted at once: a failed assertion leaves the test and would
    // keep the process in the temporary directory.
    const bool stored = db().insertMessage(makeMessage("files", "bob", 1, bodies), "bob", "alice");
    auto back = db().fetchMessageForID("files");
    fs::current_path(previous);

    ASSERT_TRUE(stored);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->messageBodies().size(), 4u);
    // Nothing was copied into the buffer; the check after it shows that nothing was moved out of
    // the working directory.
    EXPECT_TRUE(fs::is_empty(DirectoryUtils::chatBufferDir()));
    EXPECT_TRUE(fs::exists(work / "dummy"));
}

TEST_F(DatabaseTest, UnreadableStoredTextsGiveNoBodiesOrNoExtension) {
    ASSERT_TRUE(db().insertMessage(makeMessage("m", "bob", 1), "bob", "alice"));
    // The broken texts are written straight into the row, since the message setters take values
    // and not raw text.
    raw()->exec("UPDATE MessageV1 SET messageBodies='[not json', ext='{bad' WHERE messageId='m'");
    auto m = db().fetchMessageForID("m");
    ASSERT_NE(m, nullptr);
    // The two columns fail differently: unreadable bodies give an empty list, an unreadable
    // extension gives no value at all. The message itself is still returned.
    EXPECT_TRUE(m->messageBodies().empty());
    EXPECT_EQ(m->ext(), std::nullopt);
}

// A message read from a row keeps its stored body text until the bodies are first asked for:
// each way in sees the stored bodies, decoded once, and a replaced list does not come back.
TEST_F(DatabaseTest, StoredBodiesDecodedOnceOnFirstUse) {
    // The stored list is a text body followed by a location body, and the type lists below rely on
    // that order.
    Value two = textBody("first");
    two.push_back(locationBody("Main St")[0]);
    ASSERT_TRUE(db().insertMessage(makeMessage("m", "bob", 1, two), "bob", "alice"));
    // One body object serves both the "added" and the "replaced" case. Its owner must therefore be
    // the message that took it last, which the check on message() below shows.
    auto extra = KQMessage::createMessageBodysFromDicts(textBody("extra")).front();

    struct Case {
        const char* name;
        // This has to be the first access to the bodies of a freshly read message, or the case
        // would not reach the decoding it is about.
        std::function<KQMessage::BodyList(KQMessage&)> firstUse;
        std::vector<KQMessageBodyType> types;
    };
    // Removing a null body removes nothing, but it still has to decode, so both stored bodies come
    // back. Adding puts the new body after the two decoded ones, and replacing leaves just the new
    // one.
    const std::vector<Case> cases = {
        {"read", [](KQMessage& m) { return m.messageBodies(); }, {KQMessageBodyTypeText, KQMessageBodyTypeLocation}},
        {"added", [&](KQMessage& m) { return m.addMessageBody(extra); },
         {KQMessageBodyTypeText, KQMessageBodyTypeLocation, KQMessageBodyTypeText}},
        {"removed", [](KQMessage& m) { return m.removeMessageBody(nullptr); },
         {KQMessageBodyTypeText, KQMessageBodyTypeLocation}},
        {"replaced",
         [&](KQMessage& m) {
             m.setMessageBodies({extra});
             return m.messageBodies();
         },
         {KQMessageBodyTypeText}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new read for each case gives a message whose bodies are not decoded yet.
        auto m = db().fetchMessageForID("m");
        ASSERT_NE(m, nullptr);
        const auto bodies = c.firstUse(*m);
        std::vector<KQMessageBodyType> types;
        for (const auto& b : bodies) types.push_back(b->messageBodyType());
        EXPECT_EQ(types, c.types);
        // A body points back to its message, whether it came from the stored text or was handed
        // in.
        EXPECT_EQ(bodies.back()->message(), m);
        EXPECT_EQ(m->messageBodies(), bodies);  // the same objects: decoded once
    }

    // Threads asking at once all get the one decoded list.
    auto m = db().fetchMessageForID("m");
    // Each thread writes its own slot, so the results need no lock; they are read after the joins.
    std::vector<KQMessage::BodyList> seen(4);
    std::vector<std::thread> threads;
    for (auto& s : seen) threads.emplace_back([&m, &s] { s = m->messageBodies(); });
    for (auto& t : threads) t.join();
    ASSERT_EQ(seen[0].size(), 2u);
    // The lists hold pointers, so equality means the same body objects. Two separate decodings
    // would give equal content but different pointers.
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
    EXPECT_EQ(m->messageBodies()[0]->message(), m);

    // Sender and receiver read lower-cased, as the setters keep them, from an older row too.
    raw()->exec("UPDATE MessageV1 SET mfrom='Bob', mto='ÄLICE' WHERE messageId='m'");
    // The message read earlier keeps its values, so the row is read again. "Ä" becomes "ä", which
    // shows that lower-casing goes beyond ASCII.
    auto old = db().fetchMessageForID("m");
    EXPECT_EQ(old->from(), "bob");
    EXPECT_EQ(old->to(), "älice");
}

TEST_F(DatabaseTest, InsertReplaceAndChatterRules) {
    auto m = makeMessage("m", "other", 1, textBody("one"));
    ASSERT_TRUE(db().insertMessage(m, "bob", "alice"));
    EXPECT_EQ(m->conversationChatter(), "bob");  // overwritten by the single insert
    auto again = makeMessage("m", "bob", 2, textBody("two"));
    // The id is already stored, so the insert fails and the first row stays with time 1.
    EXPECT_FALSE(db().insertMessage(again, "bob", "alice"));
    EXPECT_EQ(db().fetchMessageForID("m")->timestamp(), 1);
    // Replacing takes the same message that the insert refused and overwrites the stored row.
    EXPECT_TRUE(db().replaceMessage(again, "bob"));
    EXPECT_EQ(db().fetchMessageForID("m")->timestamp(), 2);

    auto keeps = makeMessage("k", "own", 3);
    auto fills = makeMessage("f", "", 4);
    // Unlike the single insert, the list insert keeps a chatter that a message already has and
    // uses "carl" for an empty one. The third message repeats a stored id: it is passed over, and
    // the call still returns true.
    EXPECT_TRUE(db().insertMessages({keeps, fills, makeMessage("m", "x", 9)}, "carl", "alice"));
    EXPECT_EQ(db().fetchMessageForID("k")->conversationChatter(), "own");
    EXPECT_EQ(db().fetchMessageForID("f")->conversationChatter(), "carl");
    // The time is 2 from the replacement, not 9 from the repeated id in the list.
    EXPECT_EQ(db().fetchMessageForID("m")->timestamp(), 2);

    // This call takes no chatter, so the message is stored under its own.
    EXPECT_TRUE(db().replaceMessages({makeMessage("k", "own", 30)}));
    EXPECT_EQ(db().fetchMessageForID("k")->timestamp(), 30);
}

TEST_F(DatabaseTest, RefusedArgumentsRunNoStatement) {
    auto m = makeMessage("m", "bob", 1);
    struct Case {
        const char* name;
        bool result;
    };
    // The calls run while this list is being built, in the order written and against an empty
    // table. The open account is alice, so "bob" and "zed" are refused as accounts.
    const std::vector<Case> cases = {
        {"insert empty chatter", db().insertMessage(m, "", "alice")},
        {"insert other account", db().insertMessage(m, "bob", "bob")},
        {"insert list empty", db().insertMessages({}, "bob", "alice")},
        {"insert list other account", db().insertMessages({m}, "zed")},
        {"replace empty chatter", db().replaceMessage(m, "")},
        {"replace list empty", db().replaceMessages({})},
        {"read flag empty id", db().updateMessageForIDToRead("", true)},
        {"read flags empty list", db().updateMessagesForIDsToRead({}, true)},
        {"all read other account", db().updateAllMessagesForChatterToRead("bob", true, "zed")},
        {"bodies empty list", db().updateMessageForID("m", KQMessage::BodyList{})},
        {"ext not a dictionary", db().updateMessageForID("m", std::optional<Value>(Value::array({1})))},
        {"new id empty", db().updateMessageForIDToNewID("m", "")},
        {"delete empty id", db().deleteMessageForID("")},
        {"delete empty list", db().deleteMessagesForIDs({})},
        {"delete all other account", db().deleteAllMessagesForChatter("bob", "zed")},
    };
    for (const Case& c : cases) EXPECT_FALSE(c.result) << c.name;
    // An insert that got through in spite of returning false would leave a row here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 0);
    EXPECT_EQ(db().fetchMessageForID(""), nullptr);
    // No value means the request was refused; a request that was accepted but found nothing gives
    // an empty list instead.
    EXPECT_EQ(db().fetchMessagesForIDs({}), std::nullopt);
    EXPECT_EQ(db().fetchLatestMessageForChatter("bob", "zed"), nullptr);
    // A limit of -1 is refused, while a limit of 0 is accepted and gives an empty page.
    EXPECT_EQ(db().fetchMessagesForChatter("bob", 10, -1, "alice"), std::nullopt);
    EXPECT_EQ(db().fetchMessagesForChatter("bob", 10, 5, ""), std::nullopt);
    EXPECT_EQ(db().fetchAllMessagesForChatter("", "alice"), std::nullopt);
}

// Each field change: success on a stored row, success on a missing row (no row matched),
// and the column it wrote.
TEST_F(DatabaseTest, FieldChanges) {
    ASSERT_TRUE(db().insertMessage(makeMessage("m", "bob", 1, textBody("a")), "bob", "alice"));
    struct Case {
        const char* name;
        // The id is a parameter so that one change can run on the stored row and on a missing one.
        std::function<bool(const std::string&)> change;
        const char* column;
        std::string expected;
    };
    // The cases build on one row in this order: "ext cleared" needs the extension written by the
    // case before it, or there would be nothing to clear.
    const std::vector<Case> cases = {
        {"read", [&](const std::string& id) { return db().updateMessageForIDToRead(id, true); }, "isRead", "1"},
        {"read acked", [&](const std::string& id) { return db().updateMessageForIDToReadAcked(id, true); },
         "isReadAcked", "1"},
        {"delivered", [&](const std::string& id) { return db().updateMessageForIDToDelivered(id, true); },
         "isDeliveredAcked", "1"},
        {"state", [&](const std::string& id) { return db().updateMessageForID(id, KQMessageDeliveryStateFailed); },
         "deliveryState", "3"},
        {"ext", [&](const std::string& id) { return db().updateMessageForID(id, std::optional<Value>(Value{{"a", 1}})); },
         "ext", R"({"a":1})"},
        {"ext cleared", [&](const std::string& id) { return db().updateMessageForID(id, std::optional<Value>()); },
         "ext", ""},
        {"bodies",
         [&](const std::string& id) {
             return db().updateMessageForID(id, KQMessage::createMessageBodysFromDicts(textBody("b")));
         },
         "messageBodies", R"([{"messageBodyType":1,"text":"b"}])"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.change("m")) << c.name;
        EXPECT_TRUE(c.change("missing")) << c.name;
        // The table holds a single row, so no WHERE is needed. The column is read after both
        // calls, so it also shows that the change for the missing id left the stored row alone.
        EXPECT_EQ(raw()->execAndGet(std::string("SELECT ") + c.column + " FROM MessageV1").getString(), c.expected)
            << c.name;
    }
    // Changing a missing id must not create a row.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 1);
}

TEST_F(DatabaseTest, ReadFlagsAndIdChanges) {
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(db().insertMessage(makeMessage("m" + std::to_string(i), "bob", i), "bob", "alice"));
    ASSERT_TRUE(db().insertMessage(makeMessage("o", "eve", 1), "eve", "alice"));
    // The empty id is passed over, and the third is bound as plain text that matches no stored id.
    // That leaves m0 as the one row marked read.
    EXPECT_TRUE(db().updateMessagesForIDsToRead({"m0", "", "m1'; DROP TABLE MessageV1; --"}, true));
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE isRead=1"), 1);
    EXPECT_TRUE(db().updateAllMessagesForChatterToRead("bob", true, "alice"));
    // All four of bob's messages are read now, and eve's is untouched, which gives the unread
    // count of 1 below.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE isRead=1"), 4);
    EXPECT_EQ(db().unreadMessagesCount(), 1u);

    EXPECT_TRUE(db().updateMessageForIDToNewID("m0", "server-0"));
    EXPECT_NE(db().fetchMessageForID("server-0"), nullptr);
    // Message ids are unique in the table, so the rename fails and m1 keeps its id.
    EXPECT_FALSE(db().updateMessageForIDToNewID("m1", "server-0"));  // already stored
    EXPECT_NE(db().fetchMessageForID("m1"), nullptr);
}

TEST_F(DatabaseTest, DeletingAndAttachmentFiles) {
    for (const char* id : {"a", "b", "c", "d"}) ASSERT_TRUE(db().insertMessage(makeMessage(id, "bob", 1), "bob", "alice"));
    ASSERT_TRUE(db().insertMessage(makeMessage("e", "eve", 1), "eve", "alice"));
    EXPECT_TRUE(db().deleteMessageForID("a"));
    // Empty and unknown ids in the list do not make the call fail; b is deleted.
    EXPECT_TRUE(db().deleteMessagesForIDs({"b", "", "zzz"}));
    // The message passed here is a new object with the same id, so the row is found by id and not
    // by object.
    EXPECT_TRUE(db().deleteMessages({makeMessage("c", "bob", 1)}));
    EXPECT_EQ(ids(*db().fetchAllMessagesForChatter("bob", "alice")), std::vector<std::string>{"d"});

    auto dir = DirectoryUtils::chatDirForChatter("bob", 2);
    ASSERT_TRUE(dir);
    // The file stands for an attachment in bob's chat directory; deleting his messages has to
    // remove it along with the rows.
    std::ofstream(*dir + "/pic.jpg") << "x";
    EXPECT_TRUE(db().deleteAllMessagesForChatter("bob", "alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='bob'"), 0);
    EXPECT_FALSE(fs::exists(*dir + "/pic.jpg"));
    // The remaining row is eve's.
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1"), 1);
}

TEST_F(DatabaseTest, LatestMessagesAndSameMillisecondOrder) {
    // "old" is inserted last and so has the highest rowid, but its time is 1. The latest message
    // is chosen by time first, and the rowid decides among the three at time 5.
    ASSERT_TRUE(db().insertMessages({makeMessage("x1", "bob", 5), makeMessage("x2", "bob", 5), makeMessage("x3", "bob", 5),
                                     makeMessage("old", "bob", 1)},
                                    "alice"));
    EXPECT_EQ(db().fetchLatestMessageForChatter("bob", "alice")->messageId(), "x3");
    // A replaced message takes a new row and becomes the newest of its millisecond.
    ASSERT_TRUE(db().replaceMessage(makeMessage("x1", "bob", 5), "bob"));
    EXPECT_EQ(db().fetchLatestMessageForChatter("bob", "alice")->messageId(), "x1");

    // The newest message the peer sent, also under another conversation.
    ASSERT_TRUE(db().insertMessage(makeMessage("g", "grp", 50, Value::array(), "bob", "grp"), "grp", "alice"));
    // This message is newer than g but was sent by alice, so it does not count as received.
    ASSERT_TRUE(db().insertMessage(makeMessage("mine", "bob", 60, Value::array(), "alice", "bob"), "bob", "alice"));
    EXPECT_EQ(db().fetchLatestReceiveMessageForChatter("bob", "alice")->messageId(), "g");
}

TEST_F(DatabaseTest, PagesByTime) {
    // t=10: a, b, c (in this order); t=20: d; t=30: e.
    ASSERT_TRUE(db().insertMessages({makeMessage("a", "bob", 10), makeMessage("b", "bob", 10), makeMessage("c", "bob", 10),
                                     makeMessage("d", "bob", 20), makeMessage("e", "bob", 30),
                                     makeMessage("other", "eve", 15)},
                                    "alice"));
    struct Case {
        std::int64_t timestamp;
        std::int64_t limit;
        std::vector<std::string> expected;
    };
    // The time bound is strict, and the limit takes the newest messages below it, returned oldest
    // first. For time 20 and limit 2 the candidates are a, b and c; the newest two are c and b,
    // returned as b, c. Eve's message at 15 never appears.
    for (const Case& c : std::vector<Case>{{31, 2, {"d", "e"}},
                                           {30, 10, {"a", "b", "c", "d"}},
                                           {20, 2, {"b", "c"}},
                                           {11, 10, {"a", "b", "c"}},
                                           {10, 10, {}},
                                           {31, 0, {}}}) {
        auto page = db().fetchMessagesForChatter("bob", c.timestamp, c.limit, "alice");
        // An empty page is still a value, also for limit 0.
        ASSERT_TRUE(page);
        EXPECT_EQ(ids(*page), c.expected) << c.timestamp << "/" << c.limit;
    }
}

// Keyset paging walks the conversation in pages of 2 without skipping or repeating the
// messages that share a millisecond.
TEST_F(DatabaseTest, KeysetPagesNeitherSkipNorRepeat) {
    // Five messages share time 10 and two share time 20, so pages of 2 have to break inside a
    // group of equal times.
    DXDBManager::MessageList list;
    for (const char* id : {"a", "b", "c", "d", "e"}) list.push_back(makeMessage(id, "bob", 10));
    list.push_back(makeMessage("f", "bob", 20));
    list.push_back(makeMessage("g", "bob", 20));
    ASSERT_TRUE(db().insertMessages(list, "alice"));

    std::vector<std::string> seen;
    // The first page has no message to continue from, so it starts just above the newest time, 20.
    auto page = db().fetchMessagesForChatter("bob", 21, 2, "alice");
    // The pages come as f g, then d e, b c and a; the next one is empty and ends the loop.
    while (page && !page->empty()) {
        auto pageIds = ids(*page);
        // Pages run from new to old while the messages inside a page run from old to new, so each
        // page goes in front of what was collected.
        seen.insert(seen.begin(), pageIds.begin(), pageIds.end());
        // This refers into the page that the next statement replaces. The call takes the time and
        // id before the assignment drops the old page, and the reference is not used afterwards.
        const auto& oldest = page->front();
        page = db().fetchMessagesForChatter("bob", oldest->timestamp(), oldest->messageId().value_or(""), 2, "alice");
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    // Without the id the page is strictly older than the time.
    EXPECT_EQ(ids(*db().fetchMessagesForChatter("bob", 20, "unknown", 10, "alice")),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(DatabaseTest, FetchByIdsBindsEveryId) {
    ASSERT_TRUE(db().insertMessages({makeMessage("a", "bob", 1), makeMessage("it's", "bob", 2)}, "alice"));
    // The stored id with a quote is found by its exact text. The last id also holds quotes, and as
    // a bound value it matches no row.
    auto found = db().fetchMessagesForIDs({"a", "", "it's", "x' OR '1'='1"});
    ASSERT_TRUE(found);
    auto got = ids(*found);
    // Sorting keeps the check independent of the order in which the rows come back.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"a", "it's"}));
    // A list holding just an empty id is accepted and finds nothing, whereas an empty list is
    // refused.
    EXPECT_EQ(db().fetchMessagesForIDs({""})->size(), 0u);
}

}  // namespace
