#include "Utility/database/DXDBStatement.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

void bindAll(SQLite::Statement& statement, const std::vector<DXSQLValue>& args) {
    int index = 1;
    for (const DXSQLValue& v : args) {
        if (std::holds_alternative<std::int64_t>(v)) {
            statement.bind(index, std::get<std::int64_t>(v));
        } else if (std::holds_alternative<std::string>(v)) {
            statement.bindNoCopy(index, std::get<std::string>(v));
        } else {
            statement.bind(index);
        }
        ++index;
    }
}

}  // namespace

bool DXDBStatement::executeUpdate(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args) {
    try {
        SQLite::Statement statement(db, sql);
        bindAll(statement, args);
        statement.exec();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool DXDBStatement::executeQuery(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args,
                                 const std::function<bool(const KQResultSet&)>& row) {
    try {
        SQLite::Statement statement(db, sql);
        bindAll(statement, args);
        KQResultSet rs(statement);
        while (rs.next()) {
            if (!row(rs)) break;
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

DXSQLValue DXDBStatement::text(const std::optional<std::string>& value) {
    if (!value) return nullptr;
    return *value;
}

std::string DXDBStatement::placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}
