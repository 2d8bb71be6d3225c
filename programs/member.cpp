// One member's chat engine in a process of its own, driven line by line, so that two signed-in
// members can talk through the local messaging service on one machine (the chat engine is one
// per process). Started by peers::MemberProcess.
//
// Arguments: --home <folder> --server <the private-server parameters as JSON> --ca <file>
// Commands (standard input):     Replies and events (standard output, one line each):
//   login <user> <password>        ready                      (once set up)
//   logoff                         login ok | login error <code> <text>
//   offline-period <seconds>       logoff ok | logoff error <code> <text>
//   delivery on|off                period <seconds>
//   send <to> <text>               delivery on|off
//   send-ext <to> <json> <text>    (send with the JSON object, no blanks, as the message's ext;
//                                   "send-ext bad" for another argument)
//   read <chatter> <id>            sending <id>, later sent <id> <state> ok | ... error <code> <text> (the id the service gave)
//   stored <chatter> <id>          marked <id> | marked <id> none       (read: marked read, acknowledged)
//   files <chatter> <id>           stored <id> <state> <read 0|1> <text> | stored <id> none
//   fetch <chatter> <id>           files <id> then per file body "| <type> <status> <thumbnail status>
//   history <chatter>                <local path> <thumbnail local path>" (paths "-" when none)
//   quit                           history <count> then per stored message, in storage order,
//                                    " | <id> <timestamp> <state> <text>"
//                                  fetched <id> ok | fetched <id> error <code> <text> (the whole files)
//                                  attachments <id> ok | ... error <code> <text>   an automatic
//                                    download ended (after "attachments-progress <id> 1" on success)
//                                  received <id> <from> <text>       a live message, then
//                                  received-ext <id> <json>          its ext when it has one
//                                  offline-start                     an offline phase begins
//                                  offline <id> <from> <text>        each message of a batch,
//                                  offline-batch <count>             then the batch's size
//                                  offline-finished                  the phase is over
//                                  delivered <id> <from>             acknowledgements of
//                                  read <id> <from>                  messages sent from here
//                                  send-ended <id> <state> ok | ... error <code> <text>  a send
//                                    reported to the delegates (sends above report by "sent";
//                                    these are rows an ended run left, settled at sign-in)
//                                  reconnected ok | reconnected error <code> <text>  after a lost
//                                    connection, signed in again
//                                  bye
//   reconnect-wait <factor>        reconnect-wait <factor>   the waits before reconnecting, scaled
// Buddies:
//   buddy-add <user> <text>        buddy-add ok | buddy-add error <code> <text>  (likewise below)
//   buddy-accept <user>            buddy-request <from> <text or ->     a request arrived
//   buddy-reject <user>            buddy-accepted <user>                 our request was answered
//   buddy-remove <user>            buddy-rejected <user>                 our request was turned down
//   buddy-fetch                    buddy-accept-succeed <user>           the relation became mutual
//   buddies                        buddy-removed <user>                  the other side removed us
//                                  buddy-list add|remove <changed users, comma-separated>
//                                  buddy-fetch <valid count> ok | ... error <code> <text>
//                                  buddies <user>:<follow state>:<pending 0|1> ...  (all states)
// Groups (<names> comma-separated, "-" for none):
//   group-create <subject> <names> <max> <style>   group-create <id> ok | ... error <code> <text>
//   group-auto-accept on|off       group-auto-accept on|off
//   group-apply <id> <subject> <text>  group-apply ok | ... error  (likewise below)
//   group-accept-apply <id> <subject> <user>        group-invitation <id> <inviter> <text or ->
//   group-reject-apply <id> <subject> <user> <text> group-invitation-error <id> <inviter> <ok | code>
//   group-accept-invitation <id>   group-accepted-invitation <id> ok | ... error <code> <text>
//   group-leave <id>               group-list <ids, sorted, comma-separated or ->
//   group-block <id>               group-left <id> <reason> ok | ... error <code> <text>
//   group-unblock <id>             group-applied <id> <subject> <applicant> <text or ->
//   groups                         group-apply-rejected <by> <subject> <text or ->
//   group-send <id> <text>         group-sending <id>, then group-sent <id> <state> ok | ... error
//   group-history <id>             group-history <n> | <id> <time> <state> <text> ...
//   groups-reload                  groups-reload <n fetched> ok | ... error  (store, then service)
//   group-add <id> <user>          group-add ok | ... error
//                                  group-apply-accepted <id> <subject> ok | ... error <code> <text>
//                                  groups <id>:<subject>:<blocked 0|1>:<stored 0|1> ...
// Calls:
//   call-place <user> voice|video  call-placed <sid> | call-placed error <code> <text>
//   call-answer <sid>              call-answer ok | ... error <code> <text>   (likewise below)
//   call-end <sid> <reason>        call-status <sid> <status> <reason> <error code or 0>
//   call-mute <sid> on|off           every status change of every call, and
//                                  call-data <sid> <1 voice comes | 0 the peer muted>
//   call-auto-answer on|off        call-auto-answer on|off: answer each call once it is ready
//   call-ready [any]               call-ready: takes calls from the next sign-in on (the callee
//                                    resource, candidates on this machine's loopback, or with
//                                    "any" on its interfaces as the app takes them)
// Tests:
//   stop-after-sent <n>            stop-after-sent <n>; the process stops itself (SIGSTOP) once
//                                    the n-th "sent" line is out, wherever the rest stands
// Everything else the client prints goes to standard error.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/IKQFileMessageBody.h"
#include "ChatService/KQChatManager/internal/KQGroupInternal.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "Utility/database/DXDBManager.h"
#include "ChatService/KQChatManager/types/KQImageMessageBody.h"
#include "ChatService/KQChatManager/types/KQVideoMessageBody.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "CallService/KQCallManager/KQCallManager.h"
#include "CallService/KQCallManager/KQCallManagerDelegate.h"
#include "CallService/xmpp_extension/XMPPManager/XMPPJingleTypes.h"
#include "TessaVo.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "voice/pj/eice/eice.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// The protocol's own channel: the original standard output. File descriptor 1 is pointed at
// standard error, so nothing else the process prints can mix into it.
class Channel {
public:
    Channel() {
        fd_ = ::dup(STDOUT_FILENO);
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    void say(const std::string& line) {
        std::lock_guard lock(mutex_);
        std::string text = line;
        for (char& c : text)
            if (c == '\n' || c == '\r') c = ' ';
        text += '\n';
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n <= 0) return;
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_ = -1;
    std::mutex mutex_;
};

Channel* channel = nullptr;

// "stop-after-sent": the process stops itself at the n-th answered send (0: never).
std::atomic<long> stopAfterSent{0};
std::atomic<long> sentCount{0};

std::string describe(const std::shared_ptr<KQError>& error) {
    return error ? std::to_string(error->errorCode()) + " " + error->description() : "ok";
}

// "ok", or "error <code> <text>".
std::string outcome(const std::shared_ptr<KQError>& error) { return error ? "error " + describe(error) : "ok"; }

// The first text of a message ("" without one).
std::string textOf(const KQMessage& message) {
    for (const auto& body : message.messageBodies())
        if (auto text = std::dynamic_pointer_cast<KQChatText>(body ? body->chatObject() : nullptr))
            return text->text().value_or("");
    return "";
}

std::string line(const char* event, const KQMessage& message) {
    return std::string(event) + " " + message.messageId().value_or("-") + " " + message.from().value_or("-") + " " +
           textOf(message);
}

std::string orDash(const std::optional<std::string>& text) { return text && !text->empty() ? *text : "-"; }

bool isDownloading(const KQMessage& message) {
    for (const auto& body : message.messageBodies()) {
        auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
        if (!file) continue;
        if (file->attachmentDownloadStatus() == KQAttachmentDownloading) return true;
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body);
            image && image->thumbnailDownloadStatus() == KQAttachmentDownloading)
            return true;
        if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body);
            video && video->thumbnailDownloadStatus() == KQAttachmentDownloading)
            return true;
    }
    return false;
}

