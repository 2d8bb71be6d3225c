/*
 * Runs SQL with positional bound values on a connection the caller keeps open, turning standard
 * exceptions into a false result. Writes go through a cache of prepared statements kept per
 * connection, so each run has to leave its statement reset and unbound for the next call with the
 * same SQL text. Queries prepare a statement of their own that ends with the call.
 */
#include "Utility/database/DXDBStatement.h"

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace {

// Prepared writing statements per open connection, reused across calls. A connection is
// used by one queue at a time; the lock guards the map itself.
constexpr std::size_t kMaxCachedPerConnection = 64;
std::mutex gCacheLock;
std::map<const SQLite::Database*, std::unordered_map<std::string, std::shared_ptr<SQLite::Statement>>> gCache;

std::shared_ptr<SQLite::Statement> cachedStatement(SQLite::Database& db, const std::string& sql) {
    {
        std::lock_guard lock(gCacheLock);
        auto& statements = gCache[&db];
        if (auto it = statements.find(sql); it != statements.end()) return it->second;
    }
    // Compiled outside the lock, so callers on other connections are not held up meanwhile.
    auto statement = std::make_shared<SQLite::Statement>(db, sql);
    std::lock_guard lock(gCacheLock);
    auto& statements = gCache[&db];
    // The whole set goes at once: with 64 kept, a 65th text leaves only itself. A statement still
    // held by a caller lives on through its shared_ptr.
    if (statements.size() >= kMaxCachedPerConnection) statements.clear();
    statements.emplace(sql, statement);
    return statement;
}

void bindAll(SQLite::Statement& statement, const std::vector<DXSQLValue>& args) {
    int index = 1;
    for (const DXSQLValue& v : args) {
        if (std::holds_alternative<std::int64_t>(v)) {
            statement.bind(index, std::get<std::int64_t>(v));
        } else if (std::holds_alternative<std::string>(v)) {
            // SQLite keeps a pointer to the caller's string, so the arguments must stay unchanged
            // until the run ends.
            statement.bindNoCopy(index, std::get<std::string>(v));
        } else {
            statement.bind(index);
        }
        ++index;
    }
}

}  // namespace

bool DXDBStatement::executeUpdate(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args) {
    std::shared_ptr<SQLite::Statement> statement;
    try {
        statement = cachedStatement(db, sql);
        bindAll(*statement, args);
        statement->exec();
        statement->reset();
        statement->clearBindings();
        return true;
    } catch (const std::exception&) {
        // Null when preparing failed. Otherwise the statement stays cached, and must not keep
        // pointers into these arguments.
        if (statement) {
            statement->tryReset();
            try {
                statement->clearBindings();
            } catch (const std::exception&) {
            }
        }
        return false;
    }
}

void DXDBStatement::forgetDatabase(const SQLite::Database& db) {
    std::lock_guard lock(gCacheLock);
    // The key is an address: a later connection placed there would otherwise find the old one's
    // statements.
    gCache.erase(&db);
}

bool DXDBStatement::executeQuery(SQLite::Database& db, const std::string& sql, const std::vector<DXSQLValue>& args,
                                 const std::function<bool(const KQResultSet&)>& row) {
    try {
        SQLite::Statement statement(db, sql);
        bindAll(statement, args);
        KQResultSet rs(statement);
        while (rs.next()) {
            // Stopping early still counts as success.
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
