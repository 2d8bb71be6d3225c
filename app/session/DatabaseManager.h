#pragma once
// The app's own SQLite database, "MyDatabase.sqlite" in Documents, made once from the
// template of that name among the app's resources. Every statement runs synchronously on
// one serial queue, on the file opened at the first statement and each statement prepared
// once; every value is bound as text (or NULL). Failures are silent: a failed statement changes nothing, a failed query gives no
// rows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/AccountInformationModel.h"
#include "session/QQCallHistoryModel.h"
#include "platform/Value.h"
#include "session/NotifyModel.h"

namespace platform {
class DispatchQueue;
}
namespace SQLite {
class Database;
class Statement;
}  // namespace SQLite

class DatabaseManager {
public:
    using Text = std::optional<std::string>;
    static constexpr const char* kFileName = "MyDatabase.sqlite";

    static std::shared_ptr<DatabaseManager> defaultManager();
    // Prepares the file in the current home's Documents and the queue.
    DatabaseManager();
    ~DatabaseManager();
    const std::string& path() const { return path_; }

    void insertCallHistoryWithModel(const QQCallHistoryModel& model);
    void deleteCallHistoryWithCallTime(const Text& callTime);
    std::vector<QQCallHistoryModel> selectAllCallHistory();

    // Adds the row only when the member has none; an existing row stays as it is.
    void insertVelkUserInfoWithModel(const QQCallHistoryModel& model);
    void deleteVelkUserInfoWithID(const Text& userId);
    void updateVelkUserInfoWithID(const Text& userId, const Text& name, const Text& icon, const Text& remark);
    std::vector<QQCallHistoryModel> selectVelkUserInfoWithID(const Text& userId);
    std::vector<QQCallHistoryModel> selectAllVelkUserInfo();

    void insertShopUserInfoWithModel(const QQCallHistoryModel& model);
    std::vector<QQCallHistoryModel> selectShopUserInfoWithID(const Text& storeId);

    void insertDetailUserInfoWithModel(const AccountInformationModel& model);
    void deleteDetailUserInfoWithName(const Text& name);
    // Column codes 1 to 10; another code or a nil value runs nothing.
    void updateDetailUserInfoWithVariable(std::int32_t code, const Text& value, const Text& name);
    std::vector<AccountInformationModel> selectDetailUserInfoWithName(const Text& name);
    std::vector<AccountInformationModel> selectAllDetailUserInfo();

    // {"BGWall", "Name"}.
    void insertBackGroundWallInfoWithString(const platform::Value& wall);
    void deleteBackGroundWallInfroWithName(const Text& name);
    void updateBackGroundWallWithValue(const Text& wall, const Text& name);
    // {"BGWall", "Name"} per row with both present.
    std::vector<platform::Value> selectAllBGWall();
    // {"BGWall"} per row, ending before the first row without one.
    std::vector<platform::Value> selectBackGroundWallWithName(const Text& name);

    // {"time", "isSignin", "place"}.
    void insertSignInTimeAndIsNotWithDictionary(const platform::Value& record);
    void updateSignInStateWithValue(const Text& state, const Text& place);
    void updateSignInTimeWithValue(const Text& time, const Text& place);
    // {"time", "isSignin"} per row, ending before the first row without a time.
    std::vector<platform::Value> selectSignInInfoWithWhere(const Text& place);

    // push_time is stored as "%f" of the time.
    void insertNotifyWithModel(const NotifyModel& model);
    void updateNotifyWithValue(const Text& isRead, double time);
    void deleteNotifyWithTime(double time);
    std::vector<NotifyModel> selectNotifyWithTime(double time);
    // Keyed by the notice's stored time text when it came from the database, so a time with
    // a fraction finds its row; else by "%f" of its time.
    void updateNotifyWithValue(const Text& isRead, const NotifyModel& notice);
    void deleteNotifyWithModel(const NotifyModel& notice);
    // In insertion order; push_time holds the whole seconds, storedPushTime the text.
    std::vector<NotifyModel> selectAllNotify();

private:
    using Row = std::vector<std::pair<std::string, Text>>;  // lower-case column name, text
    // One statement with its values bound in order; the rows of a query.
    std::vector<Row> run(const std::string& sql, const std::vector<Text>& values);
    std::vector<Row> runOnQueue(const std::string& sql, const std::vector<Text>& values);
    // The statement of sql, prepared once on the open database and reset for a new run.
    SQLite::Statement& statementOnQueue(const std::string& sql);

    std::string path_;
    std::shared_ptr<platform::DispatchQueue> queue_;
    // Used on queue_ only: the database, opened at the first statement, and its statements.
    std::unique_ptr<SQLite::Database> db_;
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};
