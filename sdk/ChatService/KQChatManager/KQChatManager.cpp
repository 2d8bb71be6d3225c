#include "ChatService/KQChatManager/KQChatManager.h"

#include "ChatService/KQChatManager/KQPromptManager.h"
#include "ChatService/KQChatManager/KQMessageSendBuffer.h"
#include "ChatService/KQChatManager/internal/KQChatroomTable.h"
#include "ChatService/KQChatManager/internal/KQConversationTable.h"
#include "ChatService/KQChatManager/internal/KQDownloadFlights.h"
#include "ChatService/KQChatManager/internal/KQDownloadQueue.h"
#include "ChatService/KQChatManager/internal/KQHeldGroupMessages.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/internal/KQModelJSON.h"
#include "ChatService/KQChatManager/internal/KQOfflineMessageBuffer.h"
#include "ChatService/KQChatManager/internal/KQSendOutbox.h"
#include "ChatService/KQChatManager/internal/KQSendTracker.h"
#include "ChatService/KQChatManager/internal/KQSignInMachine.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "ChatService/KQChatManager/types/KQChatCryptor.h"
#include "ChatService/KQChatManager/types/KQChatroom.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQGroup.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQRobot.h"
#include "ChatService/KQPushManager/KQPushManager.h"
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/DXAdvancedDebugManager.h"
#include "Utility/IMCommon/KQUsernameConverter.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "platform/NeverDestroyed.h"

namespace {
// The address is chat_queue's tag key.
const char kChatQueueTagKey = 0;
}  // namespace

class KQChatManager::DeviceDelegate : public KQDeviceManagerDelegate {
public:
    explicit DeviceDelegate(KQChatManager* owner) : owner_(owner) {}
    bool respondsTo(std::string_view event) const override { return event == kDidConnectionChanged; }
    void didConnectionChanged(std::int64_t newType, std::int64_t oldType) override {
        if (auto owner = owner_->weak_from_this().lock()) owner->didConnectionChanged(newType, oldType);
    }

private:
    KQChatManager* owner_;  // outlives this object, which it owns
};

platform::Mutex& KQChatManager::classLock() {
    static platform::Mutex lock;
    return lock;
}

platform::Mutex& KQChatManager::delegateLock() {
    static platform::Mutex lock;
    return lock;
}

platform::DispatchQueue::SpecificKey KQChatManager::chatQueueTag() { return &kChatQueueTagKey; }

std::shared_ptr<KQChatManager> KQChatManager::sharedInstance() {
    platform::MutexLock lock(classLock());
    static platform::NeverDestroyed<std::shared_ptr<KQChatManager>> slot;  // queued work may still use it at exit
    auto& instance = *slot;
    if (!instance) {
        // The send path and the network events need the device manager first.
        KQDeviceManager::sharedInstance();
        instance = std::shared_ptr<KQChatManager>(new KQChatManager());
        KQConversationInternal::setDefaultDelegate(std::weak_ptr<ConversationDelegate>(instance));
        // Step 10 of the creation: command processors, options, registrations.
        instance->setupCommandProcessors();
        instance->messageSendBuffer_->activeWithChatManager(*instance);
        instance->loadSDKOptionsFromDatabase();
        instance->registerNotifications();
        instance->registerDebugCommandHooks();
    }
    return instance;
}

