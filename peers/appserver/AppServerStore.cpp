/*
 * Keeps the app server's members and its log of requests in an SQLite database, with one mutex
 * around the use of the connection. Values reach the SQL as bound parameters, not as part of its
 * text. A password is stored as a salt and a hash that are replaced together, and
 * passwordMatches() hashes the candidate with the stored salt to compare. Requests are kept as
 * JSON text and read back in the order of their ids.
 */
#include "peers/appserver/AppServerStore.h"

#include "peers/appserver/RequestSignature.h"

#include <openssl/evp.h>

#include <SQLiteCpp/SQLiteCpp.h>

namespace peers::appserver {

namespace {

// Salted SHA-256 of the password: the peer keeps no password in clear.
std::string passwordHash(const std::string& salt, const std::string& password) {
    // passwordMatches() relies on the same salt and password giving the same text here; a change
    // to this layout would make every stored hash stop matching.
    const std::string input = salt + ":" + password;
    // The buffer fits the largest digest OpenSSL has. SHA-256 sets length to 32, and only those
    // bytes go into the hex text.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
    return hexOf(digest, length);
}

// Drawn anew for each added member and each password change, so two members with the same password
// have different hashes.
std::string newSalt() { return randomHex(16); }

}  // namespace

AppServerStore::AppServerStore(const std::string& path)
    : db_(std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)) {
    // "if not exists" keeps the rows of a database opened again. As an integer primary key,
    // member_id is assigned by SQLite on insert, and the unique username is what addMember()
    // relies on to detect a taken name.
    db_->exec(
        "create table if not exists members(member_id integer primary key, username text unique not null, "
        "salt text not null, password_hash text not null, store_id text not null, nickname text, "
        "is_store integer not null default 0, inviter text, login_key text, cookie_key text)");
    db_->exec("create table if not exists requests(id integer primary key, record text not null)");
}

AppServerStore::~AppServerStore() = default;

// A taken username makes "or ignore" skip the insert: no exception, the existing row stays as it
// is, and exec() reports 0 changed rows, so the result is false. m.memberId and the keys in m are
// not used.
bool AppServerStore::addMember(const Member& m, const std::string& password) {
    std::lock_guard lock(mutex_);
    SQLite::Statement insert(*db_,
                             "insert or ignore into members(username, salt, password_hash, store_id, nickname, "
                             "is_store, inviter) values(?, ?, ?, ?, ?, ?, ?)");
    const std::string salt = newSalt();
    insert.bind(1, m.username);
    insert.bind(2, salt);
    // Must use the same salt as the one bound above. bind() copies the string, so the temporary
    // may go at once.
    insert.bind(3, passwordHash(salt, password));
    insert.bind(4, m.storeId);
    // Anything but a string is stored as NULL, which bind() with no value sets. member() turns
    // NULL back into a null Value, so an empty nickname and a missing one stay distinct.
    if (m.nickname.is_string()) insert.bind(5, m.nickname.get<std::string>());
    else insert.bind(5);
    insert.bind(6, m.isStore ? 1 : 0);
    insert.bind(7, m.inviter);
    return insert.exec() == 1;
}

long long AppServerStore::memberCount() {
    std::lock_guard lock(mutex_);
    return db_->execAndGet("select count(*) from members").getInt64();
}

// The username is unique, so one step is enough. Parameters count from 1 but columns from 0, in
// the order of the select list; a column added in the middle shifts the numbers below.
std::optional<Member> AppServerStore::member(const std::string& username) {
    std::lock_guard lock(mutex_);
    SQLite::Statement q(*db_,
                        "select member_id, username, store_id, nickname, is_store, inviter, login_key, cookie_key "
                        "from members where username = ?");
    q.bind(1, username);
    if (!q.executeStep()) return std::nullopt;
    Member m;
    m.memberId = q.getColumn(0).getInt64();
    m.username = q.getColumn(1).getString();
    m.storeId = q.getColumn(2).getString();
    m.nickname = q.getColumn(3).isNull() ? platform::Value() : platform::Value(q.getColumn(3).getString());
    m.isStore = q.getColumn(4).getInt() != 0;
    m.inviter = q.getColumn(5).getString();
    // Both keys are NULL until setLoginKey() and setCookieKey() store them, and come back as empty
    // strings until then.
    m.key = q.getColumn(6).getString();
    m.cookieKey = q.getColumn(7).getString();
    return m;
}

