#include "Utility/database/KQResultSet.h"

#include <sqlite3.h>

bool KQResultSet::next() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        // The first step may have prepared the statement anew.
        if (columns_.reprepared != sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_REPREPARE, 0)) refreshColumns();
        return true;
    }
    if (rc != SQLITE_DONE) {
        errorCode_ = rc;
        errorMessage_ = sqlite3_errmsg(sqlite3_db_handle(statement_));
    }
    return false;
}

void KQResultSet::refreshColumns() const {
    columns_.reprepared = sqlite3_stmt_status(statement_, SQLITE_STMTSTATUS_REPREPARE, 0);
    columns_.count = sqlite3_column_count(statement_);
    columns_.byName.clear();
    columns_.lists.clear();
    for (int i = 0; i < columns_.count; ++i)
        if (const char* name = sqlite3_column_name(statement_, i)) columns_.byName.emplace(name, i);
}

int KQResultSet::indexOf(std::string_view name) const {
    if (columns_.reprepared < 0) refreshColumns();
    auto it = columns_.byName.find(name);
    return it == columns_.byName.end() ? -1 : it->second;
}

std::span<const int> KQResultSet::columnIndexes(std::span<const std::string_view> names) const {
    if (columns_.reprepared < 0) refreshColumns();
    for (const auto& list : columns_.lists)
        if (list.names == names.data() && list.indexes.size() == names.size()) return list.indexes;
    std::vector<int> indexes;
    indexes.reserve(names.size());
    for (const auto name : names) indexes.push_back(indexOf(name));
    columns_.lists.push_back({names.data(), std::move(indexes)});
    return columns_.lists.back().indexes;
}

bool KQResultSet::columnIsNullAt(int index) const {
    return !inRange(index) || sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

std::string_view KQResultSet::textAt(int index) const {
    if (!inRange(index)) return {};
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));  // nullptr for NULL
    return text ? std::string_view(text, std::size_t(sqlite3_column_bytes(statement_, index))) : std::string_view();
}

std::int64_t KQResultSet::longLongAt(int index) const {
    return inRange(index) ? sqlite3_column_int64(statement_, index) : 0;  // NULL reads as 0
}

bool KQResultSet::hasColumn(std::string_view name) const { return indexOf(name) >= 0; }

bool KQResultSet::columnIsNull(std::string_view name) const { return columnIsNullAt(indexOf(name)); }

std::string KQResultSet::stringForColumn(std::string_view name) const { return std::string(textAt(indexOf(name))); }

std::optional<std::string> KQResultSet::optionalStringForColumn(std::string_view name) const {
    const int i = indexOf(name);
    if (columnIsNullAt(i)) return std::nullopt;
    return std::string(textAt(i));
}

std::int64_t KQResultSet::longLongForColumn(std::string_view name) const { return longLongAt(indexOf(name)); }
