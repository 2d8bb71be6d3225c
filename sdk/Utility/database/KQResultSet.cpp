#include "Utility/database/KQResultSet.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>

KQResultSet::KQResultSet(SQLite::Statement& statement) : statement_(statement) {
    const int count = statement_.getColumnCount();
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

int KQResultSet::indexOf(const std::string& name) const {
    auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

bool KQResultSet::hasColumn(const std::string& name) const { return indexOf(name) >= 0; }

bool KQResultSet::columnIsNull(const std::string& name) const {
    const int i = indexOf(name);
    return i < 0 || statement_.isColumnNull(i);
}

std::string KQResultSet::stringForColumn(const std::string& name) const {
    return optionalStringForColumn(name).value_or(std::string());
}

std::optional<std::string> KQResultSet::optionalStringForColumn(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0 || statement_.isColumnNull(i)) return std::nullopt;
    SQLite::Column column = statement_.getColumn(i);
    const char* text = column.getText();
    const int size = column.getBytes();
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::int64_t KQResultSet::longLongForColumn(const std::string& name) const {
    const int i = indexOf(name);
    if (i < 0 || statement_.isColumnNull(i)) return 0;
    return statement_.getColumn(i).getInt64();
}
