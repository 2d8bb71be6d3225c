#pragma once
// The app's messaging events while a member is signed in: the chat-manager delegate behind the
// tab screen. It counts the badges (icon badge = unread messages summed over every
// conversation; the notice counter), rings a new message at most once every kSoundInterval
// seconds of the clock in force, turns a message that arrives in the background into a local
// notification (nothing for a group the member ignores), hands buddy, group, chatroom and
// sign-in events on as alerts and hints, and places the calls the chat screens ask for (the microphone
// first, then the installed call center). What it decides the observer shows: the tab screen
// implements Observer. Owned by the session; start() registers it with the chat manager, stop()
// takes it off. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/Value.h"
#include "session/CallCenter.h"

class KQChatManager;

class AppMessagingEvents : public KQChatManagerDelegate, public std::enable_shared_from_this<AppMessagingEvents> {
public:
    static constexpr double kSoundInterval = 3;
    static constexpr double kCallTimeout = 50;
    static constexpr const char* kIsShowPickerDefault = "isShowPicker";
    static constexpr const char* kShowReconnectDefault = "identifier_showreconnect_enable";

    struct Badges {
        std::int64_t unreadMessages = 0;
        bool unreadNotices = false;
    };

    // What the tab screen shows.
    class Observer {
    public:
        virtual ~Observer() = default;
        virtual void badgesChanged(const Badges& badges) = 0;
        // The new-message sound and the vibration (the hub has applied the rate limit).
        virtual void ringNewMessage() = 0;
        // An alert with one button.
        virtual void showAlert(const std::string& title, const std::string& message) = 0;
        // The sign-in failure's alert: wait, or sign out.
        virtual void showReconnectAlert() = 0;
        virtual void showPlainAlert(const std::string& message) = 0;
        // A passing hint (any progress shown first hidden when `hideProgress`).
        virtual void showHint(const std::string& hint, bool hideProgress) = 0;
        virtual void presentCall(const CallSession& session, bool incoming) = 0;
    };

    explicit AppMessagingEvents(std::shared_ptr<KQChatManager> chatManager);
    ~AppMessagingEvents() override;

    // Registers with the chat manager (again) and tells `observer` from now on.
    void start(const std::shared_ptr<Observer>& observer);
    void stop();
    bool started() const { return started_; }

    // ---- badges
    Badges badges() const;
    // Sets the icon badge and tells the observer.
    void updateBadges();

    // ---- sounds: seconds since 1970 of the last ring or sounding notification (unset: long ago)
    std::optional<double> lastPlaySoundDate;
    void playSoundAndVibration();

    // ---- local notices
    // NO for a group listed among the chat manager's ignored group ids.
    bool needShowNotification(const std::string& chatter) const;
    void showNotificationWithMessage(const std::shared_ptr<KQMessage>& message);

    // ---- calls
    // The microphone: refused shows an alert and answers false.
    bool canRecord();
    // {"chatter", "type": 0 voice | 1 video}: placed through the call center and presented, or
    // its refusal shown.
    void callOutWithChatter(const platform::Value& object);
    // A status change of the call center: a ready call is presented or ended.
    void callStatusChanged(const CallSession& session);

    // ---- chat-manager events
    void didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>&) override;
    void didUnreadMessagesCountChanged() override;
    void didFinishedReceiveOfflineMessages() override;
    void didReceiveMessage(kqchat::Message message) override;
    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) override;
    using KQChatManagerDelegate::didReceiveAcceptApplyToJoinGroup;
    using KQChatManagerDelegate::didReceiveApplyToJoinGroup;
    using KQChatManagerDelegate::didReceiveGroupInvitationFrom;
    using KQChatManagerDelegate::didReceiveGroupRejectFrom;
    void didReceiveGroupInvitationFrom(const std::string& groupId, const std::string& inviter,
                                       const std::string& message) override;
    void didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                    const std::string& username, const std::string& reason,
                                    kqchat::Error error) override;
    void didReceiveGroupRejectFrom(const std::string& groupId, const std::string& invitee,
                                   const std::string& reason) override;
    void didRejectedByBuddy(const std::string& username) override;
    void didReceiveAcceptApplyToJoinGroup(const std::string& groupId, const std::string& groupname) override;
    // The hint "<inviter> invites you to the chat room <id>".
    void didReceiveChatroomInvitationFrom(const std::string& chatroomId, const std::string& inviter,
                                          const std::string& message) override;
    void didLoginWithInfo(const kqchat::Info& info, kqchat::Error error) override;
    void didLoginFromOtherDevice() override;
    void didRemovedFromServer() override;
    void didServersChanged() override;
    void didAppkeyChanged() override;
    void willAutoReconnect() override;
    void didAutoReconnectFinishedWithError(kqchat::Error error) override;
    bool respondsTo(std::string_view event) const override;

private:
    std::shared_ptr<Observer> observer() const { return observer_.lock(); }
    void signedOut(const char* messageKey);

    std::shared_ptr<KQChatManager> chatManager_;
    std::weak_ptr<Observer> observer_;
    bool started_ = false;
};
