#pragma once
// One row at a time of a query, with its columns read by name or by index. A column the
// query does not have, or a NULL, reads as empty text or 0.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3_stmt;

class KQResultSet {
public:
    // What a prepared statement keeps of its columns from one run to the next: the index of
    // each name and the indexes of each name list asked for. Made again when SQLite has
    // prepared the statement anew (a schema change can change its columns).
    class Columns {
    private:
        friend class KQResultSet;
        struct NameHash {
            using is_transparent = void;
            std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
        };
        int reprepared = -1;  // the statement's count of automatic re-preparations they belong to
        int count = 0;
        std::unordered_map<std::string, int, NameHash, std::equal_to<>> byName;  // first column of each name
        struct Indexes {
            const void* names;  // the list, known by its address
            std::vector<int> indexes;
        };
        std::vector<Indexes> lists;
    };

    // The rows of a statement with its values bound; `columns` is kept with the statement.
    KQResultSet(sqlite3_stmt* statement, Columns& columns) : statement_(statement), columns_(columns) {}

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
    // first call with this list (known by its address, so a static list) and kept with the
    // statement.
    std::span<const int> columnIndexes(std::span<const std::string_view> names) const;
    // By index; -1 reads as a missing column. The text is the row's own: valid until the
    // next step.
    bool columnIsNullAt(int index) const;
    std::string_view textAt(int index) const;
    std::int64_t longLongAt(int index) const;

private:
    int indexOf(std::string_view name) const;
    bool inRange(int index) const { return index >= 0 && index < columns_.count; }
    // The column names of the statement as it is prepared now.
    void refreshColumns() const;

    sqlite3_stmt* statement_;
    Columns& columns_;
    int errorCode_ = 0;
    std::string errorMessage_;
};
