/*
 * Fills a post from the server's dictionary, one key at a time. Each known key stores its text
 * and, for some, sets the display flag derived from it at once, so key order does not matter and a
 * flag whose key is absent keeps its default. Comments and the like state arrive through the
 * fallback method.
 */
#include "circle/QQFriendCircleModel.h"

using platform::Value;

std::shared_ptr<QQFriendCircleModel> QQFriendCircleModel::friendCircleWithDictionary(const Value& dictionary) {
    auto model = std::make_shared<QQFriendCircleModel>();
    model->initWithDictionary(dictionary);
    return model;
}

void QQFriendCircleModel::initWithDictionary(const Value& dictionary) {
    // Anything but an object leaves the post at its defaults.
    if (!dictionary.is_object()) return;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) setValueForKey(it.key(), it.value());
}

void QQFriendCircleModel::setValueForKey(const std::string& key, const Value& value) {
    const auto text = circle::textValue(value);
    if (key == "dynamic_type") {
        dynamic_type = text;
        // Only the text "0" hides the fold button; a missing text does not equal it and leaves the
        // button shown.
        hideExpendBtn = text == std::optional<std::string>("0");
    } else if (key == "friend_place") {
        friend_place = text;
        hideLocalBtn = !friend_place || friend_place->empty();
    } else if (key == "friend_photos") {
        friend_photos = text;
        imageCount = photoNames().size();
    } else if (key == "text_type") {
        text_type = text;
        hideExhibitView = text == std::optional<std::string>("0");
    } else if (key == "member_name") {
        member_name = text;
        // Deleting is offered only on the signed-in member's own posts.
        hideDeleteBtn = !(member_name && *member_name == circle::keyUsername());
    } else if (key == "friend_id") friend_id = text;
    else if (key == "member_id") member_id = text;
    else if (key == "member_nickname") member_nickname = text;
    else if (key == "member_avatar") member_avatar = text;
    else if (key == "time") time = text;
    else if (key == "store_id") store_id = text;
    else if (key == "friend_dynamic") friend_dynamic = text;
    else if (key == "likecount") likecount = text;
    else setValueForUndefinedKey(key, value);
}

void QQFriendCircleModel::setValueForUndefinedKey(const std::string& key, const Value& value) {
    if (key == "comment") {
        // A null or empty list leaves no comments.
        hasComments = value.is_array() && !value.empty();
        if (!hasComments) return;
        // Records are appended, so filling the same post twice would list its comments twice.
        for (const auto& element : value) commentArr.push_back(QQCommentModel::commentModelWithDictionary(element));
    } else if (key == "isshowlike") {
        // Any value whose text is not "0" counts as liked.
        hasLiked = circle::textValue(value) != std::optional<std::string>("0");
    }
}

// Keeps empty pieces: no text gives no names, "a,b" gives two, "a," gives "a" and an empty name,
// and an empty string gives one empty name. The count sets the number of grid rows, so the cell's
// loadImages must split the same way.
std::vector<std::string> QQFriendCircleModel::photoNames() const {
    std::vector<std::string> names;
    if (!friend_photos) return names;
    std::size_t start = 0;
    while (true) {
        const auto comma = friend_photos->find(',', start);
        names.push_back(friend_photos->substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return names;
}
