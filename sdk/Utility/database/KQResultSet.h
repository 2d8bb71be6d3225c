#pragma once
// One row at a time of a query, with its columns read by name. A column the query does not
// have, or a NULL, reads as empty text or 0.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/Statement.h>

class KQResultSet {
public:
    explicit KQResultSet(SQLite::Statement& statement);

    // Steps to the next row; false at the end or on an error.
    bool next();
    // The error that ended the rows: SQLite's code (0 when the rows simply ended) and message.
    int errorCode() const { return errorCode_; }
    const std::string& errorMessage() const { return errorMessage_; }

    bool hasColumn(const std::string& name) const;
    bool columnIsNull(const std::string& name) const;
    std::string stringForColumn(const std::string& name) const;
    // nullopt for NULL or a missing column.
    std::optional<std::string> optionalStringForColumn(const std::string& name) const;
    std::int64_t longLongForColumn(const std::string& name) const;
    bool boolForColumn(const std::string& name) const { return longLongForColumn(name) != 0; }

private:
    int indexOf(const std::string& name) const;

    SQLite::Statement& statement_;
    std::unordered_map<std::string, int> columns_;  // first column of each name
    int errorCode_ = 0;
    std::string errorMessage_;
};
