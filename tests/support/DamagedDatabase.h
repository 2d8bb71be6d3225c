#pragma once
// Real damage to an SQLite file: the pages of a table's b-tree as the file lays them out, and a
// page overwritten in place (an invalid page type at its start, so every read of it fails as a
// damaged image). For suites that link the sdk (SQLiteCpp).
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kqtest {

// The table's leaf pages in page order.
inline std::vector<std::int64_t> leafPages(const std::string& path, const std::string& table) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement pages(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno");
    pages.bind(1, table);
    std::vector<std::int64_t> leaves;
    while (pages.executeStep()) leaves.push_back(pages.getColumn(0).getInt64());
    return leaves;
}

// The page the table's b-tree starts from.
inline std::int64_t rootPage(const std::string& path, const std::string& table) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement root(db, "SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?");
    root.bind(1, table);
    return root.executeStep() ? root.getColumn(0).getInt64() : 0;
}

// The rows a leaf page of the table holds.
inline int rowsOnPage(const std::string& path, const std::string& table, std::int64_t page) {
    SQLite::Database db(path, SQLite::OPEN_READONLY);
    SQLite::Statement cells(db, "SELECT ncell FROM dbstat WHERE name = ? AND pageno = ?");
    cells.bind(1, table);
    cells.bind(2, page);
    return cells.executeStep() ? cells.getColumn(0).getInt() : 0;
}

// Writes over the start of the page with bytes no page begins with.
inline void damagePage(const std::string& path, std::int64_t page) {
    ASSERT_GT(page, 1) << "page 1 holds the file header";
    std::int64_t pageSize = 0;
    {
        SQLite::Database probe(path, SQLite::OPEN_READONLY);
        pageSize = probe.execAndGet("PRAGMA page_size").getInt64();
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.is_open()) << path;
    file.seekp((page - 1) * pageSize);
    const std::string garbage(64, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

}  // namespace kqtest
