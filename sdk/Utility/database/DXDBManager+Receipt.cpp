// Pending receipts, the profile row with the ignored group ids, buddies and robots.
#include <SQLiteCpp/Database.h>

#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBStatement.h"

namespace {
DXSQLValue flag(bool v) { return std::int64_t(v ? 1 : 0); }
}  // namespace

// ---- receipts ----------------------------------------------------------------------------

bool DXDBManager::writeReceipt(const char* verb, const std::shared_ptr<KQReceipt>& receipt, SQLite::Database& db) {
    if (!receipt) return false;
    return DXDBStatement::executeUpdate(
        db,
        format(std::string(verb) + " INTO '%@' ('%@','%@','%@','%@','%@','%@','%@') VALUES (?,?,?,?,?,?,?)",
               {kReceiptTable, "receiptId", "from", "to", "isGroup", "isAnonymous", "timestamp", "type"}),
        {DXDBStatement::text(receipt->chatId()), DXDBStatement::text(receipt->from()), DXDBStatement::text(receipt->to()),
         flag(receipt->isGroup()), flag(receipt->isAnonymous()), receipt->timestamp(), receipt->type()});
}

bool DXDBManager::deleteReceiptRow(const std::shared_ptr<KQReceipt>& receipt, SQLite::Database& db) {
    if (!receipt) return false;
    return DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=? AND %@=?", {kReceiptTable, "receiptId", "type"}),
                                        {DXDBStatement::text(receipt->chatId()), receipt->type()});
}

bool DXDBManager::insertReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeReceipt("INSERT", receipt, db); });
    return ok;
}

bool DXDBManager::insertReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& r : receipts) writeReceipt("INSERT", r, db);
    });
    return true;
}

bool DXDBManager::replaceReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeReceipt("REPLACE", receipt, db); });
    return ok;
}

void DXDBManager::replaceReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty()) return;
    inDatabase([&](SQLite::Database& db) {
        for (const auto& r : receipts) writeReceipt("REPLACE", r, db);
    });
}

bool DXDBManager::deleteReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = deleteReceiptRow(receipt, db); });
    return ok;
}

void DXDBManager::deleteReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty()) return;
    inDatabase([&](SQLite::Database& db) {
        for (const auto& r : receipts) deleteReceiptRow(r, db);
    });
}

bool DXDBManager::deleteAllReceiptsForType(std::int64_t type, const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kReceiptTable, "type"}), {type});
    });
    return ok;
}

std::shared_ptr<KQReceipt> DXDBManager::receiptFromResultSet(const KQResultSet& rs) {
    auto receipt = KQReceipt::init();
    receipt->setChatId(rs.optionalStringForColumn("receiptId"));
    receipt->setFrom(rs.optionalStringForColumn("from"));
    receipt->setTo(rs.optionalStringForColumn("to"));
    receipt->setIsGroup(rs.boolForColumn("isGroup"));
    receipt->setIsAnonymous(rs.boolForColumn("isAnonymous"));
    receipt->setTimestamp(rs.longLongForColumn("timestamp"));
    receipt->setType(rs.longLongForColumn("type"));
    return receipt;
}

std::shared_ptr<KQReceipt> DXDBManager::fetchReceiptForID(const std::string& receiptId, std::int64_t type) {
    if (receiptId.empty()) return nullptr;
    std::shared_ptr<KQReceipt> receipt;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=? AND %@=?", {kReceiptTable, "receiptId", "type"}),
                                    {receiptId, type}, [&](const KQResultSet& rs) {
                                        receipt = receiptFromResultSet(rs);
                                        return false;
                                    });
    });
    return receipt;
}

std::optional<std::vector<std::shared_ptr<KQReceipt>>> DXDBManager::fetchReceiptsForIDs(const StringList& receiptIds,
                                                                                        std::int64_t type) {
    if (receiptIds.empty()) return std::nullopt;
    std::vector<DXSQLValue> args;
    for (const auto& id : receiptIds)
        if (!id.empty()) args.emplace_back(id);
    const std::size_t idCount = args.size();
    args.emplace_back(type);
    std::vector<std::shared_ptr<KQReceipt>> list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db,
                                    format("SELECT * FROM '%@' WHERE %@ IN (%@) AND %@=?",
                                           {kReceiptTable, "receiptId", DXDBStatement::placeholders(idCount), "type"}),
                                    args, [&](const KQResultSet& rs) {
                                        list.push_back(receiptFromResultSet(rs));
                                        return true;
                                    });
    });
    return list;
}

std::optional<std::vector<std::shared_ptr<KQReceipt>>> DXDBManager::fetchReceiptsForType(std::int64_t type,
                                                                                         const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQReceipt>> list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("select * from '%@' where %@=?", {kReceiptTable, "type"}), {type},
                                    [&](const KQResultSet& rs) {
                                        list.push_back(receiptFromResultSet(rs));
                                        return true;
                                    });
    });
    return list;
}

// ---- profile -----------------------------------------------------------------------------

void DXDBManager::updateIgnoredGroupIds(const StringList& groupIds, const std::string& account) {
    if (!isLoginAccount(account)) return;
    std::string joined;
    for (std::size_t i = 0; i < groupIds.size(); ++i) {
        if (groupIds[i].find(',') != std::string::npos) return;  // could not be split back
        if (i) joined += ",";
        joined += groupIds[i];
    }
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeUpdate(
            db,
            format("INSERT OR REPLACE INTO '%@' (%@,%@,%@) VALUES (?,?,(SELECT %@ FROM '%@' WHERE %@=?))",
                   {kProfileTable, "account", "ignoredGroupIds", "blackList", "blackList", kProfileTable, "account"}),
            {account, joined, account});
    });
}

