// The one-time moves out of the previous client's object store: an account's data into its
// account database after sign-in, the login info and settings into the settings file at
// registration. The store is synthesised here in the object store's SQLite layout.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "TessaVo.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/KQOldDBManager.h"
#include "Utility/utils/KQLogServer.h"
#include "platform/foundation/UserDefaults.h"
#include "support/DamagedDatabase.h"
#include "support/TempHome.h"

using platform::Value;
namespace fs = std::filesystem;

namespace {

// The previous store as the object-store framework lays it out: one "Z<KIND>" table per record
// kind with "Z_PK" and one "Z<ATTRIBUTE>" column per attribute.
class OldStore {
public:
    // Opens the file at the path the move itself reads, creating it when absent. The tables are
    // made with a plain CREATE TABLE, so a second OldStore over the same file throws; a test
    // builds one store and keeps adding to it.
    OldStore() : db_(KQOldDBManager::oldDBPath(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE) {
        // These lists bound what add() accepts: an attribute that is not named here has no column,
        // and the insert that names it throws. "account" is in each kind but KQInfoCenter, whose
        // records belong to no account.
        const std::map<std::string, std::vector<std::string>> kinds = {
            {"KQBuddy", {"account", "username", "isPendingApproval", "followState"}},
            {"KQGroup", {"account", "groupId", "groupSubject", "groupDescription", "occupants", "maxUsers",
                         "groupStyle"}},
            {"KQConversation", {"account", "chatter", "isGroup", "enableUnreadMessagesCountEvent", "latestMessage"}},
            {"KQMessage", {"account", "from", "to", "timestamp", "isRead", "messageId", "isGroup", "groupSenderName",
                           "ext", "isAcked", "isAnonymousChat", "isDelivered", "isEncryptedOnServer",
                           "deliveryState", "bodies"}},
            {"KQReceiptReq", {"account", "from", "to", "chatId", "timestamp", "isGroup"}},
            {"KQReceiptResp", {"account", "from", "to", "chatId", "timestamp", "isGroup"}},
            {"KQIgnoredGroupIds", {"account", "groupIds"}},
            {"KQInfoCenter", {"loginInfo", "configInfo"}},
        };
        // std::map walks its keys in sorted order, so the numbers follow the alphabet and not the
        // list above: KQBuddy is 1, KQConversation 2, KQGroup 3, up to KQReceiptResp with 8.
        int entity = 0;
        for (const auto& [kind, attributes] : kinds) {
            // An INTEGER PRIMARY KEY is SQLite's alias for the rowid. SQLite therefore numbers the
            // records of a table itself, and add() can hand out the key without reading it back.
            std::string sql = "CREATE TABLE " + table(kind) + " (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER";
            for (const auto& a : attributes) sql += ", " + column(a);
            db_.exec(sql + ")");
            // The row ties the entity number to the kind's name. Z_PRIMARYKEY must exist by now;
            // the schema_ member has made it before this body runs.
            db_.exec("INSERT INTO Z_PRIMARYKEY VALUES (" + std::to_string(++entity) + ", '" + kind + "', 0, 0)");
        }
    }

    // Adds a record; its Z_PK.
    std::int64_t add(const std::string& kind, const Value& attributes) {
        // Z_ENT and Z_OPT are 1 in each record whatever its kind, so a row's Z_ENT does not match
        // the number in Z_PRIMARYKEY. A test that depended on it would need the real number here.
        std::string names = "Z_ENT, Z_OPT", marks = "1, 1";
        for (const auto& [name, value] : attributes.items()) {
            names += ", " + column(name);
            marks += ", ?";
        }
        // Column names are put into the SQL text and values are bound, so an account name with
        // quotes is stored exactly as given.
        SQLite::Statement insert(db_, "INSERT INTO " + table(kind) + " (" + names + ") VALUES (" + marks + ")");
        int i = 0;
        // Walks the same items in the same order as the loop that wrote the names, which is what
        // keeps the n-th "?" with the n-th column. SQLite counts parameters from 1, hence the
        // increment before the bind.
        for (const auto& [name, value] : attributes.items()) {
            ++i;
            // Booleans are stored as 1 or 0. Anything that is no string, boolean or integer, a
            // null or a fraction for example, is bound as NULL.
            if (value.is_string()) insert.bind(i, value.get<std::string>());
            else if (value.is_boolean()) insert.bind(i, value.get<bool>() ? 1 : 0);
            else if (value.is_number_integer()) insert.bind(i, value.get<std::int64_t>());
            else insert.bind(i);
        }
        insert.exec();
        // The rowid is the record's Z_PK, which a conversation needs for its "latestMessage"; the
        // message therefore has to be added before the conversation.
        return db_.getLastInsertRowid();
    }
    // Many records in one transaction (one write of the file, not one per record).
    void addAll(const std::function<void()>& adding) {
        // Without commit() the transaction's destructor rolls back, so an exception out of
        // adding() leaves none of the records behind.
        SQLite::Transaction transaction(db_);
        adding();
        transaction.commit();
    }
    int count(const std::string& kind, const std::string& account) {
        // Works for the kinds with an "account" column only; KQInfoCenter has none and would
        // throw. The query goes to the file through this object's own connection, so it sees what
        // the move has deleted and committed in the meantime.
        SQLite::Statement q(db_, "SELECT count(*) FROM " + table(kind) + " WHERE ZACCOUNT = ?");
        q.bind(1, account);
        // A count(*) without grouping gives exactly one row, even for an empty table, so one step
        // without a check is enough.
        q.executeStep();
        return q.getColumn(0).getInt();
    }

    static std::string table(const std::string& kind) { return column(kind); }
    // "Z" and the name in upper case: "groupId" becomes ZGROUPID. The prefix also keeps attributes
    // such as "from" and "to" from clashing with SQL keywords.
    static std::string column(const std::string& name) {
        std::string out = "Z";
        // std::toupper is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char first.
        for (char c : name) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return out;
    }

private:
    // Exists for its constructor alone: as a member it runs after db_ is open and before the body
    // of OldStore's constructor, which inserts into the table made here.
    struct Schema {
        explicit Schema(SQLite::Database& db) {
            db.exec("CREATE TABLE IF NOT EXISTS Z_PRIMARYKEY (Z_ENT INTEGER PRIMARY KEY, Z_NAME VARCHAR, "
                    "Z_SUPER INTEGER, Z_MAX INTEGER)");
        }
    };
    // Members are built in the order of their declaration. schema_ uses db_, so db_ has to stay
    // above it.
    SQLite::Database db_;
    Schema schema_{db_};
};

// A list with one text body, in the JSON text form of the "bodies" column. The list matters: a
// single body object outside a list makes the move drop the message.
std::string textBodies(const std::string& text) {
    return platform::toJSONString(Value::array({{{"type", "txt"}, {"msg", text}}}));
}

// The least a message needs to move. "isGroup", "isRead", "ext" and the rest stay NULL unless the
// test sets them on the returned value before adding it.
Value message(const std::string& account, const std::string& id, const std::string& from, const std::string& to,
              std::int64_t timestamp) {
    return Value{{"account", account}, {"messageId", id},     {"from", from},
                 {"to", to},           {"timestamp", timestamp}, {"bodies", textBodies("text of " + id)}};
}

// The accounts counted as moved, in the order they were moved. The defaults hold them as one text
// with commas, so "zed,alice" gives "zed" and "alice"; with no entry stored the list is empty.
std::vector<std::string> imported() {
    auto v = platform::UserDefaults::standardUserDefaults().objectForKey(KQOldDBManager::kImportDefaultsKey);
    std::vector<std::string> out;
    if (v && v->is_object() && v->contains("accounts")) {
        std::stringstream list((*v)["accounts"].get<std::string>());
        for (std::string name; std::getline(list, name, ',');) out.push_back(name);
    }
    return out;
}

// Both managers are shared instances that outlive a test, while the home directory with the stores
// is a temporary one. TearDown therefore has to let go of the open databases and the login, or the
// next test would start with this one's.
class PreviousStore : public kqtest::TempHomeTest {
protected:
    void SetUp() override {
        chat = KQChatManager::sharedInstance();
        db = DXDBManager::sharedInstance();
    }
    void TearDown() override {
        DXDBManager::closeTessavoDatabase();
        KQOldDBManager::sharedInstance()->closeStore();
        // Sets the login back to an empty object, so no account name is left for whatever runs
        // next.
        KQConfigManager::shareManager()->setLoginInfo(Value::object());
    }
    // Signs `account` in as far as the move needs, and moves its data.
    std::shared_ptr<KQError> moveAs(const std::string& account) {
        // The import takes no account argument: it goes by the login info, so that must be set
        // before the call. The database of the account before is closed first, which makes later
        // fetches read this account's data.
        DXDBManager::closeTessavoDatabase();
        KQConfigManager::shareManager()->setLoginInfo({{"username", account}, {"password", "pw"}, {"token", "t"}});
        return chat->importDataToNewDatabase();
    }
    // Looks only in the account database open at the moment. After moveAs("bob") a message of
    // alice's is not found, although it was moved.
    std::shared_ptr<KQMessage> stored(const std::string& id) { return db->fetchMessageForID(id); }

