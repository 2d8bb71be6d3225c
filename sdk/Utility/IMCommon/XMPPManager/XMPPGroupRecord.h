#pragma once
// What a group's internals take from the service's group record answer ({"data": [record,
// ...]}, only the first record read) beside its summary (XMPPRoomRoughInfo): the
// "shieldgroup" flag, the owner's user name and the member user names. Peer input: any
// shape is accepted; values of the wrong type count as absent.
#include <optional>
#include <string>
#include <vector>

#include "platform/Value.h"

struct XMPPGroupRecord {
    // The first record itself.
    platform::Value record;
    bool shieldGroup = false;
    // "" without one.
    std::string owner;
    // "member" in order, without the owner and without empty or non-text entries.
    std::vector<std::string> members;

    // nullopt when "data" is no array or holds no object first.
    static std::optional<XMPPGroupRecord> fromResponse(const platform::Value& response);
};