KQChatManager::KQChatManager() {
    // 1. Delegates and helpers.
    delegates_ = std::make_shared<Delegates>();
    deviceDelegate_ = std::make_shared<DeviceDelegate>(this);
    semaphoreTracker_ = std::make_shared<KQSemaphoreTracker>();
    chatCryptor_ = std::make_shared<KQChatCryptor>();
    usernameConverter_ = std::make_shared<KQUsernameConverter>();
    isLockedScreen_ = false;
    // 2. chat_queue with its tag.
    chat_queue_ = platform::DispatchQueue::serial("chat_queue");
    chat_queue_->setSpecific(chatQueueTag(), this);
    // 3-4. Send bookkeeping and the send queue.
    sendTracker_ = std::make_unique<KQSendTracker>();
    sendOutbox_ = std::make_unique<KQSendOutbox>(KQSendOutbox::Hooks{
        [] { return XMPPManager::sharedInstance()->connectionNumber(); },
        [tracker = sendTracker_.get()](const std::string& chatId) {
            const auto status = tracker->status(chatId);
            return status == KQChatSendStatusAnswered || status == KQChatSendStatusGivenUp;
        }});
    conversationTable_ = std::make_unique<KQConversationTable>();
    chatroomTable_ = std::make_unique<KQChatroomTable>();
    heldGroupMessages_ = std::make_unique<KQHeldGroupMessages>();
    downloadQueue_ = std::make_unique<KQDownloadQueue>(kMaxAutomaticDownloads);
    downloadFlights_ = std::make_unique<KQDownloadFlights>();
    //    Its blocks are short (the waits are continuations, uploads run on the global queue),
    //    so a few at once keep up with any burst of sends without a thread per send.
    sendMessageQueue_ = platform::DispatchQueue::concurrent("sendMessageQueue", kSendQueueWidth);
    // 5. The offline message buffer reports straight to the chat delegates; the send buffer
    //    keeps the device manager's network monitor (it registers once the manager is shared).
    offlineMessageBuffer_ = KQOfflineMessageBuffer::initWithDelegate(delegates_);
    messageSendBuffer_ = KQMessageSendBuffer::initWithNetworkMonitor(KQDeviceManager::sharedInstance()->networkMonitor());
    // 6-9. Flags: no delivery notifications, sign-in state 0, no retry mark, automatic
    //    acceptance of group invitations on (the field initialisers).
    shouldSendDeliveryNotification_ = false;
    loginQueue_ = platform::DispatchQueue::serial("login_queue");
    signIn_ = std::make_unique<KQSignInMachine>();
    hasFetchedMyGroupsFromServer_ = false;
    isAutoAcceptGroupInvitation_ = true;
}

KQChatManager::~KQChatManager() {
    if (auto tracker = semaphoreTracker()) tracker->removeAll();
    // The three managers are never destroyed; removal goes by identity, safe from here.
    unregisterNotifications();
}

// ---- delegates and helpers ----------------------------------------------------------------

void KQChatManager::addDelegate(const std::weak_ptr<KQChatManagerDelegate>& delegate, Queue queue) {
    platform::MutexLock lock(delegateLock());
    delegates_->addDelegate(delegate, queue ? std::move(queue) : platform::DispatchQueue::main());
}

void KQChatManager::removeDelegate(const KQChatManagerDelegate* delegate) {
    if (!delegate) return;
    platform::MutexLock lock(delegateLock());
    delegates_->removeDelegate(delegate);
}

std::shared_ptr<KQSemaphoreTracker> KQChatManager::semaphoreTracker() const {
    platform::MutexLock lock(helpersLock_);
    return semaphoreTracker_;
}

void KQChatManager::setSemaphoreTracker(std::shared_ptr<KQSemaphoreTracker> tracker) {
    platform::MutexLock lock(helpersLock_);
    semaphoreTracker_ = std::move(tracker);
}

std::shared_ptr<IKQChatCryptor> KQChatManager::chatCryptor() const {
    platform::MutexLock lock(helpersLock_);
    return chatCryptor_;
}

void KQChatManager::setChatCryptor(std::shared_ptr<IKQChatCryptor> cryptor) {
    platform::MutexLock lock(helpersLock_);
    chatCryptor_ = std::move(cryptor);
}

bool KQChatManager::_beginBlockListOperation(std::int64_t operation) {
    std::int64_t none = kBlockListOperationNone;
    return blockListOperation_.compare_exchange_strong(none, operation);
}

std::uint64_t KQChatManager::offlineMessageCacheSeconds() const {
    return offlineMessageBuffer_->offlineMessageCacheSeconds();
}

