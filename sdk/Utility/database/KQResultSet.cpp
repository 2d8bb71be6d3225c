#include "Utility/database/KQResultSet.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>

KQResultSet::KQResultSet(SQLite::Statement& statement) : statement_(statement) {
    const int count = statement_.getColumnCount();
    columns_.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) columns_.emplace(statement_.getColumnName(i), i);
}

bool KQResultSet::next() {
    try {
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
    auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

std::span<const int> KQResultSet::columnIndexes(std::span<const std::string_view> names) const {
    if (indexesFor_ != names.data() || indexes_.size() != names.size()) {
        indexes_.clear();
        for (const auto name : names) indexes_.push_back(indexOf(name));
        indexesFor_ = names.data();
    }
    return indexes_;
}

bool KQResultSet::columnIsNullAt(int index) const { return index < 0 || statement_.isColumnNull(index); }

std::string_view KQResultSet::textAt(int index) const {
    if (index < 0) return {};
    const SQLite::Column column = statement_.getColumn(index);
    const char* text = column.getText(nullptr);  // nullptr for NULL
    return text ? std::string_view(text, std::size_t(column.getBytes())) : std::string_view();
}

std::int64_t KQResultSet::longLongAt(int index) const {
    return index < 0 ? 0 : statement_.getColumn(index).getInt64();  // NULL reads as 0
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