    std::shared_ptr<KQChatManager> chat;
    std::shared_ptr<DXDBManager> db;
};

// Alice and bob share one store. Alice's move must bring over each kind of record she has and
// leave bob's alone; bob's move then empties the store, and the file goes with the last record.
TEST_F(PreviousStore, EachAccountsDataMovesOnceAndTheStoreGoesWhenNothingIsLeft) {
    {
        OldStore store;
        // One record holds all ignored groups as a text with commas; the move splits it into "g1"
        // and "g2".
        store.add("KQIgnoredGroupIds", {{"account", "alice"}, {"groupIds", "g1,g2"}});
        // "occupants" is JSON text with a list per role: "admin" becomes the admins, "member" the
        // members and "outcast" the bans. The owner list has two names on purpose, since a group
        // keeps one owner.
        store.add("KQGroup", {{"account", "alice"},
                              {"groupId", "g1"},
                              {"groupSubject", "Climbers"},
                              {"groupDescription", "weekends"},
                              {"occupants", R"({"owner":["alice","x"],"admin":["carol"],"member":["bob"],"outcast":["eve"]})"},
                              {"maxUsers", 300},
                              {"groupStyle", 2}});
        // Keeps the Z_PK of m1, because the conversation with bob below refers to its latest
        // message by that key.
        const auto latest = store.add("KQMessage", message("alice", "m1", "bob", "alice", 1000));
        store.add("KQMessage", message("alice", "m2", "alice", "bob", 2000));
        // Both names in capitals, for the lower case rule: the chatter expected for this message
        // is "alice".
        store.add("KQMessage", message("alice", "m3", "ALICE", "ALICE", 2500));
        // For a group message "to" is the group's id, so the message belongs to the conversation
        // g1 and the person who wrote it is known from "groupSenderName".
        Value group = message("alice", "m4", "bob", "g1", 3000);
        group["isGroup"] = true;
        group["groupSenderName"] = "bob";
        group["ext"] = R"({"tag":"x"})";
        group["isRead"] = true;
        group["deliveryState"] = 2;
        store.add("KQMessage", group);
        store.add("KQConversation", {{"account", "alice"}, {"chatter", "bob"}, {"latestMessage", latest},
                                     {"enableUnreadMessagesCountEvent", true}});
        store.add("KQConversation", {{"account", "alice"}, {"chatter", "g1"}, {"isGroup", true}});
        store.add("KQReceiptReq", {{"account", "alice"}, {"from", "alice"}, {"to", "bob"}, {"chatId", "m1"},
                                   {"timestamp", 1500}});
        store.add("KQReceiptResp", {{"account", "alice"}, {"from", "bob"}, {"to", "alice"}, {"chatId", "m2"},
                                    {"timestamp", 2500}});
        // Bob's two records have no part in alice's move. They show that it picks by account, and
        // they keep the file alive until bob signs in.
        store.add("KQConversation", {{"account", "bob"}, {"chatter", "alice"}});
        store.add("KQMessage", message("bob", "m9", "alice", "bob", 9000));
    }

    // A null error is success. The check is fatal because everything after it reads the account
    // database this call has filled.
    ASSERT_EQ(moveAs("alice"), nullptr);
    EXPECT_EQ(db->fetchIgnoredGroupIdsForAccount("alice"), (std::vector<std::string>{"g1", "g2"}));
    auto group = db->fetchGroupForID("g1");
    ASSERT_TRUE(group && group->internal());
    auto g = group->internal();
    EXPECT_EQ(g->groupSubject(), "Climbers");
    EXPECT_EQ(g->groupDescription(), "weekends");
    EXPECT_EQ(g->owner(), "alice") << "the first of an owner list";
    EXPECT_EQ(g->admins(), std::vector<std::string>{"carol"});
    EXPECT_EQ(g->members(), std::vector<std::string>{"bob"});
    EXPECT_EQ(g->bans(), std::vector<std::string>{"eve"});
    EXPECT_EQ(g->groupSetting()->groupMaxUsersCount(), 300);
    // The stored number 2 is read back as the public group that needs approval.
    EXPECT_EQ(g->groupSetting()->groupStyle(), KQGroupStylePublicApproval);

    auto bob = db->fetchConversationForChatter("bob", "alice");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(bob->enableUnreadMessagesCountEvent());
    auto groupChat = db->fetchConversationForChatter("g1", "alice");
    ASSERT_TRUE(groupChat);
    EXPECT_EQ(groupChat->conversationType(), KQConversationTypeGroupChat);

    // Whose conversation a message joins: the sender's when it was sent to the account ("to"
    // is kept in lower case), else the receiver's.
    const std::pair<const char*, const char*> chatters[] = {{"m1", "bob"}, {"m2", "bob"}, {"m3", "alice"}, {"m4", "g1"}};
    for (const auto& [id, chatter] : chatters) {
        auto m = stored(id);
        ASSERT_TRUE(m) << id;
        EXPECT_EQ(m->conversationChatter(), chatter) << id;
    }
    auto m4 = stored("m4");
    EXPECT_EQ(m4->messageType(), KQMessageTypeGroupChat);
    EXPECT_EQ(m4->groupSenderName(), "bob");
    EXPECT_EQ(m4->ext(), (Value{{"tag", "x"}}));
    EXPECT_TRUE(m4->isRead());
    EXPECT_EQ(m4->timestamp(), 3000);
    EXPECT_EQ(static_cast<int>(m4->deliveryState()), 2);
    // The second argument tells the two kinds apart: 0 finds what came from KQReceiptReq and 1
    // what came from KQReceiptResp. Each is looked up by the id of the message it is for, the
    // record's "chatId".
    EXPECT_TRUE(db->fetchReceiptForID("m1", 0));
    EXPECT_TRUE(db->fetchReceiptForID("m2", 1));
    EXPECT_FALSE(stored("m9")) << "another account's message stays behind";
    EXPECT_EQ(imported(), std::vector<std::string>{"alice"});
    EXPECT_TRUE(KQOldDBManager::existsOldDB()) << "bob's records keep the file";

    // Opens bob's database in place of alice's, so m9, absent a moment ago, is found now.
    ASSERT_EQ(moveAs("bob"), nullptr);
    EXPECT_TRUE(stored("m9"));
    EXPECT_TRUE(db->fetchConversationForChatter("alice", "bob"));
    EXPECT_EQ(imported(), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_FALSE(KQOldDBManager::existsOldDB()) << "removed once no record is left";
    EXPECT_EQ(moveAs("carol"), nullptr) << "nothing to do without a store";
}

// Account names reach the store's queries as values: a name with quotes, even one that reads
// as a condition, moves its own records and only those.
TEST_F(PreviousStore, AccountNamesWithQuotesMoveOnlyTheirOwnRecords) {
    // Put into a quoted SQL text, the first name would read as 'x' or '1'='1', which holds for
    // each row, and the apostrophe in the second would end the text early and break the statement.
    const std::vector<std::string> names = {"x' or '1'='1", "o'brien"};
    OldStore store;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        store.add("KQMessage", message(name, "own" + std::to_string(i), "bob", name, 100 + std::int64_t(i)));
        store.add("KQConversation", {{"account", name}, {"chatter", "bob"}});
        store.add("KQGroup", {{"account", name}, {"groupId", "g" + std::to_string(i)}});
    }
    // Bob's records are the control group: he never signs in here, so one record of each kind must
    // still be in the store after both moves.
    store.add("KQMessage", message("bob", "others", "carol", "bob", 9));
    store.add("KQConversation", {{"account", "bob"}, {"chatter", "carol"}});
    store.add("KQGroup", {{"account", "bob"}, {"groupId", "gb"}});

    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        SCOPED_TRACE(name);
        ASSERT_EQ(moveAs(name), nullptr);
        for (std::size_t j = 0; j < names.size(); ++j) {
            // Only the message of the account just moved is visible, hence i == j. For i = 0, own1
            // is still in the store; for i = 1, own0 is in the other account's database.
            EXPECT_EQ(stored("own" + std::to_string(j)) != nullptr, i == j) << j;
            EXPECT_EQ(db->fetchGroupForID("g" + std::to_string(j)) != nullptr, i == j) << j;
        }
        EXPECT_FALSE(stored("others"));
        EXPECT_FALSE(db->fetchGroupForID("gb"));
        EXPECT_TRUE(db->fetchConversationForChatter("bob", name));
        EXPECT_FALSE(db->fetchConversationForChatter("carol", name));
        for (const char* kind : {"KQMessage", "KQConversation", "KQGroup"}) {
            // The move deletes what it has stored, so the account's count falls to 0 while bob's
            // stays at 1 in both rounds.
            EXPECT_EQ(store.count(kind, name), 0) << kind;
            EXPECT_EQ(store.count(kind, "bob"), 1) << kind;
        }
    }
    EXPECT_EQ(imported(), names);
    EXPECT_TRUE(KQOldDBManager::existsOldDB()) << "bob's records keep the file";
}

// The list in the defaults decides, not the content of the store. Alice is second in "zed,alice",
// so her name has to be found as an entry of the list; the move then reports success and leaves
// her message where it is.
TEST_F(PreviousStore, AnAccountAlreadyMovedIsNotMovedAgain) {
    OldStore store;
    store.add("KQMessage", message("alice", "m1", "bob", "alice", 1));
    platform::UserDefaults::standardUserDefaults().setObject(KQOldDBManager::kImportDefaultsKey,
                                                            Value{{"accounts", "zed,alice"}});
    ASSERT_EQ(moveAs("alice"), nullptr);
    EXPECT_FALSE(stored("m1"));
    EXPECT_EQ(store.count("KQMessage", "alice"), 1);
}

// A record that cannot be used must not hold the file back for good. It is deleted like a moved
// one, with a log line for the message whose bodies cannot be read.
TEST_F(PreviousStore, RecordsThatGiveNothingAreDroppedAndBuddiesKeepTheFile) {
    std::ostringstream log;
    // The sink writes into the local stream by reference, so it has to be taken out of the logger
    // before the test ends.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    KQLogServer::addLogger(sink, KQLogMaskGeneral);
    OldStore store;
    Value broken = message("alice", "bad", "bob", "alice", 1);
    // Valid JSON, but an object where the move expects a list of bodies; the message gives nothing
    // and is dropped.
    broken["bodies"] = R"({"type":"txt"})";
    store.add("KQMessage", broken);
    Value badExt = message("alice", "noext", "bob", "alice", 2);
    // An unreadable "ext" costs only the ext: the message itself still moves and comes back
    // without one.
    badExt["ext"] = "not json";
    store.add("KQMessage", badExt);
    struct GroupCase {
        const char* id;
        const char* occupants;
        std::optional<std::string> owner;
    };
    // An owner may be a plain text instead of a list. A number or an empty list gives no owner,
    // and in neither case is the group lost.
    const GroupCase groups[] = {
        {"textowner", R"({"owner":"dave"})", "dave"},
        {"numberowner", R"({"owner":7,"member":["bob"]})", std::nullopt},
        {"emptyowner", R"({"owner":[]})", std::nullopt},
    };
    for (const auto& c : groups) store.add("KQGroup", {{"account", "alice"}, {"groupId", c.id}, {"occupants", c.occupants}});
    // The id has a space in it. The group need not turn up in the account database, but it must
    // leave the store, as the count of 0 for KQGroup below includes it.
    store.add("KQGroup", {{"account", "alice"}, {"groupId", "not valid"}});
    store.add("KQBuddy", {{"account", "alice"}, {"username", "bob"}});

    ASSERT_EQ(moveAs("alice"), nullptr);
    EXPECT_FALSE(stored("bad"));
    EXPECT_NE(log.str().find("KQOldDBManager::_createMessageFromObject -- deserialize array failed."), std::string::npos)
        << log.str();
    ASSERT_TRUE(stored("noext"));
    EXPECT_FALSE(stored("noext")->ext());
    for (const auto& c : groups) {
        auto group = db->fetchGroupForID(c.id);
        ASSERT_TRUE(group && group->internal()) << c.id;
        EXPECT_EQ(group->internal()->owner(), c.owner) << c.id;
        EXPECT_EQ(group->internal()->groupSetting()->groupMaxUsersCount(), 0) << "no maxUsers reads as 0";
    }
    for (const char* kind : {"KQMessage", "KQGroup"}) EXPECT_EQ(store.count(kind, "alice"), 0) << kind;
    // The buddy is the only record of alice's left, and it is enough for the file to stay.
    EXPECT_EQ(store.count("KQBuddy", "alice"), 1) << "buddies are never moved";
    EXPECT_TRUE(KQOldDBManager::existsOldDB());
    // Asking for the removal directly is refused as well while the store still has a record.
    EXPECT_FALSE(KQOldDBManager::sharedInstance()->deleteOldDB());
    KQLogServer::removeLogger(sink);
}

// The move stores a record first and deletes it from the store afterwards, so a stop in between
// leaves it in both places. The test begins in that state, makes one run fail and lets the next
// one finish.
TEST_F(PreviousStore, AnInterruptedMoveLosesNothing) {
    OldStore store;
    for (int i = 1; i <= 3; ++i)
        store.add("KQMessage", message("alice", "m" + std::to_string(i), "bob", "alice", i));
    store.add("KQConversation", {{"account", "alice"}, {"chatter", "bob"}});

    // A run that stored m1 and stopped before deleting it from the store.
    ASSERT_EQ(DXDBManager::openTessavoDatabaseWithAccount("alice"), nullptr);
    // Stands for the m1 that the stopped run had stored. It has the id and the conversation of the
    // record in the store, so the later move meets a message it already has.
    auto early = KQMessage::initMessageWithID("m1", "bob", "alice", {});
    early->setConversationChatter("bob");
    ASSERT_TRUE(db->insertMessage(early, "bob", "alice"));
    const std::string path = db->dbPath().value_or("");
    {
        // Another writer holds the account database: nothing can be committed.
        SQLite::Database writer(path, SQLite::OPEN_READWRITE);
        // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would wait for the first
        // write, and the import could commit in the meantime.
        writer.exec("BEGIN IMMEDIATE");
        // Signs in without moveAs, which would close the account database first; here the one
        // opened above stays open across the failing run.
        KQConfigManager::shareManager()->setLoginInfo({{"username", "alice"}, {"password", "pw"}, {"token", "t"}});
        const auto error = chat->importDataToNewDatabase();
        ASSERT_TRUE(error) << "a move that stored nothing is a failure";
        EXPECT_EQ(error->errorCode(), KQErrorFailure);
        // The totals are what the store held: three messages and one conversation. m1 counts as
        // not moved, although the account database has had it from the start.
        EXPECT_NE(error->description().find("moved 0 of 3 messages, 0 of 1 conversations"), std::string::npos)
            << error->description();
        EXPECT_EQ(store.count("KQMessage", "alice"), 3) << "records stay until the account database has them";
        EXPECT_EQ(store.count("KQConversation", "alice"), 1);
        EXPECT_TRUE(imported().empty()) << "not counted as moved";
        // Gives the write lock back, without which the next run would fail in the same way.
        writer.exec("ROLLBACK");
    }
    // The second run meets m1 in both places. It must take it off the store without storing it
    // again, so the conversation ends with 3 messages and not 4.
    ASSERT_EQ(moveAs("alice"), nullptr);
    EXPECT_EQ(store.count("KQMessage", "alice"), 0);
    EXPECT_EQ(imported(), std::vector<std::string>{"alice"});
    EXPECT_FALSE(KQOldDBManager::existsOldDB());
    auto all = db->fetchAllMessagesForChatter("bob", "alice");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u) << "each message once";
}

