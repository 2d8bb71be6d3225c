// Conversation rows with their summaries, counts, the page by body type and the search.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "sdk/database/DatabaseFixture.h"

namespace fs = std::filesystem;
using namespace dbtest;
using platform::Value;

namespace {

// Builds a conversation around a new internal record and inserts nothing; each test does the
// insert itself. The ext goes onto the record before the record is attached, and it stays unset
// when omitted, so a row written with an ext can be told apart from one written without.
std::shared_ptr<KQConversation> conversation(const std::string& chatter, KQConversationType type = KQConversationTypeChat,
                                             std::optional<Value> ext = std::nullopt) {
    auto c = std::make_shared<KQConversation>();
    auto record = KQConversationInternal::initWithChatter(chatter, type);
    record->setExt(ext);
    c->setInternal(record);
    return c;
}

// Indexes the list by chatter so that the checks do not depend on row order. The count is tested
// before the assignment because a repeated chatter would otherwise replace its twin, and the map's
// size would still look right. EXPECT lets the loop go on, so the last twin is the one kept.
std::map<std::string, std::shared_ptr<KQConversation>> byChatter(const std::vector<std::shared_ptr<KQConversation>>& list) {
    std::map<std::string, std::shared_ptr<KQConversation>> out;
    for (const auto& c : list) {
        EXPECT_EQ(out.count(c->chatter()), 0u) << "listed twice: " << c->chatter();
        out[c->chatter()] = c;
    }
    return out;
}

TEST_F(DatabaseTest, ConversationRowsAndSummaries) {
    // The capitalised name and the later "bob" must land on the same row, so the next insert is
    // refused although it has another type.
    ASSERT_TRUE(db().insertConversation(conversation("Bob", KQConversationTypeChat, Value{{"pin", true}}), "alice"));
    EXPECT_FALSE(db().insertConversation(conversation("bob", KQConversationTypeGroupChat), "alice"));
    // The last argument has to name the open account. The fixture opened "alice", so "zed" is
    // refused.
    EXPECT_FALSE(db().insertConversation(conversation("x"), "zed"));
    // A batch succeeds even though bob is already stored, unlike the single insert above. The
    // stored row wins: the pin from the first insert is still read back below.
    EXPECT_TRUE(db().insertConversations({conversation("grp", KQConversationTypeGroupChat), conversation("bob"),
                                          conversation("empty", KQConversationTypeChatRoom)},
                                         "alice"));
    DXDBManager::MessageList messages;
    // Timestamps run from 100 to 104, which makes b4 the latest. Only b0 and b1 are read, which
    // leaves 3 unread.
    for (int i = 0; i < 5; ++i) {
        auto m = makeMessage("b" + std::to_string(i), "bob", 100 + i);
        m->setIsRead(i < 2);
        messages.push_back(m);
    }
    messages.push_back(makeMessage("g0", "grp", 7));
    // This chatter has no conversation row. The message is stored and counted, but it must not
    // make a conversation appear in the fetches below.
    messages.push_back(makeMessage("orphan", "nobody", 1));
    ASSERT_TRUE(db().insertMessages(messages, "alice"));

    auto bob = db().fetchConversationForChatter("bob", "alice");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->conversationType(), KQConversationTypeChat);
    EXPECT_EQ(bob->ext(), (Value{{"pin", true}}));
    EXPECT_EQ(bob->unreadMessagesCount(), 3);
    ASSERT_NE(bob->latestMessage(), nullptr);
    EXPECT_EQ(bob->latestMessage()->messageId(), "b4");
    EXPECT_EQ(db().fetchConversationForChatter("nobody", "alice"), nullptr);

    auto all = db().fetchAllConversationsForAccount("alice");
    ASSERT_TRUE(all);
    auto map = byChatter(*all);
    ASSERT_EQ(map.size(), 3u);
    EXPECT_EQ(map["bob"]->unreadMessagesCount(), 3);
    EXPECT_EQ(map["bob"]->latestMessage()->messageId(), "b4");
    EXPECT_EQ(map["grp"]->conversationType(), KQConversationTypeGroupChat);
    EXPECT_EQ(map["grp"]->latestMessage()->messageId(), "g0");
    EXPECT_EQ(map["empty"]->latestMessage(), nullptr);
    EXPECT_EQ(map["empty"]->unreadMessagesCount(), 0);
    EXPECT_EQ(db().fetchAllConversationsForAccount("zed"), std::nullopt);