// "files <id>" and per file body "| <type> <status> <thumbnail status> <path> <thumbnail path>".
std::string filesLine(const KQMessage& message) {
    std::string out = "files " + message.messageId().value_or("-");
    for (const auto& body : message.messageBodies()) {
        auto file = std::dynamic_pointer_cast<IKQFileMessageBody>(body);
        if (!file) continue;
        std::int64_t thumbnailStatus = -1;
        std::optional<std::string> thumbnailPath;
        if (auto image = std::dynamic_pointer_cast<KQImageMessageBody>(body)) {
            thumbnailStatus = image->thumbnailDownloadStatus();
            thumbnailPath = image->thumbnailLocalPath();
        } else if (auto video = std::dynamic_pointer_cast<KQVideoMessageBody>(body)) {
            thumbnailStatus = video->thumbnailDownloadStatus();
            thumbnailPath = video->thumbnailLocalPath();
        }
        out += " | " + std::to_string(body->messageBodyType()) + " " + std::to_string(file->attachmentDownloadStatus()) +
               " " + std::to_string(thumbnailStatus) + " " + orDash(file->localPath()) + " " + orDash(thumbnailPath);
    }
    return out;
}

// Reports the chat events of the engine, in the order they arrive on its queue.
class Events : public KQChatManagerDelegate {
public:
    void didReceiveMessage(kqchat::Message message) override {
        if (!message) return;
        channel->say(line("received", *message));
        if (const auto ext = message->ext()) channel->say("received-ext " + message->messageId().value_or("-") + " " +
                                                          platform::toJSONString(*ext));
    }
    void didFetchingMessageAttachments(kqchat::Message message, float progress) override {
        if (message) channel->say("attachments-progress " + message->messageId().value_or("-") + " " +
                                  std::to_string(static_cast<int>(progress)));
    }
    void didMessageAttachmentsStatusChanged(kqchat::Message message, kqchat::Error error) override {
        // The first event of a download (statuses 0) says nothing yet.
        if (!message || (!error && isDownloading(*message))) return;
        channel->say("attachments " + message->messageId().value_or("-") + " " + outcome(error));
    }
    void didSendMessage(kqchat::Message message, kqchat::Error error) override {
        if (message)
            channel->say("send-ended " + message->messageId().value_or("-") + " " +
                         std::to_string(message->deliveryState()) + " " + outcome(error));
    }
    void willReceiveOfflineMessages() override { channel->say("offline-start"); }
    void didReceiveOfflineMessages(const kqchat::Messages& messages) override {
        for (const auto& message : messages)
            if (message) channel->say(line("offline", *message));
        channel->say("offline-batch " + std::to_string(messages.size()));
    }
    void didFinishedReceiveOfflineMessages() override { channel->say("offline-finished"); }
    void didAutoReconnectFinishedWithError(kqchat::Error error) override {
        channel->say("reconnected " + outcome(error));
    }
    void didReceiveBuddyRequest(const std::string& username, const std::optional<std::string>& message) override {
        channel->say("buddy-request " + username + " " + message.value_or("-"));
    }
    void didAcceptedByBuddy(const std::string& username) override { channel->say("buddy-accepted " + username); }
    void didRejectedByBuddy(const std::string& username) override { channel->say("buddy-rejected " + username); }
    void didAcceptBuddySucceed(const std::string& username) override {
        channel->say("buddy-accept-succeed " + username);
    }
    void didRemovedByBuddy(const std::string& username) override { channel->say("buddy-removed " + username); }
    void didUpdateBuddyList(const kqchat::Buddies& /*buddyList*/, const kqchat::Buddies& changed, bool isAdd) override {
        std::string names;
        for (const auto& buddy : changed)
            if (buddy) names += (names.empty() ? "" : ",") + buddy->username();
        channel->say(std::string("buddy-list ") + (isAdd ? "add " : "remove ") + names);
    }
    void didReceiveGroupInvitationFrom(const std::string& id, const std::string& inviter, const std::string& text) override {
        channel->say("group-invitation " + id + " " + inviter + " " + (text.empty() ? "-" : text));
    }
    void didReceiveGroupInvitationFrom(const std::string& id, const std::string& inviter, const std::string&,
                                       kqchat::Error error) override {
        channel->say("group-invitation-error " + id + " " + inviter + " " +
                     (error ? std::to_string(error->errorCode()) : "ok"));
    }
    void didAcceptInvitationFromGroup(kqchat::Group group, kqchat::Error error) override {
        channel->say("group-accepted-invitation " + (group ? group->groupId() : "-") + " " + outcome(error));
    }
    void didUpdateGroupList(const kqchat::Groups& groups, kqchat::Error) override {
        std::vector<std::string> ids;
        for (const auto& g : groups)
            if (g) ids.push_back(g->groupId());
        std::sort(ids.begin(), ids.end());
        std::string text;
        for (const auto& id : ids) text += (text.empty() ? "" : ",") + id;
        channel->say("group-list " + (text.empty() ? "-" : text));
    }
    void groupDidLeave(kqchat::Group group, std::int64_t reason, kqchat::Error error) override {
        channel->say("group-left " + (group ? group->groupId() : "-") + " " + std::to_string(reason) + " " +
                     outcome(error));
    }
    void didReceiveApplyToJoinGroup(const std::string& id, const std::string& subject, const std::string& applicant,
                                    const std::string& reason) override {
        channel->say("group-applied " + id + " " + subject + " " + applicant + " " + (reason.empty() ? "-" : reason));
    }
    void didReceiveRejectApplyToJoinGroupFrom(const std::string& from, const std::string& subject,
                                              const std::string& reason) override {
        channel->say("group-apply-rejected " + from + " " + subject + " " + (reason.empty() ? "-" : reason));
    }
    void didReceiveAcceptApplyToJoinGroup(const std::string& id, const std::string& subject,
                                          kqchat::Error error) override {
        channel->say("group-apply-accepted " + id + " " + subject + " " + outcome(error));
    }
    void didReceiveHasDeliveredResponse(std::shared_ptr<KQReceipt> receipt) override { ack("delivered", receipt); }
    void didReceiveHasReadResponse(std::shared_ptr<KQReceipt> receipt) override { ack("read", receipt); }
    bool respondsTo(std::string_view event) const override {
        using D = KQChatManagerChatDelegate;
        for (const char* e : {D::kDidReceiveMessage, D::kDidSendMessage, D::kWillReceiveOfflineMessages, D::kDidReceiveOfflineMessages,
                              D::kDidFinishedReceiveOfflineMessages, D::kDidReceiveHasDeliveredResponse,
                              D::kDidReceiveHasReadResponse, KQChatManagerBuddyDelegate::kDidReceiveBuddyRequest,
                              D::kDidFetchingMessageAttachments, D::kDidMessageAttachmentsStatusChanged,
                              KQChatManagerLoginDelegate::kDidAutoReconnectFinishedWithError})
            if (event == e) return true;
        return false;
    }

private:
    static void ack(const char* event, const std::shared_ptr<KQReceipt>& receipt) {
        if (receipt)
            channel->say(std::string(event) + " " + receipt->chatId().value_or("-") + " " + receipt->from().value_or("-"));
    }
};

