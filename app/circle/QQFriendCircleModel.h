#pragma once
// One friend-circle post with its comments, filled from a post object of the app server
// (get_info's "datas"."data" elements). Text fields are nullopt when the key was missing or
// JSON null; a flag whose key was missing keeps its default (false, imageCount 0). The flags
// derived from a key are worked out as it is applied. Shared by the feed's frame objects;
// main thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "circle/QQCommentModel.h"
#include "platform/Value.h"

class QQFriendCircleModel {
public:
    static std::shared_ptr<QQFriendCircleModel> friendCircleWithDictionary(const platform::Value& dictionary);
    void initWithDictionary(const platform::Value& dictionary);
    // Stores one key and works out the flag that belongs to it; "comment" and "isshowlike" have
    // no field of their own (setValueForUndefinedKey), other unknown keys are ignored.
    void setValueForKey(const std::string& key, const platform::Value& value);
    void setValueForUndefinedKey(const std::string& key, const platform::Value& value);

    std::optional<std::string> friend_place, text_type, friend_id, member_name, member_id, member_nickname,
        member_avatar, dynamic_type, time, friend_photos, store_id, friend_dynamic, likecount;

    std::vector<std::shared_ptr<QQCommentModel>> commentArr;

    bool hideExpendBtn = false;    // "dynamic_type" is "0": the text is never folded
    bool hideExhibitView = false;  // "text_type" is "0": no photos
    bool hideLocalBtn = false;     // the place has no characters
    bool hideDeleteBtn = false;    // another member's post
    std::size_t imageCount = 0;    // pieces of "friend_photos" split at ","
    bool hasComments = false;
    bool hasLiked = false;
    bool expended = false;  // screen state: the whole text shows

    // The photos' file names ("friend_photos" split at ","; none when missing).
    std::vector<std::string> photoNames() const;
};
