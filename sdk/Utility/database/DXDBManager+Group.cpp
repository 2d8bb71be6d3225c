// Group and chatroom rows: the row encoding (member lists joined and enciphered) and the
// operations on the tables Group and Chatroom.
#include <SQLiteCpp/Database.h>

#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/Category/NSString+KQEncryption.h"
#include "Utility/database/DXDBManager.h"
#include "Utility/database/DXDBStatement.h"

namespace {

struct Columns {
    const char* table;
    const char* id;
    const char* subject;
    const char* description;
    const char* style;
};
constexpr Columns kGroupColumns{DXDBManager::kGroupTable, "groupId", "groupSubject", "groupDescription", "groupStyle"};
constexpr Columns kChatroomColumns{DXDBManager::kChatroomTable, "chatroomId", "chatroomSubject", "chatroomDescription",
                                   "chatroomStyle"};
const Columns& columnsFor(bool chatroom) { return chatroom ? kChatroomColumns : kGroupColumns; }

// A list joined with "," and enciphered; "" for an empty list. nullopt when a name holds ","
// (it could not be split back).
std::optional<std::string> encodeList(const std::vector<std::string>& names) {
    if (names.empty()) return std::string();
    std::string joined;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].find(',') != std::string::npos) return std::nullopt;
        if (i) joined += ",";
        joined += names[i];
    }
    return KQAES256Base64Encrypt(joined);
}

std::string encodeOwner(const std::optional<std::string>& owner) {
    return owner && !owner->empty() ? KQAES256Base64Encrypt(*owner) : std::string();
}

std::string encodeOccupants(const KQGroupInternal& record) {
    auto setting = record.groupSetting();
    auto map = record.occupantMap();
    if (!setting || setting->groupStyle() != KQGroupStylePublicAnonymous || !map) return std::string();
    return KQAES256Base64Encrypt(map->toJSONString());
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        out.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

struct Encoded {
    std::string owner, admins, members, outcasts, occupants;
};

std::optional<Encoded> encode(const KQGroupInternal& record) {
    auto admins = encodeList(record.admins());
    auto members = encodeList(record.members());
    auto bans = encodeList(record.bans());
    if (!admins || !members || !bans) return std::nullopt;
    return Encoded{encodeOwner(record.owner()), *admins, *members, *bans, encodeOccupants(record)};
}

std::shared_ptr<KQGroupInternal> internalOf(const std::shared_ptr<KQChatroom>& chatroom) {
    auto group = chatroom ? chatroom->group() : nullptr;
    return group ? group->internal() : nullptr;
}

// Fills the live group's record from a row.
void readInto(KQGroupInternal& record, const KQResultSet& rs, const Columns& c) {
    record.setGroupSubject(rs.optionalStringForColumn(c.subject));
    record.setGroupDescription(rs.optionalStringForColumn(c.description));
    auto setting = KQGroupStyleSetting::init();
    setting->setGroupMaxUsersCount(rs.longLongForColumn("maxUsersCount"));
    setting->setGroupStyle(static_cast<KQGroupStyle>(rs.longLongForColumn(c.style)));
    record.setGroupSetting(setting);

    if (auto owner = rs.stringForColumn("owner"); !owner.empty()) record.setOwner(KQAES256Base64Decrypt(owner));
    auto readList = [&](const char* column, void (KQGroupInternal::*set)(const std::vector<std::string>&)) {
        const std::string stored = rs.stringForColumn(column);
        if (stored.empty()) return;
        auto plain = KQAES256Base64Decrypt(stored);
        (record.*set)(plain ? split(*plain) : std::vector<std::string>());
    };
    readList("admins", &KQGroupInternal::setAdmins);
    readList("members", &KQGroupInternal::setMembers);
    readList("outcasts", &KQGroupInternal::setBans);
    record.setGroupOccupantsCount(std::int64_t(record.admins().size() + record.members().size() +
                                               record.bans().size() + 1));
    if (auto stored = rs.stringForColumn("occupantsMap"); !stored.empty()) {
        auto plain = KQAES256Base64Decrypt(stored);
        record.setOccupantMap(KQGroupOccupantMap::occupantMapWithJSONString(plain.value_or("")));
    }
}

}  // namespace

bool DXDBManager::writeGroupRow(const char* verb, const char* table, const std::shared_ptr<KQGroupInternal>& internal,
                                bool chatroom, SQLite::Database& db) {
    if (!internal) return false;
    auto encoded = encode(*internal);
    if (!encoded) return false;
    const Columns& c = columnsFor(chatroom);
    auto setting = internal->groupSetting();
    return DXDBStatement::executeUpdate(
        db,
        format(std::string(verb) + " INTO '%@' ('%@','%@','%@','%@','%@','%@','%@','%@','%@','%@') VALUES "
                                   "(?,?,?,?,?,?,?,?,?,?)",
               {table, c.id, c.subject, c.description, c.style, "maxUsersCount", "owner", "admins", "members",
                "outcasts", "occupantsMap"}),
        {internal->groupId(), DXDBStatement::text(internal->groupSubject()),
         DXDBStatement::text(internal->groupDescription()), (setting ? std::int64_t(setting->groupStyle()) : std::int64_t(0)),
         std::int64_t(setting ? setting->groupMaxUsersCount() : 0), encoded->owner, encoded->admins, encoded->members,
         encoded->outcasts, encoded->occupants});
}

