// The message pool and conversations on phone-sized data: pool additions and look-ups beside
// a plain mutex-guarded map, the memory a pooled text message costs, a page of 20 from a
// 100k-message conversation in a 1M-message account through KQConversation beside the same
// statement on bare sqlite3, the unread total over 100k rows and a 10k-message import.
//
// The account databases are made once per run in a temp folder with bare sqlite3 (one
// transaction, one prepared insert) on the schema the account database creates. The short
// pass (BENCH_MIN_TIME below 0.1 s) makes them ten times smaller: 100k messages, 10k per
// conversation.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "BareSqlite.h"
#include "BenchMain.h"
#include "ChatService/KQChatManager/internal/DirectoryUtils.h"
#include "ChatService/KQChatManager/internal/KQMessagePool.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "Utility/database/DXDBManager.h"
#include "platform/foundation/Home.h"

namespace fs = std::filesystem;

namespace {

// Milliseconds, too large for 32 bits. Message i is stamped kBaseTime + i, so time order and index
// order are the same, and the page queries rely on that.
constexpr std::int64_t kBaseTime = 1700000000000;
constexpr int kChatters = 10;
constexpr int kPoolMessages = 100000;
constexpr int kImport = 10000;

// bench::rounds(2) falling to 1 is taken as the sign of the short pass.
bool shortPass() { return bench::rounds(2) == 1; }
int accountMessages() { return shortPass() ? 100000 : 1000000; }
// Not reduced in the short pass, so the "100k rows" in the printed title holds in both passes.
int unreadRows() { return 100000; }

// Set at the start of main, before any benchmark runs, and removed with all its contents at the
// end.
std::string gRoot;
const std::string kAccount = "bench";

DXDBManager& db() { return *DXDBManager::sharedInstance(); }
// Worked out on each call, because the path is only right once main has set the home root.
std::string fileOf(const std::string& account) { return DirectoryUtils::databaseDirectory() + "/" + account + ".db"; }

std::string textBodies(int n) {
    return "[{\"messageBodyType\":1,\"text\":\"message number " + std::to_string(n) + " 你好\"}]";
}

// `rows` messages spread over kChatters conversations "c0".."c9" (one message a millisecond,
// every third unread), written with bare sqlite3 into the file the account database made.
void generate(const std::string& account, int rows) {
    DXDBManager::openTessavoDatabaseWithAccount(account);  // schema and indexes
    // Closed again so that the bare handle below is the only connection this function has on the
    // file while it writes.
    DXDBManager::closeTessavoDatabase();
    sqlite3* h = nullptr;
    sqlite3_open(fileOf(account).c_str(), &h);
    // Skips waiting for the disk. The file is made again on each run, so losing it in a crash
    // costs nothing, and this step is not measured.
    sqlite3_exec(h, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
    std::string bodies;
    bench::insertMessageRows(h, rows, [&](int i) {
        bodies = textBodies(i);
        const std::string chatter = "c" + std::to_string(i % kChatters);
        // The last field is the read flag: rows 0, 3, 6 and so on are unread, which makes 33,334
        // unread in 100,000 rows. As 3 and 10 share no factor, the unread rows fall in all ten
        // conversations.
        return bench::MessageRow{"m" + std::to_string(i), chatter, bodies, kBaseTime + i, i % 3 != 0};
    });
    sqlite3_close(h);
}

// Makes the account's file on first use and then signs in to it. The benchmark library may call a
// benchmark function several times while it settles the iteration count, so the static map keeps
// the slow generation to once per account. The first call for an account fixes its size; a later
// call with other rows does not regenerate it.
void openAccount(const std::string& account, int rows) {
    static std::map<std::string, bool> made;
    if (!made[account]) {
        generate(account, rows);
        made[account] = true;
    }
    // The account name is captured by copy because the stored source is called after this function
    // has returned and its reference parameter may be gone.
    KQModelSetSignedInAccountSource([account] { return account; });
    DXDBManager::openTessavoDatabaseWithAccount(account);
}

// The same n gives the same id and time but a new object: n = 5 has the id "id1700000000005". The
// functions below count on these ids being distinct within one list.
std::shared_ptr<KQMessage> textMessage(int n) {
    auto body = KQTextMessageBody::initWithChatObject(KQChatText::initWithText("message number " + std::to_string(n)));
    auto m = KQMessage::initMessageWithID("id" + std::to_string(kBaseTime + n), "bob", "me", {body});
    m->setConversationChatter("bob");
    m->setTimestamp(kBaseTime + n);
    return m;
}

// ---- pool ------------------------------------------------------------------------------------

const std::vector<std::shared_ptr<KQMessage>>& poolMessages() {
    // Built once, on the first call. The list owns the messages, so they outlive each
    // KQMessagePool::clearPool, and callers fetch it before their loop to keep the building
    // untimed.
    static const auto messages = [] {
        std::vector<std::shared_ptr<KQMessage>> list;
        for (int i = 0; i < kPoolMessages; ++i) list.push_back(textMessage(i));
        return list;
    }();
    return messages;
}
// The ids are copied out beforehand, so the look-up loop does not pay for reading them from the
// messages. They come from the same list that was added, in the same order.
const std::vector<std::string>& poolIds() {
    static const auto ids = [] {
        std::vector<std::string> list;
        for (const auto& m : poolMessages()) list.push_back(*m->messageId());
        return list;
    }();
    return ids;
}

// One operation = one addition or one look-up.
void BM_PoolAddLookup(benchmark::State& state) {
    const auto& messages = poolMessages();
    const auto& ids = poolIds();
    for (auto _ : state) {
        for (const auto& m : messages) KQMessagePool::addMessageToPool(m);
        for (const auto& id : ids) benchmark::DoNotOptimize(KQMessagePool::messageWithMessageId(id));
        state.PauseTiming();
        // Emptying the pool between rounds makes the next additions insert new entries again
        // instead of replacing old ones. It is paused out of the timing.
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
    // The 2 counts additions and look-ups: 100,000 of each make 200,000 items per iteration. main
    // divides the resulting rate by 1e6 to print Mops/s.
    state.SetItemsProcessed(state.iterations() * 2 * std::int64_t(messages.size()));
}

// The same work on one unordered_map behind one mutex.
void BM_MutexMapAddLookup(benchmark::State& state) {
    const auto& messages = poolMessages();
    const auto& ids = poolIds();
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<KQMessage>> map;
    for (auto _ : state) {
        for (const auto& m : messages) {
            // The id is read before the lock is taken, so the lock covers the map insertion alone.
            auto id = m->messageId();
            std::lock_guard guard(lock);
            map.insert_or_assign(*id, m);
        }
        for (const auto& id : ids) {
            std::lock_guard guard(lock);
            auto it = map.find(id);
            // The conditional yields a shared_ptr by value, so a hit also pays for the reference
            // count, as a caller keeping the message would, and does so while the lock is held.
            benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
        }
        state.PauseTiming();
        map.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 2 * std::int64_t(messages.size()));
}

// Heap bytes per text message (the message with its body) and per pool entry holding one.
void BM_PoolMemoryPerTextMessage(benchmark::State& state) {
    constexpr int kCount = 50000;
    double messageBytes = 0, entryBytes = 0;
    for (auto _ : state) {
        // Starting from an empty pool matters: entries left from an earlier benchmark could be
        // replaced in place and hide the cost of new ones.
        KQMessagePool::clearPool();
        malloc_trim(0);
        const auto start = mallinfo2().uordblks;
        std::vector<std::shared_ptr<KQMessage>> list;
        // The vector's storage is allocated before the "reserved" reading, so neither it nor any
        // regrowth is counted as message memory.
        list.reserve(kCount);
        const auto reserved = mallinfo2().uordblks;
        for (int i = 0; i < kCount; ++i) list.push_back(textMessage(i));
        const auto made = mallinfo2().uordblks;
        // The list already owns the messages, so the heap growth from here to the "pooled" reading
        // is what the pool itself adds for them.
        for (const auto& m : list) KQMessagePool::addMessageToPool(m);
        const auto pooled = mallinfo2().uordblks;
        // Each figure is the growth between two readings shared out over the messages: 20,000,000
        // bytes more for 50,000 messages would give 400 bytes each.
        messageBytes = double(made - reserved) / kCount;
        entryBytes = double(pooled - made) / kCount;
        benchmark::DoNotOptimize(start);
        KQMessagePool::clearPool();
    }
    state.counters["message_bytes"] = messageBytes;
    state.counters["pool_entry_bytes"] = entryBytes;
}

// ---- a page of 20 ------------------------------------------------------------------------

std::shared_ptr<KQConversation> conversationOf(const std::string& chatter) {
    // Puts the conversation object together directly from a chatter name. The messages come from
    // whichever account database is open, so openAccount has to run first.
    auto c = std::make_shared<KQConversation>();
    c->setInternal(KQConversationInternal::initWithChatter(chatter, KQConversationTypeChat));
    return c;
}

// Mid-conversation: strictly before the time of the middle message of c0. The page's
// messages stay live between loads, as on a chat screen paging back and forth.
std::int64_t pageTime() { return kBaseTime + accountMessages() / 2; }

void BM_ConversationPage20(benchmark::State& state) {
    openAccount(kAccount, accountMessages());
    auto conversation = conversationOf("c0");
    std::size_t rows = 0;
    // Unlike the two cold rows below, this loop never clears the pool. In the short pass the page
    // time is kBaseTime + 50000 and c0 holds the multiples of ten, so the page runs from message
    // 49990 back to 49800.
    for (auto _ : state) rows = conversation->loadNumbersOfMessages(20, pageTime())->size();
    state.counters["rows"] = double(rows);
    // One conversation's share of the account: 1,000,000 / 10 = 100,000, or 10,000 in the short
    // pass.
    state.counters["conversation_messages"] = double(accountMessages() / kChatters);
}

// The first load of a page: none of its messages live yet, every row decoded.
void BM_ConversationPage20Cold(benchmark::State& state) {
    openAccount(kAccount, accountMessages());
    auto conversation = conversationOf("c0");
    for (auto _ : state) {
        benchmark::DoNotOptimize(conversation->loadNumbersOfMessages(20, pageTime()));
        state.PauseTiming();
        // The page returned above is a temporary and is already released here, so clearing the
        // pool drops the benchmark's remaining hold on its messages and the next load starts cold.
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
}

// The first load with every message's bodies read, as a screen showing all 20 would: the
// bodies are decoded on first use.
void BM_ConversationPage20ColdBodies(benchmark::State& state) {
    openAccount(kAccount, accountMessages());
    auto conversation = conversationOf("c0");
    for (auto _ : state) {
        auto page = conversation->loadNumbersOfMessages(20, pageTime());
        for (const auto& m : *page) benchmark::DoNotOptimize(m->messageBodies());
        state.PauseTiming();
        // Here the page has a name and would live to the end of the loop body, keeping its
        // messages alive past the clearing and moving their release into the timed part. It is
        // therefore dropped first, while timing is paused.
        page.reset();
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
}

// The same statement prepared once, every column of every row read.
void BM_BarePage20(benchmark::State& state) {
    openAccount(kAccount, accountMessages());
    sqlite3* h = nullptr;
    // A second, read-only connection to the file that DXDBManager has open. Opening and preparing
    // stay outside the loop, so the row times only binding, stepping and reading.
    sqlite3_open_v2(fileOf(kAccount).c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h,
                       "SELECT * FROM 'MessageV1' WHERE conversationChatter=? AND mtimestamp<=? "
                       "ORDER BY mtimestamp DESC, rowid DESC LIMIT ?,?",
                       -1, &st, nullptr);
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_bind_text(st, 1, "c0", -1, SQLITE_STATIC);
        // The statement compares with <=, so subtracting one millisecond gives "strictly before"
        // for whole-number times: with a page time of kBaseTime + 50000 the bound is 49999 and the
        // first row is message 49990.
        sqlite3_bind_int64(st, 2, pageTime() - 1);
        // In SQLite's "LIMIT ?,?" the offset comes first and the row count second, so this skips
        // none and takes 20.
        sqlite3_bind_int64(st, 3, 0);
        sqlite3_bind_int64(st, 4, 20);
        rows = bench::readRows(st);
        // Needed before the next round: SQLite refuses to bind to a statement that has been
        // stepped and not reset.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    state.counters["rows"] = double(rows);
}

// ---- unread total ------------------------------------------------------------------------

void BM_UnreadTotal(benchmark::State& state) {
    // An account of its own, so the total covers exactly these rows and not the larger paging
    // account. This row and the bare one below use the same file, and by the data both should
    // count 33,334.
    openAccount("unread", unreadRows());
    std::uint64_t unread = 0;
    for (auto _ : state) unread = db().unreadMessagesCount();
    state.counters["unread"] = double(unread);
}

void BM_BareUnreadTotal(benchmark::State& state) {
    openAccount("unread", unreadRows());
    sqlite3* h = nullptr;
    sqlite3_open_v2(fileOf("unread").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM 'MessageV1' WHERE isRead=?", -1, &st, nullptr);
    std::int64_t unread = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(st, 1, 0);
        // COUNT(*) without grouping gives exactly one row, so a single step is enough.
        if (sqlite3_step(st) == SQLITE_ROW) unread = sqlite3_column_int64(st, 0);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(h);
    state.counters["unread"] = double(unread);
}

// ---- 10k-message import in one call ------------------------------------------------------

void BM_ConversationImport10k(benchmark::State& state) {
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A new account per iteration starts from an empty database, so the rows are real
        // insertions and do not meet ids left by the round before.
        const std::string account = "import" + std::to_string(round++);
        KQModelSetSignedInAccountSource([account] { return account; });
        DXDBManager::openTessavoDatabaseWithAccount(account);
        auto conversation = conversationOf("bob");
        std::vector<std::shared_ptr<KQMessage>> list;
        // The messages are made while timing is paused, which leaves insertMessages as the
        // measured work.
        for (int i = 0; i < kImport; ++i) list.push_back(textMessage(i));
        state.ResumeTiming();
        conversation->internal()->insertMessages(list, true);
        state.PauseTiming();
        // The database is closed before its file is deleted, and the pool is emptied after, so the
        // next round, which uses the same message ids, starts from nothing.
        DXDBManager::closeTessavoDatabase();
        fs::remove(fileOf(account));
        KQMessagePool::clearPool();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImport);
}

// The same rows with one prepared insert in one transaction, the body texts made beforehand.
void BM_BareImport10k(benchmark::State& state) {
    int round = 0;
    std::vector<std::string> bodies;
    // Only the texts are kept. The temporary messages are released at once, and KQMessage does the
    // encoding, so the bare rows carry bodies in its stored form.
    for (int i = 0; i < kImport; ++i) bodies.push_back(KQMessage::storedBodiesString(textMessage(i)->messageBodies()));
    for (auto _ : state) {
        state.PauseTiming();
        const std::string account = "bare" + std::to_string(round++);
        DXDBManager::openTessavoDatabaseWithAccount(account);  // the same schema and journal mode
        DXDBManager::closeTessavoDatabase();
        sqlite3* h = nullptr;
        sqlite3_open(fileOf(account).c_str(), &h);
        // This setting belongs to the connection and is not kept in the file, so it has to be
        // given again on each new handle. It is not OFF as in generate, because here the writing
        // itself is measured.
        sqlite3_exec(h, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        bench::insertMessageRows(h, kImport, [&](int i) {
            return bench::MessageRow{"id" + std::to_string(kBaseTime + i), "bob", bodies[i], kBaseTime + i, false};
        });
        state.PauseTiming();
        // Closing is left out of the timing, as it is in the row above.
        sqlite3_close(h);
        fs::remove(fileOf(account));
        // SQLite normally deletes the -wal and -shm files itself when the last connection closes.
        // fs::remove just returns false for a file that is not there, so both calls are harmless
        // then.
        fs::remove(fileOf(account) + "-wal");
        fs::remove(fileOf(account) + "-shm");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kImport);
}

BENCHMARK(BM_PoolAddLookup)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MutexMapAddLookup)->Unit(benchmark::kMillisecond);
// One iteration is enough, because the result is in the two counters and not in the time.
BENCHMARK(BM_PoolMemoryPerTextMessage)->Unit(benchmark::kMillisecond)->Iterations(1);
// The units chosen here must match the labels main prints: "us" for the page rows, "ms" for the
// unread and import rows. Change both together.
BENCHMARK(BM_ConversationPage20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversationPage20Cold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConversationPage20ColdBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePage20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadTotal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareUnreadTotal)->Unit(benchmark::kMillisecond);
// The count is fixed because the paused setup takes part in no timing: left to itself, the library
// would repeat it until the timed part alone was long enough. The rounds call is evaluated before
// main starts.
BENCHMARK(BM_ConversationImport10k)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));
BENCHMARK(BM_BareImport10k)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(5));

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps two runs at the same time from sharing, and then deleting, one folder.
    gRoot = (fs::temp_directory_path() / ("tessavo-bench-conv-" + std::to_string(::getpid()))).string();
    fs::create_directories(gRoot);
    // Must come before the benchmarks run, since the database paths are derived from this root.
    platform::Home::setRoot(gRoot);
    const int rc = bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        const double pool = figures.counter("BM_PoolAddLookup", "items_per_second");
        const double map = figures.counter("BM_MutexMapAddLookup", "items_per_second");
        bench::printTable("pool add + look-up (Mops/s, goal >= 1)", "Mops/s",
                          {{"KQMessagePool", pool / 1e6}, {"unordered_map + one mutex", map / 1e6}});
        bench::printTable("memory per pooled text message", "bytes",
                          {{"message with its text body",
                            figures.counter("BM_PoolMemoryPerTextMessage", "message_bytes")},
                           {"pool entry", figures.counter("BM_PoolMemoryPerTextMessage", "pool_entry_bytes")}});
        const double page = figures.realTime("BM_ConversationPage20");
        const double barePage = figures.realTime("BM_BarePage20");
        char title[128];
        // Built at run time because the sizes depend on the pass: "10000-message chat of 100000"
        // in the short one. snprintf cuts the text at the buffer's end instead of running past it.
        std::snprintf(title, sizeof title, "page of 20, %d-message chat of %d (goal <= 1.5x, < 1000 us)",
                      accountMessages() / kChatters, accountMessages());
        bench::printTable(title, "us",
                          {{"bare sqlite3", barePage},
                           {"KQConversation", page},
                           {"KQConversation, first load (pool empty)", figures.realTime("BM_ConversationPage20Cold")},
                           {"  the same, every body read",
                            figures.realTime("BM_ConversationPage20ColdBodies")}});
        bench::printTable("unread total over 100k rows", "ms",
                          {{"bare sqlite3", figures.realTime("BM_BareUnreadTotal")},
                           {"DXDBManager", figures.realTime("BM_UnreadTotal")}});
        bench::printTable("import of 10k messages in one call", "ms",
                          {{"bare sqlite3", figures.realTime("BM_BareImport10k")},
                           {"KQConversationInternal", figures.realTime("BM_ConversationImport10k")}});
        return true;
    });
    // The paging and unread rows leave their account open, so the database is closed here before
    // its folder is removed.
    DXDBManager::closeTessavoDatabase();
    fs::remove_all(gRoot);
    return rc;
}