std::optional<DXDBManager::StringList> DXDBManager::fetchIgnoredGroupIdsForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::string stored;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT %@ FROM '%@' WHERE %@=?", {"ignoredGroupIds", kProfileTable, "account"}),
                                    {account}, [&](const KQResultSet& rs) {
                                        stored = rs.stringForColumn("ignoredGroupIds");
                                        return false;
                                    });
    });
    if (stored.empty()) return std::nullopt;
    StringList ids;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = stored.find(',', start);
        ids.push_back(stored.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return ids;
}

// ---- buddies -----------------------------------------------------------------------------

bool DXDBManager::writeBuddy(const char* verb, const std::shared_ptr<KQBuddy>& buddy, SQLite::Database& db) {
    if (!buddy || buddy->username().empty()) return false;
    return DXDBStatement::executeUpdate(
        db,
        format(std::string(verb) + " INTO '%@' ('%@','%@','%@') VALUES (?,?,?)",
               {kBuddyTable, "username", "followState", "isPendingApproval"}),
        {buddy->username(), std::int64_t(buddy->followState()), flag(buddy->isPendingApproval())});
}

bool DXDBManager::deleteBuddyRow(const std::shared_ptr<KQBuddy>& buddy, SQLite::Database& db) {
    if (!buddy || buddy->username().empty()) return false;
    return DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kBuddyTable, "username"}),
                                        {buddy->username()});
}

bool DXDBManager::insertBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeBuddy("INSERT", buddy, db); });
    return ok;
}

bool DXDBManager::insertBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies) {
    if (buddies.empty() || !hasOpenAccount()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& b : buddies) writeBuddy("INSERT", b, db);
    });
    return true;
}

bool DXDBManager::replaceBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeBuddy("REPLACE", buddy, db); });
    return ok;
}

bool DXDBManager::deleteBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = deleteBuddyRow(buddy, db); });
    return ok;
}

bool DXDBManager::deleteBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies) {
    if (buddies.empty() || !hasOpenAccount()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& b : buddies) deleteBuddyRow(b, db);
    });
    return true;
}

bool DXDBManager::deleteAllBuddiesForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kBuddyTable})); });
    return ok;
}

std::shared_ptr<KQBuddy> DXDBManager::_buddyFromResultSet(const KQResultSet& rs) {
    const std::string username = rs.stringForColumn("username");
    if (username.empty()) return nullptr;
    auto buddy = KQBuddy::buddyWithUsername(username);
    buddy->setFollowState(static_cast<KQBuddyFollowState>(rs.longLongForColumn("followState")));
    buddy->setIsPendingApproval(rs.boolForColumn("isPendingApproval"));
    return buddy;
}

std::optional<std::vector<std::shared_ptr<KQBuddy>>> DXDBManager::fetchBuddiesForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQBuddy>> list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@'", {kBuddyTable}), {}, [&](const KQResultSet& rs) {
            if (auto b = _buddyFromResultSet(rs)) list.push_back(std::move(b));
            return true;
        });
    });
    return list;
}

// ---- robots ------------------------------------------------------------------------------

bool DXDBManager::writeRobot(const char* verb, const std::shared_ptr<KQRobot>& robot, SQLite::Database& db) {
    if (!robot || robot->username().empty()) return false;
    return DXDBStatement::executeUpdate(
        db,
        format(std::string(verb) + " INTO '%@' ('%@','%@','%@') VALUES (?,?,?)", {kRobotTable, "username", "nickname", "activated"}),
        {robot->username(), robot->nickname(), flag(robot->activated())});
}

bool DXDBManager::deleteRobotRow(const std::shared_ptr<KQRobot>& robot, SQLite::Database& db) {
    if (!robot || robot->username().empty()) return false;
    return DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kRobotTable, "username"}),
                                        {robot->username()});
}

bool DXDBManager::insertRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeRobot("INSERT", robot, db); });
    return ok;
}

bool DXDBManager::replaceRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeRobot("REPLACE", robot, db); });
    return ok;
}

bool DXDBManager::insertRobots(const std::vector<std::shared_ptr<KQRobot>>& robots) {
    if (robots.empty() || !hasOpenAccount()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& r : robots) writeRobot("INSERT", r, db);
    });
    return true;
}

bool DXDBManager::deleteRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = deleteRobotRow(robot, db); });
    return ok;
}

bool DXDBManager::deleteRobots(const std::vector<std::shared_ptr<KQRobot>>& robots) {
    if (robots.empty() || !hasOpenAccount()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& r : robots) deleteRobotRow(r, db);
    });
    return true;
}

bool DXDBManager::deleteAllRobotsForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kRobotTable})); });
    return ok;
}

std::shared_ptr<KQRobot> DXDBManager::_robotFromResultSet(const KQResultSet& rs) {
    const std::string username = rs.stringForColumn("username");
    if (username.empty()) return nullptr;
    platform::Value dictionary = platform::Value::object();
    dictionary["username"] = username;
    if (!rs.columnIsNull("nickname")) dictionary["name"] = rs.stringForColumn("nickname");
    dictionary["activated"] = rs.boolForColumn("activated");
    return KQRobot::robotWithDictionary(dictionary);
}

std::optional<std::vector<std::shared_ptr<KQRobot>>> DXDBManager::fetchRobotsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQRobot>> list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@'", {kRobotTable}), {}, [&](const KQResultSet& rs) {
            if (auto r = _robotFromResultSet(rs)) list.push_back(std::move(r));
            return true;
        });
    });
    return list;
}
