/*
 * Turns chat-manager events into badges, rings, local notices, alerts, hints and call screens.
 * start registers this object as a delegate and stores the observer that shows most of the
 * results; stop undoes both. Since the observer can be absent, each use checks for it first. Badge
 * events lead to updateBadges, which counts afresh, while rings and notices share
 * lastPlaySoundDate so that together they sound at most once per interval. Calls take two paths:
 * callOutWithChatter places one, and callStatusChanged shows or ends one that has become ready.
 */
#include "session/AppMessagingEvents.h"

#include <cstdlib>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "ChatService/KQPushManager/KQPushNotificationOptions.h"
#include "base/AppStrings.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AVAudioSession.h"
#include "platform/media/AVCaptureSession.h"
#include "platform/ui/UIAlertView.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UIImagePickerController.h"
#include "session/CalculateNotiGetCount.h"
#include "session/DatabaseManager.h"
#include "base/ValueText.h"

using platform::Value;

namespace {

std::shared_ptr<ui::UIApplication> application() { return ui::UIApplication::sharedApplication(); }
// Rings and notices both read this clock, so their times can be compared.
double now() { return platform::Clock::current()->secondsSince1970(); }

// A video call needs the camera (as the call screen's canVideo).
bool canVideo() {
    // Only a granted permission passes: a member who has not been asked for the camera yet counts
    // as unable.
    return ui::UIImagePickerController::isSourceTypeAvailable(ui::UIImagePickerControllerSourceTypeCamera) &&
           platform::AVCaptureDevice::authorizationStatusForMediaType(platform::AVMediaTypeVideo) ==
               platform::AVAuthorizationStatusAuthorized;
}

}  // namespace

AppMessagingEvents::AppMessagingEvents(std::shared_ptr<KQChatManager> chatManager)
    : chatManager_(std::move(chatManager)) {}

// The chat manager must not keep a delegate that is gone.
AppMessagingEvents::~AppMessagingEvents() { stop(); }

void AppMessagingEvents::start(const std::shared_ptr<Observer>& observer) {
    // Starting again first drops the earlier registration, so the delegate is never added twice by
    // this object.
    stop();
    observer_ = observer;
    // shared_from_this needs this object to be owned by a shared_ptr already, so start cannot be
    // used on a plain local object.
    chatManager_->addDelegate(std::static_pointer_cast<KQChatManagerDelegate>(shared_from_this()), nullptr);
    started_ = true;
}

void AppMessagingEvents::stop() {
    // Makes a second stop, or one without a start, do nothing.
    if (!started_) return;
    // The plain pointer is used because stop also runs from the destructor, where shared_from_this
    // would throw.
    chatManager_->removeDelegate(static_cast<KQChatManagerDelegate*>(this));
    observer_.reset();
    started_ = false;
}

// ---- badges

AppMessagingEvents::Badges AppMessagingEvents::badges() const {
    Badges badges;
    // A null list counts as no unread messages, and null entries are skipped.
    if (auto conversations = chatManager_->loadAllConversationsFromDatabaseWithAppend2Chat(false))
        for (const auto& c : *conversations)
            if (c) badges.unreadMessages += static_cast<std::int64_t>(c->unreadMessagesCount());
    badges.unreadNotices = CalculateNotiGetCount::sharedCalculateNotiGetCount()->isNotClear();
    return badges;
}

void AppMessagingEvents::updateBadges() {
    const Badges now = badges();
    // The icon counts chat messages alone; unread notices reach just the observer.
    application()->setApplicationIconBadgeNumber(static_cast<long>(now.unreadMessages));
    if (auto o = observer()) o->badgesChanged(now);
}

// ---- sounds and local notices

void AppMessagingEvents::playSoundAndVibration() {
    const double t = now();
    // The first ring has no earlier date and passes. A dropped ring leaves the date alone, so a
    // steady stream still rings: with an interval of 3 seconds, messages at 0, 1, 2 and 3 ring at
    // 0 and 3.
    if (lastPlaySoundDate && t - *lastPlaySoundDate < kSoundInterval) return;
    lastPlaySoundDate = t;
    if (auto o = observer()) o->ringNewMessage();
}

bool AppMessagingEvents::needShowNotification(const std::string& chatter) const {
    // With no list of ignored groups, nothing is muted.
    if (auto ignored = chatManager_->ignoredGroupIds())
        for (const auto& id : *ignored)
            if (id == chatter) return false;
    return true;
}

