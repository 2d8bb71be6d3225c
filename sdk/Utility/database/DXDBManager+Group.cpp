// Group and chatroom rows: the row encoding (member lists joined and enciphered) and the
// operations on the tables Group and Chatroom.
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBValues.h"

namespace {

// The two tables share one layout; only the table and the first four column names differ,
// so each has its own literal statements.
struct Table {
    // Goes into the label that encodeList hands to joinNames, for instance "admins of Group 42",
    // and not into any statement. The SQL texts below spell the table name out themselves.
    const char* name;
    // Column names are used for reading rows by name. The id column is read by groupFromResultSet
    // and chatroomFromResultSet, the next three by readInto.
    const char* id;
    const char* subject;
    const char* description;
    const char* style;
    // Ten marks, filled by the value list in writeGroupRow. The insert and replace texts must name
    // their columns in the same order, because that one list serves both.
    const char* insert;
    const char* replace;
    // Five marks: subject, description, style and maximum first, the id last because it belongs to
    // the WHERE clause. updateGroupRowInfo binds them in that order.
    const char* updateInfo;
    const char* remove;
    const char* removeAll;
    const char* selectOne;
    const char* selectAll;
};

// Filled by position, so a new field in Table needs a value at the same place here and in
// kChatroomTable. The table name stays in quotes in every statement because GROUP is an SQL
// keyword; written bare, it would be a syntax error.
constexpr Table kGroupTable{
    "Group",
    "groupId",
    "groupSubject",
    "groupDescription",
    "groupStyle",
    "INSERT INTO 'Group' ('groupId','groupSubject','groupDescription','groupStyle','maxUsersCount','owner','admins',"
    "'members','outcasts','occupantsMap') VALUES (?,?,?,?,?,?,?,?,?,?)",
    "REPLACE INTO 'Group' ('groupId','groupSubject','groupDescription','groupStyle','maxUsersCount','owner','admins',"
    "'members','outcasts','occupantsMap') VALUES (?,?,?,?,?,?,?,?,?,?)",
    "UPDATE 'Group' SET groupSubject=?,groupDescription=?,groupStyle=?,maxUsersCount=? WHERE groupId=?",
    "DELETE FROM 'Group' WHERE groupId=?",
    "DELETE FROM 'Group'",
    "SELECT * FROM 'Group' WHERE groupId=?",
    "SELECT * FROM 'Group'",
};

// Differs from kGroupTable in the table name and in the first four columns. From maxUsersCount
// onwards the names are equal, which is why readInto can spell those as literals for both tables.
constexpr Table kChatroomTable{
    "Chatroom",
    "chatroomId",
    "chatroomSubject",
    "chatroomDescription",
    "chatroomStyle",
    "INSERT INTO 'Chatroom' ('chatroomId','chatroomSubject','chatroomDescription','chatroomStyle','maxUsersCount',"
    "'owner','admins','members','outcasts','occupantsMap') VALUES (?,?,?,?,?,?,?,?,?,?)",
    "REPLACE INTO 'Chatroom' ('chatroomId','chatroomSubject','chatroomDescription','chatroomStyle','maxUsersCount',"
    "'owner','admins','members','outcasts','occupantsMap') VALUES (?,?,?,?,?,?,?,?,?,?)",
    "UPDATE 'Chatroom' SET chatroomSubject=?,chatroomDescription=?,chatroomStyle=?,maxUsersCount=? WHERE chatroomId=?",
    "DELETE FROM 'Chatroom' WHERE chatroomId=?",
    "DELETE FROM 'Chatroom'",
    "SELECT * FROM 'Chatroom' WHERE chatroomId=?",
    "SELECT * FROM 'Chatroom'",
};

const Table& tableFor(bool chatroom) { return chatroom ? kChatroomTable : kGroupTable; }

// A list joined with "," and enciphered; "" for an empty list. A name holding "," is left out
// (logged): it could not be split back.
std::string encodeList(const std::vector<std::string>& names, const char* column, const Table& table,
                       const std::string& id) {
    // The second argument says which list is being joined, so that a log line about a dropped name
    // can be traced to its column, table and row.
    auto joined = dxdb::joinNames(names, std::string(column) + " of " + table.name + " " + id);
    // No joined text gives a plain empty string rather than an enciphered one. readInto relies on
    // this: it tests the stored text for emptiness before it tries to decipher anything.
    return joined ? KQAES256Base64Encrypt(*joined) : std::string();
}

// An absent owner and an empty one are stored alike, as empty text that has not been enciphered.
// readInto then skips setOwner for such a row.
std::string encodeOwner(const std::optional<std::string>& owner) {
    return owner && !owner->empty() ? KQAES256Base64Encrypt(*owner) : std::string();
}

// The occupant map is kept just for groups of the public anonymous style. A record without a
// setting, with another style or without a map gets an empty column, which readInto passes over.
std::string encodeOccupants(const KQGroupInternal& record) {
    auto setting = record.groupSetting();
    auto map = record.occupantMap();
    if (!setting || setting->groupStyle() != KQGroupStylePublicAnonymous || !map) return std::string();
    return KQAES256Base64Encrypt(map->toJSONString());
}

// Reaches the record through the group inside the chatroom. Null at any step comes back as null,
// so callers can pass a null chatroom and test the result once.
std::shared_ptr<KQGroupInternal> internalOf(const std::shared_ptr<KQChatroom>& chatroom) {
    auto group = chatroom ? chatroom->group() : nullptr;
    return group ? group->internal() : nullptr;
}

// Fills the live group's record from a row.
void readInto(KQGroupInternal& record, const KQResultSet& rs, const Table& c) {
    record.setGroupSubject(rs.optionalStringForColumn(c.subject));
    record.setGroupDescription(rs.optionalStringForColumn(c.description));
    // Style and maximum are put into a fresh setting object, which then replaces the record's
    // setting as a whole. The style number is the one writeGroupRow stored, cast back to the enum.
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupMaxUsersCount(rs.longLongForColumn("maxUsersCount"));
    setting->setGroupStyle(static_cast<KQGroupStyle>(rs.longLongForColumn(c.style)));
    record.setGroupSetting(setting);

    if (auto owner = rs.stringForColumn("owner"); !owner.empty()) record.setOwner(KQAES256Base64Decrypt(owner));
    // One reader for three columns; the setter comes in as a member pointer. An empty column
    // returns early and leaves the record's list as it was, while text that cannot be deciphered
    // sets an empty list.
    auto readList = [&](const char* column, void (KQGroupInternal::*set)(const std::vector<std::string>&)) {
        const std::string stored = rs.stringForColumn(column);
        if (stored.empty()) return;
        auto plain = KQAES256Base64Decrypt(stored);
        (record.*set)(plain ? dxdb::splitNames(*plain) : std::vector<std::string>());
    };
    readList("admins", &KQGroupInternal::setAdmins);
    readList("members", &KQGroupInternal::setMembers);
    // The column is called outcasts, but the record calls the same list bans. The write side makes
    // the same pairing.
    readList("outcasts", &KQGroupInternal::setBans);
    // Must come after the three lists are read, since it counts what the record now holds. With 2
    // admins, 5 members and 1 ban the count is 2 + 5 + 1 + 1 = 9; the last 1 is added whether or
    // not an owner was read.
    record.setGroupOccupantsCount(std::int64_t(record.admins().size() + record.members().size() +
                                               record.bans().size() + 1));
    // The column is filled for public anonymous groups alone (see encodeOccupants), so for other
    // rows the map is left untouched. If deciphering fails, the parser is given empty text.
    if (auto stored = rs.stringForColumn("occupantsMap"); !stored.empty()) {
        auto plain = KQAES256Base64Decrypt(stored);
        record.setOccupantMap(KQGroupOccupantMap::occupantMapWithJSONString(plain.value_or("")));
    }
}

}  // namespace

