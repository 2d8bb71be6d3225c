/*
 * Steps through the rows of a prepared SQLite statement and reads cells by name or by position. A
 * name becomes an index through indexOf, and the cell read then goes through column, which yields
 * nullptr for a bad index or when no row is current; the readers turn that into null, empty text
 * or 0. Names, column objects and the last index list are filled on first use and kept from row to
 * row.
 */
#include "Utility/database/KQResultSet.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>

KQResultSet::KQResultSet(SQLite::Statement& statement)
    : statement_(statement), count_(statement.getColumnCount()) {}

bool KQResultSet::next() {
    try {
        // An exception ends the rows just as a normal end does, so callers tell them apart by
        // errorCode; -1 marks one that did not come from SQLite.
        return statement_.executeStep();
    } catch (const SQLite::Exception& e) {
        errorCode_ = e.getErrorCode();
        errorMessage_ = e.what();
    } catch (const std::exception& e) {
        errorCode_ = -1;
        errorMessage_ = e.what();
    }
    return false;
}

int KQResultSet::indexOf(std::string_view name) const {
    if (names_.empty()) {
        names_.reserve(std::size_t(count_));
        for (int i = 0; i < count_; ++i) {
            const char* n = statement_.getColumnName(i);
            names_.emplace_back(n ? n : "");
        }
    }
    for (int i = 0; i < count_; ++i)
        if (names_[std::size_t(i)] == name) return i;
    return -1;
}

const SQLite::Column* KQResultSet::column(int index) const {
    if (index < 0 || index >= count_ || !statement_.hasRow()) return nullptr;
    if (cells_.empty()) {
        cells_.reserve(std::size_t(count_));
        for (int i = 0; i < count_; ++i) cells_.push_back(statement_.getColumn(i));
    }
    return &cells_[std::size_t(index)];
}

std::span<const int> KQResultSet::columnIndexes(std::span<const std::string_view> names) const {
    // A list is recognised by address and length, not by its text, so it must stay unchanged
    // there; a call with another list overwrites the indexes behind the returned span.
    if (indexesFor_ != names.data() || indexes_.size() != names.size()) {
        indexes_.clear();
        for (const auto name : names) indexes_.push_back(indexOf(name));
        indexesFor_ = names.data();
    }
    return indexes_;
}

bool KQResultSet::columnIsNullAt(int index) const {
    const SQLite::Column* c = column(index);
    return !c || c->isNull();
}

std::string_view KQResultSet::textAt(int index) const {
    const SQLite::Column* c = column(index);
    if (!c) return {};
    // Fetched before the size, because SQLite may convert the cell to UTF-8 here and getBytes then
    // gives the converted length.
    const char* text = c->getText(nullptr);  // nullptr for NULL
    return text ? std::string_view(text, std::size_t(c->getBytes())) : std::string_view();
}

std::int64_t KQResultSet::longLongAt(int index) const {
    const SQLite::Column* c = column(index);
    return c ? c->getInt64() : 0;  // NULL reads as 0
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