void AppMessagingEvents::didReceiveMessage(kqchat::Message message) {
    if (!message) return;
    // One-to-one chats skip the ignored list, which holds group ids. An ignored group's message
    // brings neither ring nor notice.
    if (message->messageType() != KQMessageTypeChat && !needShowNotification(message->conversationChatter().value_or("")))
        return;
    // An app that is inactive but not in the background still rings; the notice is for the
    // background alone.
    if (application()->applicationState() != ui::UIApplicationStateBackground)
        playSoundAndVibration();
    else
        showNotificationWithMessage(message);
}

void AppMessagingEvents::showNotificationWithMessage(const std::shared_ptr<KQMessage>& message) {
    ui::UILocalNotification notification;
    // A fire date of now makes the notice due at once.
    notification.fireDate = now();
    auto options = chatManager_->pushNotificationOptions();
    // Style 1 puts the sender and a summary in the notice. Any other style, or missing options,
    // gives the general text, which tells nothing about the message.
    if (options && options->displayStyle() == 1) {
        std::string summary;
        const auto bodies = message->messageBodies();
        // The summary comes from the first body alone; later bodies are not looked at.
        if (!bodies.empty() && bodies.front()) {
            switch (bodies.front()->messageBodyType()) {
                case KQMessageBodyTypeText:
                    if (auto text = std::dynamic_pointer_cast<KQTextMessageBody>(bodies.front()))
                        summary = text->text().value_or("");
                    break;
                case KQMessageBodyTypeImage: summary = appString("message.image"); break;
                case KQMessageBodyTypeVideo: summary = appString("message.video"); break;
                case KQMessageBodyTypeLocation: summary = appString("message.location"); break;
                case KQMessageBodyTypeVoice: summary = appString("message.voice"); break;
                default: break;  // files and commands have no summary
            }
        }
        const std::string sender = message->from().value_or("");
        std::string name = sender;
        const auto rows = DatabaseManager::defaultManager()->selectVelkUserInfoWithID(sender);
        // The last row wins when there are several. Its remark goes before its name, and empty
        // ones are passed over; with no row, or with both empty, the sender's id remains.
        if (!rows.empty()) {
            const auto& last = rows.back();
            if (last.remark && !last.remark->empty())
                name = *last.remark;
            else if (last.name && !last.name->empty())
                name = *last.name;
        }
        // Seam: the chat screens' user-profile look-up (a cached profile's nickname, else the
        // name itself) turns the name into the title here once the chat screens bring it. Its
        // cache is filled from nowhere, so every look-up answers the name: the title is the name.
        std::string title = name;
        const std::string chatter = message->conversationChatter().value_or("");
        // A group message is titled with the sender's name in the group and the group's subject,
        // as in "A(Team)". A group that is not in the list keeps the plain name.
        if (message->messageType() == KQMessageTypeGroupChat) {
            for (const auto& group : chatManager_->groupList()) {
                if (group && group->groupId() == chatter) {
                    title = fillFormat("%@(%@)", {message->groupSenderName().value_or(""), group->groupSubject().value_or("")});
                    break;
                }
            }
        } else if (message->messageType() == KQMessageTypeChatRoom) {
            const auto info = chatManager_->loginInfo();
            const std::string user = info && info->is_object() ? textOf(*info, "username") : "";
            // Room names come from a dictionary saved per signed-in user, keyed by room id, so one
            // member's rooms are not looked up for another.
            const auto joined = platform::UserDefaults::standardUserDefaults().dictionaryForKey("OnceJoinedChatrooms_" + user);
            // The type is checked before the value is read, since reading a value of another type
            // as text would throw. A room without a saved name keeps the plain title.
            if (joined && joined->is_object() && joined->contains(chatter) && (*joined)[chatter].is_string())
                title = fillFormat("%@(%@)", {message->groupSenderName().value_or(""), (*joined)[chatter].get<std::string>()});
        }
        // Sender "A" with the text "hello" reads "A:hello".
        notification.alertBody = fillFormat("%@:%@", {title, summary});
    } else {
        notification.alertBody = appString("receiveMessage");
    }
    notification.alertAction = appString("open");
    notification.timeZone = "default";
    const double t = now();
    // The same interval as for rings. Within it the notice is still scheduled, just without a
    // sound, and the date stays as it was.
    if (!lastPlaySoundDate || t - *lastPlaySoundDate >= kSoundInterval) {
        notification.soundName = ui::UILocalNotificationDefaultSoundName;
        lastPlaySoundDate = t;
    }
    notification.userInfo = Value{{"MessageType", static_cast<std::int64_t>(message->messageType())},
                                  {"ConversationChatter", message->conversationChatter().value_or("")}};
    application()->scheduleLocalNotification(notification);
}

