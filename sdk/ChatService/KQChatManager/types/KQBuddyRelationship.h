#pragma once
// Which stanzas of a blocked user the server drops: every kind (both, to) or only the
// messages the user sends (from).
#include <cstdint>

enum KQBuddyRelationship : std::int64_t {
    KQBuddyRelationshipBoth = 0,
    KQBuddyRelationshipFrom = 1,
    KQBuddyRelationshipTo = 2,
};
