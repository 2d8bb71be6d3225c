/*
 * Answers the app's member requests out of one SQLite file and two picture folders. answer() picks
 * a handler by path, act and op; a handler that deals with a member resolves it through the lookup
 * callbacks first, then reads or writes the tables and wraps the outcome in ok() or fail().
 * Profiles, remarks, blocks and streaks have tables of their own, while the balance, pay, sign-in
 * permission, month and store values are JSON texts in the settings table. All statements run on
 * one connection under mutex_, which is not recursive: setting, putSetting, putProfileField and
 * profileOf lock it themselves, so they must be called while it is free.
 */
#include "peers/appserver/MemberCorner.h"

#include <cstdio>

#include <SQLiteCpp/SQLiteCpp.h>

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peers/appserver/Replies.h"
#include "peers/appserver/RequestSignature.h"

namespace peers::appserver {

using platform::Value;

namespace {

// Days since 1970 on the server's clock.
long long today() { return static_cast<long long>(std::time(nullptr)) / 86400; }

// The streak's rewards: entry i is the reward of the (i+1)-th consecutive day.
Value rewards() {
    // Both numbers go out as text, so the first entry is {"days": "1", "money": "0.10"}. The loop
    // bound has to match the number of amounts; signMoney takes the length of the cycle from the
    // list's size.
    Value list = Value::array();
    const char* money[] = {"0.10", "0.20", "0.30", "0.50", "0.80", "1.00", "2.00"};
    for (int i = 0; i < 7; ++i) list.push_back(Value{{"days", std::to_string(i + 1)}, {"money", money[i]}});
    return list;
}

// The two kinds double as folder names under upload/, so a new kind also needs its folder created
// in the constructor.
bool isPictureKind(const std::string& kind) { return kind == "useravatar" || kind == "userbgwall"; }

// A stored picture's name: letters, digits and "_" followed by ".jpg".
bool isStoredName(const std::string& name) {
    // The shortest name that passes is one character plus ".jpg", hence 5. The size test comes
    // first because the compare position would wrap around on a name shorter than 4.
    if (name.size() < 5 || name.size() > 80 || name.compare(name.size() - 4, 4, ".jpg") != 0) return false;
    // Stops before the last four characters, which are the suffix. With no dot or slash let
    // through in the stem, a name cannot lead out of its kind's folder. The cast is needed because
    // isalnum is undefined for negative char values.
    for (size_t i = 0; i + 4 < name.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_') return false;
    return true;
}

// Used in two ways: putProfileField accepts only these column names, and profileOf reads its
// result row by position in this list. The order must therefore stay the same as in profileOf's
// select, where for example index 2 is the avatar.
const char* const kProfileColumns[] = {"nickname", "signature", "avatar",  "sex",     "constellation",
                                       "birthday", "areainfo",  "bgwall", "xinqing"};

}  // namespace

// The folders are made before the database is opened, since SQLite creates a missing file but not
// a missing directory. The tables are created only if absent, so data of an earlier run is kept; a
// changed column list would not reach a file that already has the table.
MemberCorner::MemberCorner(const std::string& folder, MemberLookup member, MemberByIdLookup memberById)
    : folder_(folder), member_(std::move(member)), memberById_(std::move(memberById)) {
    std::filesystem::create_directories(folder_ + "/upload/useravatar");
    std::filesystem::create_directories(folder_ + "/upload/userbgwall");
    db_ = std::make_unique<SQLite::Database>(folder_ + "/membercorner.sqlite",
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db_->exec(
        "create table if not exists profiles(username text primary key, nickname text, signature text, avatar text, "
        "sex text, constellation text, birthday text, areainfo text, bgwall text, xinqing text);"
        "create table if not exists remarks(owner text, other text, remarks text, primary key(owner, other));"
        "create table if not exists blocks(owner text, other text, primary key(owner, other));"
        "create table if not exists signs(username text primary key, olddays integer, lastday integer);"
        "create table if not exists settings(key text primary key, value text);");
}

// Defined here and not in the header, because the header only forward-declares SQLite::Database
// and the unique_ptr needs the complete type to delete it.
MemberCorner::~MemberCorner() = default;

// Returns nullopt only when there is no row for the key. A stored JSON null comes back as a null
// Value, so callers check the type as well as the presence.
std::optional<Value> MemberCorner::setting(const std::string& key) {
    std::lock_guard lock(mutex_);
    SQLite::Statement q(*db_, "select value from settings where key = ?");
    q.bind(1, key);
    if (!q.executeStep()) return std::nullopt;
    return platform::parseJSON(q.getColumn(0).getString());
}

// Stores the value as JSON text, so that setting() gets back a bool, a string or an array as the
// type that was put in. A key that exists already is overwritten.
void MemberCorner::putSetting(const std::string& key, const Value& value) {
    std::lock_guard lock(mutex_);
    SQLite::Statement u(*db_, "insert or replace into settings(key, value) values(?, ?)");
    u.bind(1, key);
    u.bind(2, platform::toJSONString(value));
    u.exec();
}

// Takes the keys one by one and writes each at once, with no transaction around the whole. Objects
// under "streak/" and "profile/" go to their own tables; everything else lands in settings under
// its full key, which is where the handlers look it up.
bool MemberCorner::setState(const Value& state) {
    if (!state.is_object()) return false;
    for (auto it = state.begin(); it != state.end(); ++it) {
        const std::string& key = it.key();
        if (key.rfind("streak/", 0) == 0 && it.value().is_object()) {
            const std::string username = key.substr(7);
            const long long days = it.value().value("olddays", 0LL);
            // A streak not yet signed today is dated yesterday, so that it still counts as
            // unbroken. With {"olddays": 3} the next sign-in is day 4 and pays "0.50"; with
            // signedToday true it is refused until tomorrow.
            const long long last = it.value().value("signedToday", false) ? today() : today() - 1;
            std::lock_guard lock(mutex_);
            SQLite::Statement u(*db_, "insert or replace into signs(username, olddays, lastday) values(?, ?, ?)");
            u.bind(1, username);
            u.bind(2, static_cast<std::int64_t>(days));
            u.bind(3, static_cast<std::int64_t>(last));
            u.exec();
            continue;
        }
        if (key.rfind("profile/", 0) == 0 && it.value().is_object()) {
            // Values that are not text are passed over, and putProfileField drops unknown column
            // names, so one odd entry does not stop the others.
            for (auto f = it.value().begin(); f != it.value().end(); ++f)
                if (f.value().is_string()) putProfileField(key.substr(8), f.key(), f.value().get<std::string>());
            continue;
        }
        putSetting(key, it.value());
    }
    return true;
}

// Sets one column and leaves the rest of the row alone. An unknown column is ignored without a
// sign to the caller.
void MemberCorner::putProfileField(const std::string& username, const std::string& column, const std::string& value) {
    bool known = false;
    // This check has to come before the SQL is built: a column name cannot be bound as a
    // parameter, so it is joined into the statement's text.
    for (const char* c : kProfileColumns) known = known || column == c;
    if (!known) return;
    std::lock_guard lock(mutex_);
    // Makes sure there is a row for the update to hit. An "insert or replace" would instead reset
    // the other columns to null.
    SQLite::Statement i(*db_, "insert or ignore into profiles(username) values(?)");
    i.bind(1, username);
    i.exec();
    // The column comes from the fixed list above.
    SQLite::Statement u(*db_, "update profiles set " + column + " = ? where username = ?");
    u.bind(1, value);
    u.bind(2, username);
    u.exec();
}

// Merges the member as the lookup gives it with the row the member has edited here. The member
// must not be null: its username, member_id and nickname are read without a check. Someone without
// a row still gets a full reply, with null for the columns.
Value MemberCorner::profileOf(const Value& member) {
    const std::string username = member["username"];
    Value columns = Value::object();
    {
        // The inner block ends both the lock and the statement before the reply is put together.
        std::lock_guard lock(mutex_);
        SQLite::Statement q(*db_,
                            "select nickname, signature, avatar, sex, constellation, birthday, areainfo, bgwall, "
                            "xinqing from profiles where username = ?");
        q.bind(1, username);
        const bool found = q.executeStep();
        for (int i = 0; i < 9; ++i)
            columns[kProfileColumns[i]] =
                found && !q.getColumn(i).isNull() ? Value(q.getColumn(i).getString()) : Value();
    }
    // Falls back to the lookup's nickname only when the column is null. An empty nickname that was
    // saved counts as set and is returned as it is.
    const Value nickname = columns["nickname"].is_null() ? member["nickname"] : columns["nickname"];
    return Value{{"member_id", std::to_string(member["member_id"].get<long long>())},
                 {"member_name", username},
                 {"member_nickname", nickname},
                 {"member_avatar", columns["avatar"]},
                 {"member_sex", columns["sex"]},
                 {"member_birthday", columns["birthday"]},
                 {"member_constellation", columns["constellation"]},
                 {"member_areainfo", columns["areainfo"]},
                 {"member_signature", columns["signature"]},
                 {"member_bgwall", columns["bgwall"]},
                 {"xinqing", columns["xinqing"]}};
}

// Returns nullopt when path, act and op match no entry, so the caller can tell "not mine" from a
// refusal. A known entry called with the wrong method does get a reply, a fail.
std::optional<Value> MemberCorner::answer(const std::string& path, const std::string& method, const std::string& act,
                                          const std::string& op, const Pairs& query, const Pairs& form) {
    // The two helpers also settle where the parameters come from: GET handlers see only the query,
    // POST handlers only the form.
    const auto get = [&](auto handler) { return method == "GET" ? (this->*handler)(query) : fail("请求方式错误"); };
    const auto post = [&](auto handler) { return method == "POST" ? (this->*handler)(form) : fail("请求方式错误"); };
    if (path == "/mobile/index.php") {
        if (act == "api_getapp_pay" && op == "index") {
            // The pay switch does not look at the method. With no setting, or one that is not
            // text, the body is "0".
            const Value pay = setting("pay/" + field(query, "store_id")).value_or(Value());
            return Value{{"text", pay.is_string() ? pay.get<std::string>() : std::string("0")}};
        }
        if (act == "login" && op == "sign_money") return get(&MemberCorner::signMoney);
        if (act == "api_month" && op == "month_info") return get(&MemberCorner::monthInfo);
        if (act == "chat" && op == "get_member_bgwall") return get(&MemberCorner::bgwallReply);
        if (act == "chat" && op == "set_member_bgwall") return post(&MemberCorner::setBgwall);
        if (act == "chat" && op == "set_member_info") return post(&MemberCorner::setMemberInfo);
        if (act == "api_friendgroup" && op == "set_remarks") return post(&MemberCorner::setRemarks);
        if (act == "chat" && op == "is_store") return get(&MemberCorner::storeAccount);
    } else if (path == "/phoneapi/index.php") {
        if (act == "socializing_setting" && op == "get_member_infopro") return get(&MemberCorner::profileReply);
        if (act == "friendgroup_setting" && op == "blacklist") return post(&MemberCorner::blacklist);
    } else if (path == "/shop/index.php") {
        if (act == "phone_vos" && op == "phone_money") return get(&MemberCorner::phoneMoney);
    }
    return std::nullopt;
}

// With tag "me" the viewer gets the own profile; with "member" the other one's, extended by what
// the viewer has noted about that member.
Value MemberCorner::profileReply(const Pairs& query) {
    const Value viewer = member_(field(query, "member_name"));
    if (viewer.is_null()) return fail("会员不存在");
    const std::string tag = field(query, "tag");
    if (tag == "me") return ok(profileOf(viewer));
    if (tag != "member") return fail("参数错误");
    const Value other = member_(field(query, "member_name_by"));
    if (other.is_null()) return fail("会员不存在");
    Value profile = profileOf(other);
    std::lock_guard lock(mutex_);
    // The viewer is the owner in both queries, so the reply shows the viewer's own remark and
    // block, not those the other member has made. With no row the remark is empty and "blacklist"
    // is "0".
    SQLite::Statement r(*db_, "select remarks from remarks where owner = ? and other = ?");
    r.bind(1, viewer["username"].get<std::string>());
    r.bind(2, other["username"].get<std::string>());
    profile["remarks"] = r.executeStep() ? r.getColumn(0).getString() : std::string();
    SQLite::Statement b(*db_, "select 1 from blocks where owner = ? and other = ?");
    b.bind(1, viewer["username"].get<std::string>());
    b.bind(2, other["username"].get<std::string>());
    profile["blacklist"] = b.executeStep() ? "1" : "0";
    return ok(profile);
}

Value MemberCorner::bgwallReply(const Pairs& query) {
    // The profile page sends its member name uncut (a messaging name carries the store id).
    const std::string name = field(query, "username");
    Value m = member_(name);
    // The full name is tried first, so a real name longer than 11 characters still finds its
    // member. Only then are the first 11 characters tried: a 14-character name loses its last 3.
    if (m.is_null() && name.size() > 11) m = member_(name.substr(0, 11));
    if (m.is_null()) return fail("会员不存在");
    // A member without a wall has null here, which the reply turns into an empty text.
    const Value wall = profileOf(m)["member_bgwall"];
    return ok(Value{{"member_bgwall", wall.is_string() ? wall : Value("")}});
}

// Turns text such as "<ffd8 ffe0>" into the bytes ff d8 ff e0 and writes them to a new file.
// Returns the bare file name, which is what the profile columns hold and picture() takes.
std::optional<std::string> MemberCorner::storePicture(const std::string& kind, const std::string& text) {
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
    std::string bytes;
    // Holds the first hex digit of a byte until the second arrives; -1 means none is waiting. For
    // "d8" it becomes 13, then 13 * 16 + 8 = 216 is added. Spaces are skipped wherever they stand,
    // even between the two digits.
    int high = -1;
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            bytes += static_cast<char>(high * 16 + v);
            high = -1;
        }
        // Checked while decoding, so an oversized text is dropped at the first byte over the
        // limit; exactly kMaxPictureBytes still passes.
        if (bytes.size() > kMaxPictureBytes) return std::nullopt;
    }
    // A digit left waiting means an odd count. Of the content only the JPEG start marker ff d8 is
    // checked, and the size test must come before bytes[0] and bytes[1] are read.
    if (high >= 0 || bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xff ||
        static_cast<unsigned char>(bytes[1]) != 0xd8)
        return std::nullopt;
    // The name has to satisfy isStoredName, or picture() would refuse to serve the file again: the
    // random part may hold only letters, digits and "_".
    const std::string name = kind + "_" + randomHex(8) + ".jpg";
    std::ofstream out(folder_ + "/upload/" + kind + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::nullopt;
    return name;
}

std::optional<std::string> MemberCorner::picture(const std::string& kind, const std::string& name) {
    // Both parts are checked before they are joined into a path, as they come from the caller.
    if (!isPictureKind(kind) || !isStoredName(name)) return std::nullopt;
    std::ifstream in(folder_ + "/upload/" + kind + "/" + name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

Value MemberCorner::setBgwall(const Pairs& form) {
    const std::string id = field(form, "userid");
    // At most 18 digits, because a long long holds every 18-digit number and std::stoll throws on
    // overflow. A sign or a space is refused too.
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos || id.size() > 18)
        return fail("会员不存在");
    const Value m = memberById_(std::stoll(id));
    if (m.is_null()) return fail("会员不存在");
    // The file is written before the profile names it, so a picture that fails to decode or to
    // save leaves the old wall in place.
    const auto name = storePicture("userbgwall", field(form, "userbgwall"));
    if (!name) return fail("图片格式错误");
    putProfileField(m["username"], "bgwall", *name);
    return ok(Value{{"member_bgwall", *name}});
}

// The form must name the same member twice, by id and by username; a bad id leaves m null and ends
// in the same refusal as a mismatch.
Value MemberCorner::setMemberInfo(const Pairs& form) {
    const std::string id = field(form, "userid");
    Value m;
    if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos && id.size() <= 18)
        m = memberById_(std::stoll(id));
    if (m.is_null() || m["username"] != field(form, "username")) return fail("会员信息不符");
    // The avatar is decoded and stored before any column is touched, so a bad picture refuses the
    // whole change. An empty "useravatar" means the avatar stays as it is.
    std::optional<std::string> avatar;
    if (!field(form, "useravatar").empty()) {
        avatar = storePicture("useravatar", field(form, "useravatar"));
        if (!avatar) return fail("头像格式错误");
    }
    const std::string username = m["username"];
    // Pairs of form key and profile column. All six are written on each call, so an empty text
    // replaces what was stored.
    const std::pair<const char*, const char*> columns[] = {
        {"usernick", "nickname"},          {"usersignature", "signature"}, {"usersex", "sex"},
        {"userconstellation", "constellation"}, {"userbirthday", "birthday"},  {"userareainfo", "areainfo"}};
    for (const auto& [key, column] : columns) putProfileField(username, column, field(form, key));
    if (avatar) putProfileField(username, "avatar", *avatar);
    return ok(Value::object());
}

Value MemberCorner::storeAccount(const Pairs& query) {
    // The store's owner and name, as the test set-up gave them ("store/<storeid>").
    const Value store = setting("store/" + field(query, "storeid")).value_or(Value());
    // Without a stored object that has a text "owner" there is no store to answer for. An owner
    // the lookup does not know gives the same reply.
    if (!store.is_object() || !store.contains("owner") || !store["owner"].is_string()) return fail("店铺不存在");
    const Value owner = member_(store["owner"].get<std::string>());
    if (owner.is_null()) return fail("店铺不存在");
    const Value profile = profileOf(owner);
    return ok(Value{{"member_name", profile["member_name"]},
                    {"member_nickname", profile["member_nickname"]},
                    {"member_avatar", profile["member_avatar"]},
                    {"store_name", store.value("name", Value())}});
}

Value MemberCorner::setRemarks(const Pairs& form) {
    const Value owner = member_(field(form, "membername")), other = member_(field(form, "membernameby"));
    // The store id must be that of the owner; the other member's store is not compared.
    if (owner.is_null() || other.is_null() || owner["store_id"] != field(form, "storeid")) return fail("会员不存在");
    std::lock_guard lock(mutex_);
    // The table's key is the pair (owner, other), so a new remark replaces the former one and the
    // direction matters: A's remark on B is separate from B's on A.
    SQLite::Statement u(*db_, "insert or replace into remarks(owner, other, remarks) values(?, ?, ?)");
    u.bind(1, owner["username"].get<std::string>());
    u.bind(2, other["username"].get<std::string>());
    u.bind(3, field(form, "remarks"));
    u.exec();
    return ok(Value::object());
}

Value MemberCorner::blacklist(const Pairs& form) {
    const Value owner = member_(field(form, "member_name")), other = member_(field(form, "member_name_by"));
    if (owner.is_null() || other.is_null() || owner["store_id"] != field(form, "store_id")) return fail("会员不存在");
    const std::string tag = field(form, "tag");
    if (tag != "set" && tag != "cancel") return fail("参数错误");
    std::lock_guard lock(mutex_);
    // Both statements take owner and other in the same order, which lets them share the binds
    // below. Repeating a call is harmless: a second "set" is ignored, and a "cancel" without a
    // block deletes nothing.
    SQLite::Statement u(*db_, tag == "set" ? "insert or ignore into blocks(owner, other) values(?, ?)"
                                           : "delete from blocks where owner = ? and other = ?");
    u.bind(1, owner["username"].get<std::string>());
    u.bind(2, other["username"].get<std::string>());
    u.exec();
    return ok(Value::object());
}

// Serves two calls: without signtag "true" it only reports the streak and the reward list, with it
// the day is signed and its reward returned.
Value MemberCorner::signMoney(const Pairs& query) {
    const Value m = member_(field(query, "membername"));
    if (m.is_null() || m["store_id"] != field(query, "storeid")) return fail("会员不存在");
    const std::string username = m["username"];
    const Value canSign = setting("cansign/" + username).value_or(Value());
    // Only a stored false forbids signing; a missing setting or one of another type allows it.
    if (canSign.is_boolean() && !canSign.get<bool>()) return fail("您所在用户组无签到权限");
    // Day -2 stands for "never signed": it is neither today nor yesterday, so a member without a
    // row starts with a streak of 0.
    long long olddays = 0, lastday = -2;
    {
        std::lock_guard lock(mutex_);
        SQLite::Statement q(*db_, "select olddays, lastday from signs where username = ?");
        q.bind(1, username);
        if (q.executeStep()) {
            olddays = q.getColumn(0).getInt64();
            lastday = q.getColumn(1).getInt64();
        }
    }
    const long long now = today();
    const bool signedToday = lastday == now;
    // Signed yesterday or today keeps the streak; anything older clears it. The table is left as
    // it is, since the next sign-in overwrites the row.
    if (lastday < now - 1) olddays = 0;  // the streak broke
    const Value list = rewards();
    if (field(query, "signtag") != "true")
        return ok(Value{{"olddays", olddays}, {"todaysign", signedToday ? "1" : "0"}, {"is_sign", list}});
    if (signedToday) return fail("今天已经签到过了");
    // After the last reward the cycle starts again. A streak of 3 gives day 4 and list[3], "0.50";
    // a streak of 7 gives day 1 and "0.10".
    const long long next = olddays >= static_cast<long long>(list.size()) ? 1 : olddays + 1;
    std::lock_guard lock(mutex_);
    SQLite::Statement u(*db_, "insert or replace into signs(username, olddays, lastday) values(?, ?, ?)");
    u.bind(1, username);
    u.bind(2, static_cast<std::int64_t>(next));
    u.bind(3, static_cast<std::int64_t>(now));
    u.exec();
    return ok(Value{{"olddays", next}, {"money", list[next - 1]["money"]}});
}

Value MemberCorner::monthInfo(const Pairs& query) {
    const std::string store = field(query, "storeid");
    const std::string tag = field(query, "monthtag");
    // The limit has three effects: "true", also the default, allows both tags; "false" is reported
    // to tag "limit" but refuses "search"; "fail" refuses both.
    const Value limit = setting("monthlimit/" + store).value_or(Value());
    const std::string limitText = limit.is_string() ? limit.get<std::string>() : std::string("true");
    if (limitText == "fail") return fail("本店未开通月返");
    if (tag == "limit") return ok(Value{{"limit", limitText}});
    if (tag != "search") return fail("参数错误");
    if (limitText != "true") return fail("本店未开通月返");
    Value months = setting("months/" + store).value_or(Value());
    // A store without its own array gets this default table.
    if (!months.is_array())
        months = Value::array({Value{{"months", "1"}, {"minute", "100"}}, Value{{"months", "2"}, {"minute", "80"}},
                               Value{{"months", "3"}, {"minute", "60"}}});
    return ok(months);
}

Value MemberCorner::phoneMoney(const Pairs& query) {
    const Value m = member_(field(query, "membername"));
    if (m.is_null() || m["store_id"] != field(query, "storeid")) return fail("会员不存在");
    const auto balance = setting("balance/" + m["username"].get<std::string>());
    // A balance object with an "omit" key produces a reply that has no "datas" at all, as opposed
    // to one with an empty value.
    if (balance && balance->is_object() && balance->contains("omit")) return Value{{"result", "ok"}};
    return ok(balance.value_or(Value("0.00")));
}

// Works in whole cents to avoid rounding. A balance of "12.5" is read as 1250; adding 75 gives
// 1325, stored as "13.25".
void MemberCorner::credit(const std::string& username, long long cents) {
    // One writer at a time: the read and the write of the balance go under the credit lock.
    static std::mutex creditMutex;
    // Separate from mutex_, which setting() and putSetting() each take and release, so that one
    // alone would not span the two. Being static, it is shared by all instances.
    std::lock_guard creditLock(creditMutex);
    const auto balance = setting("balance/" + username);
    long long now = 0;
    if (balance && balance->is_string()) {
        const std::string text = *balance;
        const auto dot = text.find('.');
        // Without a dot find gives npos, so the whole text is the integer part.
        const std::string whole = text.substr(0, dot);
        std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
        // Pads or cuts to exactly two digits: "5" becomes "50", an empty fraction "00", and "129"
        // becomes "12".
        fraction = (fraction + "00").substr(0, 2);
        // Fewer than 15 digits keeps the multiplication by 100 within a long long. Text that fails
        // these checks leaves now at 0.
        if (!whole.empty() && whole.find_first_not_of("0123456789") == std::string::npos &&
            fraction.find_first_not_of("0123456789") == std::string::npos && whole.size() < 15)
            now = std::stoll(whole) * 100 + std::stoll(fraction);
    }
    now += cents;
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%02lld", now / 100, now % 100);
    putSetting("balance/" + username, Value(text));
}

// Gives null for an unknown member. Remarks come as an object keyed by the other member's name,
// blocks as a list sorted by name.
Value MemberCorner::record(const std::string& username) {
    const Value m = member_(username);
    if (m.is_null()) return Value();
    Value out{{"profile", profileOf(m)}, {"remarks", Value::object()}, {"blacklist", Value::array()}};
    std::lock_guard lock(mutex_);
    SQLite::Statement r(*db_, "select other, remarks from remarks where owner = ? order by other");
    r.bind(1, username);
    while (r.executeStep()) out["remarks"][r.getColumn(0).getString()] = r.getColumn(1).getString();
    SQLite::Statement b(*db_, "select other from blocks where owner = ? order by other");
    b.bind(1, username);
    while (b.executeStep()) out["blacklist"].push_back(b.getColumn(0).getString());
    return out;
}

}  // namespace peers::appserver
