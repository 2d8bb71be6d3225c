// The account database on phone-sized data (100k messages over 1k conversations, and one
// conversation of 100k messages), each operation beside the same statement through bare
// sqlite3 on the same schema, so the wrapper's overhead shows. The writes run once with the
// write-ahead log and once with the rollback journal.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BareSqlite.h"
#include "BenchMain.h"
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "Utility/database/DXDBManager.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Times the DXDBManager store against hand-written sqlite3 statements and prints the results side
// by side with their ratio. The read benchmarks share two account files, "pages" and "spread",
// which build() fills the first time one of them asks and finds full afterwards; the insert
// benchmarks make files of their own and delete them. Code that uses db() opens an account first,
// and the Bare connections read the same files the manager has written. main() sets up a temporary
// root before anything runs, looks the figures up by benchmark name and removes the root at the
// end.
constexpr int kMessages = 100000;
constexpr int kConversations = 1000;
// kMessages has to stay a multiple of this: build() hands over a batch only when it reaches
// exactly this size, so 100,000 messages go in as ten full batches with nothing left after the
// loop.
constexpr int kBatch = 10000;
constexpr int kSingles = 200;

std::string gRoot;

// n decides the content, so the same n gives the same body and read flag to the manager's rows and
// the bare ones. n = 30 gives an unread message with the address "Street 30", n = 31 a read text,
// "message number 31 你好".
std::shared_ptr<KQMessage> message(const std::string& id, const std::string& chatter, std::int64_t t, int n) {
    Value bodies = Value::array();
    if (n % 10 == 0) {
        bodies.push_back({{"messageBodyType", 4}, {"address", "Street " + std::to_string(n)}, {"latitude", 1}, {"longitude", 2}});
    } else {
        bodies.push_back({{"messageBodyType", 1}, {"text", "message number " + std::to_string(n) + " 你好"}});
    }
    auto m = KQMessage::initMessageWithID(id, chatter, "me", KQMessage::createMessageBodysFromDicts(bodies));
    m->setConversationChatter(chatter);
    m->setTimestamp(t);
    m->setIsRead(n % 3 != 0);
    return m;
}

DXDBManager& db() { return *DXDBManager::sharedInstance(); }

// "spread": 100k messages over 1k conversations; "single": 100k in one conversation.
void build(const std::string& account, bool spread) {
    DXDBManager::openTessavoDatabaseWithAccount(account);
    // One message under the chatter of message 0 is taken as proof that an earlier benchmark
    // filled the account, so the 100,000 inserts are not repeated each time a read benchmark
    // starts.
    if (db().allMessagesCountForChatter(spread ? "c0" : "big") > 0) return;
    std::vector<std::shared_ptr<KQConversation>> conversations;
    for (int c = 0; c < (spread ? kConversations : 1); ++c) {
        auto conversation = std::make_shared<KQConversation>();
        conversation->setInternal(
            KQConversationInternal::initWithChatter(spread ? "c" + std::to_string(c) : "big", KQConversationTypeChat));
        conversations.push_back(conversation);
    }
    db().insertConversations(conversations, account);
    DXDBManager::MessageList batch;
    for (int i = 0; i < kMessages; ++i) {
        // The modulo deals the messages out in turn: each of the 1,000 conversations gets 100, and
        // c7 holds messages 7, 1007, 2007 and so on.
        const std::string chatter = spread ? "c" + std::to_string(i % kConversations) : "big";
        // The id is the account name plus the index, which the look-ups by id rely on. Three
        // neighbours share a timestamp: messages 0 to 2 get 1700000000000, message 3 gets
        // 1700000000001.
        batch.push_back(message(account + std::to_string(i), chatter, 1700000000000 + i / 3, i));
        if (batch.size() == kBatch) {
            db().insertMessages(batch, account);
            batch.clear();
        }
    }
}

std::string fileOf(const std::string& account) { return DirectoryUtils::databaseDirectory() + "/" + account + ".db"; }

