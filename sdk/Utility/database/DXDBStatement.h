#pragma once
// Running one statement with bound values on an open database; failures are reported as
// false / no rows, never thrown.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Utility/database/KQResultSet.h"

namespace SQLite {
class Database;
}

using DXSQLValue = std::variant<std::nullptr_t, std::int64_t, std::string>;

class DXDBStatement {
public:
    // The statement's success (one that changes no row succeeds).
    static bool executeUpdate(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args = {});
    // Drops the prepared statements kept for the connection; call before closing it.
    static void forgetDatabase(const SQLite::Database& db);
    // Calls `row` for each result row until it returns false; false when the statement fails.
    static bool executeQuery(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args,
                             const std::function<bool(const KQResultSet&)>& row);
    // A text, or NULL for none.
    static DXSQLValue text(const std::optional<std::string>& value);
    // "?,?,...,?" with n marks.
    static std::string placeholders(std::size_t n);
};
