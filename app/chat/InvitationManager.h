#pragma once
// The stored apply list: per signed-in member (the user-defaults key is his messaging name),
// an array of records, oldest first. A record is kept and removed by its identity (style,
// group, applicant, receiver), so two applicants' friend requests are both kept. Main thread.
//
// The records are stored as property-list dictionaries; the keyed-archive form of the phone's
// store is left for the keyed archive codec of platform/foundation.
#include <optional>
#include <string>
#include <vector>

#include "chat/ApplyEntity.h"

class InvitationManager {
public:
    static InvitationManager& sharedInstance();

    // Replaces a stored record of the same identity, else appends.
    void addInvitation(const ApplyEntity& entity, const std::string& loginUser);
    // Removes the stored record of the same identity (nothing when none matches).
    void removeInvitation(const ApplyEntity& entity, const std::string& loginUser);
    // The stored records; nullopt when nothing is stored under the name. Entries that do not
    // decode are skipped.
    std::optional<std::vector<ApplyEntity>> applyEmtitiesWithloginUser(const std::string& loginUser) const;

private:
    void store(const std::vector<ApplyEntity>& records, const std::string& loginUser);
};
