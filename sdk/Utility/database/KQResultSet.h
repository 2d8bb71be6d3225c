#pragma once
// One row at a time of a query, with its columns read by name or by index. A column the
// query does not have, or a NULL, reads as empty text or 0.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>

class KQResultSet {
public:
    explicit KQResultSet(SQLite::Statement& statement);

    // Steps to the next row; false at the end or on an error.
    bool next();
    // The error that ended the rows: SQLite's code (0 when the rows simply ended) and message.
    int errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }

    bool hasColumn(std::string_view name) const;
    bool columnIsNull(std::string_view name) const;
    std::string stringForColumn(std::string_view name) const;
    // nullopt for NULL or a missing column.
    std::optional<std::string> optionalStringForColumn(std::string_view name) const;
    std::int64_t longLongForColumn(std::string_view name) const;
    bool boolForColumn(std::string_view name) const { return longLongForColumn(name) != 0; }

    // The index of the first column of each name (-1 for a missing one), looked up on the
    // first call with this list (known by its address) and kept for the rows after.
    std::span<const int> columnIndexes(std::span<const std::string_view> names) const;
    // By index; -1 reads as a missing column. The text is the row's own: valid until the
    // next step.
    bool columnIsNullAt(int index) const;
    std::string_view textAt(int index) const;
    std::int64_t longLongAt(int index) const;

private:
    int indexOf(std::string_view name) const;
    // The column at an index of the statement's columns, made once per run on the first read
    // (a column object shares the statement: made per read, each read paid for that).
    const SQLite::Column* column(int index) const;

    SQLite::Statement& statement_;
    const int count_;
    mutable std::vector<SQLite::Column> cells_;
    // The names as SQLite has them, read on the first look-up by name: valid while the
    // statement runs.
    mutable std::vector<std::string_view> names_;
    mutable const void* indexesFor_ = nullptr;
    mutable std::vector<int> indexes_;
    int errorCode_ = 0;
    std::string errorMessage_;
};
