// Pending receipts, the profile row with the ignored group ids, buddies and robots.
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBValues.h"

namespace {

// Values bind by position, so the column order here has to stay in step with the argument list in
// writeReceipt. "from" and "to" are SQL keywords and need their quotes. In a WHERE expression, by
// contrast, SQLite would read a single-quoted name as a string literal, which is why the
// conditions further down leave column names bare.
constexpr const char* kInsertReceipt =
    "INSERT INTO 'Receipt' ('receiptId','from','to','isGroup','isAnonymous','timestamp','type') VALUES (?,?,?,?,?,?,?)";
// Shares its column list with kInsertReceipt so that writeReceipt can serve both. They differ on a
// uniqueness conflict: a plain INSERT fails, while REPLACE deletes the conflicting row and then
// inserts the new one.
constexpr const char* kReplaceReceipt =
    "REPLACE INTO 'Receipt' ('receiptId','from','to','isGroup','isAnonymous','timestamp','type') VALUES "
    "(?,?,?,?,?,?,?)";
// writeBuddy binds these three columns in this order, for this statement and for kReplaceBuddy.
constexpr const char* kInsertBuddy =
    "INSERT INTO 'Buddy' ('username','followState','isPendingApproval') VALUES (?,?,?)";
constexpr const char* kReplaceBuddy =
    "REPLACE INTO 'Buddy' ('username','followState','isPendingApproval') VALUES (?,?,?)";
// The column order matches writeRobot; a new column has to go into both robot statements and into
// its argument list.
constexpr const char* kInsertRobot = "INSERT INTO 'Robot' ('username','nickname','activated') VALUES (?,?,?)";
constexpr const char* kReplaceRobot = "REPLACE INTO 'Robot' ('username','nickname','activated') VALUES (?,?,?)";

}  // namespace

// ---- receipts ----------------------------------------------------------------------------

bool DXDBManager::writeReceipt(const char* sql, const std::shared_ptr<KQReceipt>& receipt, KQDatabase& db) {
    // The batch methods pass their entries on without checking them, so this test is what lets a
    // null entry be skipped while the rest of the batch goes on.
    if (!receipt) return false;
    // The receipt's chatId is what lands in the receiptId column; receiptFromResultSet reverses
    // the same mapping.
    return db.executeUpdate(sql, {dxdb::text(receipt->chatId()), dxdb::text(receipt->from()), dxdb::text(receipt->to()),
                                  dxdb::flag(receipt->isGroup()), dxdb::flag(receipt->isAnonymous()),
                                  receipt->timestamp(), receipt->type()});
}

// A row is matched on id and type together, so deleting a receipt of one type leaves a row with
// the same id and another type in place.
bool DXDBManager::deleteReceiptRow(const std::shared_ptr<KQReceipt>& receipt, KQDatabase& db) {
    if (!receipt) return false;
    return db.executeUpdate("DELETE FROM 'Receipt' WHERE receiptId=? AND type=?",
                            {dxdb::text(receipt->chatId()), receipt->type()});
}

bool DXDBManager::insertReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    // Starts as false so that a block that never runs reports failure. The lambda writes to this
    // local by reference, so the method depends on inDatabase finishing the block before it
    // returns.
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeReceipt(kInsertReceipt, receipt, db); });
    return ok;
}

bool DXDBManager::insertReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty() || !databaseQueue()) return false;
    // The result comes from inTransaction alone. What writeReceipt returns for each row is
    // dropped, so true does not prove that every receipt was stored; null entries, for instance,
    // are passed over.
    return inTransaction([&](KQDatabase& db) {
        for (const auto& r : receipts) writeReceipt(kInsertReceipt, r, db);
    });
}

bool DXDBManager::replaceReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeReceipt(kReplaceReceipt, receipt, db); });
    return ok;
}

// Nothing is reported back: the method returns void and the result of each row is discarded. A
// null entry is skipped by writeReceipt.
void DXDBManager::replaceReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty()) return;
    inDatabase([&](KQDatabase& db) {
        for (const auto& r : receipts) writeReceipt(kReplaceReceipt, r, db);
    });
}

