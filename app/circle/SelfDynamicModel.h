#pragma once
// One post of a personal timeline, as a get_info post object gives it ("me" or "friend");
// keys that are no field are ignored. One model is shared by a post's frames and the detail
// screen.
#include <memory>
#include <string>

#include "platform/Value.h"

class SelfDynamicModel {
public:
    static std::shared_ptr<SelfDynamicModel> SelfDynamicModelWithDictionary(const platform::Value& dict);

    std::string friend_dynamic, friend_photos, friend_place, friend_id;
    std::string member_name, member_nickname, member_avatar, member_id, store_id, time, likecount;
    long dynamic_type = 0, text_type = 0, isshowlike = 0;
};
