// The app database against a real file made from the shipped template, in a fresh home.
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>

#include "session/DatabaseManager.h"
#include "support/TempHome.h"

namespace {

using platform::Value;
using Text = DatabaseManager::Text;

// Runs DatabaseManager's insert, update, select and delete calls against a SQLite file and checks
// what they leave behind. Tests write through db and read back either through its own select calls
// or through raw(), which opens the same file on a separate connection and so shows the stored
// text before the manager converts it. GoogleTest builds a new fixture object, and with it a new
// db, for each test. Many checks index into results by position, so they depend on rows coming
// back in insertion order.
class AppDatabase : public kqtest::TempHomeTest {
protected:
    DatabaseManager db;

    // Rows of a table as texts, read past the manager.
    std::vector<std::vector<Text>> raw(const std::string& sql) {
        // Read-only mode neither creates nor changes the file. SQLiteCpp throws if the file is
        // missing or the SQL is wrong, so a bad query fails the test instead of looking like an
        // empty table.
        SQLite::Database file(db.path(), SQLite::OPEN_READONLY);
        SQLite::Statement q(file, sql);
        std::vector<std::vector<Text>> rows;
        while (q.executeStep()) {
            std::vector<Text> row;
            // NULL is tested first so that it becomes an empty Text, distinct from an empty
            // string. Other values are fetched as text, which is why a flag is compared with "1".
            for (int c = 0; c < q.getColumnCount(); ++c)
                row.push_back(q.getColumn(c).isNull() ? Text() : Text(q.getColumn(c).getString()));
            rows.push_back(row);
        }
        return rows;
    }
};

QQCallHistoryModel user(const std::string& id, const std::string& name, bool isStore, Text remark = std::nullopt) {
    QQCallHistoryModel m;
    m.userId = id;
    m.name = name;
    m.userIcon = "http://img/" + id + ".png";
    m.isStore = isStore;
    m.remark = remark;
    return m;
}

TEST_F(AppDatabase, FirstRunCopiesTheTemplateLaterRunsKeepTheFile) {
    ASSERT_TRUE(std::filesystem::exists(db.path()));
    QQCallHistoryModel call;
    call.name = "Ann";
    call.phoneNumber = "13800138000";
    call.callTime = "2024-03-01 10:00";
    call.callDuration = "00:42";
    db.insertCallHistoryWithModel(call);
    // The second manager opens while the first still exists. Had it copied the template again, the
    // row just inserted would be gone and the list below would be empty.
    DatabaseManager again;
    ASSERT_EQ(again.path(), db.path());
    const auto calls = again.selectAllCallHistory();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].phoneNumber, "13800138000");
    EXPECT_EQ(calls[0].callDuration, "00:42");
    EXPECT_FALSE(calls[0].userId);
}

TEST_F(AppDatabase, CallHistoryInInsertionOrderAndDeletedByTime) {
    // The times are deliberately unsorted. With t1 deleted, insertion order gives t3, t2, while
    // sorting by time would give t2, t3.
    for (const char* time : {"t3", "t1", "t2"}) {
        QQCallHistoryModel call;
        call.callTime = time;
        db.insertCallHistoryWithModel(call);
    }
    db.deleteCallHistoryWithCallTime("t1");
    const auto calls = db.selectAllCallHistory();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].callTime, "t3");
    EXPECT_EQ(calls[1].callTime, "t2");
}

// A placed call's row: callTime six decimals of now + 8 h, no duration (NULL in the file);
// two calls a moment apart are two rows, and deleting one by its time keeps the other.
TEST_F(AppDatabase, PlacedCallRowsAreKeptApartByTheirTime) {
    // 8 hours are 28800 seconds, so 1700000000.25 becomes 1700028800.25, written with six
    // decimals. The second call, at .5, falls in the same whole second, so only the fraction keeps
    // the two rows apart when one is deleted.
    const QQCallHistoryModel first = QQCallHistoryModel::callRecord("13800138000", "未存储号码", 1700000000.25);
    EXPECT_EQ(first.callTime, "1700028800.250000");
    EXPECT_FALSE(first.callDuration);
    db.insertCallHistoryWithModel(first);
    db.insertCallHistoryWithModel(QQCallHistoryModel::callRecord("13800138000", "未存储号码", 1700000000.5));
    EXPECT_EQ(raw("select callTime, callDuration from CallHistory"),
              (std::vector<std::vector<Text>>{{"1700028800.250000", Text()}, {"1700028800.500000", Text()}}));
    db.deleteCallHistoryWithCallTime("1700028800.250000");
    const auto calls = db.selectAllCallHistory();
    ASSERT_EQ(calls.size(), 1u);
    // callRecord's first argument comes back as name and its second as phoneNumber.
    EXPECT_EQ(calls[0].name, "13800138000");
    EXPECT_EQ(calls[0].phoneNumber, "未存储号码");
    EXPECT_EQ(calls[0].callTime, "1700028800.500000");
}