// Shared by the insert and replace operations of both tables. It runs on the database handle it is
// given, so the caller decides whether the row is written alone or inside a transaction. A null
// record is refused with false, which lets batch callers pass the result of internalOf unchecked.
bool DXDBManager::writeGroupRow(bool replace, const std::shared_ptr<KQGroupInternal>& internal, bool chatroom,
                                KQDatabase& db) {
    if (!internal) return false;
    const Table& t = tableFor(chatroom);
    const std::string& id = internal->groupId();
    auto setting = internal->groupSetting();
    // The values follow the column order of the statement: id, subject, description, style,
    // maximum, owner, admins, members, outcasts, occupants. A record without a setting is stored
    // with style 0 and maximum 0.
    return db.executeUpdate(
        replace ? t.replace : t.insert,
        {id, dxdb::text(internal->groupSubject()), dxdb::text(internal->groupDescription()),
         setting ? std::int64_t(setting->groupStyle()) : std::int64_t(0),
         std::int64_t(setting ? setting->groupMaxUsersCount() : 0), encodeOwner(internal->owner()),
         encodeList(internal->admins(), "admins", t, id), encodeList(internal->members(), "members", t, id),
         encodeList(internal->bans(), "outcasts", t, id), encodeOccupants(*internal)});
}

// Rewrites subject, description, style and maximum and leaves the owner, the lists and the
// occupant map of the row alone. Without a setting, style and maximum are overwritten with 0. In
// SQLite an UPDATE that matches no row still succeeds, so true does not prove that the row exists.
bool DXDBManager::updateGroupRowInfo(const std::shared_ptr<KQGroupInternal>& internal, bool chatroom, KQDatabase& db) {
    if (!internal) return false;
    auto setting = internal->groupSetting();
    return db.executeUpdate(tableFor(chatroom).updateInfo,
                            {dxdb::text(internal->groupSubject()), dxdb::text(internal->groupDescription()),
                             setting ? std::int64_t(setting->groupStyle()) : std::int64_t(0),
                             std::int64_t(setting ? setting->groupMaxUsersCount() : 0), internal->groupId()});
}

