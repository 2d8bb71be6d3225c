/*
 * Turns a server object into a comment record, key by key. The whole-object path and the
 * single-key path share setValueForKeyDeferring(), and differ only in when a null nickname is
 * replaced by the member name: after the last key, or at once. Two private flags carry the
 * "nickname was null" fact from the loop to that last step.
 */
#include "circle/QQCommentModel.h"

#include "platform/foundation/UserDefaults.h"

using platform::Value;

namespace circle {

std::optional<std::string> textValue(const Value& value) {
    if (value.is_string()) return value.get<std::string>();
    // The number 12 becomes "12", so an id reads the same whether the server sends it as a number
    // or as a string.
    if (value.is_number()) return value.dump();
    return std::nullopt;
}

std::string keyUsername() {
    return platform::UserDefaults::standardUserDefaults().stringForKey("keyUsername").value_or("");
}

}  // namespace circle

std::shared_ptr<QQCommentModel> QQCommentModel::commentModelWithDictionary(const Value& dictionary) {
    auto model = std::make_shared<QQCommentModel>();
    model->initWithDictionary(dictionary);
    return model;
}

void QQCommentModel::initWithDictionary(const Value& dictionary) {
    // Anything but an object leaves the record as it was.
    if (!dictionary.is_object()) return;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) setValueForKeyDeferring(it.key(), it.value(), true);
    // Once, after every key is in: the name may have come after the nickname.
    if (memberNicknameNull_) setAfterMemberNickName();
    if (byNicknameNull_) setAfterByNickName();
}

void QQCommentModel::setValueForKey(const std::string& key, const Value& value) {
    // Substitution happens within this call, so set the name before a null nickname. A name set
    // later does not trigger it.
    setValueForKeyDeferring(key, value, false);
}

void QQCommentModel::setValueForKeyDeferring(const std::string& key, const Value& value, bool defer) {
    const auto text = circle::textValue(value);
    if (key == "id") thisID = text;
    else if (key == "friend_id") friend_id = text;
    else if (key == "comment_id") comment_id = text;
    else if (key == "content") content = text;
    else if (key == "member_name") member_name = text;
    else if (key == "by_name") by_name = text;
    else if (key == "comment_type") {
        comment_type = text;
        // "0" and the number 0 both give false. Every other value gives true, null included, while
        // a record without this key keeps the default false.
        hasReceiver = comment_type != std::optional<std::string>("0");
    } else if (key == "member_nickname") {
        member_nickname = text;
        // Tests the value and not the text, because text is also unset for containers, and those
        // are not replaced by the name. A later non-null nickname lowers the flag again.
        memberNicknameNull_ = value.is_null();
        if (memberNicknameNull_ && !defer) setAfterMemberNickName();
    } else if (key == "by_nickname") {
        by_nickname = text;
        byNicknameNull_ = value.is_null();
        if (byNicknameNull_ && !defer) setAfterByNickName();
    }
    // Any other key is ignored.
}

void QQCommentModel::setAfterMemberNickName() {
    // Without a name the nickname stays unset.
    if (member_name) member_nickname = member_name;
}

void QQCommentModel::setAfterByNickName() {
    if (by_name) by_nickname = by_name;
}