std::vector<std::string> splitNames(const std::string& names) {
    std::vector<std::string> out;
    if (names == "-") return out;
    std::istringstream parts(names);
    for (std::string name; std::getline(parts, name, ',');)
        if (!name.empty()) out.push_back(name);
    return out;
}

void runGroupCommand(const std::shared_ptr<KQChatManager>& chat, const std::string& verb, std::istringstream& words) {
    std::shared_ptr<KQError> error;
    std::string id, subject, user, text;
    if (verb == "group-create") {
        std::string names;
        std::int64_t max = 200, style = 0;
        words >> subject >> names >> max >> style;
        auto setting = KQGroupStyleSetting::init();
        setting->setGroupMaxUsersCount(max);
        setting->setGroupStyle(static_cast<KQGroupStyle>(style));
        auto group = chat->createGroupWithSubject(subject, subject + " room", splitNames(names), "welcome", setting, &error);
        channel->say("group-create " + (group ? group->groupId() : "-") + " " + outcome(error));
    } else if (verb == "group-auto-accept") {
        words >> text;
        chat->setIsAutoAcceptGroupInvitation(text == "on");
        channel->say(std::string("group-auto-accept ") + (chat->isAutoAcceptGroupInvitation() ? "on" : "off"));
    } else if (verb == "group-apply") {
        words >> id >> subject;
        std::getline(words >> std::ws, text);
        auto group = KQGroup::groupWithId(id);
        error = group ? group->internal()->applyJoinGroupWithGroupSubject(subject, text) : nullptr;
        channel->say("group-apply " + outcome(error));
    } else if (verb == "group-accept-apply") {
        words >> id >> subject >> user;
        chat->acceptApplyJoinGroup(id, subject, user, &error);
        channel->say("group-accept-apply " + outcome(error));
    } else if (verb == "group-reject-apply") {
        words >> id >> subject >> user;
        std::getline(words >> std::ws, text);
        chat->rejectApplyJoinGroup(id, subject, user, text);
        channel->say("group-reject-apply ok");
    } else if (verb == "group-accept-invitation") {
        words >> id;
        chat->_acceptInvitationFromGroup(id, &error);
        channel->say("group-accept-invitation " + outcome(error));
    } else if (verb == "group-leave" || verb == "group-block" || verb == "group-unblock") {
        words >> id;
        if (verb == "group-leave") chat->leaveGroup(id, &error);
        else if (verb == "group-block") chat->blockGroup(id, &error);
        else chat->unblockGroup(id, &error);
        channel->say(verb + " " + outcome(error));
    } else if (verb == "group-send") {
        words >> id;
        std::getline(words >> std::ws, text);
        auto message = KQMessage::initWithReceiver(
            id, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))});
        message->setMessageType(KQMessageTypeGroupChat);
        channel->say("group-sending " + message->messageId().value_or("-"));
        chat->asyncSendMessage(message, nullptr, nullptr, nullptr,
                               [](const std::shared_ptr<KQMessage>& sent, std::shared_ptr<KQError> e) {
                                   channel->say("group-sent " + sent->messageId().value_or("-") + " " +
                                                std::to_string(sent->deliveryState()) + " " + outcome(e));
                               },
                               platform::DispatchQueue::serial("member.group-sent"));
    } else if (verb == "group-history") {
        words >> id;
        auto conversation = chat->conversationForChatter(id, true);
        auto messages = conversation ? conversation->loadAllMessages() : std::nullopt;
        std::string out = "group-history " + std::to_string(messages ? messages->size() : 0);
        if (messages)
            for (const auto& m : *messages)
                if (m) out += " | " + m->messageId().value_or("-") + " " + std::to_string(m->timestamp()) + " " +
                              std::to_string(m->deliveryState()) + " " + textOf(*m);
        channel->say(out);
    } else if (verb == "group-add") {
        words >> id >> user;
        chat->addOccupants({user}, id, "welcome", &error);
        channel->say("group-add " + outcome(error));
    } else if (verb == "groups-reload") {
        chat->loadAllMyGroupsFromDatabaseWithAppend2Chat(true);
        auto fetched = chat->fetchMyGroupsListWithError(&error);
        channel->say("groups-reload " + std::to_string(fetched ? fetched->size() : 0) + " " + outcome(error));
    } else if (verb == "groups") {
        auto db = DXDBManager::sharedInstance();
        std::vector<std::string> entries;
        for (const auto& group : chat->groupList()) {
            const bool stored = db->fetchGroupForID(group->groupId()) != nullptr;
            entries.push_back(group->groupId() + ":" + group->groupSubject().value_or("-") + ":" +
                              (group->isBlocked() ? "1" : "0") + ":" + (stored ? "1" : "0"));
        }
        std::sort(entries.begin(), entries.end());
        std::string out = "groups";
        for (const auto& e : entries) out += " " + e;
        channel->say(out);
    } else {
        channel->say("unknown " + verb);
    }
}