void KQChatManager::setOfflineMessageCacheSeconds(std::uint64_t seconds) {
    offlineMessageBuffer_->setOfflineMessageCacheSeconds(seconds);
}

bool KQChatManager::isOnChatQueue() const {
    return platform::DispatchQueue::getCurrentSpecific(chatQueueTag()) == this;
}

void KQChatManager::runOnChatQueue(const std::function<void()>& block) {
    if (isOnChatQueue())
        block();
    else
        chat_queue_->sync(block);
}

bool KQChatManager::respondsTo(std::string_view event) const {
    return event == "xmppDidLoginFromOtherDevice" || event == "xmppDidRemovedFromServer" ||
           event == "xmppDidReceiveMessage" || event == kDidUnreadMessagesChanged ||
           event == "xmpp:didMessageSendSuccess:" || event == "xmpp:didMessageSendFailure:" ||
           event == "xmpp:didReceiveHasReadResponse:" || event == "xmpp:didReceiveHasDeliveredResponse:" ||
           event == "xmppWillReconnect" || event == "xmppDidReconnect" || event == "xmppDidDisconnect" ||
           event == "xmpp:didFailToSendMessage:" || event == "xmpp:didWriteAck:" ||
           event == "xmpp:didFailToSendAck:";
}

void KQChatManager::didUnreadMessagesChanged() {
    delegates_->invokeSkipping(KQChatManagerDelegate::kDidUnreadMessagesCountChanged,
                               [](KQChatManagerDelegate& d) { d.didUnreadMessagesCountChanged(); });
}

void KQChatManager::registerNotifications() {
    unregisterNotifications();
    auto self = weak_from_this();
    if (self.expired()) return;
    XMPPManager::sharedInstance()->addDelegate(std::weak_ptr<XMPPDelegate>(shared_from_this()), chat_queue_);
    _setUpGroups();
    KQDeviceManager::sharedInstance()->addDelegate(deviceDelegate_, chat_queue_);
    KQPushManager::sharedInstance()->addDelegate(std::weak_ptr<KQPushManagerDelegate>(shared_from_this()),
                                                platform::DispatchQueue::main());
    // A chat is confirmed to the service once stored (xmppDidReceiveMessage).
    XMPPManager::sharedInstance()->setConfirmChatsWhenStored(true);
    // A burst's live times run ahead of the clock: a new process sorts a conversation's next
    // chat after what an earlier one stored of it.
    XMPPManager::sharedInstance()->setStoredChatTimeLookup(
        [self](const std::string& sender, const std::string& receiver) -> std::optional<std::int64_t> {
            auto owner = self.lock();
            if (!owner) return std::nullopt;
            const std::string account = KQModelJSON::lowercased(KQModelSignedInAccount());
            std::string chatter = owner->usernameConverter_->key2Chatter(sender, nullptr);
            if (chatter == account) chatter = owner->usernameConverter_->key2Chatter(receiver, nullptr);
            return DXDBManager::sharedInstance()->latestTimestampForChatter(chatter, account);
        });
    // Acks count only from the chatter of the message they name, as the account database has it.
    XMPPManager::sharedInstance()->setMessageChatterLookup([self](const std::string& id) -> std::optional<std::string> {
        auto owner = self.lock();
        if (!owner || id.empty()) return std::nullopt;
        auto message = DXDBManager::sharedInstance()->fetchMessageForID(id);
        if (!message || !message->conversationChatter()) return std::nullopt;
        const std::string chatter = *message->conversationChatter();  // returned by value
        return message->isGroup() ? owner->usernameConverter_->groupId2Key(chatter, nullptr)
                                  : owner->usernameConverter_->username2Key(chatter, nullptr);
    });
}