    EXPECT_EQ(db().allMessagesCountForChatter("bob"), 5u);
    EXPECT_EQ(db().unreadMessagesCountForChatter("bob"), 3u);
    // The 3 from bob plus g0 and orphan, which were not marked read: the total goes over messages,
    // whether or not a conversation row exists.
    EXPECT_EQ(db().unreadMessagesCount(), 5u);
    EXPECT_EQ(db().allMessagesCountForChatter(""), 0u);
}

TEST_F(DatabaseTest, ConversationFlagAndExtensionUpdates) {
    ASSERT_TRUE(db().insertConversation(conversation("bob"), "alice"));
    EXPECT_TRUE(db().updateConversationForChatterToExt("bob", Value{{"draft", "你好"}}, "alice"));
    EXPECT_EQ(db().fetchConversationForChatter("bob", "alice")->ext(), (Value{{"draft", "你好"}}));
    EXPECT_TRUE(db().updateConversationForChatterToExt("bob", Value::object(), "alice"));
    EXPECT_EQ(raw()->execAndGet("SELECT extention FROM Conversation").getString(), "");
    EXPECT_FALSE(db().updateConversationForChatterToExt("bob", Value{{"a", 1}}, "zed"));

    // The facade's setter writes through the record while someone is signed in.
    auto bob = db().fetchConversationForChatter("bob", "alice");
    bob->setEnableUnreadMessagesCountEvent(false);
    // Fetched again instead of asking the object just changed, to check what the setter stored.
    EXPECT_FALSE(db().fetchConversationForChatter("bob", "alice")->enableUnreadMessagesCountEvent());
    EXPECT_TRUE(db().updateConversationForChatterToUnreadCountEvent("bob", true, "alice"));
    EXPECT_TRUE(db().fetchConversationForChatter("bob", "alice")->enableUnreadMessagesCountEvent());
}