// Bare sqlite3: runs the statement, reads every column of every row as the wrapper does.
struct Bare {
    sqlite3* handle = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so the file has to exist already; the benchmarks that use
    // Bare call build() first.
    explicit Bare(const std::string& path) { sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr); }
    ~Bare() { sqlite3_close(handle); }
    // Placeholders count from 1 and are filled with the texts first, then the integers, so the SQL
    // has to put its text parameters before its numeric ones. The statement is prepared and
    // finalized in every call, which makes preparation part of the measured time.
    std::size_t query(const char* sql, const std::vector<std::string>& texts, const std::vector<std::int64_t>& ints,
                      const std::function<bool(sqlite3_stmt*)>& keep = nullptr) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &st, nullptr);
        int i = 1;
        for (const auto& t : texts) sqlite3_bind_text(st, i++, t.c_str(), -1, SQLITE_TRANSIENT);
        for (auto v : ints) sqlite3_bind_int64(st, i++, v);
        const std::size_t rows = keep ? bench::readRows(st, keep) : bench::readRows(st);
        sqlite3_finalize(st);
        return rows;
    }
};

// ---- inserting 10k in one list operation --------------------------------------------------

void BM_DXInsert10k(benchmark::State& state) {
    // The argument picks the journal, 1 for the write-ahead log and 0 for the rollback journal.
    // The setting outlives this benchmark, so it is switched back on after the loop for those that
    // follow.
    DXDBManager::setUsesWriteAheadLog(state.range(0) != 0);
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The ids m0 to m9999 repeat in every round, so each round gets a new account and the list
        // goes into an empty table. Opening, building the messages, closing and deleting all stay
        // outside the timing.
        const std::string account = "ins" + std::to_string(state.range(0)) + "x" + std::to_string(round++);
        DXDBManager::openTessavoDatabaseWithAccount(account);
        DXDBManager::MessageList list;
        for (int i = 0; i < kBatch; ++i) list.push_back(message("m" + std::to_string(i), "c" + std::to_string(i % 10), i, i));
        state.ResumeTiming();
        db().insertMessages(list, account);
        state.PauseTiming();
        DXDBManager::closeTessavoDatabase();
        fs::remove(fileOf(account));
        state.ResumeTiming();
    }
    DXDBManager::setUsesWriteAheadLog(true);
}

// Counting columns from 0, messageBodies is number 9, the position the bare search reads. The
// string holds two statements, which sqlite3_exec() runs in one call, so the timed inserts also
// pay for keeping the index up to date.
const char* kMessageSchema =
    "CREATE TABLE IF NOT EXISTS 'MessageV1' ('messageId' VARCHAR NOT NULL UNIQUE, 'conversationChatter' VARCHAR, "
    "'mfrom' VARCHAR, 'mto' VARCHAR, 'isGroup' INTEGER, 'groupSenderName' VARCHAR, 'requireBeforeSend' INTEGER, "
    "'requireOnServer' INTEGER, 'deliveryState' INTEGER, 'messageBodies' VARCHAR, 'ext' VARCHAR, 'mtimestamp' LONG "
    "LONG, 'isRead' INTEGER, 'isReadAcked' INTEGER, 'isDeliveredAcked' INTEGER, 'isAnonymous' INTEGER);"
    "CREATE INDEX IF NOT EXISTS MessageV1_index ON MessageV1 (messageId,conversationChatter,mtimestamp)";

// The same rows, statement prepared once, the body texts made beforehand.
void BM_BareInsert10k(benchmark::State& state) {
    int round = 0;
    std::vector<std::string> bodies;
    for (int i = 0; i < kBatch; ++i)
        bodies.push_back(KQMessage::storedBodiesString(message("m", "c", i, i)->messageBodies()));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = gRoot + "/bare" + std::to_string(state.range(0)) + "x" + std::to_string(round++) + ".db";
        sqlite3* h = nullptr;
        sqlite3_open(path.c_str(), &h);
        // With 0 nothing is set, and the new file keeps sqlite's default journal and synchronous
        // modes.
        if (state.range(0)) {
            sqlite3_exec(h, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        }
        sqlite3_exec(h, kMessageSchema, nullptr, nullptr, nullptr);
        state.ResumeTiming();
        bench::insertMessageRows(h, kBatch, [&](int i) {
            const std::string chatter = "c" + std::to_string(i % 10);
            return bench::MessageRow{"m" + std::to_string(i), chatter, bodies[i], i, i % 3 != 0};
        });
        state.PauseTiming();
        sqlite3_close(h);
        fs::remove(path);
        // These two exist only in write-ahead mode and may already be gone after the close;
        // fs::remove() returns false for a missing file, so no check is needed.
        fs::remove(path + "-wal");
        fs::remove(path + "-shm");
        state.ResumeTiming();
    }
}