// Call status changes as lines; with auto-answer on, a ready incoming call is answered.
class CallEvents : public KQCallManagerDelegate {
public:
    std::atomic<bool> autoAnswer{false};
    bool respondsTo(std::string_view event) const override {
        return event == kStatusChanged || event == kDataStatusChanged;
    }
    // Whether the peer's voice comes (1) or stopped (0, the peer muted).
    void callSessionDataStatusChanged(const KQCallSessionPtr& session, std::int64_t status) override {
        if (session) channel->say("call-data " + session->sessionId() + " " + std::to_string(status));
    }
    void callSessionStatusChanged(const KQCallSessionPtr& session, std::int64_t reason,
                                  const std::shared_ptr<KQError>& error) override {
        if (!session) return;
        channel->say("call-status " + session->sessionId() + " " + std::to_string(session->status()) + " " +
                     std::to_string(reason) + " " + std::to_string(error ? error->errorCode() : 0));
        if (autoAnswer.load() && session->status() == 5)
            TessaVo::sharedInstance()->callManager()->asyncAnswerCall(session->sessionId());
    }
};

std::shared_ptr<CallEvents> callEvents;

void runCallCommand(const std::string& verb, std::istringstream& words) {
    auto calls = TessaVo::sharedInstance()->callManager();
    std::shared_ptr<KQError> error;
    if (verb == "call-place") {
        std::string user, type;
        words >> user >> type;
        auto session = type == "video" ? calls->asyncMakeVideoCall(user, 50, &error)
                                       : calls->asyncMakeVoiceCall(user, 50, &error);
        channel->say(session ? "call-placed " + session->sessionId() : "call-placed " + outcome(error));
    } else if (verb == "call-answer") {
        std::string sid;
        words >> sid;
        channel->say("call-answer " + outcome(calls->asyncAnswerCall(sid)));
    } else if (verb == "call-end") {
        std::string sid;
        std::int64_t reason = 3;
        words >> sid >> reason;
        channel->say("call-end " + outcome(calls->asyncEndCall(sid, reason)));
    } else if (verb == "call-mute") {
        std::string sid, state;
        words >> sid >> state;
        channel->say("call-mute " + outcome(calls->markCallSession(sid, state == "on")));
    } else if (verb == "call-ready") {
        std::string where;
        words >> where;
        for (auto config : {KQSDKConfigModel::shareSDKConfig(), KQConfigManager::shareManager()->sdkConfig()})
            if (config) config->setLoginResource(std::string(XMPPJingleCalleeResource));
        // "any": this machine's interfaces, as the app takes them; else its loopback only.
        eice_set_local_addresses(where == "any" ? "" : "127.0.0.1");
        channel->say("call-ready");
    } else if (verb == "call-auto-answer") {
        std::string state;
        words >> state;
        callEvents->autoAnswer = state == "on";
        channel->say(std::string("call-auto-answer ") + (callEvents->autoAnswer ? "on" : "off"));
    } else {
        channel->say("unknown " + verb);
    }
}