bool DXDBManager::deleteReceipt(const std::shared_ptr<KQReceipt>& receipt) {
    if (!receipt) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = deleteReceiptRow(receipt, db); });
    return ok;
}

void DXDBManager::deleteReceipts(const std::vector<std::shared_ptr<KQReceipt>>& receipts) {
    if (receipts.empty()) return;
    inDatabase([&](KQDatabase& db) {
        // deleteReceiptRow does its own null check, so entries can be handed over as they are.
        for (const auto& r : receipts) deleteReceiptRow(r, db);
    });
}

bool DXDBManager::deleteAllReceiptsForType(std::int64_t type, const std::string& account) {
    // The account only decides whether the call may proceed. It is not part of the DELETE, which
    // removes rows of this type whatever their sender or recipient.
    if (!isLoginAccount(account)) return false;
    return executeUpdate("DELETE FROM 'Receipt' WHERE type=?", {type});
}

// Columns are looked up by name, so the SELECT * queries that feed this method do not depend on
// the table's column order, but they do depend on these exact names.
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
    // Callers get nullptr both for an empty id and when no row matches.
    if (receiptId.empty()) return nullptr;
    std::shared_ptr<KQReceipt> receipt;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'Receipt' WHERE receiptId=? AND type=?", {receiptId, type},
                        [&](const KQResultSet& rs) {
                            receipt = receiptFromResultSet(rs);
                            // One row is enough here, so the callback returns false; the list
                            // queries return true to go on to the next row.
                            return false;
                        });
    });
    return receipt;
}

std::optional<std::vector<std::shared_ptr<KQReceipt>>> DXDBManager::fetchReceiptsForIDs(const StringList& receiptIds,
                                                                                        std::int64_t type) {
    // An empty request yields nullopt, whereas a request that matches no rows yields an empty
    // vector.
    if (receiptIds.empty()) return std::nullopt;
    std::vector<DXSQLValue> args;
    // Empty ids are dropped before the placeholders are counted, so marks and arguments stay equal
    // in number.
    for (const auto& id : receiptIds)
        if (!id.empty()) args.emplace_back(id);
    // The count has to be taken before the type is appended, because it sizes the IN list only.
    // For ids "a", "" and "b" it is 2; args then grows to three values, the last one bound to the
    // mark after "type=".
    const std::size_t idCount = args.size();
    args.emplace_back(type);
    std::vector<std::shared_ptr<KQReceipt>> list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery(dxdb::withMarks("SELECT * FROM 'Receipt' WHERE receiptId IN (", idCount, ") AND type=?"), args,
                        [&](const KQResultSet& rs) {
                            list.push_back(receiptFromResultSet(rs));
                            return true;
                        });
    });
    return list;
}

std::optional<std::vector<std::shared_ptr<KQReceipt>>> DXDBManager::fetchReceiptsForType(std::int64_t type,
                                                                                         const std::string& account) {
    // nullopt means the account was refused; an empty vector means the query delivered no rows.
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQReceipt>> list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("select * from 'Receipt' where type=?", {type}, [&](const KQResultSet& rs) {
            list.push_back(receiptFromResultSet(rs));
            return true;
        });
    });
    return list;
}

// ---- profile -----------------------------------------------------------------------------

void DXDBManager::updateIgnoredGroupIds(const StringList& groupIds, const std::string& account) {
    // The statement below replaces the whole Profile row, so its subselect carries the stored
    // blackList over; without it, saving group ids would wipe that column. For an account with no
    // row yet the subselect gives NULL. The numbered marks let two arguments fill several places,
    // and IS, unlike =, also gives a definite answer when the stored ids are NULL.
    if (!isLoginAccount(account)) return;
    // Stays empty for an empty list, which overwrites earlier ids with an empty string; the fetch
    // method then reports nullopt.
    std::string joined;
    if (!groupIds.empty()) {
        auto kept = dxdb::joinNames(groupIds, "the ignored group ids");
        // When joinNames gives no result the stored ids are left untouched, rather than being
        // replaced by an empty string.
        if (!kept) return;
        joined = std::move(*kept);
    }
    // Unchanged ids (each sign-in fetches them) write nothing: no commit, no sync.
    executeUpdate("INSERT OR REPLACE INTO 'Profile' (account,ignoredGroupIds,blackList) "
                  "SELECT ?1,?2,(SELECT blackList FROM 'Profile' WHERE account=?1) "
                  "WHERE NOT EXISTS (SELECT 1 FROM 'Profile' WHERE account=?1 AND ignoredGroupIds IS ?2)",
                  {account, std::move(joined)});
}