// The receive path: one message, one statement, one commit.
void BM_DXInsertSingles(benchmark::State& state) {
    DXDBManager::setUsesWriteAheadLog(state.range(0) != 0);
    const std::string account = "single" + std::to_string(state.range(0));
    DXDBManager::openTessavoDatabaseWithAccount(account);
    // n runs on across iterations because they all write to one file: the first stores s0 to s199,
    // the second s200 to s399. A reported time therefore covers 200 inserts, and building the
    // messages is included in it.
    int n = 0;
    for (auto _ : state) {
        for (int i = 0; i < kSingles; ++i, ++n)
            db().insertMessage(message("s" + std::to_string(n), "bob", n, n), "bob", account);
    }
    DXDBManager::closeTessavoDatabase();
    fs::remove(fileOf(account));
    DXDBManager::setUsesWriteAheadLog(true);
}

// ---- reading -------------------------------------------------------------------------------

void BM_DXPage20(benchmark::State& state) {
    // The bound used below lies inside the data: messages 0 to 59999 are older than 1700000020000
    // and 40,000 are not, so the page does not simply start at the newest row.
    build("pages", false);
    for (auto _ : state) benchmark::DoNotOptimize(db().fetchMessagesForChatter("big", 1700000020000, 20, "pages"));
}

void BM_BarePage20(benchmark::State& state) {
    build("pages", false);
    Bare bare(fileOf("pages"));
    // The integers are the time bound, the offset and the count, since LIMIT ?,? takes the offset
    // first. "Up to the bound minus 1" means strictly before it in whole milliseconds, and rowid
    // DESC orders messages that share a timestamp, giving 59999 down to 59980.
    for (auto _ : state)
        bare.query("SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? ORDER BY mtimestamp DESC, "
                   "rowid DESC LIMIT ?,?",
                   {"big"}, {1700000020000 - 1, 0, 20});
}

// One message by id, 1000 look-ups a run: the statement's preparation shows here.
void BM_DXFetchById(benchmark::State& state) {
    build("pages", false);
    // Steps of 97 spread the look-ups over the table, and the last one, 999 * 97 = 96903, is still
    // below 100,000, so every id exists.
    for (auto _ : state)
        for (int i = 0; i < 1000; ++i)
            benchmark::DoNotOptimize(db().fetchMessageForID("pages" + std::to_string(i * 97)));
}

// The same look-ups on one statement prepared once.
void BM_BareFetchById(benchmark::State& state) {
    build("pages", false);
    Bare bare(fileOf("pages"));
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(bare.handle, "SELECT * FROM 'MessageV1' WHERE messageId=?", -1, &st, nullptr);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            const std::string id = "pages" + std::to_string(i * 97);
            sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
            benchmark::DoNotOptimize(bench::readRows(st));
            // sqlite3 refuses to bind to a statement that has been stepped and not reset. The
            // reset keeps the compiled statement, so preparation stays out of the loop.
            sqlite3_reset(st);
        }
    }
    sqlite3_finalize(st);
}

void BM_DXAllConversations(benchmark::State& state) {
    build("spread", true);
    for (auto _ : state) benchmark::DoNotOptimize(db().fetchAllConversationsForAccount("spread"));
}

void BM_BareAllConversations(benchmark::State& state) {
    build("spread", true);
    Bare bare(fileOf("spread"));
    for (auto _ : state) {
        // The join gives one row per conversation with its totals. For c0 that is 100 messages, 66
        // of them read, as every third of its messages is unread.
        bare.query("SELECT *, MAX(mtimestamp), COUNT(*) AS totalCount,  SUM(isRead) AS readCount FROM MessageV1 AS a, "
                   "Conversation AS b WHERE a.conversationChatter=b.chatter GROUP BY conversationChatter",
                   {}, {});
        bare.query("SELECT * FROM Conversation", {}, {});
    }
}

void BM_DXSearch(benchmark::State& state) {
    build("spread", true);
    std::size_t found = 0;
    for (auto _ : state) found = db().searchMessagesWithCriteria("NUMBER 4242")->size();
    // Ten text bodies contain the phrase: message 4242 and messages 42421 to 42429, while 42420
    // carries an address instead. Both searches publish their count, so a difference in what they
    // match shows beside the times.
    state.counters["found"] = static_cast<double>(found);
}

