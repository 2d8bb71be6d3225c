#include "Utility/Category/NSString+GroupId.h"

#include <algorithm>

bool isValidGroupId(std::string_view groupId) {
    return !groupId.empty() && std::all_of(groupId.begin(), groupId.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}