std::vector<std::pair<std::string, std::string>> AppServerStore::inviters() {
    std::lock_guard lock(mutex_);
    // Both forms of "no inviter" are left out: addMember() stores an empty string, while the
    // column itself also allows NULL.
    SQLite::Statement q(*db_, "select username, inviter from members where inviter is not null and inviter <> '' "
                              "order by member_id");
    std::vector<std::pair<std::string, std::string>> out;
    while (q.executeStep()) out.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    return out;
}

// member() takes the mutex itself, so the inner block must release it first; calling member()
// inside the block would lock it twice in one thread.
std::optional<Member> AppServerStore::memberById(long long memberId) {
    std::string username;
    {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(*db_, "select username from members where member_id = ?");
        // long long and int64_t are different types on some platforms, and without the cast the
        // choice between the bind() overloads would be ambiguous there.
        q.bind(1, static_cast<std::int64_t>(memberId));
        if (!q.executeStep()) return std::nullopt;
        username = q.getColumn(0).getString();
    }
    return member(username);
}

bool AppServerStore::passwordMatches(const std::string& username, const std::string& password) {
    std::lock_guard lock(mutex_);
    SQLite::Statement q(*db_, "select salt, password_hash from members where username = ?");
    q.bind(1, username);
    // The columns may be read only after a step has found a row, which the order of the &&
    // ensures. An unknown user and a wrong password both give false.
    return q.executeStep() && passwordHash(q.getColumn(0).getString(), password) == q.getColumn(1).getString();
}

// Salt and hash change in one statement, so a row never pairs a new salt with an old hash. An
// unknown username matches no row and is not reported.
void AppServerStore::setPassword(const std::string& username, const std::string& password) {
    std::lock_guard lock(mutex_);
    SQLite::Statement u(*db_, "update members set salt = ?, password_hash = ? where username = ?");
    const std::string salt = newSalt();
    u.bind(1, salt);
    u.bind(2, passwordHash(salt, password));
    u.bind(3, username);
    u.exec();
}

// Overwrites the previous key, so a member has one login key at a time.
void AppServerStore::setLoginKey(const std::string& username, const std::string& key) {
    updateMember("update members set login_key = ? where username = ?", username, key);
}

void AppServerStore::setCookieKey(const std::string& username, const std::string& key) {
    updateMember("update members set cookie_key = ? where username = ?", username, key);
}

// The value is the first parameter and the username the second, so any statement passed in must
// keep that order. The callers pass whole statements because a column name cannot be bound as a
// parameter.
void AppServerStore::updateMember(const char* sql, const std::string& username, const std::string& value) {
    std::lock_guard lock(mutex_);
    SQLite::Statement u(*db_, sql);
    u.bind(1, value);
    u.bind(2, username);
    u.exec();
}

void AppServerStore::recordRequest(const platform::Value& record) {
    std::lock_guard lock(mutex_);
    SQLite::Statement insert(*db_, "insert into requests(record) values(?)");
    insert.bind(1, platform::toJSONString(record));
    insert.exec();
}

platform::Value AppServerStore::requests() {
    std::lock_guard lock(mutex_);
    platform::Value all = platform::Value::array();
    SQLite::Statement q(*db_, "select record from requests order by id");
    while (q.executeStep()) {
        // A record that does not parse is skipped, so the array can be shorter than the table.
        if (auto record = platform::parseJSON(q.getColumn(0).getString())) all.push_back(std::move(*record));
    }
    return all;
}

void AppServerStore::clearRequests() {
    std::lock_guard lock(mutex_);
    // Removes the rows but keeps the table. Ids may start from 1 again, which does no harm to the
    // order since no older rows remain.
    db_->exec("delete from requests");
}

}  // namespace peers::appserver
