#pragma once
// The main tab screen ("Main" of the storyboard "Main"). It observes the session's messaging
// events (AppMessagingEvents, started from viewDidLoad on) and shows what they decide: two red
// dots on the tab bar (tab 2: unread messages, tab 1: unread notices), the new-message ring,
// the hints and alerts of buddy, group, chatroom and sign-in events, and the call screen of a call placed
// ("callOutWithChatter") or ringing. Tab 2's conversation list reports its selected rows here:
// the chat screen of the row opens on tab 2's stack. It is the call center's delegate itself, and steps out of
// its delegates while a call screen is up. It opens opened pushes as notice screens on the
// platform tab and checks the app server for a newer version once per screen (the session's
// notice client). The methods of the events' rules forward to the session's events.
//
// App notifications observed: at set-up "setupUntreatedApplyCount", "callOutWithChatter",
// "callControllerClose" and the push client's; while on screen "gotoMessageView",
// "PresentView", "Notification" and "loadNumber". A dictionary that goes with one of them
// travels in the notification's userInfo, but for "callOutWithChatter", whose poster (the chat
// screen) sends its {"chatter", "type"} as the notification's object (a platform::Value).
//
// Configuration (AppSettings): "appStoreId" and "appStoreURL" (the App Store web root) for the
// update offer. Main thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ChatService/KQChatManager/KQChatManagerDelegate.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UITabBarController.h"
#include "session/AppMessagingEvents.h"
#include "session/CallCenter.h"

class AppSession;
class CalculateNotiGetCount;

class MainViewController : public ui::UITabBarController,
                           public AppMessagingEvents::Observer,
                           public CallCenterDelegate {
public:
    static constexpr double kSoundInterval = AppMessagingEvents::kSoundInterval;
    static constexpr double kCallTimeout = AppMessagingEvents::kCallTimeout;
    static constexpr std::size_t kPlatformTab = 1;
    static constexpr std::size_t kSocialTab = 2;
    // The user default that ends every incoming call at once.
    static constexpr const char* kIsShowPickerDefault = AppMessagingEvents::kIsShowPickerDefault;
    static constexpr const char* kShowReconnectDefault = AppMessagingEvents::kShowReconnectDefault;

    explicit MainViewController(std::shared_ptr<AppSession> session);
    ~MainViewController() override;

    std::vector<std::string> messageContents;  // custom push messages, newest first
    std::shared_ptr<ui::UIImageView> badgeView;    // tab 2: unread messages
    std::shared_ptr<ui::UIImageView> badgeView_c;  // tab 1: unread notices
    std::shared_ptr<CalculateNotiGetCount> getCount;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    // The address book to the contact archives (once per run, from the first appearance);
    // refused access shows an alert and imports nothing.
    void loadSystemContacts();

    void registerNotifications();
    void unregisterNotifications();

    // Unread messages: icon badge = their sum over every conversation of the account
    // database, the tab 2 dot shown when above 0; the tab 1 dot by the notice counter.
    void setupUnreadMessageCount();
    void loadNumber();
    // {"Key": "NotiCount" | "VelkMassage" | "SubNotiCount", "url"}.
    void gotoMessageView(const platform::Value& object);
    // Opens the notice of an opened push on the platform tab.
    void presentView(const platform::Value& payload);

    void playSoundAndVibration();
    void showNotificationWithMessage(const std::shared_ptr<KQMessage>& message);
    // NO for a group listed among the chat manager's ignored group ids.
    bool needShowNotification(const std::string& chatter) const;

    // ---- calls
    // The microphone: refused shows an alert and answers false.
    bool canRecord();
    // {"chatter", "type": 0 voice | 1 video}.
    void callOutWithChatter(const platform::Value& object);
    void callControllerClose();
    void callSessionStatusChanged(const CallSession& session, std::int64_t reason, const std::string& error) override;

    // ---- version check
    void checkOutUpdata();
    // Answers of the version check that came back (whatever they said).
    int versionReplies = 0;
    void dealUpdataWithDic(const platform::Value& reply);
    // Whether `remote` is a newer version than `local`: dotted integer components compared in
    // turn (missing ones count as 0), so 1.10 is newer than 1.9.1. False when either has a
    // component that is not a number.
    static bool isNewerVersion(const std::string& remote, const std::string& local);

    // ---- push client
    void networkDidLogin();
    void networkDidReceiveMessage(const platform::Value& userInfo);

    // ---- chat-manager events (the session's events take them; these forward)
    void didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>&);
    void didUnreadMessagesCountChanged();
    void didFinishedReceiveOfflineMessages();
    void didReceiveMessage(kqchat::Message message);
    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message);
    void didReceiveGroupInvitationFrom(const std::string& groupId, const std::string& inviter,
                                       const std::string& message);
    void didReceiveApplyToJoinGroup(const std::string& groupId, const std::string& groupname,
                                    const std::string& username, const std::string& reason,
                                    kqchat::Error error);
    void didReceiveGroupRejectFrom(const std::string& groupId, const std::string& invitee,
                                   const std::string& reason);
    void didRejectedByBuddy(const std::string& username);
    void didReceiveAcceptApplyToJoinGroup(const std::string& groupId, const std::string& groupname);
    void didReceiveChatroomInvitationFrom(const std::string& chatroomId, const std::string& inviter,
                                          const std::string& message);
    void didLoginWithInfo(const kqchat::Info& info, kqchat::Error error);
    void didLoginFromOtherDevice();
    void didRemovedFromServer();
    void didServersChanged();
    void didAppkeyChanged();
    void willAutoReconnect();
    void didAutoReconnectFinishedWithError(kqchat::Error error);
    bool respondsTo(std::string_view event) const;

    // ---- AppMessagingEvents::Observer
    void badgesChanged(const AppMessagingEvents::Badges& badges) override;
    void ringNewMessage() override;
    void showAlert(const std::string& title, const std::string& message) override;
    void showReconnectAlert() override;
    void showPlainAlert(const std::string& message) override;
    void showHint(const std::string& hint, bool hideProgress) override;
    void presentCall(const CallSession& session, bool incoming) override;

private:
    void tessaVoSDK();
    void observe(const char* name, void (MainViewController::*handler)(const platform::Notification&),
                 std::vector<platform::NotificationCenter::ObserverToken>& into);
    void removeObservers(std::vector<platform::NotificationCenter::ObserverToken>& tokens);
    AppMessagingEvents& events() const;
    void offerVersion(const std::string& remote);
    void showCallScreen(const CallSession& session, bool incoming);

    void onGotoMessageView(const platform::Notification& n) { gotoMessageView(n.userInfo); }
    void onPresentView(const platform::Notification& n) { presentView(n.userInfo); }
    void onLoadNumber(const platform::Notification&) { loadNumber(); }
    void onShowNotification(const platform::Notification&) {}
    void onSetupUntreatedApplyCount(const platform::Notification&) {}
    void onCallOut(const platform::Notification& n);
    void onCallClose(const platform::Notification&) { callControllerClose(); }
    void onPushLogin(const platform::Notification&) { networkDidLogin(); }
    void onPushMessage(const platform::Notification& n) { networkDidReceiveMessage(n.userInfo); }
    void onPushOther(const platform::Notification&) {}

    std::shared_ptr<AppSession> session_;
    std::vector<platform::NotificationCenter::ObserverToken> setUpObservers_, appearanceObservers_;
    bool delegatesRegistered_ = false;
};