std::optional<DXDBManager::StringList> DXDBManager::fetchIgnoredGroupIdsForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::string stored;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT ignoredGroupIds FROM 'Profile' WHERE account=?", {account}, [&](const KQResultSet& rs) {
            stored = rs.stringForColumn("ignoredGroupIds");
            return false;
        });
    });
    // An account without a row and one whose ids were cleared look the same to the caller: both
    // give nullopt, not an empty list.
    if (stored.empty()) return std::nullopt;
    return dxdb::splitNames(stored);
}

// ---- buddies -----------------------------------------------------------------------------

bool DXDBManager::writeBuddy(const char* sql, const std::shared_ptr<KQBuddy>& buddy, KQDatabase& db) {
    // Repeats the test made by insertBuddy and replaceBuddy because insertBuddies does not look at
    // its entries; there, a null or unnamed buddy is simply skipped.
    if (!buddy || buddy->username().empty()) return false;
    return db.executeUpdate(
        sql, {buddy->username(), std::int64_t(buddy->followState()), dxdb::flag(buddy->isPendingApproval())});
}

bool DXDBManager::deleteBuddyRow(const std::shared_ptr<KQBuddy>& buddy, KQDatabase& db) {
    if (!buddy || buddy->username().empty()) return false;
    return db.executeUpdate("DELETE FROM 'Buddy' WHERE username=?", {buddy->username()});
}

bool DXDBManager::insertBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    // Checked before the database is entered, so an unusable buddy or a missing open account costs
    // no database work.
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeBuddy(kInsertBuddy, buddy, db); });
    return ok;
}

bool DXDBManager::insertBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies) {
    if (buddies.empty() || !hasOpenAccount()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& b : buddies) writeBuddy(kInsertBuddy, b, db);
    });
    // Means that the list was not empty and an account was open. Neither the transaction's result
    // nor that of single rows is passed on, unlike in insertReceipts.
    return true;
}

bool DXDBManager::replaceBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeBuddy(kReplaceBuddy, buddy, db); });
    return ok;
}

bool DXDBManager::deleteBuddy(const std::shared_ptr<KQBuddy>& buddy) {
    if (!buddy || buddy->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = deleteBuddyRow(buddy, db); });
    return ok;
}

bool DXDBManager::deleteBuddies(const std::vector<std::shared_ptr<KQBuddy>>& buddies) {
    if (buddies.empty() || !hasOpenAccount()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& b : buddies) deleteBuddyRow(b, db);
    });
    // As in insertBuddies, true does not tell how many rows were affected; a username that is not
    // in the table goes unnoticed.
    return true;
}

bool DXDBManager::deleteAllBuddiesForAccount(const std::string& account) {
    // The statement has no WHERE clause and empties the table, so this account test is the only
    // condition on it.
    if (!isLoginAccount(account)) return false;
    return executeUpdate("DELETE FROM 'Buddy'");
}

std::shared_ptr<KQBuddy> DXDBManager::_buddyFromResultSet(const KQResultSet& rs) {
    const std::string username = rs.stringForColumn("username");
    // Rows without a username produce no object; fetchBuddiesForLoginAccount leaves them out of
    // its list.
    if (username.empty()) return nullptr;
    auto buddy = KQBuddy::buddyWithUsername(username);
    // Reverses the integer cast in writeBuddy. The numeric values of KQBuddyFollowState are
    // therefore part of the stored data, and renumbering them would change the meaning of existing
    // rows.
    buddy->setFollowState(static_cast<KQBuddyFollowState>(rs.longLongForColumn("followState")));
    buddy->setIsPendingApproval(rs.boolForColumn("isPendingApproval"));
    return buddy;
}

