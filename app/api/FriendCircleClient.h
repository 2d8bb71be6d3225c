#pragma once
// The friend circle of the app server (module "api_friendgroup"): the feed page by page, likes,
// comments and replies, and deleting one's own comments and posts; the complaint page's
// address. Plain GETs and form POSTs whose fields go in the order given, every value
// percent-encoded; the two deletions are signed and carry the member's session key (the
// server takes them only from the author). Completions run once on the main queue. Main
// thread.
#include <optional>
#include <string>
#include <vector>

#include "api/ApiResult.h"
#include "platform/Value.h"

namespace api {

// A comment or reply being sent. A missing text travels as "(null)", as the app has always
// written it (the server reads "(null)" and "" as no value).
struct CircleComment {
    std::optional<std::string> memberName;
    std::optional<std::string> byName;      // reply: the member replied to
    std::optional<std::string> byNickname;  // reply: his nickname
    std::optional<std::string> friendId;    // the post
    std::optional<std::string> commentId;   // reply: the comment replied to
    std::optional<std::string> commentType; // "0" comment, "1" reply
    std::optional<std::string> content;
};

// A post being published: its photos are JPEG bytes, in grid order.
struct CirclePost {
    std::string memberName;
    std::string storeId;
    std::string text;
    std::vector<platform::Data> photos;
    std::string place;   // "" when none was chosen
    bool longText = false;  // "dynamic_type": the text folds in the feed
};

class FriendCircleClient {
public:
    static constexpr int kPageSize = 20;
    static constexpr int kWallPageSize = 10;

    // One page (from 1) of the member's circle (get_info, tag "friend"): "datas"."data", the
    // post objects as they came. Needs that array (noDatas otherwise).
    void feed(const std::string& memberName, const std::string& storeId, long page, Callback<platform::Value> done);
    // One page (from 1) of the member's own posts (get_info, tag "me", kWallPageSize a page),
    // as feed gives them; the array also comes with a refusal that carried one.
    void wallPosts(const std::string& memberName, const std::string& storeId, long page,
                   Callback<platform::Value> done);
    // Likes (`like`) or takes the like back (showlike, showtag "1" / "0").
    void like(const std::string& memberName, const std::string& storeId, const std::string& friendId, bool like,
              Callback<Done> done);
    // Sends a comment or reply (comment, tag "insert"); the new comment's id when the reply
    // names one.
    void comment(const CircleComment& comment, const std::string& storeId,
                 Callback<std::optional<std::string>> done);
    // Publishes a post (set_info): each photo a "photos[]" field holding its bytes as
    // bracketed hex, a blank after every four bytes ("<ffd8ffe0 ...>"); "text_type" 1 with
    // photos; "client" "ios". Fails on "fail" as any other operation does.
    void publish(const CirclePost& post, Callback<Done> done);
    // The text form of bytes that set_info carries.
    static std::string bracketedHex(const platform::Data& bytes);
    // Deletes one's own comment (comment, tag "del"), signed with the session key `key`.
    void deleteComment(const std::string& memberName, const std::string& friendId, const std::string& commentId,
                       const std::string& key, Callback<Done> done);
    // Deletes one's own post (del_friendid), signed with the session key `key`. A refusal's
    // errorText is "datas"."errorText", or "datas" when that is text.
    void deletePost(const std::string& memberName, const std::string& storeId, const std::string& friendId,
                    const std::string& key, Callback<Done> done);

    // "<root>mobile.php?s=/Complain/index&accuser_name=..&accused_name=..&oid=..&store_id=..",
    // values percent-encoded; "" when no server root is configured.
    static std::string complaintAddress(const std::string& accuser, const std::string& accused,
                                        const std::string& postId, const std::string& storeId);
};

}  // namespace api