void KQChatManager::unregisterNotifications() {
    XMPPManager::sharedInstance()->setConfirmChatsWhenStored(false);
    XMPPManager::sharedInstance()->removeDelegate(static_cast<const XMPPDelegate*>(this));
    KQDeviceManager::sharedInstance()->removeDelegate(deviceDelegate_.get());
    KQPushManager::sharedInstance()->removeDelegate(static_cast<const KQPushManagerDelegate*>(this));
}

void KQChatManager::sendPromptKey(const std::string& key) {
    auto text = KQPromptManager::promptOfKey(key);
    if (!text) return;
    delegates_->invoke([text = *text](KQChatManagerDelegate& d) { d.didReceivePromptStr(text); });
}

// ---- memory clearing ----------------------------------------------------------------------

void KQChatManager::_clearMemoryInfo() {
    _cancelBackupJobsForSignOff();
    {
        // Acks still on their way belong to the account signing off: none of them may hold
        // back an ack of the next one.
        platform::MutexLock lock(unwrittenAcksLock_);
        unwrittenAcks_.clear();
    }
    changeAllDeliveringMessageToFailed();
    messageSendBuffer_->clearAllBuffer();
    conversationTable_->clear();
    {
        platform::MutexLock lock(buddyListLock_);
        buddyList_.clear();
        blockedList_.reset();
    }
    XMPPManager::sharedInstance()->clearBuddyList();
    // The registry's groups drop their delegate; every pending group wait ends with 1009.
    _clearGroupsForLogoff();
    hasFetchedMyGroupsFromServer_ = false;
    _setLoginState(kLoginStateIdle);
    {
        platform::MutexLock lock(optionsLock_);
        apnsNickname_.reset();
    }
    offlineMessageBuffer_->resetOfflineMessageBuffer();
    chatroomTable_->clear();
    heldGroupMessages_->clear();
}

void KQChatManager::_clearForLogoff() {
    // The ended session's stream has handed everything it received to chat_queue: all of it
    // is stored before the database closes, including group messages still waiting for their
    // group's look-up. Chats stored after the stream closed were not confirmed; the service
    // sends them again at the next sign-in, where the store's copy turns them away.
    runOnChatQueue([this] { _storeHeldGroupMessagesForSignOff(); });
    _clearMemoryInfo();
    DXDBManager::closeTessavoDatabase();
    DXDBManager::deleteLoginInfo();
}

// ---- in-memory tables ---------------------------------------------------------------------

std::map<std::string, std::shared_ptr<KQGroup>> KQChatManager::loginGroups() const {
    platform::MutexLock lock(groupListLock_);
    return loginGroupsDictionary_;
}

std::map<std::string, std::shared_ptr<KQChatroom>> KQChatManager::joinedChatrooms() const {
    return chatroomTable_->joinedChatrooms();
}



// ---- push ---------------------------------------------------------------------------------

std::shared_ptr<KQPushNotificationOptions> KQChatManager::pushNotificationOptions() const {
    return KQPushManager::sharedInstance()->pushNotificationOptions();
}

std::shared_ptr<KQPushNotificationOptions> KQChatManager::updatePushOptions(
    const std::shared_ptr<KQPushNotificationOptions>& options, ErrorPtr* error) {
    return KQPushManager::sharedInstance()->updateServerPushNotification(options, error);
}

void KQChatManager::registerDebugCommandHooks() {
    std::weak_ptr<KQChatManager> weak = weak_from_this();
    DXAdvancedDebugManager::ChatHooks hooks;
    hooks.sdkAppkeyChanged = [weak] {
        if (auto self = weak.lock()) self->sdkAppkeyChanged();
    };
    hooks.serversAddressChanged = [weak] {
        if (auto self = weak.lock()) self->serversAddressChanged();
    };
    hooks.loginUsername = [weak] {
        auto self = weak.lock();
        const auto info = self ? self->loginInfo() : std::nullopt;
        if (!info) return std::string();
        const auto name = info->find("username");
        return name != info->end() && name->is_string() ? name->get<std::string>() : std::string();
    };
    DXAdvancedDebugManager::shareManager()->setChatHooks(std::move(hooks));
}