// Removes the row and, on request, the conversation whose chatter is the same id.
bool DXDBManager::deleteGroupRow(const std::string& id, bool deleteConversation, bool chatroom, KQDatabase& db) {
    bool ok = db.executeUpdate(tableFor(chatroom).remove, {id});
    // The statement stands before "&& ok" so that the conversation is deleted even when the first
    // delete failed. The result is true when both succeeded.
    if (deleteConversation) ok = db.executeUpdate("DELETE FROM 'Conversation' WHERE chatter=?", {id}) && ok;
    return ok;
}

// ---- inserting and replacing -------------------------------------------------------------

bool DXDBManager::insertGroup(const std::shared_ptr<KQGroup>& group) {
    if (!group) return false;
    bool ok = false;
    // ok starts as false and is set inside the block, so it stays false if the block is not run.
    inDatabase([&](KQDatabase& db) { ok = writeGroupRow(false, group->internal(), false, db); });
    return ok;
}

bool DXDBManager::insertChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    if (!chatroom) return false;
    bool ok = false;
    // A chatroom without a record needs no test here: internalOf gives null and writeGroupRow
    // answers false.
    inDatabase([&](KQDatabase& db) { ok = writeGroupRow(false, internalOf(chatroom), true, db); });
    return ok;
}

// Writes all rows in one transaction. Null groups are skipped, and the result of a single row is
// not looked at: the return value is that of the transaction.
bool DXDBManager::insertGroups(const std::vector<std::shared_ptr<KQGroup>>& groups) {
    if (groups.empty() || !databaseQueue()) return false;
    return inTransaction([&](KQDatabase& db) {
        for (const auto& g : groups)
            if (g) writeGroupRow(false, g->internal(), false, db);
    });
}

// Null chatrooms pass through internalOf as null and are refused by writeGroupRow, so the loop
// needs no test. True says that the batch was handed to a transaction; results of single rows are
// not collected.
bool DXDBManager::insertChatrooms(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms) {
    if (chatrooms.empty() || !databaseQueue()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& r : chatrooms) writeGroupRow(false, internalOf(r), true, db);
    });
    return true;
}