// Fills the previous store with `count` messages of alice's, each long enough that the table
// spans many pages, and her conversation with bob.
void fillWithMessages(int count) {
    OldStore store;
    // The messages share one transaction; the conversation after it is a write of its own. The
    // store closes when the function returns, so the file is complete and not held open here when
    // a test damages a page.
    store.addAll([&] {
        for (int i = 0; i < count; ++i) {
            Value m = message("alice", "m" + std::to_string(i), "bob", "alice", 1000 + i);
            // 200 characters of padding in each record make the table grow over several pages
            // after a few hundred messages.
            m["ext"] = platform::toJSONString(Value{{"pad", std::string(200, 'x')}});
            store.add("KQMessage", m);
        }
    });
    store.add("KQConversation", {{"account", "alice"}, {"chatter", "bob"}});
}

// A store with one damaged page of messages: a read that fails there is no "no records". The
// rows around the page move; the move reports the part it made, the account is not counted as
// moved and the store stays, so the next sign-in tries again and moves nothing twice.
TEST_F(PreviousStore, AStoreWithADamagedPageKeepsItsReadableRowsAndStays) {
    constexpr int kMessages = 300;
    fillWithMessages(kMessages);
    const std::string path = KQOldDBManager::oldDBPath();
    // A leaf page of the message table from the middle of it, and the rows it holds.
    const auto leaves = kqtest::leafPages(path, "ZKQMESSAGE");
    // With five leaves or more the middle one, index 2 of 5, has others on both sides. The rows
    // behind the damage are thus tested too, and m0 and the last message lie outside it.
    ASSERT_GE(leaves.size(), 5u) << "the messages span several pages";
    const std::int64_t damagedPage = leaves[leaves.size() / 2];
    // Has to be counted before the damage, as the page cannot be read afterwards.
    const int rowsOnDamagedPage = kqtest::rowsOnPage(path, "ZKQMESSAGE", damagedPage);
    ASSERT_GT(rowsOnDamagedPage, 0);
    // A fatal check inside a helper returns from the helper only; this wrapper stops the test too,
    // which would otherwise go on with an intact page.
    ASSERT_NO_FATAL_FAILURE(kqtest::damagePage(path, damagedPage));

    const int readable = kMessages - rowsOnDamagedPage;
    auto error = moveAs("alice");
    ASSERT_TRUE(error) << "a part is not the whole";
    EXPECT_EQ(error->errorCode(), KQErrorFailure);
    // The total counts the rows that could be read, not the 300 that were added. If the page held
    // 20 rows the text would say "moved 280 of 280 messages", and only the last part tells that
    // something is missing.
    const std::string counts = "moved " + std::to_string(readable) + " of " + std::to_string(readable) +
                               " messages, 1 of 1 conversations; part of the previous store did not read";
    EXPECT_NE(error->description().find(counts), std::string::npos) << error->description();
    auto all = db->fetchAllMessagesForChatter("bob", "alice");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), std::size_t(readable)) << "every readable row moved";
    EXPECT_TRUE(stored("m0"));
    EXPECT_TRUE(stored("m" + std::to_string(kMessages - 1)));
    EXPECT_TRUE(db->fetchConversationForChatter("bob", "alice"));
    EXPECT_TRUE(imported().empty()) << "not counted as moved";
    EXPECT_TRUE(KQOldDBManager::existsOldDB()) << "the unread rows are still in it";
    EXPECT_FALSE(KQOldDBManager::sharedInstance()->deleteOldDB());

    // The next sign-in: the moved rows are gone from the store, so nothing comes twice.
    error = moveAs("alice");
    // Still an error, since the damaged page is still there. The counts are left out of the check
    // this time; what matters is the remark about the unread part and the unchanged number of
    // messages below.
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("; part of the previous store did not read"), std::string::npos)
        << error->description();
    all = db->fetchAllMessagesForChatter("bob", "alice");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), std::size_t(readable));
    EXPECT_TRUE(imported().empty());
    EXPECT_TRUE(KQOldDBManager::existsOldDB());
}