// ---- chat-manager events

void AppMessagingEvents::didUpdateConversationList(const std::vector<std::shared_ptr<KQConversation>>&) {
    // The list handed in is not used; updateBadges loads the conversations itself.
    updateBadges();
}
void AppMessagingEvents::didUnreadMessagesCountChanged() { updateBadges(); }
void AppMessagingEvents::didFinishedReceiveOfflineMessages() { updateBadges(); }

void AppMessagingEvents::didReceiveBuddyRequest(const std::string&, const std::optional<std::string>&) {
    playSoundAndVibration();
    // A friend request recounts the badges too, which the group events below do not.
    updateBadges();
}

void AppMessagingEvents::didReceiveGroupInvitationFrom(const std::string&, const std::string&, const std::string&) {
    playSoundAndVibration();
}

void AppMessagingEvents::didReceiveApplyToJoinGroup(const std::string&, const std::string&, const std::string&,
                                                    const std::string&, kqchat::Error error) {
    // An application that arrives with an error stays silent.
    if (!error) playSoundAndVibration();
}

void AppMessagingEvents::didReceiveGroupRejectFrom(const std::string&, const std::string& invitee, const std::string&) {
    // Shares its text with a refused friend request; only the name filled in differs.
    if (auto o = observer()) o->showPlainAlert(appFormat("friend.beRefusedToAdd", {invitee}));
}

void AppMessagingEvents::didRejectedByBuddy(const std::string& username) {
    if (auto o = observer()) o->showPlainAlert(appFormat("friend.beRefusedToAdd", {username}));
}

void AppMessagingEvents::didReceiveAcceptApplyToJoinGroup(const std::string&, const std::string& groupname) {
    if (auto o = observer()) o->showHint(appFormat("group.agreedAndJoined", {groupname}), false);
}

void AppMessagingEvents::didReceiveChatroomInvitationFrom(const std::string& chatroomId, const std::string& inviter,
                                                          const std::string&) {
    if (auto o = observer()) o->showHint(appFormat("chatroom.somebodyInvite", {inviter, chatroomId}), false);
}

void AppMessagingEvents::didLoginWithInfo(const kqchat::Info&, kqchat::Error error) {
    // A successful sign-in needs no action here.
    if (!error) return;
    if (auto o = observer()) o->showReconnectAlert();
}

void AppMessagingEvents::signedOut(const char* messageKey) {
    // Copied into a string because the callback runs later and must not depend on the caller's
    // pointer.
    const std::string key = messageKey;
    // The push token is unbound as well: a member signed out by force gets no more pushes on
    // this device. The notice comes once the sign-off has finished, when the tab screen (and
    // this session) may be gone already: it is the app's own alert.
    chatManager_->asyncLogoffWithUnbindDeviceToken(
        true,
        [key](const std::optional<Value>&, std::shared_ptr<KQError>) {
            // Shown whatever the sign-off's result, as both callback arguments are ignored. The
            // callback uses nothing of this object.
            ui::UIAlertView::initWithTitle(appString("prompt"), appString(key), nullptr, appString("ok"))->show();
        },
        nullptr);
}

void AppMessagingEvents::didLoginFromOtherDevice() { signedOut("loginAtOtherDevice"); }
void AppMessagingEvents::didRemovedFromServer() { signedOut("loginUserRemoveFromServer"); }

void AppMessagingEvents::didServersChanged() {
    // Posted to the whole app instead of the observer, so it goes out even when no observer is
    // set.
    platform::NotificationCenter::defaultCenter().post("loginStateChange", std::make_shared<bool>(false));
}
void AppMessagingEvents::didAppkeyChanged() { didServersChanged(); }

void AppMessagingEvents::willAutoReconnect() {
    // A default that was never set reads as false, so the reconnect hints stay off until it is
    // turned on.
    if (!platform::UserDefaults::standardUserDefaults().boolForKey(kShowReconnectDefault)) return;
    if (auto o = observer()) o->showHint(appString("reconnection.ongoing"), true);
}

