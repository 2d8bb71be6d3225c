#pragma once
// The roster module's in-memory store of users and resources, one per stream. The contacts
// subsystem fills it.
#include <memory>

class XMPPRosterMemoryStorage {
public:
    XMPPRosterMemoryStorage() = default;
};
