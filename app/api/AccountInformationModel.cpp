/*
 * Fills a profile from JSON and turns it back into the row values of the profile page. Keys reach
 * their members through field(), so a key it does not list is dropped on the way in. The nulls set
 * runs beside the fields: setValueForKey and modelToDict update it together with the field they
 * change, which keeps isNull() in step with what the field holds.
 */
#include "api/AccountInformationModel.h"

using platform::Value;

std::optional<std::string>* AccountInformationModel::field(const std::string& key) {
    if (key == "member_id") return &member_id;
    if (key == "member_name") return &member_name;
    if (key == "member_nickname") return &member_nickname;
    if (key == "member_signature") return &member_signature;
    if (key == "member_avatar") return &member_avatar;
    if (key == "member_sex") return &member_sex;
    if (key == "member_constellation") return &member_constellation;
    if (key == "member_birthday") return &member_birthday;
    if (key == "member_areainfo") return &member_areainfo;
    if (key == "xinqing") return &xinqing;
    if (key == "member_bgwall") return &member_bgwall;
    if (key == "remarks") return &remarks;
    if (key == "blacklist") return &blacklist;
    return nullptr;
}

void AccountInformationModel::setValueForKey(const std::string& key, const Value& value) {
    auto* slot = field(key);
    if (!slot) return;  // a key that names no field is dropped
    // Erased first, so a key that was null earlier and is text now no longer reads as null; the
    // null branch puts it back.
    nulls.erase(key);
    if (value.is_null()) {
        slot->reset();
        nulls.insert(key);
    } else if (value.is_string()) {
        *slot = value.get<std::string>();
    } else if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float() || value.is_boolean()) {
        *slot = value.dump();
    } else {
        // An array or object where text belongs: kept as its JSON text.
        *slot = platform::toJSONString(value);
    }
}

AccountInformationModel AccountInformationModel::AccountInformationModelWithDictionary(const Value& dictionary) {
    AccountInformationModel model;
    if (!dictionary.is_object()) return model;
    for (auto it = dictionary.begin(); it != dictionary.end(); ++it) model.setValueForKey(it.key(), it.value());
    return model;
}

Value AccountInformationModel::modelToDict() {
    for (const char* key : {"member_avatar", "member_signature", "member_name", "member_sex", "member_constellation",
                            "member_birthday", "member_areainfo", "remarks"}) {
        // The pointer is used unchecked, which holds only while each key in this list is one that
        // field() knows.
        auto* slot = field(key);
        if (!slot->has_value()) {
            *slot = " ";
            nulls.erase(key);
        }
    }
    // Has to follow the loop: member_name is filled by then, with " " at worst, so a profile with
    // neither name gets " " for both. An empty nickname stays as it is, since only nullopt counts
    // as missing.
    if (!member_nickname) {
        member_nickname = member_name;
        nulls.erase("member_nickname");
    }
    return Value{{"member_avatar", *member_avatar},       {"member_nickname", *member_nickname},
                 {"member_signature", *member_signature}, {"member_name", *member_name},
                 {"member_sex", *member_sex},             {"member_constellation", *member_constellation},
                 {"member_birthday", *member_birthday},   {"member_areainfo", *member_areainfo},
                 {"remarks", *remarks}};
}