// The same rows, the same expression, no message objects.
void BM_BareSearch(benchmark::State& state) {
    build("spread", true);
    Bare bare(fileOf("spread"));
    UErrorCode status = U_ZERO_ERROR;
    UParseError pe;
    std::unique_ptr<icu::RegexPattern> p(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(".*\"messageBodyType\":1,\"text\":\".*NUMBER 4242.*\".*]$"), UREGEX_CASE_INSENSITIVE,
        pe, status));
    // The matcher refers to the pattern, so p has to be declared first and destroyed last.
    std::unique_ptr<icu::RegexMatcher> m(p->matcher(status));
    std::size_t found = 0;
    for (auto _ : state) {
        found = bare.query("SELECT * FROM 'MessageV1' ORDER BY mtimestamp DESC, rowid DESC", {}, {}, [&](sqlite3_stmt* st) {
            const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 9));
            UErrorCode s = U_ZERO_ERROR;
            // The matcher keeps a reference to its input rather than a copy, so reset() and
            // matches() must stay in one expression, while the temporary string is alive.
            // matches() tests the whole text, and an empty one cannot match because the pattern
            // needs a closing bracket.
            return m->reset(icu::UnicodeString::fromUTF8(text ? text : "")).matches(s);
        });
    }
    state.counters["found"] = static_cast<double>(found);
}

// The iteration count is fixed for the inserts; left alone, the library would choose it from the
// timed part and ignore the paused set-up.
BENCHMARK(BM_DXInsert10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));
BENCHMARK(BM_BareInsert10k)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));
BENCHMARK(BM_DXInsertSingles)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(3));
BENCHMARK(BM_DXPage20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePage20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DXFetchById)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareFetchById)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DXAllConversations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAllConversations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DXSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSearch)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    gRoot = (fs::temp_directory_path() / ("tessavo-bench-db-" + std::to_string(::getpid()))).string();
    fs::create_directories(gRoot);
    platform::Home::setRoot(gRoot);
    KQModelSetSignedInAccountSource([] { return std::string("bench"); });
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        auto ms = [&](const char* name) { return figures.realTime(name); };
        std::printf("\n%-34s %12s %12s %8s\n", "operation (ms)", "DXDBManager", "bare sqlite3", "ratio");
        // Arguments and fixed iterations become part of a benchmark's name, as in
        // BM_DXInsert10k/1/iterations:5, so these keys stop at the slash after the argument. The
        // labels in names go by the same index, so both lists must keep the same order.
        const std::vector<std::pair<std::string, std::string>> pairs = {
            {"BM_DXInsert10k/1/", "BM_BareInsert10k/1/"},
            {"BM_DXInsert10k/0/", "BM_BareInsert10k/0/"},
            {"BM_DXPage20", "BM_BarePage20"},
            {"BM_DXFetchById", "BM_BareFetchById"},
            {"BM_DXAllConversations", "BM_BareAllConversations"},
            {"BM_DXSearch", "BM_BareSearch"}};
        const char* names[] = {"insert 10k, one list (WAL)", "insert 10k, one list (rollback)", "page of 20 in 100k",
                               "1000 fetches by id in 100k", "all conversations, 1k / 100k", "search over 100k"};
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            const double a = ms(pairs[i].first.c_str()), b = ms(pairs[i].second.c_str());
            // A figure that is not positive gives no usable ratio, so the row is left out.
            if (a <= 0 || b <= 0) continue;
            std::printf("%-34s %12.2f %12.2f %8.2f\n", names[i], a, b, bench::ratio(a, b));
        }
        const double wal = ms("BM_DXInsertSingles/1/"), rollback = ms("BM_DXInsertSingles/0/");
        if (wal > 0 && rollback > 0)
            std::printf("%-34s %12.2f %12.2f %8.2f   (%d single inserts: WAL, rollback journal, ratio)\n",
                        "single inserts WAL vs rollback", wal, rollback, bench::ratio(wal, rollback), kSingles);
        return true;
    });
    // The manager has to let go of its last account before the directory under it is deleted.
    DXDBManager::closeTessavoDatabase();
    fs::remove_all(gRoot);
    return rc;
}
