/*
 * Turns decoded query and form pairs into reads and writes of one SQLite database and wraps the
 * results as ok or fail replies. answer picks a handler by operation and HTTP method; the handler
 * resolves the member through the injected lookup, checks its fields and then takes the mutex for
 * its database work. postObject, commentsOf, addPost and addComment take no lock themselves: their
 * caller must already hold it, and locking again would deadlock. Ids leave as decimal strings and
 * come back through number, whose -1 for malformed text is an id no table assigns. Photo bytes
 * live in files under the folder, while a post's row holds just their names.
 */
#include "peers/appserver/FriendCircle.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "peers/appserver/Replies.h"

namespace peers::appserver {

using platform::Value;

namespace {

// "(null)" (how the app writes a missing text) and "" are no value.
std::optional<std::string> given(const FriendCircle::Pairs& pairs, const std::string& key) {
    if (!hasField(pairs, key)) return std::nullopt;
    const std::string v = field(pairs, key);
    if (v.empty() || v == "(null)") return std::nullopt;
    return v;
}

// Parses plain decimal digits and gives -1 for everything else, so "12" is 12, "007" is 7, and
// "-5", "+5" and "" are -1. The limit of 18 digits keeps each accepted value inside int64_t, whose
// maximum has 19, so stoll cannot throw.
int64_t number(const std::optional<std::string>& text) {
    if (!text || text->empty() || text->size() > 18 || text->find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(*text);
}

// Turns a value of any non-text type into null, so that replies carry nothing but text or null in
// these places.
Value textOrNull(const Value& v) { return v.is_string() ? v : Value(); }

// Works on one source character at a time, so the "&" of an entity just written is not escaped
// again. Both quote characters are covered because complaintPage puts values inside single-quoted
// attributes: a'b becomes a&#39;b.
std::string escapeHTML(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The refusal text in setInfo spells this number out, so the two have to change together.
constexpr std::size_t kMaxPhotos = 9;
// 8 MiB (8388608 bytes) for each photo, counted on the decoded bytes and not on the hex text,
// which is more than twice as long.
constexpr std::size_t kMaxPhotoBytes = 8u << 20;

// "<ffd8ffe0 00104a46 ...>": the bytes, or nullopt for any other text.
std::optional<std::string> bracketedHex(const std::string& text) {
    // The length test comes first because front and back are undefined on an empty string. "<>"
    // passes and decodes to no bytes, which isJPEG then turns down.
    if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::nullopt;
    std::string out;
    // The first digit of a pair waiting for its second, or -1 between bytes. For "d8", high
    // becomes 13 and the next digit completes 13 * 16 + 8 = 216.
    int high = -1;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') {
            // Spaces may stand between whole bytes but not inside one: "<ff d8>" decodes, "<f
            // fd8>" does not.
            if (high >= 0) return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) high = v;
        else {
            out.push_back(char(high * 16 + v));
            high = -1;
        }
        // Tested inside the loop so that oversized text stops at the first byte over the limit
        // instead of being decoded to its end.
        if (out.size() > kMaxPhotoBytes) return std::nullopt;
    }
    // A digit still waiting here means an odd number of digits.
    if (high >= 0) return std::nullopt;
    return out;
}

// Compares just the start marker FF D8 and the end marker FF D9; the image between them is not
// decoded, and extra bytes after the end marker make it fail. Four bytes are the least that keeps
// the markers from overlapping. The casts matter where char is signed, since 0xFF would otherwise
// compare as -1.
bool isJPEG(const std::string& bytes) {
    return bytes.size() >= 4 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xD8 &&
           uint8_t(bytes[bytes.size() - 2]) == 0xFF && uint8_t(bytes[bytes.size() - 1]) == 0xD9;
}

// The allowed set has no slash or backslash and the first character may not be a dot, so an
// accepted name is a single path component and never "." or "..". Names built by setInfo, such as
// "1700000000_12_0.jpg", fit these rules.
bool safeName(const std::string& name) {
    return !name.empty() && name.size() <= 64 && name.front() != '.' &&
           name.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_.-") == std::string::npos;
}

}  // namespace

FriendCircle::FriendCircle(const std::string& folder, MemberLookup member, SignatureCheck signature)
    : folder_(folder), member_(std::move(member)), signature_(std::move(signature)) {
    // OPEN_CREATE makes the file but not its directory, so the folder must exist beforehand;
    // otherwise the constructor throws.
    db_ = std::make_unique<SQLite::Database>(folder + "/friendcircle.sqlite",
                                             SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // Runs on each start and leaves existing tables and rows alone. The primary key of likes
    // allows one like per member and post. A friendship takes two rows in friends, one for each
    // direction. In comments, comment_id and by_name are null unless the comment replies to
    // another.
    db_->exec(
        "create table if not exists posts(id integer primary key, member text not null, text text, photos text, "
        "place text, time integer, dynamic_type text, text_type text);"
        "create table if not exists likes(post integer, member text, primary key(post, member));"
        "create table if not exists comments(id integer primary key, post integer, member text, content text, "
        "comment_type text, comment_id text, by_name text);"
        "create table if not exists friends(a text, b text, primary key(a, b));"
        "create table if not exists complaints(id integer primary key, fields text);");
}

// Defined here because the unique_ptr needs the complete SQLite::Database type to delete it, and
// the header just forward-declares that type.
FriendCircle::~FriendCircle() = default;

// nullopt tells the caller that the operation belongs to someone else, while a known operation
// with the wrong HTTP method gets a refusal. GET operations read the query and POST operations the
// form; del_friendid is a GET although it deletes.
std::optional<Value> FriendCircle::answer(const std::string& method, const std::string& op, const Pairs& query,
                                          const Pairs& form) {
    if (op == "get_info") return method == "GET" ? getInfo(query) : fail("请求方式错误");
    if (op == "set_info") return method == "POST" ? setInfo(form) : fail("请求方式错误");
    if (op == "showlike") return method == "POST" ? showLike(form) : fail("请求方式错误");
    if (op == "comment") {
        if (method != "POST") return fail("请求方式错误");
        const std::string tag = field(form, "tag");
        if (tag == "insert") return insertComment(form);
        if (tag == "del") return deleteComment(form);
        return fail("参数错误");
    }
    if (op == "del_friendid") return method == "GET" ? deletePost(query) : fail("请求方式错误");
    return std::nullopt;
}

Value FriendCircle::getInfo(const Pairs& query) {
    const std::string name = field(query, "membername");
    const Value viewer = member_(name);
    if (viewer.is_null()) return fail("会员不存在");
    const int64_t page = number(field(query, "page")), limit = number(field(query, "limit"));
    // Malformed numbers arrive as -1 and are refused here together with zero. Pages count from 1.
    if (page < 1 || limit < 1 || limit > 100) return fail("参数错误");
    const std::string tag = field(query, "tag");
    std::lock_guard lock(mutex_);
    std::string sql;
    // One subselect on column a finds all friends because setUp stores each pair in both
    // directions. ?1 appears twice but is bound once. Ordering by id after time settles posts of
    // the same second, so that pages neither repeat nor skip them.
    if (tag == "friend")
        sql = "select id from posts where member = ?1 or member in (select b from friends where a = ?1) "
              "order by time desc, id desc limit ?2 offset ?3";
    else if (tag == "me")
        sql = "select id from posts where member = ?1 order by time desc, id desc limit ?2 offset ?3";
    else
        return fail("参数错误");
    SQLite::Statement q(*db_, sql);
    q.bind(1, name);
    q.bind(2, limit);
    q.bind(3, (page - 1) * limit);
    // The ids are collected first, and postObject then runs its own queries for each. Holding the
    // lock across both steps keeps deletePost from removing a listed post in between, which would
    // put a null in the reply.
    std::vector<int64_t> ids;
    while (q.executeStep()) ids.push_back(q.getColumn(0).getInt64());
    Value data = Value::array();
    for (int64_t id : ids) data.push_back(postObject(id, name));
    return ok(Value{{"data", data}});
}

Value FriendCircle::setInfo(const Pairs& form) {
    const std::string name = field(form, "membername");
    const Value author = member_(name);
    if (author.is_null()) return fail("会员不存在");
    // The store sent with the form has to be the author's own, as the member lookup reports it.
    if (field(form, "storeid") != author["store_id"].get<std::string>()) return fail("店铺不符");
    const std::string text = field(form, "dynamic");
    std::vector<std::string> photos;
    // The key repeats once for each photo, so the pairs are walked directly, and their order
    // becomes the order of the photos. One bad photo refuses the whole post before anything is
    // written.
    for (const auto& [k, v] : form) {
        if (k != "photos[]") continue;
        auto bytes = bracketedHex(v);
        if (!bytes || !isJPEG(*bytes)) return fail("图片格式错误");
        photos.push_back(std::move(*bytes));
    }
    if (photos.size() > kMaxPhotos) return fail("最多只能上传9张图片");
    if (text.empty() && photos.empty()) return fail("动态内容不能为空");
    // Derived from the photos and then compared with what the form claims: "1" with photos, "0"
    // for text alone. A mismatch is refused, so the stored type agrees with the stored names.
    const std::string textType = photos.empty() ? "0" : "1";
    if (field(form, "text_type") != textType) return fail("参数错误");
    const std::string dynamicType = field(form, "dynamic_type");
    if (dynamicType != "0" && dynamicType != "1") return fail("参数错误");

    const std::string memberId = std::to_string(author["member_id"].get<int64_t>());
    const auto dir = std::filesystem::path(folder_) / "friendgroup" / memberId;
    std::error_code ec;
    // The error code overload does not throw; a directory that could not be made shows up below as
    // a failed write.
    std::filesystem::create_directories(dir, ec);
    const auto now = int64_t(std::time(nullptr));
    std::lock_guard lock(mutex_);
    // The id is needed before the insert because the file names contain it. An empty table gives 0
    // + 1 = 1. The lock taken above must last until the insert, or two posts could be given the
    // same id.
    SQLite::Statement next(*db_, "select coalesce(max(id), 0) + 1 from posts");
    next.executeStep();
    const int64_t id = next.getColumn(0).getInt64();
    std::string names;
    // The files come before the row, so a refusal in this loop adds no post. With time 1700000000,
    // id 12 and two photos, names ends as "1700000000_12_0.jpg,1700000000_12_1.jpg"; the index
    // keeps the photos of one post apart.
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::string file = std::to_string(now) + "_" + std::to_string(id) + "_" + std::to_string(i) + ".jpg";
        std::ofstream out(dir / file, std::ios::binary);
        out.write(photos[i].data(), std::streamsize(photos[i].size()));
        if (!out) return fail("图片保存失败");
        names += (names.empty() ? "" : ",") + file;
    }
    SQLite::Statement insert(*db_,
                             "insert into posts(id, member, text, photos, place, time, dynamic_type, text_type) "
                             "values(?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id);
    insert.bind(2, name);
    insert.bind(3, text);
    insert.bind(4, names);
    insert.bind(5, field(form, "place"));
    insert.bind(6, now);
    insert.bind(7, dynamicType);
    insert.bind(8, textType);
    insert.exec();
    return ok(Value{{"friend_id", std::to_string(id)}});
}

// Both parts are checked before they enter a path: the member id must be all digits and the name
// must pass safeName. The id is used as written, so "007" looks in folder "007" and not in "7". No
// lock is needed, as the database is not touched.
std::optional<std::string> FriendCircle::photo(const std::string& memberId, const std::string& name) {
    if (number(memberId) < 0 || !safeName(name)) return std::nullopt;
    std::ifstream in(std::filesystem::path(folder_) / "friendgroup" / memberId / name, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Builds one post as the given viewer sees it, or null when the id is unknown; the viewer affects
// isshowlike alone. The caller holds the mutex.
Value FriendCircle::postObject(int64_t id, const std::string& viewer) {
    SQLite::Statement q(*db_,
                        "select member, text, photos, place, time, dynamic_type, text_type, "
                        "(select count(*) from likes where post = posts.id), "
                        "(select count(*) from likes where post = posts.id and member = ?2) from posts where id = ?1");
    q.bind(1, id);
    q.bind(2, viewer);
    if (!q.executeStep()) return Value();
    const std::string author = q.getColumn(0).getString();
    // Looked up at reading time, so a changed nickname or avatar shows on old posts too. An author
    // no longer known leaves the id and store empty and the nickname and avatar null. The lookup
    // runs with the mutex held, so it must not call back into this object.
    const Value m = member_(author);
    return Value{{"friend_id", std::to_string(id)},
                 {"member_name", author},
                 {"member_id", m.is_null() ? std::string() : std::to_string(m["member_id"].get<int64_t>())},
                 {"member_nickname", m.is_null() ? Value() : textOrNull(m["nickname"])},
                 {"member_avatar", m.is_null() ? Value() : textOrNull(m["avatar"])},
                 {"friend_dynamic", q.getColumn(1).getString()},
                 {"friend_photos", q.getColumn(2).getString()},
                 {"friend_place", q.getColumn(3).getString()},
                 {"dynamic_type", q.getColumn(5).getString()},
                 {"text_type", q.getColumn(6).getString()},
                 {"time", std::to_string(q.getColumn(4).getInt64())},
                 {"store_id", m.is_null() ? std::string() : m["store_id"].get<std::string>()},
                 {"likecount", std::to_string(q.getColumn(7).getInt64())},
                 {"isshowlike", q.getColumn(8).getInt64() > 0 ? "1" : "0"},
                 {"comment", commentsOf(id)}};
}

// Lists a post's comments oldest first, with the writers' names resolved as in postObject. The
// caller holds the mutex.
Value FriendCircle::commentsOf(int64_t postId) {
    SQLite::Statement q(*db_,
                        "select id, member, content, comment_type, comment_id, by_name from comments where post = ? "
                        "order by id");
    q.bind(1, postId);
    Value list = Value::array();
    while (q.executeStep()) {
        const std::string writer = q.getColumn(1).getString();
        const Value w = member_(writer);
        Value c{{"id", std::to_string(q.getColumn(0).getInt64())},
                {"friend_id", std::to_string(postId)},
                {"comment_id", q.getColumn(4).isNull() ? Value() : Value(q.getColumn(4).getString())},
                {"content", q.getColumn(2).getString()},
                {"member_name", writer},
                {"member_nickname", w.is_null() ? Value() : textOrNull(w["nickname"])},
                {"comment_type", q.getColumn(3).getString()}};
        // A null by_name marks a comment that answers the post itself. For a reply, by_name is
        // present even when that member is unknown now, and then just by_nickname is null.
        if (q.getColumn(5).isNull()) {
            c["by_name"] = Value();
            c["by_nickname"] = Value();
        } else {
            const std::string by = q.getColumn(5).getString();
            const Value b = member_(by);
            c["by_name"] = by;
            c["by_nickname"] = b.is_null() ? Value() : textOrNull(b["nickname"]);
        }
        list.push_back(std::move(c));
    }
    return list;
}

Value FriendCircle::showLike(const Pairs& form) {
    const std::string name = field(form, "membername");
    if (member_(name).is_null()) return fail("会员不存在");
    const int64_t post = number(field(form, "friendid"));
    const std::string tag = field(form, "showtag");
    if (tag != "0" && tag != "1") return fail("参数错误");
    std::lock_guard lock(mutex_);
    // The tables declare no foreign keys, so without this test a like could be stored for a post
    // that does not exist. A malformed friendid, as -1, ends here too.
    SQLite::Statement exists(*db_, "select 1 from posts where id = ?");
    exists.bind(1, post);
    if (!exists.executeStep()) return fail("动态不存在");
    // Either change can be repeated without effect: the primary key makes a second like an ignored
    // insert, and removing an absent like deletes nothing. The count below is therefore taken
    // afresh from the table.
    SQLite::Statement change(*db_, tag == "1" ? "insert or ignore into likes(post, member) values(?, ?)"
                                              : "delete from likes where post = ? and member = ?");
    change.bind(1, post);
    change.bind(2, name);
    change.exec();
    SQLite::Statement count(*db_, "select count(*) from likes where post = ?");
    count.bind(1, post);
    count.executeStep();
    return ok(Value{{"likecount", std::to_string(count.getColumn(0).getInt64())}});
}

Value FriendCircle::insertComment(const Pairs& form) {
    const std::string name = field(form, "membername");
    if (member_(name).is_null()) return fail("会员不存在");
    const auto content = given(form, "content");
    if (!content) return fail("评论内容不能为空");
    const int64_t post = number(field(form, "friendid"));
    // Empty when the field is missing, blank or "(null)", which makes this a comment on the post
    // itself instead of a reply.
    const auto replyTo = given(form, "commentid");
    std::lock_guard lock(mutex_);
    SQLite::Statement exists(*db_, "select 1 from posts where id = ?");
    exists.bind(1, post);
    if (!exists.executeStep()) return fail("动态不存在");
    std::optional<std::string> byName;
    if (replyTo) {
        // Matching the post as well as the id refuses a reply to a comment that sits under another
        // post.
        SQLite::Statement target(*db_, "select member from comments where id = ? and post = ?");
        target.bind(1, number(replyTo));
        target.bind(2, post);
        if (!target.executeStep()) return fail("评论不存在");
        // The name is copied into the new row, so the reply still shows whom it answers after the
        // target comment is deleted.
        byName = target.getColumn(0).getString();
    }
    const std::string type = replyTo ? "1" : "0";
    SQLite::Statement insert(*db_,
                             "insert into comments(post, member, content, comment_type, comment_id, by_name) "
                             "values(?, ?, ?, ?, ?, ?)");
    insert.bind(1, post);
    insert.bind(2, name);
    insert.bind(3, *content);
    insert.bind(4, type);
    // bind with an index alone stores null, which commentsOf passes on as a null comment_id.
    if (replyTo) insert.bind(5, *replyTo);
    else insert.bind(5);
    if (byName) insert.bind(6, *byName);
    else insert.bind(6);
    insert.exec();
    // Read while the lock is still held, so no other insert on this connection can replace the row
    // id.
    return ok(Value{{"id", std::to_string(db_->getLastInsertRowid())}});
}

// Checks in turn the signature, the member and the login key, and gives the first refusal, or
// nullopt when the deletion may go on. It takes no lock, so both callers run it before locking.
std::optional<Value> FriendCircle::refusedDeletion(const Pairs& fields, const std::vector<std::string>& keys) {
    if (auto refused = signature_(fields, keys)) return refused;
    const Value m = member_(field(fields, "membername"));
    if (m.is_null()) return fail("会员不存在");
    const std::string key = m.value("key", "");
    // The empty test comes first so that a member with no login key is refused even if the
    // request's key is empty as well.
    if (key.empty() || key != field(fields, "key")) return fail("登录已失效");
    return std::nullopt;
}

Value FriendCircle::deleteComment(const Pairs& form) {
    // These are the fields the signature must cover, with "tag" among them because it selects the
    // deletion in answer. The ownership test below relies on membername having been verified here.
    if (auto refused = refusedDeletion(form, {"commentid", "friendid", "key", "membername", "tag"})) return *refused;
    std::lock_guard lock(mutex_);
    // The comment must lie under the named post; a right comment id with the wrong friendid counts
    // as not found.
    SQLite::Statement q(*db_, "select member from comments where id = ? and post = ?");
    q.bind(1, number(field(form, "commentid")));
    q.bind(2, number(field(form, "friendid")));
    if (!q.executeStep()) return fail("评论不存在");
    if (q.getColumn(0).getString() != field(form, "membername")) return fail("只能删除自己的评论");
    // Removes this one row; replies to it stay, keeping their comment_id and by_name.
    SQLite::Statement del(*db_, "delete from comments where id = ?");
    del.bind(1, number(field(form, "commentid")));
    del.exec();
    return ok(Value::object());
}

Value FriendCircle::deletePost(const Pairs& query) {
    if (auto refused = refusedDeletion(query, {"friendid", "key", "membername", "storeid"})) return *refused;
    const int64_t post = number(field(query, "friendid"));
    std::lock_guard lock(mutex_);
    SQLite::Statement q(*db_, "select member from posts where id = ?");
    q.bind(1, post);
    if (!q.executeStep()) return fail("动态不存在");
    if (q.getColumn(0).getString() != field(query, "membername")) return fail("只能删除自己的动态");
    // The destructor rolls back unless commit was reached, so an exception in the loop leaves the
    // post with its comments and likes whole.
    SQLite::Transaction t(*db_);
    // The dependent rows need their own statements, as no foreign key cascades the deletion.
    for (const char* sql : {"delete from comments where post = ?", "delete from likes where post = ?",
                            "delete from posts where id = ?"}) {
        SQLite::Statement s(*db_, sql);
        s.bind(1, post);
        s.exec();
    }
    t.commit();
    return ok(Value::object());
}

std::string FriendCircle::complaintPage(const std::string& method, const Pairs& query, const Pairs& form) {
    const std::vector<std::string> keys{"accuser_name", "accused_name", "oid", "store_id"};
    if (method == "POST") {
        Value fields = Value::object();
        // The values are kept together as one JSON text, which record parses back; a new field
        // therefore needs no new column.
        for (const auto& k : keys) fields[k] = field(form, k);
        fields["reason"] = field(form, "reason");
        std::lock_guard lock(mutex_);
        SQLite::Statement insert(*db_, "insert into complaints(fields) values(?)");
        insert.bind(1, platform::toJSONString(fields));
        insert.exec();
        return "<html><head><title>投诉</title></head><body><p>投诉已提交</p></body></html>";
    }
    // The query values travel as hidden inputs, so the POST that follows brings them back under
    // the same keys. Each is escaped because it goes straight into the markup.
    std::string page = "<html><head><title>投诉</title></head><body><form method='post' action='/mobile.php?s=/Complain/save'>";
    for (const auto& k : keys)
        page += "<input type='hidden' name='" + k + "' value='" + escapeHTML(field(query, k)) + "'>";
    page += "<p>投诉 " + escapeHTML(field(query, "accused_name")) + "</p><textarea name='reason'></textarea>"
            "<input type='submit' value='提交'></form></body></html>";
    return page;
}

// Inserts a set-up post without the checks of setInfo; SQLite assigns the id, and absent keys take
// defaults. A key of the wrong JSON type throws, which setUp catches. The caller holds the mutex.
int64_t FriendCircle::addPost(const Value& post) {
    SQLite::Statement insert(*db_,
                             "insert into posts(member, text, photos, place, time, dynamic_type, text_type) "
                             "values(?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, post.value("member", ""));
    insert.bind(2, post.value("text", ""));
    // A text of comma-separated names as setInfo stores it; no files are written here. When
    // text_type is absent it follows from this value, "0" for empty and "1" otherwise.
    const std::string photos = post.value("photos", "");
    insert.bind(3, photos);
    insert.bind(4, post.value("place", ""));
    insert.bind(5, post.value("time", static_cast<int64_t>(std::time(nullptr))));
    insert.bind(6, post.value("dynamic_type", "0"));
    insert.bind(7, post.value("text_type", photos.empty() ? "0" : "1"));
    insert.exec();
    return db_->getLastInsertRowid();
}

// Differs from insertComment in that an unknown reply target is not refused: the comment is stored
// as type "0" with null comment_id and by_name. The post is not looked up either. The caller holds
// the mutex.
int64_t FriendCircle::addComment(int64_t postId, const std::string& member, const std::string& content,
                                   const std::string& replyTo) {
    std::optional<std::string> byName;
    if (!replyTo.empty()) {
        SQLite::Statement target(*db_, "select member from comments where id = ?");
        target.bind(1, number(replyTo));
        if (target.executeStep()) byName = target.getColumn(0).getString();
    }
    SQLite::Statement insert(*db_,
                             "insert into comments(post, member, content, comment_type, comment_id, by_name) "
                             "values(?, ?, ?, ?, ?, ?)");
    insert.bind(1, postId);
    insert.bind(2, member);
    insert.bind(3, content);
    insert.bind(4, byName ? "1" : "0");
    if (byName) insert.bind(5, replyTo);
    else insert.bind(5);
    if (byName) insert.bind(6, *byName);
    else insert.bind(6);
    insert.exec();
    return db_->getLastInsertRowid();
}

Value FriendCircle::setUp(const Value& body) {
    if (!body.is_object()) return Value();
    // Held for the whole body, because addPost and addComment rely on it.
    std::lock_guard lock(mutex_);
    Value made{{"posts", Value::array()}, {"comments", Value::array()}};
    try {
        for (const auto& pair : body.value("friends", Value::array())) {
            const std::string a = pair.at(0), b = pair.at(1);
            // Both directions are stored, since getInfo looks friends up by column a alone; a pair
            // already known is ignored.
            for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}}) {
                SQLite::Statement s(*db_, "insert or ignore into friends(a, b) values(?, ?)");
                s.bind(1, x);
                s.bind(2, y);
                s.exec();
            }
        }
        for (const auto& post : body.value("posts", Value::array()))
            made["posts"].push_back(std::to_string(addPost(post)));
        for (const auto& c : body.value("comments", Value::array())) {
            // A number is an index into the posts made by this body, a text is an existing id.
            // With posts made as ["7","8"], 1 means post 8 and "7" means post 7. The posts must
            // therefore be added before the comments.
            const Value& at = c.at("post");
            const int64_t post = at.is_number() ? std::stoll(made["posts"].at(at.get<size_t>()).get<std::string>())
                                                  : number(at.get<std::string>());
            made["comments"].push_back(
                std::to_string(addComment(post, c.at("member"), c.at("content"), c.value("reply_to", ""))));
        }
    } catch (const std::exception&) {
        return Value();
    }
    return made;
}

Value FriendCircle::record() {
    std::lock_guard lock(mutex_);
    Value out{{"posts", Value::array()}, {"complaints", Value::array()}};
    SQLite::Statement q(*db_, "select id, member, text from posts order by id");
    while (q.executeStep()) {
        const int64_t id = q.getColumn(0).getInt64();
        Value post{{"friend_id", std::to_string(id)}, {"member_name", q.getColumn(1).getString()},
                   {"friend_dynamic", q.getColumn(2).getString()}, {"likes", Value::array()}};
        SQLite::Statement l(*db_, "select member from likes where post = ? order by member");
        l.bind(1, id);
        while (l.executeStep()) post["likes"].push_back(l.getColumn(0).getString());
        // commentsOf works under the lock taken above and also calls the member lookup for each
        // comment.
        post["comments"] = commentsOf(id);
        out["posts"].push_back(std::move(post));
    }
    SQLite::Statement c(*db_, "select fields from complaints order by id");
    while (c.executeStep()) out["complaints"].push_back(platform::parseJSON(c.getColumn(0).getString()).value_or(Value()));
    return out;
}

}  // namespace peers::appserver
