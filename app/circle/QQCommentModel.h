#pragma once
// One comment or reply under a friend-circle post, filled from a comment object of the app
// server ("id", "friend_id", "comment_id", "content", "member_name", "member_nickname",
// "comment_type", "by_name", "by_nickname"). Text fields are nullopt when the key was missing
// or JSON null (a number is kept as its decimal text); the feed's layout fills `labelFrame`
// and `cellH`. Shared between a post's comment list and its frame object. Main thread.
#include <memory>
#include <optional>
#include <string>

#include "platform/Value.h"
#include "platform/ui/CGGeometry.h"

// A record's text as the layout and the comment rows show it: an unset value reads "(null)".
inline std::string circleTextOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

class QQCommentModel {
public:
    static std::shared_ptr<QQCommentModel> commentModelWithDictionary(const platform::Value& dictionary);
    // Applies every key of the object; a null nickname takes the member name once all keys
    // are in (keys come in no fixed order).
    void initWithDictionary(const platform::Value& dictionary);

    // Stores one key (an unknown key is ignored, "id" lands in thisID) and works out what
    // depends on it. A null "member_nickname" / "by_nickname" takes the name at once when
    // it is known.
    void setValueForKey(const std::string& key, const platform::Value& value);
    // The substitutions of a null nickname by the member name (a no-op without a name).
    void setAfterMemberNickName();
    void setAfterByNickName();

    std::optional<std::string> thisID;
    std::optional<std::string> friend_id;
    std::optional<std::string> comment_id;
    std::optional<std::string> content;
    std::optional<std::string> member_name;
    std::optional<std::string> comment_type;
    std::optional<std::string> member_nickname;
    std::optional<std::string> by_name;
    std::optional<std::string> by_nickname;

    bool hasReceiver = false;  // a reply: "comment_type" other than "0"
    ui::CGRect labelFrame{};
    double cellH = 0;

private:
    void setValueForKeyDeferring(const std::string& key, const platform::Value& value, bool defer);
    bool memberNicknameNull_ = false;
    bool byNicknameNull_ = false;
};

namespace circle {
// A value of the server as text: a string as it is, a number as its decimal text, anything
// else (null, missing, containers) as nullopt.
std::optional<std::string> textValue(const platform::Value& value);
// The signed-in member's name (user default "keyUsername"; "" when none).
std::string keyUsername();
}  // namespace circle
