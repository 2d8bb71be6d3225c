#pragma once
// A member's profile: filled from the app server's profile reply ("datas") or from a cached
// row of the app database. Every field is text; nullopt is a missing field, and a field the
// reply gave as JSON null is nullopt with isNull() true. Main thread (a plain value).
#include <optional>
#include <set>
#include <string>

#include "platform/Value.h"

struct AccountInformationModel {
    std::optional<std::string> member_id;
    std::optional<std::string> member_name;
    std::optional<std::string> member_nickname;
    std::optional<std::string> member_signature;
    std::optional<std::string> member_avatar;
    std::optional<std::string> member_sex;
    std::optional<std::string> member_constellation;
    std::optional<std::string> member_birthday;
    std::optional<std::string> member_areainfo;
    std::optional<std::string> xinqing;
    std::optional<std::string> member_bgwall;
    std::optional<std::string> remarks;
    std::optional<std::string> blacklist;

    // The fields the reply gave as JSON null, by name.
    std::set<std::string> nulls;

    // Each key that names a field sets it (text as it is, a number as its decimal text, null
    // as a null field); other keys are ignored, so a whole "datas" object may be passed. A
    // value that is not an object gives an empty model.
    static AccountInformationModel AccountInformationModelWithDictionary(const platform::Value& dictionary);
    void setValueForKey(const std::string& key, const platform::Value& value);

    bool isNull(const std::string& field) const { return nulls.count(field) != 0; }
    // The field by its reply key; nullptr for a name that is no field.
    std::optional<std::string>* field(const std::string& key);

    // The nine row values of the profile page; first sets each missing or null text field
    // (avatar, signature, name, sex, star sign, birthday, residence, remarks) to " ", then a
    // missing or null nickname to the name. The model keeps these changes.
    platform::Value modelToDict();
};