// Uses REPLACE: where the new row conflicts on a unique key, SQLite drops the old row and inserts
// the new one whole. The record must therefore be complete, its lists included. To change the
// descriptive columns alone, use updateGroupInternalInfo.
bool DXDBManager::replaceGroupInternal(const std::shared_ptr<KQGroupInternal>& internal) {
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeGroupRow(true, internal, false, db); });
    return ok;
}

bool DXDBManager::replaceGroup(const std::shared_ptr<KQGroup>& group) {
    return group ? replaceGroupInternal(group->internal()) : false;
}

bool DXDBManager::replaceChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    auto internal = internalOf(chatroom);
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = writeGroupRow(true, internal, true, db); });
    return ok;
}

// ---- deleting ----------------------------------------------------------------------------

bool DXDBManager::deleteGroup(const std::string& groupId, bool deleteConversation) {
    if (groupId.empty()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = deleteGroupRow(groupId, deleteConversation, false, db); });
    return ok;
}

// Chatrooms share the Conversation table with groups, so deleteConversation works here as it does
// in deleteGroup, with the chatroom id as the chatter.
bool DXDBManager::deleteChatroom(const std::string& chatroomId, bool deleteConversation) {
    if (chatroomId.empty()) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = deleteGroupRow(chatroomId, deleteConversation, true, db); });
    return ok;
}

// Empty ids are skipped inside the loop. A list with nothing but empty ids still gives true, since
// the answer covers the batch and not single rows.
bool DXDBManager::deleteGroupIds(const StringList& groupIds, bool deleteConversation) {
    if (groupIds.empty() || !databaseQueue()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& id : groupIds)
            if (!id.empty()) deleteGroupRow(id, deleteConversation, false, db);
    });
    return true;
}

bool DXDBManager::deleteChatrooms(const StringList& chatroomIds, bool deleteConversation) {
    if (chatroomIds.empty() || !databaseQueue()) return false;
    inTransaction([&](KQDatabase& db) {
        for (const auto& id : chatroomIds)
            if (!id.empty()) deleteGroupRow(id, deleteConversation, true, db);
    });
    return true;
}

// The account serves as a guard: the call goes on when isLoginAccount accepts it. The statement
// itself has no WHERE clause and empties the whole table. Rows in Conversation are not touched.
bool DXDBManager::deleteAllGroupsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    return executeUpdate(kGroupTable.removeAll);
}

bool DXDBManager::deleteAllChatroomsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    return executeUpdate(kChatroomTable.removeAll);
}

// ---- updating ----------------------------------------------------------------------------

bool DXDBManager::updateGroupOccupants(const std::shared_ptr<KQGroup>& group) {
    auto internal = group ? group->internal() : nullptr;
    if (!internal) return false;
    // The id goes into the log label of each list as well as into the WHERE clause.
    const std::string& id = internal->groupId();
    // Writes the owner and the three lists together and leaves occupantsMap as it is. The lists
    // are stored whole, so the group's record must hold the full membership when this is called,
    // not just the names that changed.
    return executeUpdate("UPDATE 'Group' SET owner=?,admins=?,members=?,outcasts=? WHERE groupId=?",
                         {encodeOwner(internal->owner()), encodeList(internal->admins(), "admins", kGroupTable, id),
                          encodeList(internal->members(), "members", kGroupTable, id),
                          encodeList(internal->bans(), "outcasts", kGroupTable, id), id});
}

// Stores the complete ban list again, not a difference. An empty list clears the column, which
// readInto later takes as nothing to set.
bool DXDBManager::updateGroupBans(const std::shared_ptr<KQGroup>& group) {
    auto internal = group ? group->internal() : nullptr;
    if (!internal) return false;
    const std::string& id = internal->groupId();
    return executeUpdate("UPDATE 'Group' SET outcasts=? WHERE groupId=?",
                         {encodeList(internal->bans(), "outcasts", kGroupTable, id), id});
}

bool DXDBManager::updateGroupInternalInfo(const std::shared_ptr<KQGroupInternal>& internal) {
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = updateGroupRowInfo(internal, false, db); });
    return ok;
}

bool DXDBManager::updateGroupInfo(const std::shared_ptr<KQGroup>& group) {
    return group ? updateGroupInternalInfo(group->internal()) : false;
}