bool DXDBManager::updateGroupRowInfo(const std::shared_ptr<KQGroupInternal>& internal, bool chatroom,
                                     SQLite::Database& db) {
    if (!internal) return false;
    const Columns& c = columnsFor(chatroom);
    auto setting = internal->groupSetting();
    return DXDBStatement::executeUpdate(
        db,
        format("UPDATE '%@' SET %@=?,%@=?,%@=?,%@=? WHERE %@=?",
               {c.table, c.subject, c.description, c.style, "maxUsersCount", c.id}),
        {DXDBStatement::text(internal->groupSubject()), DXDBStatement::text(internal->groupDescription()),
         (setting ? std::int64_t(setting->groupStyle()) : std::int64_t(0)), std::int64_t(setting ? setting->groupMaxUsersCount() : 0),
         internal->groupId()});
}

bool DXDBManager::deleteGroupRow(const std::string& id, bool deleteConversation, bool chatroom, SQLite::Database& db) {
    const Columns& c = columnsFor(chatroom);
    bool ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {c.table, c.id}), {id});
    if (deleteConversation)
        ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@' WHERE %@=?", {kConversationTable, "chatter"}),
                                          {id}) &&
             ok;
    return ok;
}

// ---- inserting and replacing -------------------------------------------------------------

bool DXDBManager::insertGroup(const std::shared_ptr<KQGroup>& group) {
    if (!group) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeGroupRow("INSERT", kGroupTable, group->internal(), false, db); });
    return ok;
}

bool DXDBManager::insertChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    if (!chatroom) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeGroupRow("INSERT", kChatroomTable, internalOf(chatroom), true, db); });
    return ok;
}

bool DXDBManager::insertGroups(const std::vector<std::shared_ptr<KQGroup>>& groups) {
    if (groups.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& g : groups)
            if (g) writeGroupRow("INSERT", kGroupTable, g->internal(), false, db);
    });
    return true;
}

bool DXDBManager::insertChatrooms(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms) {
    if (chatrooms.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& r : chatrooms) writeGroupRow("INSERT", kChatroomTable, internalOf(r), true, db);
    });
    return true;
}

bool DXDBManager::replaceGroupInternal(const std::shared_ptr<KQGroupInternal>& internal) {
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeGroupRow("REPLACE", kGroupTable, internal, false, db); });
    return ok;
}

bool DXDBManager::replaceGroup(const std::shared_ptr<KQGroup>& group) {
    return group ? replaceGroupInternal(group->internal()) : false;
}

bool DXDBManager::replaceChatroom(const std::shared_ptr<KQChatroom>& chatroom) {
    auto internal = internalOf(chatroom);
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = writeGroupRow("REPLACE", kChatroomTable, internal, true, db); });
    return ok;
}

// ---- deleting ----------------------------------------------------------------------------

bool DXDBManager::deleteGroup(const std::string& groupId, bool deleteConversation) {
    if (groupId.empty()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = deleteGroupRow(groupId, deleteConversation, false, db); });
    return ok;
}

bool DXDBManager::deleteChatroom(const std::string& chatroomId, bool deleteConversation) {
    if (chatroomId.empty()) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = deleteGroupRow(chatroomId, deleteConversation, true, db); });
    return ok;
}

bool DXDBManager::deleteGroupIds(const StringList& groupIds, bool deleteConversation) {
    if (groupIds.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& id : groupIds)
            if (!id.empty()) deleteGroupRow(id, deleteConversation, false, db);
    });
    return true;
}

bool DXDBManager::deleteChatrooms(const StringList& chatroomIds, bool deleteConversation) {
    if (chatroomIds.empty() || !databaseQueue()) return false;
    inTransaction([&](SQLite::Database& db) {
        for (const auto& id : chatroomIds)
            if (!id.empty()) deleteGroupRow(id, deleteConversation, true, db);
    });
    return true;
}

bool DXDBManager::deleteAllGroupsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kGroupTable})); });
    return ok;
}

bool DXDBManager::deleteAllChatroomsForLoginAccount(const std::string& account) {
    if (!isLoginAccount(account)) return false;
    bool ok = false;
    inDatabase(
        [&](SQLite::Database& db) { ok = DXDBStatement::executeUpdate(db, format("DELETE FROM '%@'", {kChatroomTable})); });
    return ok;
}

// ---- updating ----------------------------------------------------------------------------

