#pragma once
// A member's profile as the app caches it; a missing field is nullopt.
#include <optional>
#include <string>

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
};
