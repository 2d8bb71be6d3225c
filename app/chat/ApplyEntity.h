#pragma once
// One pending application: a friend request (style 0), an invitation into a group (1) or an
// application to join a group the member administers (2). `applicantUsername` is the messaging
// name the event carried and is what every answer goes to; the profile reply only fills the
// display fields (`applicantMember`, `applicantNick`, `iconImageURL`), which are never stored.
#include <optional>
#include <string>

#include "platform/Value.h"

struct ApplyEntity {
    enum Style : long { friendRequest = 0, groupInvitation = 1, joinApplication = 2 };

    std::optional<std::string> applicantUsername;
    std::optional<std::string> applicantNick;
    std::optional<std::string> reason;
    std::optional<std::string> receiverUsername;
    std::optional<std::string> receiverNick;
    std::optional<long> style;
    std::optional<std::string> groupId;
    std::optional<std::string> groupSubject;
    // Shown only, from the profile reply.
    std::optional<std::string> iconImageURL;
    std::optional<std::string> applicantMember;  // the member name the server gave

    long styleValue() const { return style.value_or(friendRequest); }
    // The record's store identity: style, group, applicant and receiver.
    bool sameRecord(const ApplyEntity& other) const;

    // The stored record: the eight coded fields as an object, nil fields left out.
    platform::Value encode() const;
    // nullopt for anything that is not such an object.
    static std::optional<ApplyEntity> decode(const platform::Value& record);
};
