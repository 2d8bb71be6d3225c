#pragma once
// The friend circle of the app server (module "api_friendgroup"): posts with their photos'
// names, likes and comments, and who is whose friend, kept in its own SQLite file beside the
// server's store. get_info lists a member's circle ("friend": his and his friends' posts) or
// wall ("me"), newest first, page by page; showlike, comment (insert, del) and del_friendid
// change it. Deletions are signed, carry the member's login key and are taken only from the
// author. set_info publishes a post whose photos come as "photos[]" fields, each the JPEG's
// bytes in bracketed hex ("<ffd8ffe0 0010...>"); each is checked to be a JPEG and kept under
// the author's member id, served as data/upload/mobile/friendgroup/{member_id}/{name}. The complaint page ("mobile.php?s=/Complain/index") is a form whose sends are kept.
// Thread-safe: one connection behind a mutex.
#include <cstdint>
#include <functional>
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

class FriendCircle {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // A member by name: {"member_id", "username", "store_id", "nickname" (text or null),
    // "avatar" (text or null), "key" (the login key)}; null when unknown.
    using MemberLookup = std::function<platform::Value(const std::string& username)>;
    // nullopt when the form is signed over exactly the listed fields, else the refusal.
    using SignatureCheck = std::function<std::optional<platform::Value>(const Pairs&, const std::vector<std::string>&)>;

    FriendCircle(const std::string& folder, MemberLookup member, SignatureCheck signature);
    ~FriendCircle();

    // The reply of an "api_friendgroup" operation, or nullopt when it is none of these.
    std::optional<platform::Value> answer(const std::string& method, const std::string& op, const Pairs& query,
                                          const Pairs& form);
    // A published photo's bytes; nullopt for an unknown or malformed member id or name.
    std::optional<std::string> photo(const std::string& memberId, const std::string& name);
    // The complaint page (GET: the form with the given values; POST: a sent form, kept).
    std::string complaintPage(const std::string& method, const Pairs& query, const Pairs& form);

    // Test set-up (PUT /peer/circle): {"friends": [[a, b], ...], "posts": [{"member", "text",
    // "photos", "place", "time", "dynamic_type", "text_type"}, ...], "comments": [{"post"
    // (index into this body's posts or a "friend_id"), "member", "content", "reply_to"
    // (comment id)}]}; the ids made, {"posts": [...], "comments": [...]}, or null for a body of
    // another shape.
    platform::Value setUp(const platform::Value& body);
    // {"posts": [{..., "likes": [names], "comments": [...]}], "complaints": [...]} for tests.
    platform::Value record();

private:
    platform::Value getInfo(const Pairs& query);
    platform::Value setInfo(const Pairs& form);
    platform::Value showLike(const Pairs& form);
    platform::Value insertComment(const Pairs& form);
    platform::Value deleteComment(const Pairs& form);
    platform::Value deletePost(const Pairs& query);
    // Refusal of a deletion not signed with the member's own key.
    std::optional<platform::Value> refusedDeletion(const Pairs& fields, const std::vector<std::string>& keys);
    platform::Value postObject(int64_t id, const std::string& viewer);
    platform::Value commentsOf(int64_t postId);
    int64_t addPost(const platform::Value& post);
    int64_t addComment(int64_t postId, const std::string& member, const std::string& content,
                         const std::string& replyTo);

    std::string folder_;
    MemberLookup member_;
    SignatureCheck signature_;
    std::mutex mutex_;
    std::unique_ptr<SQLite::Database> db_;
};

}  // namespace peers::appserver