bool DXDBManager::updateChatroomInfo(const std::shared_ptr<KQChatroom>& chatroom) {
    auto internal = internalOf(chatroom);
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](KQDatabase& db) { ok = updateGroupRowInfo(internal, true, db); });
    return ok;
}

bool DXDBManager::updateGroupsInfo(const std::vector<std::shared_ptr<KQGroup>>& groups) {
    if (groups.empty() || !databaseQueue()) return false;
    // The copy holds its own shared pointers, so the groups stay alive and the loop does not
    // depend on the caller's vector.
    const auto copy = groups;
    inDatabase([&](KQDatabase& db) {
        for (const auto& g : copy)
            if (g) updateGroupRowInfo(g->internal(), false, db);
    });
    return true;
}

bool DXDBManager::updateChatroomsInfo(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms) {
    if (chatrooms.empty() || !databaseQueue()) return false;
    const auto copy = chatrooms;
    inDatabase([&](KQDatabase& db) {
        // A null chatroom becomes a null record, which updateGroupRowInfo refuses, so one bad
        // entry does not stop the others.
        for (const auto& r : copy) updateGroupRowInfo(internalOf(r), true, db);
    });
    return true;
}

// ---- reading -----------------------------------------------------------------------------

std::shared_ptr<KQGroup> DXDBManager::groupFromResultSet(const KQResultSet& rs) {
    auto group = KQGroup::groupWithId(rs.stringForColumn(kGroupTable.id));
    auto record = group ? group->internal() : nullptr;
    if (!record) return nullptr;
    readInto(*record, rs, kGroupTable);
    return group;
}

std::shared_ptr<KQChatroom> DXDBManager::chatroomFromResultSet(const KQResultSet& rs) {
    auto chatroom = KQChatroom::chatroomWithId(rs.stringForColumn(kChatroomTable.id));
    auto record = internalOf(chatroom);
    if (!record) return nullptr;
    readInto(*record, rs, kChatroomTable);
    return chatroom;
}

std::shared_ptr<KQGroup> DXDBManager::fetchGroupForID(const std::string& groupId) {
    if (groupId.empty()) return nullptr;
    std::shared_ptr<KQGroup> group;
    inDatabase([&](KQDatabase& db) {
        // The callback answers false to stop after the first row. With no matching row it is not
        // called, and the result stays null.
        db.executeQuery(kGroupTable.selectOne, {groupId}, [&](const KQResultSet& rs) {
            group = groupFromResultSet(rs);
            return false;
        });
    });
    return group;
}

std::shared_ptr<KQChatroom> DXDBManager::fetchChatroomForID(const std::string& chatroomId) {
    if (chatroomId.empty()) return nullptr;
    std::shared_ptr<KQChatroom> chatroom;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery(kChatroomTable.selectOne, {chatroomId}, [&](const KQResultSet& rs) {
            chatroom = chatroomFromResultSet(rs);
            return false;
        });
    });
    return chatroom;
}

// No value means that the account was refused; an empty list means that no row gave a group.
// Callers should keep the two apart.
std::optional<std::vector<std::shared_ptr<KQGroup>>> DXDBManager::fetchAllGroupsForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQGroup>> list;
    inDatabase([&](KQDatabase& db) {
        db.executeQuery(kGroupTable.selectAll, {}, [&](const KQResultSet& rs) {
            // A row for which no group could be made is left out, and the reading goes on with the
            // next one.
            if (auto g = groupFromResultSet(rs)) list.push_back(std::move(g));
            return true;
        });
    });
    return list;
}

std::optional<std::vector<std::shared_ptr<KQChatroom>>> DXDBManager::fetchAllChatroomsForAccount(
    const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQChatroom>> list;
    inDatabase([&](KQDatabase& db) {
        // The callback answers true so that the query runs on through all rows, unlike
        // fetchChatroomForID, which stops after one.
        db.executeQuery(kChatroomTable.selectAll, {}, [&](const KQResultSet& rs) {
            if (auto r = chatroomFromResultSet(rs)) list.push_back(std::move(r));
            return true;
        });
    });
    return list;
}