// The root page of the message table damaged: not one of its rows reads. That is a failure
// saying nothing moved, never a quiet success; the conversation (another table) still moves.
TEST_F(PreviousStore, AStoreWhoseTableRootIsDamagedMovesNothingOfItAndSaysSo) {
    constexpr int kMessages = 1000;
    fillWithMessages(kMessages);
    const std::string path = KQOldDBManager::oldDBPath();
    // A table with several leaves has a root page that only points to other pages. Damaging that
    // one cuts off all the rows at once, though the leaves themselves stay whole.
    ASSERT_GE(kqtest::leafPages(path, "ZKQMESSAGE").size(), 5u);
    ASSERT_NO_FATAL_FAILURE(kqtest::damagePage(path, kqtest::rootPage(path, "ZKQMESSAGE")));

    const auto error = moveAs("alice");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCode(), KQErrorFailure);
    EXPECT_NE(error->description().find(KQError::localizedDescriptionForKey("KQErrorFailure_Import")),
              std::string::npos);
    // No row was read, so the total is 0 as well. Without the remark at the end "0 of 0" would
    // look like an account that had no messages.
    EXPECT_NE(error->description().find("moved 0 of 0 messages, 1 of 1 conversations; part of the previous store "
                                        "did not read"),
              std::string::npos)
        << error->description();
    EXPECT_FALSE(stored("m0"));
    EXPECT_TRUE(db->fetchConversationForChatter("bob", "alice"));
    EXPECT_TRUE(imported().empty());
    EXPECT_TRUE(KQOldDBManager::existsOldDB());
}