void AppMessagingEvents::didAutoReconnectFinishedWithError(kqchat::Error error) {
    if (!platform::UserDefaults::standardUserDefaults().boolForKey(kShowReconnectDefault)) return;
    // A null error means the reconnect succeeded.
    if (auto o = observer()) o->showHint(appString(error ? "reconnection.fail" : "reconnection.success"), true);
}

// Answers by comparing the event's name with a list kept by hand. A handler added to this class is
// reported as not handled until its name is added here.
bool AppMessagingEvents::respondsTo(std::string_view event) const {
    static constexpr const char* handled[] = {
        kDidUpdateConversationList,      kDidUnreadMessagesCountChanged, kDidFinishedReceiveOfflineMessages,
        kDidReceiveMessage,              kDidReceiveBuddyRequest,        kDidReceiveGroupInvitationFrom,
        kDidReceiveGroupRejectFrom,      kDidRejectedByBuddy,            kDidReceiveAcceptApplyToJoinGroup,
        kDidReceiveChatroomInvitationFrom,
        kDidLoginWithInfo,               kDidLoginFromOtherDevice,       kDidRemovedFromServer,
        kDidServersChanged,              kDidAppkeyChanged,              kDidAutoReconnectFinishedWithError,
        "didReceiveApplyToJoinGroup:groupname:applyUsername:reason:error:", "willAutoReconnect"};
    for (const char* e : handled)
        if (event == e) return true;
    return false;
}

// ---- calls

bool AppMessagingEvents::canRecord() {
    auto& session = platform::AVAudioSession::sharedInstance();
    // A member who has not answered yet is asked; the answer comes later, so the call goes on.
    const bool granted = session.recordPermission() != platform::AVAudioSessionRecordPermission::Denied;
    session.requestRecordPermission([](bool) {});
    if (!granted)
        ui::UIAlertView::initWithTitle(appString("setting.microphoneNoAuthority"),
                                       appString("setting.microphoneAuthority"), nullptr, appString("ok"))
            ->show();
    return granted;
}

void AppMessagingEvents::callOutWithChatter(const Value& object) {
    // The object is checked first, so a malformed one never brings up the microphone question.
    if (!object.is_object() || !canRecord()) return;
    const std::string chatter = textOf(object, "chatter");
    // The conditional yields a temporary, which the const reference keeps alive until the function
    // ends.
    const Value& typeValue = object.contains("type") ? object["type"] : Value();
    // The type may come as a number or as text: "1" becomes 1, and text without leading digits
    // becomes 0. A missing value or one of another kind leaves -1.
    std::int64_t type = -1;
    if (typeValue.is_number_integer()) type = typeValue.get<std::int64_t>();
    else if (typeValue.is_string()) type = std::atoll(typeValue.get<std::string>().c_str());
    // A video call without a usable camera is given up; it is not turned into a voice call.
    if (type == CallSession::kTypeVideo && !canVideo()) return;
    if (type != CallSession::kTypeVideo && type != CallSession::kTypeVoice) return;
    std::string error;
    std::shared_ptr<CallSession> session;
    if (auto calls = CallCenter::shared())
        session = calls->makeCall(chatter, type, kCallTimeout, &error);
    else
        error = appString("call.unavailable");
    auto o = observer();
    // Both are needed: a session that comes with an error text is treated as failed, and the text
    // is shown. Without a call centre the text is the one set just above.
    if (session && error.empty()) {
        if (o) o->presentCall(*session, false);
    } else if (o) {
        o->showAlert(appString("error"), error);
    }
}

void AppMessagingEvents::callStatusChanged(const CallSession& session) {
    // Other states need nothing here.
    if (session.status != CallSession::kStatusReady) return;
    // The microphone is checked last, so the member is not asked about it while the default keeps
    // the call from being shown.
    bool show = !platform::UserDefaults::standardUserDefaults().boolForKey(kIsShowPickerDefault) && canRecord();
    // A voice call needs nothing more. A video call also needs the app in front and a usable
    // camera, and any other type ends up not shown.
    if (show && session.type != CallSession::kTypeVoice)
        show = session.type == CallSession::kTypeVideo &&
               application()->applicationState() == ui::UIApplicationStateActive && canVideo();
    auto o = observer();
    if (show && o) {
        o->presentCall(session, true);
    } else if (auto calls = CallCenter::shared()) {
        // A call that cannot be shown is hung up. This includes the case where no observer is
        // there to present it.
        calls->endCall(session.sessionId, CallCenter::kEndReasonHangup);
    }
}