TEST_F(AppDatabase, ChatUsersAreAddedOnceAndUpdatedColumnByColumn) {
    db.insertVelkUserInfoWithModel(user("13800138000", "Ann", true));
    // This has the same userId as the row before, so the whole insert is dropped: name, isStore
    // and remark all stay as first stored.
    db.insertVelkUserInfoWithModel(user("13800138000", "Other", false, "ignored"));
    auto rows = db.selectVelkUserInfoWithID("13800138000");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Ann");
    EXPECT_TRUE(rows[0].isStore);
    EXPECT_EQ(raw("select isStore from VelkUserInfo")[0][0], "1");

    // The values are name, icon and remark, in that order. One without a value leaves its column
    // as it was, so this call changes the remark alone.
    db.updateVelkUserInfoWithID("13800138000", std::nullopt, std::nullopt, "my friend");
    rows = db.selectVelkUserInfoWithID("13800138000");
    EXPECT_EQ(rows[0].name, "Ann");
    EXPECT_EQ(rows[0].userIcon, "http://img/13800138000.png");
    EXPECT_EQ(rows[0].remark, "my friend");
    db.updateVelkUserInfoWithID("13800138000", "Annie", "icon2", std::nullopt);
    rows = db.selectVelkUserInfoWithID("13800138000");
    EXPECT_EQ(rows[0].name, "Annie");
    EXPECT_EQ(rows[0].userIcon, "icon2");
    EXPECT_EQ(rows[0].remark, "my friend");

    // "0" and NULL both read as no store; the all-rows list leaves the remark out.
    db.insertVelkUserInfoWithModel(user("13900139000", "Bob", false));
    // Plain SQL is used because user() always sets isStore; leaving the column out of the insert
    // stores NULL. The temporary connection closes at the end of the statement.
    SQLite::Database(db.path(), SQLite::OPEN_READWRITE)
        .exec("insert into VelkUserInfo(name, userId) values('Cy', '13700137000')");
    const auto all = db.selectAllVelkUserInfo();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_FALSE(all[1].isStore);
    EXPECT_FALSE(all[2].isStore);
    // This row still holds the remark "my friend" in the file, so an empty remark from this list
    // does not mean that none is stored.
    EXPECT_FALSE(all[0].remark);

    db.deleteVelkUserInfoWithID("13800138000");
    EXPECT_TRUE(db.selectVelkUserInfoWithID("13800138000").empty());
    EXPECT_EQ(db.selectAllVelkUserInfo().size(), 2u);
}

TEST_F(AppDatabase, StoreServiceAccountIsAddedOncePerStore) {
    QQCallHistoryModel shop = user("13600136000", "Shop help", true);
    shop.storeID = "8";
    shop.storeName = "Corner shop";
    db.insertShopUserInfoWithModel(shop);
    // The changed copy keeps storeID "8", which is also what the lookup below goes by. The first
    // name must survive.
    shop.name = "Changed";
    db.insertShopUserInfoWithModel(shop);
    const auto rows = db.selectShopUserInfoWithID("8");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Shop help");
    EXPECT_EQ(rows[0].storeName, "Corner shop");
    EXPECT_EQ(rows[0].storeID, "8");
    EXPECT_TRUE(rows[0].isStore);
    EXPECT_TRUE(db.selectShopUserInfoWithID("9").empty());
}

