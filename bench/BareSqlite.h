#pragma once
// The bare sqlite3 side of the database benchmarks: reading a statement's rows as a row reader
// does, and writing message rows on the account database's schema with one prepared insert in
// one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace bench {

// Steps the statement through its rows reading every column as text; the rows counted (those
// `keep` takes). The statement is left to its owner to reset or finalize.
template <typename Keep>
std::size_t readRows(sqlite3_stmt* st, Keep&& keep) {
    std::size_t rows = 0, bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        if (!keep(st)) continue;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            sqlite3_column_text(st, c);
            bytes += sqlite3_column_bytes(st, c);
        }
        ++rows;
    }
    benchmark::DoNotOptimize(bytes);
    return rows;
}
inline std::size_t readRows(sqlite3_stmt* st) {
    return readRows(st, [](sqlite3_stmt*) { return true; });
}

// One message row: from the chatter to "me", a one-to-one message with no ext. The bodies'
// text is bound as it is: it stays until the next row is asked for.
struct MessageRow {
    std::string id;
    std::string chatter;
    std::string_view bodies;
    std::int64_t timestamp;
    bool isRead;
};

// `count` rows, `row(i)` making each, in one transaction through one prepared insert.
template <typename Row>
void insertMessageRows(sqlite3* h, int count, Row&& row) {
    sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(h, "INSERT INTO 'MessageV1' VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
    for (int i = 0; i < count; ++i) {
        const MessageRow r = row(i);
        sqlite3_bind_text(st, 1, r.id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, r.chatter.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, r.chatter.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, "me", -1, SQLITE_STATIC);
        for (int c : {5, 7, 8, 9, 14, 15, 16}) sqlite3_bind_int64(st, c, 0);
        sqlite3_bind_text(st, 6, "", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 10, r.bodies.data(), int(r.bodies.size()), SQLITE_STATIC);
        sqlite3_bind_text(st, 11, "", -1, SQLITE_STATIC);
        sqlite3_bind_int64(st, 12, r.timestamp);
        sqlite3_bind_int64(st, 13, r.isRead);
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
}

}  // namespace bench