bool DXDBManager::updateGroupOccupants(const std::shared_ptr<KQGroup>& group) {
    auto internal = group ? group->internal() : nullptr;
    if (!internal) return false;
    auto encoded = encode(*internal);
    if (!encoded) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(
            db,
            format("UPDATE '%@' SET %@=?,%@=?,%@=?,%@=? WHERE %@=?",
                   {kGroupTable, "owner", "admins", "members", "outcasts", "groupId"}),
            {encoded->owner, encoded->admins, encoded->members, encoded->outcasts, internal->groupId()});
    });
    return ok;
}

bool DXDBManager::updateGroupBans(const std::shared_ptr<KQGroup>& group) {
    auto internal = group ? group->internal() : nullptr;
    if (!internal) return false;
    auto bans = encodeList(internal->bans());
    if (!bans) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) {
        ok = DXDBStatement::executeUpdate(db, format("UPDATE '%@' SET %@=? WHERE %@=?", {kGroupTable, "outcasts", "groupId"}),
                                          {*bans, internal->groupId()});
    });
    return ok;
}

bool DXDBManager::updateGroupInternalInfo(const std::shared_ptr<KQGroupInternal>& internal) {
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = updateGroupRowInfo(internal, false, db); });
    return ok;
}

bool DXDBManager::updateGroupInfo(const std::shared_ptr<KQGroup>& group) {
    return group ? updateGroupInternalInfo(group->internal()) : false;
}

bool DXDBManager::updateChatroomInfo(const std::shared_ptr<KQChatroom>& chatroom) {
    auto internal = internalOf(chatroom);
    if (!internal) return false;
    bool ok = false;
    inDatabase([&](SQLite::Database& db) { ok = updateGroupRowInfo(internal, true, db); });
    return ok;
}

bool DXDBManager::updateGroupsInfo(const std::vector<std::shared_ptr<KQGroup>>& groups) {
    if (groups.empty() || !databaseQueue()) return false;
    const auto copy = groups;
    inDatabase([&](SQLite::Database& db) {
        for (const auto& g : copy)
            if (g) updateGroupRowInfo(g->internal(), false, db);
    });
    return true;
}

bool DXDBManager::updateChatroomsInfo(const std::vector<std::shared_ptr<KQChatroom>>& chatrooms) {
    if (chatrooms.empty() || !databaseQueue()) return false;
    const auto copy = chatrooms;
    inDatabase([&](SQLite::Database& db) {
        for (const auto& r : copy) updateGroupRowInfo(internalOf(r), true, db);
    });
    return true;
}

// ---- reading -----------------------------------------------------------------------------

std::shared_ptr<KQGroup> DXDBManager::groupFromResultSet(const KQResultSet& rs) {
    auto group = KQGroup::groupWithId(rs.stringForColumn("groupId"));
    auto record = group ? group->internal() : nullptr;
    if (!record) return nullptr;
    readInto(*record, rs, kGroupColumns);
    return group;
}

std::shared_ptr<KQChatroom> DXDBManager::chatroomFromResultSet(const KQResultSet& rs) {
    auto chatroom = KQChatroom::chatroomWithId(rs.stringForColumn("chatroomId"));
    auto record = internalOf(chatroom);
    if (!record) return nullptr;
    readInto(*record, rs, kChatroomColumns);
    return chatroom;
}

std::shared_ptr<KQGroup> DXDBManager::fetchGroupForID(const std::string& groupId) {
    if (groupId.empty()) return nullptr;
    std::shared_ptr<KQGroup> group;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=?", {kGroupTable, "groupId"}), {groupId},
                                    [&](const KQResultSet& rs) {
                                        group = groupFromResultSet(rs);
                                        return false;
                                    });
    });
    return group;
}

std::shared_ptr<KQChatroom> DXDBManager::fetchChatroomForID(const std::string& chatroomId) {
    if (chatroomId.empty()) return nullptr;
    std::shared_ptr<KQChatroom> chatroom;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@' WHERE %@=?", {kChatroomTable, "chatroomId"}),
                                    {chatroomId}, [&](const KQResultSet& rs) {
                                        chatroom = chatroomFromResultSet(rs);
                                        return false;
                                    });
    });
    return chatroom;
}

std::optional<std::vector<std::shared_ptr<KQGroup>>> DXDBManager::fetchAllGroupsForAccount(const std::string& account) {
    if (!isLoginAccount(account)) return std::nullopt;
    std::vector<std::shared_ptr<KQGroup>> list;
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@'", {kGroupTable}), {}, [&](const KQResultSet& rs) {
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
    inDatabase([&](SQLite::Database& db) {
        DXDBStatement::executeQuery(db, format("SELECT * FROM '%@'", {kChatroomTable}), {}, [&](const KQResultSet& rs) {
            if (auto r = chatroomFromResultSet(rs)) list.push_back(std::move(r));
            return true;
        });
    });
    return list;
}
