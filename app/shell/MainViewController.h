#pragma once
// The main tab screen ("Main" of the storyboard "Main") and the app's hub for messaging events
// while a member is signed in. It is a chat-manager and call delegate from viewDidLoad on;
// keeps two red dots on the tab bar (tab 2: unread messages, tab 1: unread notices) and the
// icon badge; rings a new message at most once every kSoundInterval seconds (the clock in
// force), or schedules a local notification for one that arrives in the background; shows
// the hints and alerts of buddy, group and sign-in events; opens opened pushes as notice
// screens on the platform tab; places the calls the chat screens ask for ("callOutWithChatter")
// and shows incoming ones; checks the app server for a newer version once per screen.
//
// App notifications observed: at set-up "setupUntreatedApplyCount", "callOutWithChatter",
// "callControllerClose" and the push client's; while on screen "gotoMessageView",
// "PresentView", "Notification" and "loadNumber". A dictionary that goes with one of them
// travels in the notification's userInfo.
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
#include "shell/CallCenter.h"

class CalculateNotiGetCount;

class MainViewController : public ui::UITabBarController, public KQChatManagerDelegate, public CallCenterDelegate {
public:
    static constexpr double kSoundInterval = 3;
    static constexpr double kCallTimeout = 50;
    static constexpr std::size_t kPlatformTab = 1;
    static constexpr std::size_t kSocialTab = 2;
    // The user default that ends every incoming call at once.
    static constexpr const char* kIsShowPickerDefault = "isShowPicker";
    static constexpr const char* kShowReconnectDefault = "identifier_showreconnect_enable";

    ~MainViewController() override;

    std::vector<std::string> messageContents;  // custom push messages, newest first
    std::optional<double> lastPlaySoundDate;   // seconds since 1970; unset counts as long ago
    std::shared_ptr<ui::UIImageView> badgeView;    // tab 2: unread messages
    std::shared_ptr<ui::UIImageView> badgeView_c;  // tab 1: unread notices
    std::shared_ptr<CalculateNotiGetCount> getCount;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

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
    void didLoginWithInfo(const kqchat::Info& info, kqchat::Error error) override;
    void didLoginFromOtherDevice() override;
    void didRemovedFromServer() override;
    void didServersChanged() override;
    void didAppkeyChanged() override;
    void willAutoReconnect() override;
    void didAutoReconnectFinishedWithError(kqchat::Error error) override;
    bool respondsTo(std::string_view event) const override;

private:
    void tessaVoSDK();
    void observe(const char* name, void (MainViewController::*handler)(const platform::Notification&),
                 std::vector<platform::NotificationCenter::ObserverToken>& into);
    void removeObservers(std::vector<platform::NotificationCenter::ObserverToken>& tokens);
    void signedOutAlert(const char* messageKey);
    void showCallScreen(const CallSession& session, bool incoming);

    void onGotoMessageView(const platform::Notification& n) { gotoMessageView(n.userInfo); }
    void onPresentView(const platform::Notification& n) { presentView(n.userInfo); }
    void onLoadNumber(const platform::Notification&) { loadNumber(); }
    void onShowNotification(const platform::Notification&) {}
    void onSetupUntreatedApplyCount(const platform::Notification&) {}
    void onCallOut(const platform::Notification& n) { callOutWithChatter(n.userInfo); }
    void onCallClose(const platform::Notification&) { callControllerClose(); }
    void onPushLogin(const platform::Notification&) { networkDidLogin(); }
    void onPushMessage(const platform::Notification& n) { networkDidReceiveMessage(n.userInfo); }
    void onPushOther(const platform::Notification&) {}

    std::vector<platform::NotificationCenter::ObserverToken> setUpObservers_, appearanceObservers_;
    bool delegatesRegistered_ = false;
};
