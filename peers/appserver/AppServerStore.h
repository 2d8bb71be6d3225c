#pragma once
// The app server's SQLite store: members, the session cookies handed back to it, and every
// request as it arrived. Thread-safe: one connection behind a mutex.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"

namespace SQLite {
class Database;
}

namespace peers::appserver {

struct Member {
    long long memberId = 0;
    std::string username;  // the 11-digit phone number
    std::string storeId;
    platform::Value nickname;  // text or null
    bool isStore = false;
    std::string inviter;
    std::string key;  // the login key of the last sign-in
    std::string cookieKey;  // the key the last "set_cookie" handed back
};

class AppServerStore {
public:
    explicit AppServerStore(const std::string& path);
    ~AppServerStore();

    // False when the name is taken.
    bool addMember(const Member& member, const std::string& password);
    std::optional<Member> member(const std::string& username);
    std::optional<Member> memberById(long long memberId);
    // (member, inviter) of every member naming an inviter, in the order they joined.
    std::vector<std::pair<std::string, std::string>> inviters();
    long long memberCount();
    bool passwordMatches(const std::string& username, const std::string& password);
    // A new salt and hash for the member's password.
    void setPassword(const std::string& username, const std::string& password);
    void setLoginKey(const std::string& username, const std::string& key);
    void setCookieKey(const std::string& username, const std::string& key);


    // The record of one request ({"method", "target", ...}), kept in arrival order.
    void recordRequest(const platform::Value& record);
    platform::Value requests();
    void clearRequests();

private:
    // Runs an "update members set <column> = ? where username = ?" statement.
    void updateMember(const char* sql, const std::string& username, const std::string& value);

    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace peers::appserver