TEST_F(DatabaseTest, DeletingConversationsWithAndWithoutMessages) {
    for (const char* chatter : {"bob", "eve", "sam"}) {
        ASSERT_TRUE(db().insertConversation(conversation(chatter), "alice"));
        ASSERT_TRUE(db().insertMessage(makeMessage(std::string("m-") + chatter, chatter, 1), chatter, "alice"));
    }
    auto bobDir = *DirectoryUtils::chatDirForChatter("bob", 6);
    // The temporary stream closes at the end of its statement, so the file is complete before the
    // deletes run. A stream creates no directories, so the directory returned above must already
    // exist.
    std::ofstream(bobDir + "/f.bin") << "x";

    // With false only the conversation row goes; the message and the file stay behind.
    EXPECT_TRUE(db().deleteConversationForChatter("bob", false, "alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter='bob'"), 1);
    EXPECT_TRUE(fs::exists(bobDir + "/f.bin"));

    // bob's row is already gone, yet the batch succeeds and still clears his leftover message and
    // file, along with eve's message.
    EXPECT_TRUE(db().deleteConversationForChatters({"bob", "eve"}, true, "alice"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM MessageV1 WHERE conversationChatter IN ('bob','eve')"), 0);
    EXPECT_FALSE(fs::exists(bobDir + "/f.bin"));
    EXPECT_FALSE(db().deleteConversationForChatters({}, true, "alice"));

    // The root path is taken before the deletion, so the last check tests this path without asking
    // for it again.
    auto root = *DirectoryUtils::chatRootDir();
    std::ofstream(*DirectoryUtils::chatDirForChatter("sam", 2) + "/p.jpg") << "x";
    EXPECT_FALSE(db().deleteAllConversationsForAccount("zed", true));
    EXPECT_TRUE(db().deleteAllConversationsForAccount("alice", true));
    // Neither count can be negative, so a sum of 0 proves both tables empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM Conversation") + count("SELECT COUNT(*) FROM MessageV1"), 0);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(DatabaseTest, PageByBodyType) {
    // The image is the second body here, so a filter that looked at the first body alone would
    // miss this message.
    Value mixed = textBody("see picture");
    mixed.push_back(imageBody()[0]);
    ASSERT_TRUE(db().insertMessages({makeMessage("img", "bob", 10, imageBody()), makeMessage("txt", "bob", 11, textBody("x")),
                                     makeMessage("mix", "bob", 12, mixed), makeMessage("loc", "bob", 13, locationBody("Pier")),
                                     makeMessage("late", "bob", 50, imageBody())},
                                    "alice"));
    // The timestamp is an exclusive upper bound: "late" at 50 is left out when asking before 50
    // and found when asking before 51.
    EXPECT_EQ(ids(*db().fetchMessagesForChatter("bob", 50, 10, KQMessageBodyTypeImage, "alice")),
              (std::vector<std::string>{"img", "mix"}));
    // A limit of 1 keeps the newest match, although longer pages come back oldest first.
    EXPECT_EQ(ids(*db().fetchMessagesForChatter("bob", 51, 1, KQMessageBodyTypeImage, "alice")),
              (std::vector<std::string>{"late"}));
    // A count of -1 lifts the limit.
    EXPECT_EQ(ids(*db().fetchMessagesForChatter("bob", 51, -1, KQMessageBodyTypeImage, "alice")),
              (std::vector<std::string>{"img", "mix", "late"}));
    EXPECT_EQ(ids(*db().fetchMessagesForChatter("bob", 51, 10, KQMessageBodyTypeLocation, "alice")),
              (std::vector<std::string>{"loc"}));
    // These types are refused with nullopt, which is not the same as a page without matches.
    for (auto refused : {KQMessageBodyType(0), KQMessageBodyTypeCommand})
        EXPECT_EQ(db().fetchMessagesForChatter("bob", 51, 10, refused, "alice"), std::nullopt);
    EXPECT_EQ(db().fetchMessagesForChatter("bob", 51, 10, KQMessageBodyTypeImage, "zed"), std::nullopt);
}

TEST_F(DatabaseTest, SearchTextAndAddresses) {
    ASSERT_TRUE(db().insertMessages({makeMessage("t1", "bob", 1, textBody("say hello")),
                                     makeMessage("t2", "eve", 2, textBody("今天天气很好")),
                                     makeMessage("l1", "eve", 3, locationBody("Hello Street 5")),
                                     makeMessage("t3", "bob", 4, textBody("nothing here")),
                                     makeMessage("i1", "bob", 5, imageBody())},
                                    "alice"));
    // One search: the expression, the conversation to stay within (nullopt for no restriction) and
    // the ids expected, oldest first.
    struct Case {
        std::string criteria;
        std::optional<std::string> chatter;
        std::vector<std::string> expected;
    };
    for (const Case& c : std::vector<Case>{{"Hello", std::nullopt, {"t1", "l1"}},
                                           {"HELLO", std::string(""), {"t1", "l1"}},
                                           {"Hello", std::string("bob"), {"t1"}},
                                           {"天气", std::nullopt, {"t2"}},
                                           {"street 5", std::nullopt, {"l1"}},
                                           {"h.llo", std::nullopt, {"t1", "l1"}},  // the criteria is an expression
                                           {"p.jpg", std::nullopt, {}},            // only text and address count
                                           {"(", std::nullopt, {}}}) {             // invalid expression: nothing
        auto found = db().searchMessagesWithCriteria(c.criteria, c.chatter);
        // The result must hold a list even when nothing matches or the expression is malformed.
        // ASSERT leaves the test here, before *found could dereference an empty optional; the
        // streamed criteria tells which case failed.
        ASSERT_TRUE(found) << c.criteria;
        EXPECT_EQ(ids(*found), c.expected) << c.criteria;
    }
    EXPECT_EQ(db().searchMessagesWithCriteria(""), std::nullopt);
}

}  // namespace