// Runs one command line on the command queue.
void run(const std::shared_ptr<KQChatManager>& chat, const std::string& line) {
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "login") {
        std::string user, password;
        words >> user >> password;
        std::shared_ptr<KQError> error;
        chat->loginWithUsername(user, password, &error);
        channel->say("login " + outcome(error));
    } else if (verb == "logoff") {
        std::shared_ptr<KQError> error;
        chat->logoffWithUnbindDeviceToken(false, &error);
        channel->say("logoff " + outcome(error));
    } else if (verb == "offline-period") {
        std::uint64_t seconds = 3;
        words >> seconds;
        chat->setOfflineMessageCacheSeconds(seconds);
        channel->say("period " + std::to_string(chat->offlineMessageCacheSeconds()));
    } else if (verb == "reconnect-wait") {
        double factor = 1;
        words >> factor;
        XMPPManager::setReconnectWaitFactor(factor);
        std::ostringstream reply;
        reply << "reconnect-wait " << XMPPManager::reconnectWaitFactor();
        channel->say(reply.str());
    } else if (verb == "stop-after-sent") {
        long n = 0;
        words >> n;
        sentCount = 0;
        stopAfterSent = n > 0 ? n : 0;
        channel->say("stop-after-sent " + std::to_string(stopAfterSent.load()));
    } else if (verb == "delivery") {
        std::string on;
        words >> on;
        if (on == "on") chat->enableDeliveryNotification();
        else chat->disableDeliveryNotification();
        channel->say(std::string("delivery ") + (chat->shouldSendDeliveryNotification() ? "on" : "off"));
    } else if (verb == "send" || verb == "send-ext") {
        std::string to, extText, text;
        words >> to;
        if (verb == "send-ext") words >> extText;
        std::getline(words >> std::ws, text);
        auto message = KQMessage::initWithReceiver(
            to, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))});
        if (verb == "send-ext") {
            const auto ext = platform::parseJSON(extText);
            if (!ext || !ext->is_object()) {
                channel->say("send-ext bad");
                return;
            }
            message->setExt(*ext);
        }
        channel->say("sending " + message->messageId().value_or("-"));
        chat->asyncSendMessage(message, nullptr, nullptr, nullptr,
                               [](const std::shared_ptr<KQMessage>& sent, std::shared_ptr<KQError> error) {
                                   channel->say("sent " + sent->messageId().value_or("-") + " " +
                                                std::to_string(sent->deliveryState()) + " " + outcome(error));
                                   const long limit = stopAfterSent.load();
                                   if (limit > 0 && ++sentCount == limit) ::raise(SIGSTOP);
                               },
                               platform::DispatchQueue::serial("member.sent"));
    } else if (verb == "files" || verb == "fetch") {
        std::string chatter, id;
        words >> chatter >> id;
        auto conversation = chat->conversationForChatter(chatter, false);
        auto message = conversation ? conversation->loadMessageWithId(id) : nullptr;
        if (!message) {
            channel->say((verb == "files" ? "files " : "fetched ") + id + " none");
        } else if (verb == "files") {
            channel->say(filesLine(*message));
        } else {
            std::shared_ptr<KQError> error;
            chat->fetchMessage(message, nullptr, &error);
            channel->say("fetched " + id + " " + outcome(error));
        }
    } else if (verb == "history") {
        std::string chatter;
        words >> chatter;
        auto conversation = chat->conversationForChatter(chatter, false);
        auto messages = conversation ? conversation->loadAllMessages() : std::nullopt;
        std::string out = "history " + std::to_string(messages ? messages->size() : 0);
        if (messages)
            for (const auto& m : *messages)
                if (m) out += " | " + m->messageId().value_or("-") + " " + std::to_string(m->timestamp()) + " " +
                              std::to_string(m->deliveryState()) + " " + textOf(*m);
        channel->say(out);
    } else if (verb == "read" || verb == "stored") {
        std::string chatter, id;
        words >> chatter >> id;
        auto conversation = chat->conversationForChatter(chatter, false);
        auto message = conversation ? conversation->loadMessageWithId(id) : nullptr;
        if (!message) {
            channel->say((verb == "read" ? "marked " : "stored ") + id + " none");
        } else if (verb == "read") {
            conversation->markMessageWithId(id, true);
            chat->sendHasReadResponseForMessage(message);
            channel->say("marked " + id);
        } else {
            channel->say("stored " + id + " " + std::to_string(message->deliveryState()) + " " +
                         (message->isRead() ? "1 " : "0 ") + textOf(*message));
        }
    } else if (verb == "buddy-add" || verb == "buddy-accept" || verb == "buddy-reject" || verb == "buddy-remove") {
        std::string user, text;
        words >> user;
        std::getline(words >> std::ws, text);
        std::shared_ptr<KQError> error;
        if (verb == "buddy-add") chat->addBuddy(user, text, &error);
        else if (verb == "buddy-accept") chat->acceptBuddyRequest(user, &error);
        else if (verb == "buddy-reject") chat->rejectBuddyRequest(user, text, &error);
        else chat->removeBuddy(user, true, &error);
        channel->say(verb + " " + outcome(error));
    } else if (verb == "buddy-fetch") {
        std::shared_ptr<KQError> error;
        auto buddies = chat->fetchBuddyListWithError(&error);
        channel->say("buddy-fetch " + std::to_string(buddies ? buddies->size() : 0) + " " + outcome(error));
    } else if (verb == "buddies") {
        std::string text = "buddies";
        for (const auto& buddy : chat->allBuddies())
            text += " " + buddy->username() + ":" + std::to_string(buddy->followState()) + ":" +
                    (buddy->isPendingApproval() ? "1" : "0");
        channel->say(text);
    } else if (verb.rfind("group", 0) == 0) {
        runGroupCommand(chat, verb, words);
    } else if (verb.rfind("call-", 0) == 0) {
        runCallCommand(verb, words);
    } else {
        channel->say("unknown " + verb);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Channel out;
    channel = &out;
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    for (const char* required : {"--home", "--server", "--ca"}) {
        if (!args.count(required)) {
            std::fprintf(stderr, "missing %s\n", required);
            return 2;
        }
    }
    std::filesystem::create_directories(args["--home"]);
    platform::Home::setRoot(args["--home"]);
    platform::UserDefaults::resetStandardUserDefaults();

    auto facade = TessaVo::sharedInstance();
    auto error = facade->registerPrivateServerWithParams(platform::Value::parse(args["--server"], nullptr, false));
    if (error) {
        std::fprintf(stderr, "registration: %s\n", describe(error).c_str());
        return 1;
    }
    XMPPManager::sharedInstance()->setTrustedCAFile(args["--ca"]);
    facade->applicationDidFinishLaunchingWithOptions(nullptr, std::nullopt);
    auto chat = facade->chatManager();
    auto events = std::make_shared<Events>();
    chat->addDelegate(events, platform::DispatchQueue::serial("member.events"));
    callEvents = std::make_shared<CallEvents>();
    facade->callManager()->addDelegate(callEvents, platform::DispatchQueue::serial("member.calls"));

    // Commands run one at a time off the main thread: the main run loop keeps serving the
    // main queue meanwhile (some of the engine's events arrive there).
    auto commands = platform::DispatchQueue::serial("member.commands");
    std::thread input([&] {
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "quit") break;
            commands->async([chat, line] { run(chat, line); });
        }
        commands->async([] {
            channel->say("bye");
            platform::RunLoop::main().stop();
        });
    });
    out.say("ready");
    platform::RunLoop::main().run();
    input.join();
    if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
    return 0;
}