// A file that is no database gives no error to the sign-in, but alice is not listed as moved
// either, and the file is not thrown away.
TEST_F(PreviousStore, AStoreThatDoesNotOpenIsKept) {
    {
        std::ofstream garbage(KQOldDBManager::oldDBPath(), std::ios::binary);
        // A full 4096 bytes that lack the header text an SQLite file begins with, so SQLite
        // refuses to read it as a database.
        garbage << std::string(4096, 'x');
    }
    EXPECT_EQ(moveAs("alice"), nullptr);
    EXPECT_TRUE(KQOldDBManager::existsOldDB());
    EXPECT_TRUE(imported().empty());
    EXPECT_FALSE(KQOldDBManager::sharedInstance()->deleteOldDB());
    EXPECT_TRUE(KQOldDBManager::existsOldDB());
}

TEST_F(PreviousStore, LoginInfoAndSettingsAreCopiedOnceAtRegistration) {
    {
        OldStore store;
        // An older record with a username alone. It comes first, so reading the first record
        // instead of the last would show up as "old". Both columns hold encrypted JSON text.
        store.add("KQInfoCenter", {{"loginInfo", KQAES256Base64Encrypt(R"({"username":"old"})")}});
        store.add("KQInfoCenter",
                  {{"loginInfo", KQAES256Base64Encrypt(R"({"username":"alice","password":"pw","token":"tk"})")},
                   {"configInfo", KQAES256Base64Encrypt(R"({"AutoLogin":true,"PushNickname":"Al"})")}});
    }
    // Registration returns something that tests as false on success. No account is signed in at
    // this point; the info records are copied without one.
    ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey("acme#chat"));
    const Value login = DXDBManager::loadSDKLoginInfo();
    EXPECT_EQ(login.value("username", ""), "alice") << "the last record";
    EXPECT_EQ(login.value("password", ""), "pw");
    EXPECT_EQ(login.value("token", ""), "tk");
    EXPECT_EQ(DXDBManager::loadSDKSettingInfo().value("PushNickname", ""), "Al");
    EXPECT_TRUE(KQOldDBManager::existsOldDB()) << "info records do not go";

    // Changes the login in the settings file while the store still holds alice's. If the second
    // registration copied again, "bob" would be overwritten.
    DXDBManager::updateLoginInfo({{"username", "bob"}});
    ASSERT_FALSE(TessaVo::sharedInstance()->registerSDKWithAppKey("acme#chat"));
    EXPECT_EQ(DXDBManager::loadSDKLoginInfo().value("username", ""), "bob") << "copied once per installation";
}

}  // namespace