TEST_F(AppDatabase, ProfilesAndTheirColumnCodes) {
    AccountInformationModel profile;
    profile.member_id = "12";
    profile.member_name = "13800138000";
    profile.member_nickname = "Ann";
    db.insertDetailUserInfoWithModel(profile);
    // Pairs each column code with the field it should change. Code 2 is left out because it
    // changes member_name, the key that the loop uses to find the row; it is tried separately
    // below.
    const std::pair<int, Text AccountInformationModel::*> codes[] = {
        {1, &AccountInformationModel::member_id},          {3, &AccountInformationModel::member_nickname},
        {4, &AccountInformationModel::member_signature},   {5, &AccountInformationModel::member_avatar},
        {6, &AccountInformationModel::member_sex},         {7, &AccountInformationModel::member_constellation},
        {8, &AccountInformationModel::member_birthday},    {9, &AccountInformationModel::member_areainfo},
        {10, &AccountInformationModel::xinqing},
    };
    for (const auto& [code, field] : codes) {
        // The value carries its code, such as "v7" for code 7, so a write that lands in another
        // column leaves the checked field with different text.
        const std::string value = "v" + std::to_string(code);
        db.updateDetailUserInfoWithVariable(code, value, "13800138000");
        const auto rows = db.selectDetailUserInfoWithName("13800138000");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].*field, value) << code;
    }
    const auto before = raw("select * from DetailUserInfo");
    // Codes 0 and 11 lie just outside the range 1 to 10, and the third call has a valid code but
    // no value. The whole table is compared, so a change to any column would show.
    db.updateDetailUserInfoWithVariable(0, "x", "13800138000");
    db.updateDetailUserInfoWithVariable(11, "x", "13800138000");
    db.updateDetailUserInfoWithVariable(3, std::nullopt, "13800138000");
    EXPECT_EQ(raw("select * from DetailUserInfo"), before);

    db.updateDetailUserInfoWithVariable(2, "13900139000", "13800138000");  // renames the member
    EXPECT_TRUE(db.selectDetailUserInfoWithName("13800138000").empty());
    // The old name is free again after the rename, so this adds a second row, and the delete by
    // name below must take only the renamed one.
    db.insertDetailUserInfoWithModel(profile);
    EXPECT_EQ(db.selectAllDetailUserInfo().size(), 2u);
    db.deleteDetailUserInfoWithName("13900139000");
    EXPECT_EQ(db.selectAllDetailUserInfo().size(), 1u);
}

TEST_F(AppDatabase, BackgroundWallsEndAtAMissingPicture) {
    EXPECT_TRUE(db.selectBackGroundWallWithName("13800138000").empty());
    db.insertBackGroundWallInfoWithString(Value{{"BGWall", "a.jpg"}, {"Name", "13800138000"}});
    db.insertBackGroundWallInfoWithString(Value{{"Name", "13800138000"}});
    db.insertBackGroundWallInfoWithString(Value{{"BGWall", "c.jpg"}, {"Name", "13800138000"}});
    // The rows hold a.jpg, no picture and c.jpg. Selecting by name stops at the gap and returns
    // one entry, while the list of all walls returns two.
    EXPECT_EQ(db.selectBackGroundWallWithName("13800138000"), (std::vector<Value>{Value{{"BGWall", "a.jpg"}}}));
    EXPECT_EQ(db.selectAllBGWall().size(), 2u);
    db.updateBackGroundWallWithValue(std::nullopt, "13800138000");
    EXPECT_EQ(db.selectAllBGWall()[0]["BGWall"], "a.jpg");
    // The update reaches every row of that name, including the one without a picture. With the gap
    // filled, the select by name returns all three.
    db.updateBackGroundWallWithValue("d.jpg", "13800138000");
    EXPECT_EQ(db.selectBackGroundWallWithName("13800138000").size(), 3u);
    db.deleteBackGroundWallInfroWithName("13800138000");
    EXPECT_TRUE(db.selectAllBGWall().empty());
}

