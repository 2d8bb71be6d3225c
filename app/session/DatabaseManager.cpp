#include "session/DatabaseManager.h"

#include <mutex>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/NeverDestroyed.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Home.h"

namespace {

using Text = DatabaseManager::Text;

Text timeText(double time) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", time);
    return std::string(buf);
}

Text flagText(bool v) { return std::string(v ? "1" : "0"); }

bool flagOf(const Text& t) { return t && std::atoll(t->c_str()) != 0; }

Text valueText(const platform::Value& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    const auto found = dictionary.find(key);
    if (found == dictionary.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

template <class Row>
Text column(const Row& row, const char* name) {
    for (const auto& [key, value] : row)
        if (key == name) return value;
    return std::nullopt;
}

std::string lowered(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::shared_ptr<DatabaseManager> DatabaseManager::defaultManager() {
    // The manager of the current home's file: made again when the home changed (a test's
    // fresh home), so no caller writes into a folder that is gone.
    static std::mutex mutex;
    static platform::NeverDestroyed<std::shared_ptr<DatabaseManager>> instance;
    std::lock_guard lock(mutex);
    auto& current = *instance;
    if (!current || current->path() != platform::Home::documentsPath() + "/" + kFileName)
        current = std::make_shared<DatabaseManager>();
    return current;
}

DatabaseManager::DatabaseManager()
    : path_(platform::Home::documentsPath() + "/" + kFileName), queue_(platform::DispatchQueue::serial("DatabaseManager")) {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) {
        if (const auto templ = platform::Bundle::mainBundle()->pathForResource("MyDatabase", "sqlite"))
            std::filesystem::copy_file(*templ, path_, ec);  // a failed copy is ignored
    }
    // Chat users are read by member name on every message row bound.
    run("create index if not exists VelkUserInfo_userId on VelkUserInfo(userId)", {});
}

DatabaseManager::~DatabaseManager() = default;

SQLite::Statement& DatabaseManager::statementOnQueue(const std::string& sql) {
    if (!db_) db_ = std::make_unique<SQLite::Database>(path_, SQLite::OPEN_READWRITE);
    auto& slot = statements_[sql];
    if (!slot) {
        slot = std::make_unique<SQLite::Statement>(*db_, sql);
    } else {
        slot->reset();
        slot->clearBindings();
    }
    return *slot;
}

std::vector<DatabaseManager::Row> DatabaseManager::runOnQueue(const std::string& sql, const std::vector<Text>& values) {
    std::vector<Row> rows;
    SQLite::Statement* statement = nullptr;
    try {
        statement = &statementOnQueue(sql);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const int at = static_cast<int>(i) + 1;
            if (values[i]) statement->bind(at, *values[i]);
            else statement->bind(at);
        }
        std::vector<std::string> names;
        while (statement->executeStep()) {
            const int count = statement->getColumnCount();
            if (names.empty())
                for (int c = 0; c < count; ++c) names.push_back(lowered(statement->getColumnName(c)));
            Row row;
            row.reserve(static_cast<std::size_t>(count));
            for (int c = 0; c < count; ++c) {
                const SQLite::Column col = statement->getColumn(c);
                row.emplace_back(names[static_cast<std::size_t>(c)], col.isNull() ? Text() : Text(col.getString()));
            }
            rows.push_back(std::move(row));
        }
        statement->reset();
    } catch (const SQLite::Exception&) {
        // A statement that failed is prepared again next time (a database that did not open
        // is opened again).
        statements_.erase(sql);
        return {};
    }
    return rows;
}

std::vector<DatabaseManager::Row> DatabaseManager::run(const std::string& sql, const std::vector<Text>& values) {
    std::vector<Row> rows;
    queue_->sync([&] { rows = runOnQueue(sql, values); });
    return rows;
}

// ---- CallHistory, VelkUserInfo, ShopTable ----

void DatabaseManager::insertCallHistoryWithModel(const QQCallHistoryModel& m) {
    run("insert into CallHistory(name, phoneNumber, callTime, callDuration) values(?, ?, ?, ?)",
        {m.name, m.phoneNumber, m.callTime, m.callDuration});
}

void DatabaseManager::deleteCallHistoryWithCallTime(const Text& callTime) {
    run("delete from CallHistory where callTime = ?", {callTime});
}

std::vector<QQCallHistoryModel> DatabaseManager::selectAllCallHistory() {
    std::vector<QQCallHistoryModel> out;
    for (const auto& row : run("select * from CallHistory", {})) {
        QQCallHistoryModel m;
        m.name = column(row, "name");
        m.phoneNumber = column(row, "phonenumber");
        m.callTime = column(row, "calltime");
        m.callDuration = column(row, "callduration");
        out.push_back(std::move(m));
    }
    return out;
}

void DatabaseManager::insertVelkUserInfoWithModel(const QQCallHistoryModel& m) {
    if (!selectVelkUserInfoWithID(m.userId).empty()) return;
    run("insert into VelkUserInfo(name, userIcon, userId, isStore, remark) values(?, ?, ?, ?, ?)",
        {m.name, m.userIcon, m.userId, flagText(m.isStore), m.remark});
}

void DatabaseManager::deleteVelkUserInfoWithID(const Text& userId) {
    run("delete from VelkUserInfo where userId = ?", {userId});
}

void DatabaseManager::updateVelkUserInfoWithID(const Text& userId, const Text& name, const Text& icon,
                                               const Text& remark) {
    queue_->sync([&] {
        if (name) runOnQueue("update VelkUserInfo set name = ? where userId = ?", {name, userId});
        if (icon) runOnQueue("update VelkUserInfo set userIcon = ? where userId = ?", {icon, userId});
        if (remark) runOnQueue("update VelkUserInfo set remark = ? where userId = ?", {remark, userId});
    });
}

namespace {

template <class Row>
QQCallHistoryModel velkUser(const Row& row) {
    QQCallHistoryModel m;
    m.name = column(row, "name");
    m.userIcon = column(row, "usericon");
    m.userId = column(row, "userid");
    m.isStore = flagOf(column(row, "isstore"));
    return m;
}

}  // namespace

std::vector<QQCallHistoryModel> DatabaseManager::selectVelkUserInfoWithID(const Text& userId) {
    std::vector<QQCallHistoryModel> out;
    for (const auto& row : run("select * from VelkUserInfo where userId = ?", {userId})) {
        QQCallHistoryModel m = velkUser(row);
        m.remark = column(row, "remark");
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<QQCallHistoryModel> DatabaseManager::selectAllVelkUserInfo() {
    std::vector<QQCallHistoryModel> out;
    for (const auto& row : run("select * from VelkUserInfo", {})) out.push_back(velkUser(row));
    return out;
}

void DatabaseManager::insertShopUserInfoWithModel(const QQCallHistoryModel& m) {
    if (!selectShopUserInfoWithID(m.storeID).empty()) return;
    run("insert into ShopTable(name, userIcon, userId, isStore, storeId, storeName) values(?, ?, ?, ?, ?, ?)",
        {m.name, m.userIcon, m.userId, flagText(m.isStore), m.storeID, m.storeName});
}

std::vector<QQCallHistoryModel> DatabaseManager::selectShopUserInfoWithID(const Text& storeId) {
    std::vector<QQCallHistoryModel> out;
    for (const auto& row : run("select * from ShopTable where storeId = ?", {storeId})) {
        QQCallHistoryModel m = velkUser(row);
        m.storeID = column(row, "storeid");
        m.storeName = column(row, "storename");
        out.push_back(std::move(m));
    }
    return out;
}

// ---- DetailUserInfo ----

void DatabaseManager::insertDetailUserInfoWithModel(const AccountInformationModel& m) {
    run("insert into DetailUserInfo(member_id, member_name, member_nickname, member_signature, member_avatar, "
        "member_sex, member_constellation, member_birthday, member_areainfo, xinqing) "
        "values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {m.member_id, m.member_name, m.member_nickname, m.member_signature, m.member_avatar, m.member_sex,
         m.member_constellation, m.member_birthday, m.member_areainfo, m.xinqing});
}

void DatabaseManager::deleteDetailUserInfoWithName(const Text& name) {
    run("delete from DetailUserInfo where member_name = ?", {name});
}

void DatabaseManager::updateDetailUserInfoWithVariable(std::int32_t code, const Text& value, const Text& name) {
    static const char* const statements[] = {
        "update DetailUserInfo set member_id = ? where member_name = ?",
        "update DetailUserInfo set member_name = ? where member_name = ?",
        "update DetailUserInfo set member_nickname = ? where member_name = ?",
        "update DetailUserInfo set member_signature = ? where member_name = ?",
        "update DetailUserInfo set member_avatar = ? where member_name = ?",
        "update DetailUserInfo set member_sex = ? where member_name = ?",
        "update DetailUserInfo set member_constellation = ? where member_name = ?",
        "update DetailUserInfo set member_birthday = ? where member_name = ?",
        "update DetailUserInfo set member_areainfo = ? where member_name = ?",
        "update DetailUserInfo set Xinqing = ? where member_name = ?",
    };
    if (code < 1 || code > 10 || !value) return;
    run(statements[code - 1], {value, name});
}

namespace {

template <class Rows>
std::vector<AccountInformationModel> accounts(const Rows& rows) {
    std::vector<AccountInformationModel> out;
    for (const auto& row : rows) {
        AccountInformationModel m;
        m.member_id = column(row, "member_id");
        m.member_name = column(row, "member_name");
        m.member_nickname = column(row, "member_nickname");
        m.member_signature = column(row, "member_signature");
        m.member_avatar = column(row, "member_avatar");
        m.member_sex = column(row, "member_sex");
        m.member_constellation = column(row, "member_constellation");
        m.member_birthday = column(row, "member_birthday");
        m.member_areainfo = column(row, "member_areainfo");
        m.xinqing = column(row, "xinqing");
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

std::vector<AccountInformationModel> DatabaseManager::selectDetailUserInfoWithName(const Text& name) {
    return accounts(run("select * from DetailUserInfo where member_name = ?", {name}));
}

std::vector<AccountInformationModel> DatabaseManager::selectAllDetailUserInfo() {
    return accounts(run("select * from DetailUserInfo", {}));
}

// ---- BackGroundWall, SignIn ----

void DatabaseManager::insertBackGroundWallInfoWithString(const platform::Value& wall) {
    run("insert into BackGroundWall(BGWall,Name) values(?, ?)", {valueText(wall, "BGWall"), valueText(wall, "Name")});
}

void DatabaseManager::deleteBackGroundWallInfroWithName(const Text& name) {
    run("delete from BackGroundWall where Name = ?", {name});
}

void DatabaseManager::updateBackGroundWallWithValue(const Text& wall, const Text& name) {
    if (!wall) return;
    run("update BackGroundWall set BGWall = ? where Name = ?", {wall, name});
}

std::vector<platform::Value> DatabaseManager::selectAllBGWall() {
    std::vector<platform::Value> out;
    for (const auto& row : run("select * from BackGroundWall", {})) {
        const Text wall = column(row, "bgwall"), name = column(row, "name");
        if (wall && name) out.push_back(platform::Value{{"BGWall", *wall}, {"Name", *name}});
    }
    return out;
}

std::vector<platform::Value> DatabaseManager::selectBackGroundWallWithName(const Text& name) {
    std::vector<platform::Value> out;
    for (const auto& row : run("select * from BackGroundWall where Name = ?", {name})) {
        const Text wall = column(row, "bgwall");
        if (!wall) break;
        out.push_back(platform::Value{{"BGWall", *wall}});
    }
    return out;
}

void DatabaseManager::insertSignInTimeAndIsNotWithDictionary(const platform::Value& r) {
    run("insert into SignIn(time,isSignin,place) values(?, ?,?)",
        {valueText(r, "time"), valueText(r, "isSignin"), valueText(r, "place")});
}

void DatabaseManager::updateSignInStateWithValue(const Text& state, const Text& place) {
    if (!state) return;
    run("update SignIn set isSignin = ? where place = ?", {state, place});
}

void DatabaseManager::updateSignInTimeWithValue(const Text& time, const Text& place) {
    if (!time) return;
    run("update SignIn set time = ? where place = ?", {time, place});
}

std::vector<platform::Value> DatabaseManager::selectSignInInfoWithWhere(const Text& place) {
    std::vector<platform::Value> out;
    for (const auto& row : run("select * from SignIn where place = ?", {place})) {
        const Text time = column(row, "time");
        if (!time) break;
        const Text state = column(row, "issignin");
        out.push_back(platform::Value{{"time", *time}, {"isSignin", state ? platform::Value(*state) : platform::Value()}});
    }
    return out;
}

// ---- Notify ----

void DatabaseManager::insertNotifyWithModel(const NotifyModel& m) {
    run("insert into Notify(isRead, push_time, ps_id, push_img, push_title, url, alert, content) "
        "values(?, ?, ?, ?, ?, ?, ?, ?)",
        {m.isRead, timeText(m.push_time), m.ps_id, m.push_img, m.push_title, m.url, m.alert, m.content});
}

void DatabaseManager::updateNotifyWithValue(const Text& isRead, double time) {
    if (!isRead) return;
    run("update Notify set isRead = ? where push_time = ?", {isRead, timeText(time)});
}

void DatabaseManager::deleteNotifyWithTime(double time) {
    run("delete from Notify where push_time = ?", {timeText(time)});
}

void DatabaseManager::updateNotifyWithValue(const Text& isRead, const NotifyModel& notice) {
    if (!isRead) return;
    run("update Notify set isRead = ? where push_time = ?",
        {isRead, notice.storedPushTime ? notice.storedPushTime : timeText(notice.push_time)});
}

void DatabaseManager::deleteNotifyWithModel(const NotifyModel& notice) {
    run("delete from Notify where push_time = ?",
        {notice.storedPushTime ? notice.storedPushTime : timeText(notice.push_time)});
}

namespace {

template <class Rows>
std::vector<NotifyModel> notices(const Rows& rows) {
    std::vector<NotifyModel> out;
    for (const auto& row : rows) {
        NotifyModel m;
        m.storedPushTime = column(row, "push_time");
        m.push_time = m.storedPushTime ? static_cast<double>(std::atoll(m.storedPushTime->c_str())) : 0;
        m.ps_id = column(row, "ps_id");
        m.push_img = column(row, "push_img");
        m.push_title = column(row, "push_title");
        m.url = column(row, "url");
        m.alert = column(row, "alert");
        m.content = column(row, "content");
        m.isRead = column(row, "isread");
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace

std::vector<NotifyModel> DatabaseManager::selectNotifyWithTime(double time) {
    return notices(run("select * from Notify where push_time = ?", {timeText(time)}));
}

std::vector<NotifyModel> DatabaseManager::selectAllNotify() { return notices(run("select * from Notify ", {})); }
