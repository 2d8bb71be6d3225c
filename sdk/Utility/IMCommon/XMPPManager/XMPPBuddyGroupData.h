#pragma once
// One roster group of the session manager: its name and the bare JIDs of its members. Made
// whole on xmpp_queue and handed out as copies.
#include <memory>
#include <string>
#include <vector>

class XMPPBuddyGroupData;
using XMPPBuddyGroupDataPtr = std::shared_ptr<XMPPBuddyGroupData>;

class XMPPBuddyGroupData {
public:
    std::string groupName;
    std::vector<std::string> members;

    bool isEqual(const XMPPBuddyGroupData& other) const { return groupName == other.groupName; }
};