TEST_F(AppDatabase, SignInRecords) {
    db.insertSignInTimeAndIsNotWithDictionary(Value{{"time", "2024-03-01"}, {"isSignin", "1"}, {"place", "home"}});
    db.updateSignInStateWithValue("0", "home");
    db.updateSignInTimeWithValue(std::nullopt, "home");
    // The missing time left the old one in place, and the result carries time and isSignin without
    // the place.
    EXPECT_EQ(db.selectSignInInfoWithWhere("home"),
              (std::vector<Value>{Value{{"time", "2024-03-01"}, {"isSignin", "0"}}}));
    db.updateSignInTimeWithValue("2024-03-02", "home");
    EXPECT_EQ(db.selectSignInInfoWithWhere("home")[0]["time"], "2024-03-02");
    EXPECT_TRUE(db.selectSignInInfoWithWhere("work").empty());
}

// Notices start unread so that a change to "YES" can be seen. They share one ps_id, so it cannot
// tell two of them apart.
NotifyModel notice(double time, const std::string& title) {
    NotifyModel n;
    n.isRead = "NO";
    n.push_time = time;
    n.push_title = title;
    n.ps_id = "1";
    return n;
}

TEST_F(AppDatabase, NoticesByTimeTextAndByTheirStoredKey) {
    db.insertNotifyWithModel(notice(1700000000, "whole"));
    db.insertNotifyWithModel(notice(1700000123.25, "fraction"));
    EXPECT_EQ(raw("select push_time from Notify")[0][0], "1700000000.000000");
    EXPECT_EQ(raw("select push_time from Notify")[1][0], "1700000123.250000");

    // The number is matched through its six-decimal text: 1700000000.0 gives "1700000000.000000",
    // as stored.
    db.updateNotifyWithValue("YES", 1700000000.0);
    EXPECT_EQ(db.selectNotifyWithTime(1700000000)[0].isRead, "YES");

    auto all = db.selectAllNotify();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].push_title, "fraction");
    // Turned into text again, this time gives "1700000123.000000", but the row holds
    // "1700000123.250000", so the update and delete by time below leave both rows alone.
    EXPECT_EQ(all[1].push_time, 1700000123.0);  // read back without the fraction
    // By the read-back time nothing matches...
    db.updateNotifyWithValue("YES", all[1].push_time);
    db.deleteNotifyWithTime(all[1].push_time);
    EXPECT_EQ(db.selectAllNotify().size(), 2u);
    EXPECT_EQ(db.selectAllNotify()[1].isRead, "NO");
    // ...by the notice's stored key its row is found.
    db.updateNotifyWithValue("YES", all[1]);
    EXPECT_EQ(db.selectAllNotify()[1].isRead, "YES");
    // The model was read before the update and still says "NO", yet it finds its row: the stored
    // key does not depend on the read state.
    db.deleteNotifyWithModel(all[1]);
    all = db.selectAllNotify();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].push_title, "whole");
    db.updateNotifyWithValue(std::nullopt, all[0]);
    EXPECT_EQ(db.selectAllNotify()[0].isRead, "YES");
}

TEST_F(AppDatabase, ValuesAreBoundNotSpliced) {
    // Pasted into an insert, this text would end the value and drop the table. The id used below
    // would likewise make a pasted condition true for every row. Bound as values, both are stored
    // and matched literally.
    const std::string hostile = "x'); drop table Notify; --";
    db.insertNotifyWithModel(notice(1, hostile));
    db.insertVelkUserInfoWithModel(user("' or '1'='1", hostile, false));
    EXPECT_EQ(db.selectAllNotify().at(0).push_title, hostile);
    EXPECT_TRUE(db.selectVelkUserInfoWithID("13800138000").empty());
    EXPECT_EQ(db.selectVelkUserInfoWithID("' or '1'='1").at(0).name, hostile);
}

TEST_F(AppDatabase, AMissingTableFailsSilently) {
    // The table disappears behind the manager's back. An exception escaping from the calls below
    // would fail the test, so passing shows that the insert is given up quietly and the select
    // returns an empty list.
    SQLite::Database(db.path(), SQLite::OPEN_READWRITE).exec("drop table Notify");
    db.insertNotifyWithModel(notice(1, "lost"));
    EXPECT_TRUE(db.selectAllNotify().empty());
    std::filesystem::remove(db.path());
    EXPECT_TRUE(db.selectAllCallHistory().empty());
}

}  // namespace
