// Hands the chat engine's buddy requests and join applications to the apply list with the
// dictionaries the app delegate makes of them, for suites that run the screens without the
// app delegate. Register it on the main queue, as the app delegate is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "base/AppStrings.h"
#include "chat/ApplyViewController.h"
#include "platform/Value.h"

namespace kqtest {

class ApplyEventForwarder : public KQChatManagerDelegate {
public:
    bool respondsTo(std::string_view event) const override {
        return event == kDidReceiveBuddyRequest || event == kDidReceiveApplyToJoinGroupWithError;
    }

    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) override {
        if (username.empty()) return;
        const std::string text = message ? *message : appFormat("friend.somebodyAddWithName", {username});
        ApplyViewController::shareController()->addNewApply(platform::Value{
            {"title", username}, {"username", username}, {"applyMessage", text}, {"applyStyle", 0}});
    }

    using KQChatManagerDelegate::didReceiveApplyToJoinGroup;
    void didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                    const std::string& username, const std::string& reason,
                                    kqchat::Error error) override {
        if (groupId.empty() || username.empty() || error) return;
        const std::string text = reason.empty() ? appFormat("group.applyJoin", {username, groupname})
                                                : appFormat("group.applyJoinWithName", {username, groupname, reason});
        ApplyViewController::shareController()->addNewApply(platform::Value{{"title", groupname},
                                                                            {"groupId", groupId},
                                                                            {"username", username},
                                                                            {"groupname", groupname},
                                                                            {"applyMessage", text},
                                                                            {"applyStyle", 2}});
    }
};

}  // namespace kqtest