std::optional<std::vector<std::shared_ptr<KQBuddy>>> DXDBManager::fetchBuddiesForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQBuddy>> list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'Buddy'", {}, [&](const KQResultSet& rs) {
            // A nullptr row is skipped, and the callback still returns true so that the rows after
            // it are read.
            if (auto b = _buddyFromResultSet(rs)) list.push_back(std::move(b));
            return true;
        });
    });
    return list;
}

// ---- robots ------------------------------------------------------------------------------

bool DXDBManager::writeRobot(const char* sql, const std::shared_ptr<KQRobot>& robot, KQDatabase& db) {
    // Guards the batch path, where insertRobots passes entries on unchecked.
    if (!robot || robot->username().empty()) return false;
    return db.executeUpdate(sql, {robot->username(), robot->nickname(), dxdb::flag(robot->activated())});
}

bool DXDBManager::deleteRobotRow(const std::shared_ptr<KQRobot>& robot, KQDatabase& db) {
    // Deletion goes by username alone; nickname and activated of the passed robot play no part.
    if (!robot || robot->username().empty()) return false;
    return db.executeUpdate("DELETE FROM 'Robot' WHERE username=?", {robot->username()});
}

bool DXDBManager::insertRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeRobot(kInsertRobot, robot, db); });
    return ok;
}

bool DXDBManager::replaceRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeRobot(kReplaceRobot, robot, db); });
    return ok;
}

bool DXDBManager::insertRobots(const std::vector<std::shared_ptr<KQRobot>>& robots) {
    if (robots.empty() || !hasOpenAccount()) return false;
    inTransaction([&](KQDatabase& db) {
        // A robot that is null or has no username is skipped without stopping the loop.
        for (const auto& r : robots) writeRobot(kInsertRobot, r, db);
    });
    return true;
}

bool DXDBManager::deleteRobot(const std::shared_ptr<KQRobot>& robot) {
    if (!robot || robot->username().empty() || !hasOpenAccount()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = deleteRobotRow(robot, db); });
    return ok;
}

bool DXDBManager::deleteRobots(const std::vector<std::shared_ptr<KQRobot>>& robots) {
    if (robots.empty() || !hasOpenAccount()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& r : robots) deleteRobotRow(r, db);
    });
    return true;
}

bool DXDBManager::deleteAllRobotsForAccount(const std::string& account) {
    // The account is tested but not used in the SQL, which clears the whole Robot table.
    if (!isLoginAccount(account)) return false;
    return executeUpdate("DELETE FROM 'Robot'");
}

std::shared_ptr<KQRobot> DXDBManager::_robotFromResultSet(const KQResultSet& rs) {
    const std::string username = rs.stringForColumn("username");
    if (username.empty()) return nullptr;
    // The robot is built through a dictionary, whose keys are not all column names: the nickname
    // column goes in under "name".
    platform::Value dictionary = platform::Value::object();
    dictionary["username"] = username;
    // A NULL nickname leaves the key out altogether, which keeps "no nickname" distinct from an
    // empty one in the dictionary.
    if (!rs.columnIsNull("nickname")) dictionary["name"] = rs.stringForColumn("nickname");
    dictionary["activated"] = rs.boolForColumn("activated");
    return KQRobot::robotWithDictionary(dictionary);
}

std::optional<std::vector<std::shared_ptr<KQRobot>>> DXDBManager::fetchRobotsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQRobot>> list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery("SELECT * FROM 'Robot'", {}, [&](const KQResultSet& rs) {
            // Drops rows for which _robotFromResultSet returned nullptr, such as those without a
            // username, so the list holds no null entries.
            if (auto r = _robotFromResultSet(rs)) list.push_back(std::move(r));
            return true;
        });
    });
    return list;
}
