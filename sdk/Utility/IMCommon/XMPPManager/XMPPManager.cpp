/*
 * Runs the process's single XMPP session: it builds a stream with its roster, group chat, privacy
 * and call modules, signs in over it, sorts what arrives, and sends chats and acknowledgements.
 * Stream events come in on xmpp_queue and go out to the registered delegates, while call events
 * use xmpp_call_queue. The session lives in three pieces of shared state: the atomic login state,
 * the session number and the stream members, the last two under streamMutex_. Sign-in, connecting
 * ahead and sign-off take turns on sessionTurnMutex_, and the session number tells late work
 * whether its session is still the current one. Chats that find no connection wait in
 * pendingChats_ and go out after a reconnect.
 */
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"

#include <cctype>

#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/KQUsernameConverter.h"
#include "Utility/IMCommon/XMPPManager/IXMPPJingle.h"
#include "Utility/IMCommon/XMPPManager/XMPPAckConfirmations.h"
#include "Utility/IMCommon/XMPPManager/XMPPCapabilities.h"
#include "Utility/IMCommon/XMPPManager/XMPPCapabilitiesStorage.h"
#include "Utility/IMCommon/XMPPManager/XMPPCompressionNegotiator.h"
#include "Utility/IMCommon/XMPPManager/XMPPMUC.h"
#include "Utility/IMCommon/XMPPManager/XMPPMessage+XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPPrivacy.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceiptStanzas.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoom.h"
#include "Utility/IMCommon/XMPPManager/XMPPRoster.h"
#include "Utility/IMCommon/XMPPManager/XMPPRosterMemoryStorage.h"
#include "Utility/IMCommon/XMPPManager/XMPPReceivedChat.h"
#include "Utility/IMCommon/XMPPManager/XMPPSessionStanzas.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"
#include "platform/Clock.h"
#include "platform/NeverDestroyed.h"
#include "xmpp/XMPPPing.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"

namespace {

// The tag of xmpp_call_queue.
const char kCallQueueTag = 0;

// The wait before the next reconnect; one value for the process.
std::atomic<double> gReconnectDelay{XMPPManager::kInitialReconnectDelay};
std::atomic<double> gReconnectWaitFactor{1.0};

// Works byte by byte. The cast to unsigned char is needed because tolower has undefined behaviour
// for a negative value, which a plain char above 127 can be.
std::string toLower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

double nowMilliseconds() { return platform::Clock::current()->secondsSince1970() * 1000.0; }

// A null error gives "(null)", so the log calls below can pass the text to %s without checking
// first.
std::string errorText(const XMPPErrorPtr& error) { return error ? error->localizedDescription() : "(null)"; }
std::string errorText(const std::shared_ptr<KQError>& error) { return error ? error->description() : "(null)"; }

}  // namespace

// The configuration held by the config manager wins, and the shared model stands in while there is
// none. It is looked up on each call, so methods that need consistent settings keep the returned
// pointer in a local.
std::shared_ptr<KQSDKConfigModel> XMPPManager::sdkConfig() {
    auto config = KQConfigManager::shareManager()->sdkConfig();
    return config ? config : KQSDKConfigModel::shareSDKConfig();
}

// ---- creation -----------------------------------------------------------------------------

std::shared_ptr<XMPPManager> XMPPManager::sharedInstance() {
    // Made once (thread-safe static); never destroyed: queued work may still use it at exit.
    static platform::NeverDestroyed<std::shared_ptr<XMPPManager>> instance(
        std::shared_ptr<XMPPManager>(new XMPPManager()));
    // The manager has to be owned by a shared_ptr, because shared_from_this and weak_from_this are
    // used throughout, for instance to keep it alive inside queued delegate calls.
    return *instance;
}

XMPPManager::XMPPManager()
    : xmppQueue_(platform::DispatchQueue::serial("xmpp_queue")),
      xmppCallQueue_(platform::DispatchQueue::serial("xmpp_call_queue")),
      usernameConverter_(std::make_shared<KQUsernameConverter>()) {
    // The tag's address serves as both key and value, so asking for it returns non-null on this
    // queue and null on a queue without it. runOnXmppQueue depends on that to know where it is
    // running. The const_cast just fits the parameter type.
    xmppQueue_->setSpecific(queueTag(), const_cast<void*>(queueTag()));
    xmppCallQueue_->setSpecific(&kCallQueueTag, const_cast<char*>(&kCallQueueTag));
}

XMPPManager::~XMPPManager() = default;

namespace {

// The process-wide hooks and network source; the lock guards only the copies taken of them.
struct ProcessWide {
    platform::Mutex mutex;
    XMPPManager::CallEngineHooks callEngineHooks GUARDED_BY(mutex);
    std::shared_ptr<IXMPPNetworkSource> networkSource GUARDED_BY(mutex);
};

ProcessWide& processWide() {
    static auto& shared = *new ProcessWide;  // never destroyed: read at exit
    return shared;
}

}  // namespace

// registerNotifications attaches the manager to whichever source is set at that moment, so a
// source has to be in place before the stream is set up to be listened to from the start.
void XMPPManager::setNetworkSource(std::shared_ptr<IXMPPNetworkSource> source) {
    auto& shared = processWide();
    platform::MutexLock lock(shared.mutex);
    shared.networkSource = std::move(source);
}

// Hands out a shared_ptr copy, so the caller can use the source after the lock is released, even
// if another thread replaces it meanwhile.
std::shared_ptr<IXMPPNetworkSource> XMPPManager::networkSource() {
    auto& shared = processWide();
    platform::MutexLock lock(shared.mutex);
    return shared.networkSource;
}

// Gives 0 when no source is set. keepAliveInterval passes that number on as the connection type.
std::int64_t XMPPManager::currentConnectionType() {
    auto source = networkSource();
    return source ? source->connectionType() : 0;
}

// The hooks are copied out and called without the lock, so a hook may itself call back into the
// functions that take it.
XMPPManager::CallEngineHooks XMPPManager::callEngineHooks() {
    auto& shared = processWide();
    platform::MutexLock lock(shared.mutex);
    return shared.callEngineHooks;
}

// Only the address matters: a static has one place in memory for the whole process, so it cannot
// clash with another key. The value is not read.
const void* XMPPManager::queueTag() {
    static const char tag = 0;
    return &tag;
}

void XMPPManager::setCallEngineHooks(CallEngineHooks hooks) {
    auto& shared = processWide();
    platform::MutexLock lock(shared.mutex);
    shared.callEngineHooks = std::move(hooks);
}

// ---- listeners ------------------------------------------------------------------------------

void XMPPManager::addDelegate(const std::weak_ptr<XMPPDelegate>& delegate,
                              std::shared_ptr<platform::DispatchQueue> queue) {
    // A null queue means the listener is called on the main queue.
    delegates_.addDelegate(delegate, queue ? std::move(queue) : platform::DispatchQueue::main());
}

void XMPPManager::removeDelegate(const XMPPDelegate* delegate) {
    if (!delegate) return;
    delegates_.removeDelegate(delegate);
}

// ---- state ----------------------------------------------------------------------------------

std::shared_ptr<XMPPStream> XMPPManager::xmppStream() const {
    // Returns a counted copy, so the object stays alive for the caller even if endStream clears
    // the member a moment later. It may therefore be a stream that has just been replaced, which
    // is why event handlers check isCurrentStream. The getters below work in the same way.
    platform::MutexLock lock(streamMutex_);
    return xmppStream_;
}
std::shared_ptr<XMPPRoster> XMPPManager::xmppRoster() const {
    platform::MutexLock lock(streamMutex_);
    return xmppRoster_;
}
std::shared_ptr<XMPPRosterMemoryStorage> XMPPManager::xmppRosterStorage() const {
    platform::MutexLock lock(streamMutex_);
    return xmppRosterStorage_;
}
std::shared_ptr<XMPPCapabilities> XMPPManager::xmppCapabilities() const {
    platform::MutexLock lock(streamMutex_);
    return xmppCapabilities_;
}
std::shared_ptr<XMPPMUC> XMPPManager::xmppMuc() const {
    platform::MutexLock lock(streamMutex_);
    return xmppMuc_;
}
std::shared_ptr<XMPPPrivacy> XMPPManager::xmppPrivacy() const {
    platform::MutexLock lock(streamMutex_);
    return xmppPrivacy_;
}
std::shared_ptr<IXMPPJingle> XMPPManager::xmppJingle() const {
    platform::MutexLock lock(streamMutex_);
    return xmppJingle_;
}

std::string XMPPManager::trustedCAFile() const {
    platform::MutexLock lock(streamMutex_);
    return trustedCAFile_;
}
// The path is copied to a stream when setupStreamWithHostName builds it, so a change reaches the
// next stream and not the one already open.
void XMPPManager::setTrustedCAFile(std::string path) {
    platform::MutexLock lock(streamMutex_);
    trustedCAFile_ = std::move(path);
}

// All four values must be there and not null, or the result is empty. A sign-in without a
// configured resource, for example, does not write "resource", so unless an earlier one stored it
// this returns nullopt even though the JID and password are known.
std::optional<platform::Value> XMPPManager::loginInfo() const {
    const auto info = KQConfigManager::shareManager()->loginInfo();
    platform::Value result = platform::Value::object();
    for (const char* key : {"jid", "LastLoginTime", "password", "resource"}) {
        auto it = info.find(key);
        if (it == info.end() || it->is_null()) return std::nullopt;
        result[key] = *it;
    }
    return result;
}

bool XMPPManager::isLoggedIn() const { return loginState() == kLoginStateLoggedIn; }

// The gate for sending. Besides an authenticated open stream it asks for a state other than idle,
// so a stream opened ahead does not count, and sending stops as soon as logoff sets the state to
// idle, before the stream has closed.
bool XMPPManager::isConnected() const {
    auto stream = xmppStream();
    return stream && stream->isAuthenticated() && stream->isConnected() && loginState() != kLoginStateIdle;
}

bool XMPPManager::isConnecting() const {
    auto stream = xmppStream();
    return stream && stream->isConnecting();
}

// Having no stream counts as disconnected. This is not the opposite of isConnected: a stream that
// is still connecting gives false for both.
bool XMPPManager::isDisconnected() const {
    auto stream = xmppStream();
    return !stream || stream->isDisconnected();
}

bool XMPPManager::isReconnecting() const { return loginState() == kLoginStateReconnecting; }

// The count comes from the current stream, so it does not include bytes of a stream that was
// replaced, and it is 0 when there is none.
std::uint64_t XMPPManager::numberOfBytesSent() const {
    auto stream = xmppStream();
    return stream ? stream->numberOfBytesSent() : 0;
}

std::uint64_t XMPPManager::numberOfBytesReceived() const {
    auto stream = xmppStream();
    return stream ? stream->numberOfBytesReceived() : 0;
}

double XMPPManager::reconnectDelay() const { return gReconnectDelay.load(); }
// Zero, a negative number and NaN all fail the comparison and become 1.0, which leaves the wait
// unscaled: -2 is stored as 1.0, while 0.5 is stored as it is.
void XMPPManager::setReconnectWaitFactor(double factor) { gReconnectWaitFactor = factor > 0 ? factor : 1.0; }
double XMPPManager::reconnectWaitFactor() { return gReconnectWaitFactor.load(); }
// Applies to the whole process. xmppStreamDidConnect puts it back to the initial value, so a
// longer wait lasts until the next successful connection.
void XMPPManager::setReconnectDelay(double seconds) { gReconnectDelay.store(seconds); }

bool XMPPManager::hasReconnectTimer() const {
    platform::MutexLock lock(reconnectTimerLock_);
    return reconnectTimer_ != nullptr;
}

// Events of a replaced stream can still be waiting on xmpp_queue. Comparing the address lets the
// handlers drop them, so that they do not change the state of the new session.
bool XMPPManager::isCurrentStream(const XMPPStream& sender) const {
    platform::MutexLock lock(streamMutex_);
    return xmppStream_.get() == &sender;
}

// Runs the block before returning, so callers may capture locals by reference. Calling sync on a
// serial queue from that same queue would wait for itself for ever, hence the tag test. From
// another thread it waits for the work queued earlier, so the caller must not hold a lock which
// that work needs.
void XMPPManager::runOnXmppQueue(const std::function<void()>& block) {
    if (platform::DispatchQueue::getCurrentSpecific(queueTag()))
        block();
    else
        xmppQueue_->sync(block);
}

// The interval depends on the type of connection at the time of the call. It is set when a stream
// is built and again after authentication.
double XMPPManager::keepAliveInterval() const {
    auto config = sdkConfig();
    return XMPPKeepAliveInterval(static_cast<double>(config->pingIntervalWIFI()),
                                 static_cast<double>(config->pingIntervalWWAN()),
                                 static_cast<int>(currentConnectionType()));
}

// ---- stream set-up and tear-down ----------------------------------------------------------------

struct XMPPManager::DroppedChatListener : XMPPStreamDelegate {
    // The manager keeps this listener in droppedChatListener_, so the reference back has to be
    // weak or the two would keep each other alive. A handler that finds the manager gone reports
    // nothing.
    explicit DroppedChatListener(std::weak_ptr<XMPPManager> manager) : manager(std::move(manager)) {}
    bool respondsTo(std::string_view event) const override { return event == "xmppStreamDidSendMessage"; }
    void xmppStreamDidFailToSendMessage(XMPPStream& /*sender*/, const XMPPMessagePtr& message,
                                        const XMPPErrorPtr& /*error*/) override {
        // The acknowledgement test comes first: _didEndAck reports a failed acknowledgement and
        // returns true, and what is left is treated as a chat that was not sent.
        if (auto self = manager.lock(); self && !self->_didEndAck(message, false)) self->_didDropChatMessage(message);
    }
    bool ignores(std::string_view event) const override {
        // There are no handlers for these two events in this listener, so they need not be queued
        // for it.
        return event == "xmppStreamDidReceiveMessage" || event == "xmppStreamDidReceivePresence";
    }
    // Of the written messages, only acknowledgements are queued to it.
    bool wantsMessage(std::string_view event, const XMPPMessage& message) const override {
        return event != "xmppStreamDidSendMessage" || XMPPAckConfirmations::ackOf(message).has_value();
    }
    // A written acknowledgement waits for the service's answer to a ping sent after it.
    void xmppStreamDidSendMessage(XMPPStream& sender, const XMPPMessagePtr& message) override {
        auto self = manager.lock();
        if (!self || !message) return;
        const auto ack = XMPPAckConfirmations::ackOf(*message);
        // Without a chat id there would be nothing to report the result under, so such an
        // acknowledgement is not followed up.
        if (!ack || ack->chatId.empty()) return;
        // A ping need not come back for each write: didReceiveIQ may hand out the next one when an
        // answer arrives.
        if (auto ping = confirmations.didWrite(sender, *ack)) sender.sendElement(ping);
    }
    // Answers to two kinds of ping arrive here. The one marking the end of the stored messages is
    // tried first, then those that prove acknowledgements. Without the account's own JID neither
    // can be checked, because its domain tells whether the service itself answered. Returning true
    // marks the IQ as handled.
    bool xmppStreamDidReceiveIQ(XMPPStream& sender, const XMPPIQPtr& iq) override {
        auto self = manager.lock();
        const auto me = sender.myJID();
        if (!self || !iq || !me) return false;
        if (self->_didReceiveEndOfStoredMessages(sender, *iq, me->domain())) return true;
        auto proof = confirmations.didReceiveIQ(sender, *iq, me->domain());
        if (!proof) return false;
        if (proof->nextPing) sender.sendElement(proof->nextPing);
        for (const auto& ack : proof->proven) self->_reportAck(ack.chatId, ack.delivered, true);
        return true;
    }
    void xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& /*error*/) override {
        // Settles this stream's confirmations before looking for the manager, so they are cleared
        // even if it is gone. An acknowledgement written but not proven by then is reported as
        // failed.
        auto unproven = confirmations.didDisconnect(sender);
        if (auto self = manager.lock())
            for (const auto& ack : unproven) self->_reportAck(ack.chatId, ack.delivered, false);
    }
    const std::weak_ptr<XMPPManager> manager;
    // The handlers that use this run on xmpp_queue, so it needs no lock here. One listener serves
    // successive streams, which is why the sender goes with each call.
    XMPPAckConfirmations confirmations;
};

// Builds a complete stream and its modules in locals, makes them visible together under
// streamMutex_, and then registers the listeners. It does not connect. Its callers hold
// sessionTurnMutex_, so two sign-ins cannot replace each other's stream halfway.
void XMPPManager::setupStreamWithHostName(const std::string& hostName, std::uint16_t hostPort,
                                          bool needActivityRooms) {
    teardownStream();
    auto config = sdkConfig();

    auto stream = XMPPStream::stream();
    // Required TLS takes precedence over the SSL setting, and with neither set the stream keeps
    // its own default policy.
    if (config->requireTLS())
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
    else if (config->usingSSL())
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyPreferred);
    stream->setHostName(hostName);
    stream->setHostPort(hostPort);
    stream->setTrustedCAFile(trustedCAFile());
    stream->setBindExtensions({XMPPConfirmingBindExtension()});
    // Read once per stream: a rebuilt stream negotiates compression again.
    if (config->enableXMPPCompression()) stream->setFeatureNegotiator(std::make_shared<XMPPCompressionNegotiator>());

    auto rosterStorage = std::make_shared<XMPPRosterMemoryStorage>();
    auto roster = XMPPRoster::initWithRosterStorage(rosterStorage, xmppQueue_);
    // The roster is not fetched automatically, and its users are not cleared when the connection
    // drops. The storage made above is new, though, so a rebuilt stream does not take over the
    // previous stream's users.
    roster->setAutoFetchRoster(false);
    roster->setAutoClearAllUsersAndResources(false);
    roster->setAllowRosterlessOperation(true);
    roster->setAutoAcceptKnownPresenceSubscriptionRequests(true);
    roster->setRosterVersion(KQConfigManager::shareManager()->rosterVersion());
    auto muc = XMPPMUC::initWithDispatchQueue(xmppQueue_);
    // Configuration comes before activation, so the settings are in place by the time the stream's
    // events can reach the modules.
    configureRoster(*roster, muc);
    roster->activate(stream);
    muc->activate(stream);

    // The storage is shared by the whole process, so unlike the roster's it outlasts the stream.
    // The collector below holds the group chat module weakly, so it does not keep it alive after
    // the stream's modules are replaced.
    auto capabilitiesStorage = XMPPCapabilitiesStorage::sharedInstance();
    auto capabilities = std::make_shared<XMPPCapabilities>(capabilitiesStorage);
    capabilities->setAutoFetchHashedCapabilities(true);
    capabilities->setAutoFetchNonHashedCapabilities(false);
    capabilities->addFeatureCollector([weakMuc = std::weak_ptr<XMPPMUC>(muc)](const XMPPElementPtr& query) {
        if (auto m = weakMuc.lock()) m->collectMyCapabilities(query);
    });
    capabilities->activate(stream);

    stream->setKeepAliveInterval(keepAliveInterval());

    {
        platform::MutexLock lock(buddyListLock_);
        // The next session may belong to another account, so the blocked list of the one before
        // must not carry over.
        blockedBuddyJIDs_.clear();
    }

    auto privacy = std::make_shared<XMPPPrivacy>(xmppQueue_);
    privacy->activate(stream);

    std::shared_ptr<IXMPPJingle> jingle;
    // Calls are optional. Without a factory, or when it returns null, the session runs with no
    // call module, and the other methods test for that.
    if (auto makeJingle = callEngineHooks().makeJingle) jingle = makeJingle();
    if (jingle) jingle->activate(stream);

    if (needActivityRooms) {
        // The rooms are copied out so that deactivate and activate run without chatroomDictLock_,
        // which setChatroom and chatroomDict also take.
        std::vector<std::shared_ptr<XMPPRoom>> rooms;
        {
            platform::MutexLock lock(chatroomDictLock_);
            for (const auto& [id, room] : chatroomDict_) rooms.push_back(room);
        }
        for (const auto& room : rooms) {
            // A room may still be attached to the previous stream and has to leave it before it
            // can join the new one.
            room->deactivate();
            room->activate(stream);
        }
    }

    std::shared_ptr<DroppedChatListener> droppedChats;
    {
        platform::MutexLock lock(streamMutex_);
        if (!droppedChatListener_) droppedChatListener_ = std::make_shared<DroppedChatListener>(weak_from_this());
        droppedChats = droppedChatListener_;
        xmppStream_ = stream;
        xmppRosterStorage_ = rosterStorage;
        xmppRoster_ = roster;
        xmppMuc_ = muc;
        xmppCapabilitiesStorage_ = capabilitiesStorage;
        xmppCapabilities_ = capabilities;
        xmppPrivacy_ = privacy;
        xmppJingle_ = jingle;
    }
    // Never removed: a record handed to this stream just before it was left behind is still
    // reported when the stream drops it.
    stream->addDelegate(droppedChats, xmppQueue_);
    // Comes after the members are set, because registerNotifications finds the stream and its
    // modules through the getters.
    registerNotifications();
}

// Detaches the manager first, so the disconnect at the end is not taken for a lost connection,
// then stops the modules and the stream on xmpp_queue. The stream and most of its modules stay in
// their members until setupStreamWithHostName overwrites them. endStream is the one that clears
// them.
void XMPPManager::teardownStream() {
    unregisterNotifications();
    runOnXmppQueue([this] {
        std::shared_ptr<XMPPStream> stream;
        std::shared_ptr<XMPPRoster> roster;
        std::shared_ptr<XMPPMUC> muc;
        std::shared_ptr<XMPPCapabilities> capabilities;
        std::shared_ptr<XMPPPrivacy> privacy;
        std::shared_ptr<IXMPPJingle> jingle;
        {
            platform::MutexLock lock(streamMutex_);
            stream = xmppStream_;
            roster = xmppRoster_;
            muc = xmppMuc_;
            capabilities = xmppCapabilities_;
            privacy = xmppPrivacy_;
            // The call module is taken out of its member at once, because the next set-up may not
            // produce one.
            jingle = std::exchange(xmppJingle_, nullptr);
        }
        // The modules leave the stream before it is disconnected, so its closing does not reach
        // them.
        if (jingle) jingle->deactivate();
        if (privacy) privacy->deactivate();
        if (capabilities) capabilities->deactivate();
        if (muc) muc->deactivate();
        if (roster) roster->deactivate();
        if (stream) stream->disconnect();
    });
    platform::MutexLock lock(streamMutex_);
    xmppRosterStorage_.reset();
    xmppCapabilitiesStorage_.reset();
}

// Closes the current stream for good, leaving the manager with none. Unlike teardownStream it lets
// the closing events reach the manager before removing it as a listener. The modules are swapped
// out under the lock but deactivated after it is released.
void XMPPManager::endStream() {
    auto stream = xmppStream();
    if (!stream) return;
    // Still the current stream while it closes, so its end reaches the listeners as a
    // disconnect; its events are all on xmpp_queue once its thread is joined.
    stream->stop();
    // The empty block queues up behind the events already there, so they have been handled before
    // the listeners are removed. If endStream is itself called on xmpp_queue, the block runs at
    // once and waits for nothing.
    runOnXmppQueue([] {});
    unregisterNotifications();
    std::shared_ptr<XMPPRoster> roster;
    std::shared_ptr<XMPPMUC> muc;
    std::shared_ptr<XMPPCapabilities> capabilities;
    std::shared_ptr<XMPPPrivacy> privacy;
    std::shared_ptr<IXMPPJingle> jingle;
    {
        platform::MutexLock lock(streamMutex_);
        // A sign-in that set up its own stream meanwhile keeps it.
        if (xmppStream_ != stream) return;
        xmppStream_.reset();
        roster = std::exchange(xmppRoster_, nullptr);
        muc = std::exchange(xmppMuc_, nullptr);
        capabilities = std::exchange(xmppCapabilities_, nullptr);
        privacy = std::exchange(xmppPrivacy_, nullptr);
        jingle = std::exchange(xmppJingle_, nullptr);
        xmppRosterStorage_.reset();
        xmppCapabilitiesStorage_.reset();
    }
    // Capturing the locals by reference works because runOnXmppQueue does not return before the
    // block has finished.
    runOnXmppQueue([&] {
        if (jingle) jingle->deactivate();
        if (privacy) privacy->deactivate();
        if (capabilities) capabilities->deactivate();
        if (muc) muc->deactivate();
        if (roster) roster->deactivate();
    });
}

// Starts by unregistering, so calling it twice does not deliver an event twice.
void XMPPManager::registerNotifications() {
    unregisterNotifications();
    auto self = shared_from_this();
    // DelegateBase is reached by way of XMPPStreamDelegate, here and in unregisterNotifications.
    // Both must take the same path, so that the pointer given for removal is the one that was
    // added.
    std::shared_ptr<XMPPStreamDelegate> asStreamDelegate = self;
    std::shared_ptr<platform::DelegateBase> asDelegate = asStreamDelegate;
    if (auto stream = xmppStream()) stream->addDelegate(asStreamDelegate, xmppQueue_);
    if (auto roster = xmppRoster()) roster->addDelegate(asDelegate, xmppQueue_);
    if (auto roster = xmppRoster()) roster->addDelegate(rosterListener(), xmppQueue_);
    if (auto muc = xmppMuc()) muc->addDelegate(asDelegate, xmppQueue_);
    if (auto privacy = xmppPrivacy()) privacy->addDelegate(asDelegate, xmppQueue_);
    // Call events have a queue of their own, so slow call handling does not hold up messages on
    // xmpp_queue, nor the other way round.
    if (auto jingle = xmppJingle()) jingle->addDelegate(asDelegate, xmppCallQueue_);
    if (auto source = networkSource())
        source->addNetworkDelegate(std::static_pointer_cast<XMPPNetworkDelegate>(self), xmppQueue_);
}

// Works on the objects in the members now, so it has to run before they are replaced or cleared.
// Both teardownStream and endStream keep to that order. The DroppedChatListener is left in place.
void XMPPManager::unregisterNotifications() {
    const platform::DelegateBase* asDelegate = static_cast<const XMPPStreamDelegate*>(this);
    if (auto jingle = xmppJingle()) jingle->removeDelegate(asDelegate);
    if (auto privacy = xmppPrivacy()) privacy->removeDelegate(asDelegate);
    if (auto muc = xmppMuc()) muc->removeDelegate(asDelegate);
    if (auto roster = xmppRoster()) roster->removeDelegate(asDelegate);
    if (auto roster = xmppRoster()) roster->removeDelegate(rosterListener().get());
    if (auto stream = xmppStream()) stream->removeDelegate(this);
    if (auto source = networkSource()) source->removeNetworkDelegate(this);
}

// ---- sign-in and sign-off ---------------------------------------------------------------------

bool XMPPManager::loginWithJid(const std::string& jid, const std::string& password,
                               std::shared_ptr<KQError>* error) {
    return loginWithJid(jid, password, LoginObserver(), error);
}

bool XMPPManager::loginWithJid(const std::string& jid, const std::string& password, const std::string& hostName,
                               std::uint16_t hostPort, std::shared_ptr<KQError>* error) {
    return loginWithJid(jid, password, hostName, hostPort, LoginObserver(), error);
}

// Looks up the chat server and passes on to the full version below. If there is no host, it
// returns false before touching the session, and the observer is not called. A host without a port
// goes on as port 0.
bool XMPPManager::loginWithJid(const std::string& jid, const std::string& password, LoginObserver observer,
                               std::shared_ptr<KQError>* error) {
    std::shared_ptr<KQError> hostError;
    auto host = KQConfigManager::shareManager()->getHostWithType(KQConfigManager::kServerTypeIM, &hostError);
    if (!host || hostError) {
        if (error) *error = hostError;
        return false;
    }
    return loginWithJid(jid, password, host->hostName(), host->portNumber().value_or(0), std::move(observer), error);
}

// Starts a session on the stream opened ahead or on one of its own. True means the outcome comes
// through notifyLogin, usually later. False means the attempt has already failed, and that failure
// has been reported to the listeners and the observer as well. The turn mutex is held while the
// stream is chosen and released before anything is reported, so a listener may start another
// sign-in.
bool XMPPManager::loginWithJid(const std::string& jid, const std::string& password, const std::string& hostName,
                               std::uint16_t hostPort, LoginObserver observer, std::shared_ptr<KQError>* error) {
    const std::string lowerJid = toLower(jid);
    platform::MutexLock turn(sessionTurnMutex_);
    auto config = sdkConfig();
    const auto resource = config->loginResource();
    auto configManager = KQConfigManager::shareManager();
    // A new session keeps nothing of the chat of the one before (another account's, maybe),
    // but takes the answers expected for records of an earlier process.
    clearKeptChats();
    {
        platform::MutexLock lock(sentRecipientsLock_);
        // Entries move over until the limit is reached, and the clear below drops the rest.
        // clearKeptChats has to come first, since it empties sentRecipients_.
        for (auto& [id, recipient] : expectedAnswers_)
            if (sentRecipients_.size() < kMaxUnansweredRecords) sentRecipients_[id] = std::move(recipient);
        expectedAnswers_.clear();
    }

    // The stream opened ahead for this JID and host is taken over as it is; any other sign-in
    // builds its own. Decided among the stream's events: each one after it is this session's.
    bool adopted = false;
    std::shared_ptr<KQError> closedWith;
    bool hasPrepared = false;
    {
        platform::MutexLock lock(streamMutex_);
        hasPrepared = prepared_.stream != nullptr;
    }
    if (hasPrepared) runOnXmppQueue([&] {
        platform::MutexLock lock(streamMutex_);
        // Emptied whether or not the stream is taken over, so a connection opened ahead is used by
        // one sign-in at most.
        PreparedConnection prepared = std::exchange(prepared_, PreparedConnection());
        adopted = prepared.stream && prepared.stream == xmppStream_ && prepared.jid == lowerJid &&
                  prepared.hostName == hostName && prepared.hostPort == hostPort &&
                  loginState() == kLoginStateIdle;
        if (!adopted) return;
        closedWith = std::move(prepared.closedWith);
        // A new number makes a sign-off requested for the previous session skip this one, and it
        // reopens claimSignInAuthentication. Number, password and observer change under one lock,
        // so _authenticate does not see a mix of two sessions.
        ++session_;
        sessionPassword_ = password;
        loginObserver_ = std::move(observer);
        setLoginState(kLoginStateLoggingIn);
    });
    if (!adopted) {
        setLoginState(kLoginStateLoggingIn);
        setupStreamWithHostName(hostName, hostPort, true);
        // The old stream's events stopped with its tear-down: from here on every outcome is
        // this session's.
        platform::MutexLock lock(streamMutex_);
        ++session_;
        sessionPassword_ = password;
        loginObserver_ = std::move(observer);
    }
    turn.unlock();
    auto stream = xmppStream();
    if (!stream) {
        KQLog("setup xmppStream failure.");
        loginFailed(nullptr);
        if (error) *error = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
        return false;
    }
    // A stream taken over already got its JID in prepareConnection.
    if (!adopted) stream->setMyJID(XMPPJID::jidWithString(lowerJid, resource.value_or("")));

    // Empty values are not written, so what was stored before stays.
    if (!password.empty()) configManager->setLoginInfoValue("password", password);
    if (!lowerJid.empty()) configManager->setLoginInfoValue("jid", lowerJid);
    if (resource) configManager->setLoginInfoValue("resource", *resource);
    // Adding 0.5 before the cast cuts off the fraction rounds to the nearest millisecond:
    // 1700000.6 becomes 1700001.1 and is stored as 1700001.
    configManager->setLoginInfoValue("LastLoginTime", static_cast<std::int64_t>(nowMilliseconds() + 0.5));

    std::shared_ptr<KQError> failure;
    if (adopted) {
        // Closed already: the outcome a lost connection gives a sign-in.
        if (closedWith) {
            notifyLogin(closedWith);
            return true;
        }
        // Still negotiating: authenticates on the stream's thread as it connects (its connect
        // event on xmpp_queue would come a hop later). Set before the check, so a connect
        // between the two is not missed; the claim lets only one of them authenticate.
        std::weak_ptr<XMPPManager> weak = weak_from_this();
        stream->setConnectedHook([weak](XMPPStream& sender) {
            if (auto self = weak.lock()) self->_authenticateWhenConnected(sender);
        });
        // True is also right when the connected hook has taken the claim: it authenticates in
        // place of this call, and _authenticateWhenConnected reports a failure.
        if (!stream->isConnected() || !claimSignInAuthentication()) return true;
        std::shared_ptr<KQError> authError;
        if (_authenticate(&authError)) return true;
        KQLog("failed to authenticate, error:%s.", errorText(authError).c_str());
    } else if (stream->isDisconnected()) {
        // The start time has to be set before connecting, as xmppStreamDidAuthenticate measures
        // the sign-in from it.
        configManager->setImLoginBeginDate(platform::Clock::current()->secondsSince1970());
        XMPPErrorPtr connectError;
        if (stream->connectWithTimeout(kLoginConnectTimeout, &connectError)) return true;
        KQLog("failed to connect, error:%s", errorText(connectError).c_str());
    } else if (loginState() == kLoginStateLoggingIn) {
        std::shared_ptr<KQError> authError;
        if (_authenticate(&authError)) return true;
        KQLog("failed to authenticate, error:%s.", errorText(authError).c_str());
    }
    // Reached when connecting or authenticating could not even be started. The caller and the
    // listeners get this general error, and the specific one is in the log.
    failure = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    loginFailed(failure);
    if (error) *error = failure;
    return false;
}

// Opens the connection before the user signs in, so that loginWithJid with the same JID and host
// can skip the wait. The login state stays idle, so xmppStreamDidConnect does not authenticate and
// isConnected stays false. It returns false without touching a session that is already under way.
bool XMPPManager::prepareConnection(const std::string& jid, const std::string& password) {
    std::shared_ptr<KQError> hostError;
    auto host = KQConfigManager::shareManager()->getHostWithType(KQConfigManager::kServerTypeIM, &hostError);
    if (!host || hostError) return false;
    const std::string lowerJid = toLower(jid);
    const std::string hostName = host->hostName();
    const std::uint16_t hostPort = host->portNumber().value_or(0);
    platform::MutexLock turn(sessionTurnMutex_);
    if (loginState() != kLoginStateIdle) return false;
    setupStreamWithHostName(hostName, hostPort, true);
    std::shared_ptr<XMPPStream> stream;
    {
        platform::MutexLock lock(streamMutex_);
        // A new session with nobody's password: a sign-off from here on ends this stream.
        ++session_;
        sessionPassword_.clear();
        loginObserver_ = nullptr;
        stream = xmppStream_;
        if (stream) prepared_ = PreparedConnection{stream, lowerJid, hostName, hostPort};
    }
    turn.unlock();
    if (!stream) return false;
    const auto me = XMPPJID::jidWithString(lowerJid, sdkConfig()->loginResource().value_or(""));
    stream->setMyJID(me);
    KQConfigManager::shareManager()->setImLoginBeginDate(platform::Clock::current()->secondsSince1970());
    XMPPErrorPtr connectError;
    // A connect that cannot start leaves a closed stream: the sign-in then builds its own.
    if (!stream->connectWithTimeout(kLoginConnectTimeout, &connectError)) return false;
    // While TLS is negotiated on the stream's thread.
    if (me && !password.empty()) XMPPSCRAMSHA1Authentication::deriveAhead(me->user(), password);
    return true;
}

// The first look avoids waiting for the turn when nothing was prepared. It is repeated once the
// turn is held, because a sign-in may have taken the connection over in between.
void XMPPManager::abandonPreparedConnection() {
    XMPPSCRAMSHA1Authentication::forgetDerivedAhead();
    {
        platform::MutexLock lock(streamMutex_);
        if (!prepared_.stream) return;
    }
    platform::MutexLock turn(sessionTurnMutex_);
    {
        platform::MutexLock lock(streamMutex_);
        if (!prepared_.stream) return;
        // Another set-up has replaced the prepared stream already, so forgetting it is enough, and
        // the current stream is left alone.
        if (prepared_.stream != xmppStream_) {
            prepared_ = PreparedConnection();
            return;
        }
    }
    if (loginState() == kLoginStateIdle) endStream();
    platform::MutexLock lock(streamMutex_);
    // Cleared after the stream has ended, so that isPreparedWhileIdle and notePreparedClosed still
    // recognise it while its closing events are handled.
    prepared_ = PreparedConnection();
}

// Lets one caller per session go ahead. With session_ at 6 and authenticatingSession_ at 5, the
// first call stores 6 and returns true, and a second one finds 6 and returns false. The next
// sign-in raises session_ to 7, and the claim is open again.
bool XMPPManager::claimSignInAuthentication() {
    platform::MutexLock lock(streamMutex_);
    if (authenticatingSession_ == session_) return false;
    authenticatingSession_ = session_;
    return true;
}

bool XMPPManager::isPreparedWhileIdle(const XMPPStream& sender) const {
    if (loginState() != kLoginStateIdle) return false;
    platform::MutexLock lock(streamMutex_);
    return prepared_.stream.get() == &sender;
}

// Keeps the first reason when a closing stream reports more than one, for loginWithJid to hand to
// the sign-in that takes the connection over. True tells the caller that the event belongs to the
// prepared connection and not to a session.
bool XMPPManager::notePreparedClosed(const XMPPStream& sender, std::shared_ptr<KQError> failure) {
    if (loginState() != kLoginStateIdle) return false;
    platform::MutexLock lock(streamMutex_);
    if (prepared_.stream.get() != &sender) return false;
    if (!prepared_.closedWith) prepared_.closedWith = std::move(failure);
    return true;
}

void XMPPManager::loginFailed(std::shared_ptr<KQError> error) {
    if (!error) error = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    KQLog("failed to login, error:%s", errorText(error).c_str());
    notifyLogin(error);
}

// A null error means success. Listeners are called through delegates_, and the captured self keeps
// the manager alive until then. The observer is called directly on this thread, after streamMutex_
// is released, so it may start or end a session itself. It stays set and hears later outcomes of
// the same session too.
void XMPPManager::notifyLogin(const std::shared_ptr<KQError>& error) {
    const platform::Value info = KQConfigManager::shareManager()->loginInfo();
    auto self = shared_from_this();
    delegates_.invoke([self, info, error](XMPPDelegate& d) { d.xmppDidLoginWithInfo(*self, info, error); });
    LoginObserver observer;
    {
        platform::MutexLock lock(streamMutex_);
        observer = loginObserver_;
    }
    if (observer) observer(info, error);
}

// Changes the state only if it is still the expected one. False means that something else, such as
// a sign-off, changed it first, and that change stands.
bool XMPPManager::changeLoginState(std::int64_t from, std::int64_t to) {
    return loginState_.compare_exchange_strong(from, to);
}

void XMPPManager::logoff() { logoff(nullptr); }

// Notes the session number now and does the work 0.1 seconds later. If session 3 was noted and a
// sign-in has made it 4 by then, the new session is left alone. The ended callback runs in both
// cases, on the global queue.
void XMPPManager::logoff(std::function<void()> ended) {
    auto self = shared_from_this();
    std::uint64_t session = 0;
    {
        platform::MutexLock lock(streamMutex_);
        session = session_;
    }
    platform::DispatchQueue::global()->after(platform::seconds(0.1), [self, session, ended = std::move(ended)] {
        bool current = false;
        {
            platform::MutexLock lock(self->streamMutex_);
            current = self->session_ == session;
        }
        // Calls still on end towards their peers before the stream closes.
        if (auto endCalls = callEngineHooks().endCalls; current && endCalls) endCalls(*self);
        platform::MutexLock turn(self->sessionTurnMutex_);
        {
            platform::MutexLock lock(self->streamMutex_);
            // Checked a second time, because a new sign-in may have gone first while this waited
            // for the turn or the calls were being ended.
            current = self->session_ == session;
            // The session is over: its outcomes reach nobody any more.
            if (current) self->loginObserver_ = nullptr;
        }
        if (current) {
            // Idle first, so the close below is not taken for a lost connection, and no pending
            // reconnect opens a session after the sign-off. The login info is gone before the
            // listeners hear of it, so a sign-in they start at once keeps its own.
            self->setLoginState(kLoginStateIdle);
            self->cancelReconnecting();
            self->endStream();
            self->_clearLoginInfo();
        }
        // The turn is given back before the listeners hear of the sign-off, since loginWithJid
        // needs it and one of them may sign in at once.
        turn.unlock();
        if (current) self->delegates_.invoke([](XMPPDelegate& d) { d.xmppDidLogoff(); });
        if (ended) ended();
    });
}

// Reads stream and password under one lock, so they belong to the same session. True means that
// authentication has started, and its result arrives as a stream event. On failure a caller that
// passed an error pointer gets an error even if the stream gave none or there is no stream.
bool XMPPManager::_authenticate(std::shared_ptr<KQError>* error) {
    std::shared_ptr<XMPPStream> stream;
    std::string password;
    {
        platform::MutexLock lock(streamMutex_);
        stream = xmppStream_;
        password = sessionPassword_;
    }
    XMPPErrorPtr streamError;
    const bool ok = stream && stream->authenticateWithPassword(password, &streamError);
    if (error) *error = streamError ? KQError::errorWithNSError(streamError->platformError()) : nullptr;
    if (!ok && error && !*error)
        *error = KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    return ok;
}

void XMPPManager::_authenticateWhenConnected(XMPPStream& sender) {
    // The claim comes last, because taking it uses up the session's single attempt: a call for
    // another stream or in another state must not spend it. This runs on the stream's thread
    // through the connected hook and on xmpp_queue through xmppStreamDidConnect.
    if (!isCurrentStream(sender) || loginState() != kLoginStateLoggingIn || !claimSignInAuthentication()) return;
    std::shared_ptr<KQError> error;
    // A failure is the sign-in's only while it is still under way.
    if (_authenticate(&error) || loginState() != kLoginStateLoggingIn) return;
    KQLog("do authenticate failed, error:%s.", errorText(error).c_str());
    notifyLogin(error);
}

void XMPPManager::_clearLoginInfo() {
    auto configManager = KQConfigManager::shareManager();
    for (const char* key : {"jid", "password", "resource", "LastLoginTime"}) configManager->removeLoginInfoValue(key);
    XMPPSCRAMSHA1Authentication::forgetSaltedPasswords();
    clearKeptChats();
    {
        platform::MutexLock lock(sentRecipientsLock_);
        // clearKeptChats leaves these alone, because loginWithJid hands them to the new session
        // after calling it. A sign-off has to drop them itself.
        expectedAnswers_.clear();
    }
    unregisterNotifications();
}

// Takes the locks one after another and never two together, so it adds no lock order for other
// methods to follow.
void XMPPManager::clearKeptChats() {
    receivedOrder_.clear();
    {
        // Not confirmed: the service routes them again, to the account's next session.
        platform::MutexLock lock(unstoredChatsLock_);
        unstoredChats_.clear();
    }
    // Records kept for this account's next session must not go out in another account's.
    {
        platform::MutexLock lock(pendingChatsLock_);
        pendingChats_.clear();
    }
    platform::MutexLock lock(sentRecipientsLock_);
    sentRecipients_.clear();
    answeredRecipients_.clear();
    answeredOrder_.clear();
    unattributedAcks_.clear();
}

void XMPPManager::sendVersionInfo() {
    auto stream = xmppStream();
    if (!stream) return;
    auto config = sdkConfig();
    stream->sendElement(XMPPVersionIQ(config->chatDomain().value_or(""), config->sdkVersion().value_or("")));
}

// A server handles a client's stanzas in order, so the answer to a ping sent after signing in
// marks the point where the stored messages have come. The id is noted before sending, or a quick
// answer could arrive while there is nothing to match it.
void XMPPManager::_askForEndOfStoredMessages(XMPPStream& stream) {
    std::string id = stream.generateUUID();
    {
        platform::MutexLock lock(storedEndLock_);
        // The address is kept for comparison and is not followed, so it does no harm if the stream
        // is gone by then.
        storedEndStream_ = &stream;
        storedEndId_ = id;
    }
    stream.sendElement(
        XMPPIQ::iqWithType("get", std::nullopt, id, XMPPElement::elementWithName("ping", XMPPPingNamespace)));
}

// An error answers the ping as well as a result does, since what matters is when it arrives. A
// missing or empty "from" stands for the account's own server. The id is cleared on a match, so a
// repeated answer does not notify the listeners twice.
bool XMPPManager::_didReceiveEndOfStoredMessages(const XMPPStream& stream, const XMPPIQ& iq,
                                                 const std::string& serviceDomain) {
    if (!iq.isResultIQ() && !iq.isErrorIQ()) return false;
    const std::string id = iq.elementID();
    if (id.empty()) return false;
    // Only the service answers for the service.
    if (const auto from = iq.attributeStringValueForName("from"); from && !from->empty() && *from != serviceDomain)
        return false;
    {
        platform::MutexLock lock(storedEndLock_);
        if (storedEndStream_ != &stream || storedEndId_ != id) return false;
        storedEndStream_ = nullptr;
        storedEndId_.clear();
    }
    auto self = shared_from_this();
    delegates_.invoke([self](XMPPDelegate& d) { d.xmppDidReceiveStoredMessages(*self); });
    return true;
}

void XMPPManager::_sendImLoginTime(double imLoginTime, double chatLoginTime) {
    auto stream = xmppStream();
    if (!stream) return;
    stream->sendElement(XMPPTimeStatisticsPresence(stream->generateUUID(), imLoginTime, chatLoginTime,
                                                   sdkConfig()->sdkVersion().value_or("")));
}

// The state travels as the text of a status element: 3 sends "Busy", while 1 or a number not
// listed sends "Online".
void XMPPManager::_changeStatus(std::int64_t status) {
    auto stream = xmppStream();
    if (!stream) return;
    const char* text = "Online";
    switch (status) {
        case 0: text = "unavailable"; break;
        case 2: text = "Away"; break;
        case 3: text = "Busy"; break;
        case 4: text = "Invisible"; break;
        default: break;
    }
    auto presence = XMPPPresence::presence();
    presence->addChild(XMPPElement::elementWithNameStringValue("status", text));
    stream->sendElement(presence);
}

bool XMPPManager::_isSentFromMyself(const XMPPChatdata& chatdata) const {
    auto stream = xmppStream();
    auto me = stream ? stream->myJID() : std::nullopt;
    if (!me) return false;
    const std::string sender = chatdata.isGroup() ? chatdata.groupSenderJid() : chatdata.fromJid();
    return sender == me->bare();
}

std::shared_ptr<KQError> XMPPManager::errorWithXMPPMessage(const XMPPMessage& message) {
    return XMPPErrorWithXMPPMessage(message);
}

// ---- stream events ----------------------------------------------------------------------------

bool XMPPManager::respondsTo(std::string_view event) const {
    // xmppStreamDidAuthenticate asks for "_handleReconnect" through this same test, so taking the
    // name out would stop kept chats from being sent after a reconnect.
    return event == XMPPNetworkDelegate::kDidConnectionChanged || event == "_handleReconnect";
}

// What a new connection means depends on the state. When idle, it was opened ahead and waits for a
// sign-in. When logging in, it authenticates under the claim. Otherwise it is a reconnect, and the
// session's password is used again.
void XMPPManager::xmppStreamDidConnect(XMPPStream& sender) {
    if (!isCurrentStream(sender)) return;
    sender.setIsServerShuttingDown(false);
    setReconnectDelay(kInitialReconnectDelay);
    const auto state = loginState();
    if (state == kLoginStateIdle) return;
    // The first connection of a sign-in (unless its connected hook has authenticated already).
    if (state == kLoginStateLoggingIn) return _authenticateWhenConnected(sender);
    if (state == kLoginStateLoggedIn || state == kLoginStateReconnecting)
        delegates_.invoke([](XMPPDelegate& d) { d.xmppWillReconnect(); });
    std::shared_ptr<KQError> error;
    const bool ok = _authenticate(&error);
    // The answer to the authentication is handled on xmpp_queue after this event, so it finds the
    // state Reconnecting and reports a reconnect. The exchange is conditional, so a sign-off that
    // has made the state idle is not overwritten.
    if (state == kLoginStateLoggedIn) changeLoginState(kLoginStateLoggedIn, kLoginStateReconnecting);
    if (ok) return;
    if (loginState() == kLoginStateReconnecting)
        KQLog("do registration (in reconnecting) failed, error:%s.", errorText(error).c_str());
}

void XMPPManager::xmppStreamDidAuthenticate(XMPPStream& sender) {
    if (!isCurrentStream(sender)) return;
    // Signed in, unless a sign-off (or a stream error) has made the session idle meanwhile.
    auto oldState = loginState();
    // A failed exchange loads the current state into oldState, so each round tests for idle again.
    // After the loop oldState holds the state that was replaced, which decides below between the
    // reconnect and the sign-in notice.
    do {
        if (oldState == kLoginStateIdle) return;
    } while (!loginState_.compare_exchange_weak(oldState, kLoginStateLoggedIn));
    sendVersionInfo();
    _askForEndOfStoredMessages(sender);
    auto configManager = KQConfigManager::shareManager();
    const double now = platform::Clock::current()->secondsSince1970();
    const auto imBegin = configManager->imLoginBeginDate();
    const auto chatBegin = configManager->chatLoginBeginDate();
    // Milliseconds since the attempt began: a start at 100.0 and now at 101.5 give 1500. The start
    // is cleared below, so a reconnect that sets no new one sends 0 and is not measured from the
    // first sign-in.
    const double imLoginTime = imBegin ? (now - *imBegin) * 1000.0 : 0;
    const double chatLoginTime = chatBegin ? (now - *chatBegin) * 1000.0 : 0;
    configManager->setImLoginBeginDate(std::nullopt);
    _sendImLoginTime(imLoginTime, chatLoginTime);

    if (oldState == kLoginStateReconnecting) {
        // Kept chats are handed to the stream before the listeners hear of the reconnect, so they
        // go ahead of what a listener sends in response.
        if (respondsTo("_handleReconnect")) _handleReconnect();
        delegates_.invoke([](XMPPDelegate& d) { d.xmppDidReconnect(); });
    } else if (oldState == kLoginStateLoggingIn) {
        notifyLogin(nullptr);
    }
    // Worked out again, because the type of connection may have changed since the stream was
    // built.
    sender.setKeepAliveInterval(keepAliveInterval());
}

void XMPPManager::xmppStreamDidNotAuthenticate(XMPPStream& sender, const XMPPElementPtr& /*error*/) {
    if (!isCurrentStream(sender)) return;
    // Set before the listeners are told, so one that asks in its callback already finds the
    // session idle.
    setLoginState(kLoginStateIdle);
    notifyLogin(KQError::errorWithCodeAndKey(KQErrorAuthenticationFailure, "KQErrorAuthenticationFailure"));
}

// Classifies the message, confirms it to the service if it asks for that, and then acts on its
// kind. Receipts and refusals end in the switch, while ordinary chats leave it and go to
// _didReceiveChatMessage.
void XMPPManager::xmppStreamDidReceiveMessage(XMPPStream& sender, const XMPPMessagePtr& message) {
    if (!message || !isCurrentStream(sender)) return;
    const auto classified = classifyReceivedMessage(*message);
    const auto kind = classified.kind;
    const auto& receipt = classified.receipt;
    // A chat's confirmation waits for its store when the chat engine asks for that.
    const bool confirmWhenStored =
        confirmChatsWhenStored_ && kind == ReceivedKind::Other && XMPPIsConfirmedWhenStored(*message);
    // Sent before the kind is looked at, so a receipt that is then ignored is confirmed too and
    // the service need not route it again.
    if (!confirmWhenStored && XMPPNeedsStanzaConfirmation(*message))
        sender.sendElement(XMPPStanzaConfirmation(*message));

    auto self = shared_from_this();
    switch (kind) {
        case ReceivedKind::Notify:
            _handleNotifyWithXMPPStream(sender, message);
            return;
        case ReceivedKind::HasRead:
            _deliverAck(receipt, true);
            return;
        case ReceivedKind::SendSuccess: {
            const auto& resp = receipt;
            std::vector<UnattributedAck> waiting;
            {
                platform::MutexLock lock(sentRecipientsLock_);
                // Looked up again, although classifyReceivedMessage has found it: the lock was
                // released in between, and clearKeptChats may have emptied the map.
                auto sent = sentRecipients_.find(resp->chatId());
                if (sent != sentRecipients_.end()) {
                    // Later receipts name the message by the id in this answer. If chat c1 went to
                    // bob and the answer carries mid m9, the recipient is now kept under m9, where
                    // a read receipt for m9 will find it. A repeated mid is not inserted, so
                    // answeredOrder_ stays in step with the map.
                    if (!resp->mid().empty() && answeredRecipients_.emplace(resp->mid(), sent->second).second) {
                        answeredOrder_.push_back(resp->mid());
                        // Above the limit the oldest answer goes, from both the map and the queue.
                        // Receipts for it then depend on the lookup.
                        if (answeredOrder_.size() > kMaxUnansweredRecords) {
                            answeredRecipients_.erase(answeredOrder_.front());
                            answeredOrder_.pop_front();
                        }
                    }
                    // Acks that came first, from this message's recipient only.
                    const std::string recipient = toLower(sent->second);
                    for (auto it = unattributedAcks_.begin(); it != unattributedAcks_.end();) {
                        if (!resp->mid().empty() && it->resp->chatId() == resp->mid() && it->from == recipient) {
                            waiting.push_back(std::move(*it));
                            it = unattributedAcks_.erase(it);
                        } else {
                            ++it;
                        }
                    }
                    sentRecipients_.erase(sent);
                }
            }
            delegates_.invokeSkipping("xmpp:didMessageSendSuccess:",
                                      [self, resp](XMPPDelegate& d) { d.xmppDidMessageSendSuccess(*self, resp); });
            // Comes after the success notice, so listeners learn the message's new id before they
            // get a receipt that uses it.
            for (const auto& ack : waiting) _deliverAck(ack.resp, ack.read);
            return;
        }
        case ReceivedKind::Unattributed: {
            // The kind Unattributed does not say whether this was a read or a delivery receipt, so
            // the message is classified again to keep that with it.
            UnattributedAck ack{receipt, "",
                                XMPPClassifyIncomingMessage(*message) == XMPPIncomingMessageKind::HasRead};
            if (const auto from = message->attributeStringValueForName("from"))
                if (const auto jid = XMPPJID::jidWithString(*from)) ack.from = jid->bare();
            platform::MutexLock lock(sentRecipientsLock_);
            unattributedAcks_.push_back(std::move(ack));
            // The oldest one gives way, so receipts that never find their message cannot pile up.
            if (unattributedAcks_.size() > kMaxUnattributedAcks) unattributedAcks_.pop_front();
            return;
        }
        case ReceivedKind::HasDelivered:
            _deliverAck(receipt, false);
            return;
        case ReceivedKind::Error:
            delegates_.invokeSkipping("xmpp:didMessageSendFailure:", [self, message](XMPPDelegate& d) {
                d.xmppDidMessageSendFailure(*self, message);
            });
            return;
        case ReceivedKind::Ignored:
            KQLog("ignored a receipt or refusal from %s", message->attributeStringValueForName("from").value_or("").c_str());
            return;
        case ReceivedKind::Other:
            break;
    }
    _didReceiveChatMessage(sender, message);
}

void XMPPManager::_deliverAck(const XMPPReceiptRespPtr& resp, bool read) {
    auto self = shared_from_this();
    if (read)
        delegates_.invokeSkipping("xmpp:didReceiveHasReadResponse:",
                                  [self, resp](XMPPDelegate& d) { d.xmppDidReceiveHasReadResponse(*self, resp); });
    else
        delegates_.invokeSkipping("xmpp:didReceiveHasDeliveredResponse:", [self, resp](XMPPDelegate& d) {
            d.xmppDidReceiveHasDeliveredResponse(*self, resp);
        });
}

// Decides whether the sender is entitled to say what the message says. Only the service reports
// that a message was sent, refusals come from the service, a room or the recipient of an open
// record, and receipts count from the person the message went to. Anything else is Ignored.
XMPPManager::ReceivedClass XMPPManager::classifyReceivedMessage(const XMPPMessage& message) const {
    const auto kind = XMPPClassifyIncomingMessage(message);
    if (kind == XMPPIncomingMessageKind::Notify) return {ReceivedKind::Notify, nullptr};
    if (kind == XMPPIncomingMessageKind::Other) return {ReceivedKind::Other, nullptr};

    // The sender as the stanza names it; no "from" is the account's own server.
    auto stream = xmppStream();
    const auto me = stream ? stream->myJID() : std::nullopt;
    const std::string serviceDomain = me ? me->domain() : std::string();
    const auto fromText = message.attributeStringValueForName("from");
    // The account's server stands in only for a missing "from". One that is present but cannot be
    // parsed leads to Ignored.
    const auto from = fromText ? XMPPJID::jidWithString(*fromText) : (me ? std::optional(me->domainJID()) : std::nullopt);
    if (!from) return {ReceivedKind::Ignored, nullptr};
    const bool fromService = from->user().empty() && from->resource().empty() && from->domain() == serviceDomain;
    const auto groupDomain = sdkConfig()->groupDomain();
    const bool fromRoom = groupDomain && !groupDomain->empty() && from->domain() == toLower(*groupDomain);

    switch (kind) {
        case XMPPIncomingMessageKind::SendSuccess: {
            if (!fromService) return {ReceivedKind::Ignored, nullptr};
            auto resp = XMPPReceiptResp::createFromXMPPMessage(message);
            platform::MutexLock lock(sentRecipientsLock_);
            // The entry is erased once the answer is handled, so a repeated answer, or one for an
            // unknown id, is ignored here.
            if (!sentRecipients_.count(resp->chatId())) return {ReceivedKind::Ignored, nullptr};
            return {ReceivedKind::SendSuccess, std::move(resp)};
        }
        case XMPPIncomingMessageKind::Error: {
            if (fromService || fromRoom) return {ReceivedKind::Error, nullptr};
            // The service bounces a record to an unknown account from that account's address.
            platform::MutexLock lock(sentRecipientsLock_);
            for (const auto& [id, recipient] : sentRecipients_)
                if (recipient == from->bare()) return {ReceivedKind::Error, nullptr};
            return {ReceivedKind::Ignored, nullptr};
        }
        case XMPPIncomingMessageKind::HasRead:
        case XMPPIncomingMessageKind::HasDelivered: {
            auto resp = XMPPReceiptResp::createFromXMPPMessage(message);
            // A message answered in this session names its recipient here; the lookup (its
            // stored row) serves the older ones.
            std::optional<std::string> chatter;
            {
                platform::MutexLock lock(sentRecipientsLock_);
                if (auto answered = answeredRecipients_.find(resp->chatId()); answered != answeredRecipients_.end())
                    chatter = answered->second;
            }
            if (!chatter) {
                // Copied out so that it runs with neither lock held, as it may take a while to
                // find the stored row.
                MessageChatterLookup lookup;
                {
                    platform::MutexLock lock(chatterLookupLock_);
                    lookup = chatterLookup_;
                }
                if (lookup) chatter = lookup(resp->chatId());
            }
            if (!chatter) {
                // The receipt may have overtaken the answer that gives its message an id. If it
                // comes from a user it is held until that answer arrives, and one from an address
                // without a user part is dropped.
                if (from->user().empty()) return {ReceivedKind::Ignored, nullptr};
                return {ReceivedKind::Unattributed, std::move(resp)};
            }
            if (toLower(*chatter) != from->bare()) return {ReceivedKind::Ignored, nullptr};
            return {kind == XMPPIncomingMessageKind::HasRead ? ReceivedKind::HasRead : ReceivedKind::HasDelivered,
                    std::move(resp)};
        }
        default:
            return {ReceivedKind::Ignored, nullptr};
    }
}

// Sends the confirmation held back when the chat arrived. An unknown id does nothing, and without
// a connection the entry is still removed. It takes streamMutex_ while holding unstoredChatsLock_,
// so code that holds streamMutex_ must not ask for the other.
void XMPPManager::confirmStoredChat(const std::string& chatId) {
    platform::MutexLock lock(unstoredChatsLock_);
    auto it = unstoredChats_.find(chatId);
    if (it == unstoredChats_.end()) return;
    // Copied first, because erasing the entry destroys it.
    const auto confirmation = it->second;
    unstoredChats_.erase(it);
    // The service takes it from the session that holds the chat: the current one (a session
    // that ended before has routed the chat again, to come back as a repeat).
    if (auto stream = xmppStream(); stream && isConnected()) stream->sendElement(confirmation);
}

// For a chat that will not be stored and so would not be confirmed later. If one with the same id
// is still waiting for its store, confirmStoredChat does it, and confirming here would be too
// early.
void XMPPManager::_confirmUnhandedChat(const XMPPMessage& message) {
    if (!confirmChatsWhenStored_ || !XMPPIsConfirmedWhenStored(message)) return;
    platform::MutexLock lock(unstoredChatsLock_);
    if (unstoredChats_.count(message.elementID())) return;
    if (auto stream = xmppStream()) stream->sendElement(XMPPStanzaConfirmation(message));
}

void XMPPManager::setMessageChatterLookup(MessageChatterLookup lookup) {
    platform::MutexLock lock(chatterLookupLock_);
    chatterLookup_ = std::move(lookup);
}

// ---- chat -------------------------------------------------------------------------------------

bool XMPPManager::sendMessage(const XMPPChatdataPtr& chatdata) {
    if (!chatdata) return false;
    if (_sendRawMessage(chatdata->rawMessage(), chatdata->toJid(), chatdata->isGroup(), chatdata->chatId(),
                        chatdata->isEncrypted(), chatdata->isChatroom(), chatdata->isAnonymous()))
        return true;
    // Not sent for want of a connection, even one lost after the caller looked: kept. (An empty
    // text is refused while connected.)
    if (chatdata->rawMessage().empty() && isConnected()) return false;
    {
        platform::MutexLock lock(pendingChatsLock_);
        pendingChats_.push_back(chatdata);
    }
    // A session that came back between the try and the keeping has sent what it found kept
    // already: this record goes in the next round on xmpp_queue, in order with the others.
    if (isConnected()) {
        std::weak_ptr<XMPPManager> weakSelf = weak_from_this();
        xmppQueue_->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->_handleBufferedChats();
        });
    }
    // False here means kept, not lost: the record waits in pendingChats_ for a later round, unless
    // removePendingChat or the end of the session takes it out first.
    return false;
}

// Tries once, like sendMessage, but keeps nothing on failure, so the caller has to deal with a
// false result.
bool XMPPManager::writeChat(const XMPPChatdata& chatdata) {
    return _sendRawMessage(chatdata.rawMessage(), chatdata.toJid(), chatdata.isGroup(), chatdata.chatId(),
                           chatdata.isEncrypted(), chatdata.isChatroom(), chatdata.isAnonymous());
}

// Gives 0 when there is no signed-in connection. A caller can compare two results to see whether
// the connection changed in between.
std::uint64_t XMPPManager::connectionNumber() const {
    auto stream = xmppStream();
    if (!stream || !isConnected()) return 0;
    // Read after the check: never the number of a connection older than the one seen.
    return stream->authenticatedSession();
}

bool XMPPManager::_sendRawMessage(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                                  const std::string& messageId, bool needEncrypt, bool isChatroom) {
    return _sendRawMessage(rawMessage, to, isGroupChat, messageId, needEncrypt, isChatroom, false);
}

bool XMPPManager::_sendRawMessage(const std::string& rawMessage, const std::string& to, bool isGroupChat,
                                  const std::string& messageId, bool needEncrypt, bool isChatroom,
                                  bool isAnonymousChat) {
    auto stream = xmppStream();
    if (rawMessage.empty() || !stream || !isConnected()) return false;
    auto message =
        XMPPChatMessageStanza(rawMessage, to, isGroupChat, messageId, needEncrypt, isChatroom, isAnonymousChat);
    // A message without an id could not be matched to its answer, so no recipient is noted for it.
    if (!messageId.empty()) {
        platform::MutexLock lock(sentRecipientsLock_);
        // Bounded: answers lost with a connection never erase theirs.
        if (sentRecipients_.size() >= kMaxUnansweredRecords) sentRecipients_.erase(sentRecipients_.begin());
        // Noted before the message is handed to the stream. A quick answer would otherwise find no
        // entry, and classifyReceivedMessage would ignore it.
        sentRecipients_[messageId] = XMPPReceiptBareJid(to);
    }
    stream->sendElement(message);
    return true;
}

// For records sent before this process started. They wait here until loginWithJid moves them into
// sentRecipients_, where the service's answers are looked up. At the limit, new ones are not
// taken.
void XMPPManager::expectAnswerInNextSession(const std::string& chatId, const std::string& to) {
    if (chatId.empty()) return;
    platform::MutexLock lock(sentRecipientsLock_);
    if (expectedAnswers_.size() >= kMaxUnansweredRecords) return;
    expectedAnswers_[chatId] = XMPPReceiptBareJid(to);
}

bool XMPPManager::removePendingChat(const XMPPChatdataPtr& chatdata) {
    platform::MutexLock lock(pendingChatsLock_);
    // Compares pointers, so it takes the same object that was given to sendMessage and not one
    // with equal content. False can also mean that _handleBufferedChats has the list out at that
    // moment.
    return std::erase(pendingChats_, chatdata) > 0;
}

void XMPPManager::_didDropChatMessage(const XMPPMessagePtr& message) {
    if (!message || message->body().empty()) return;
    const std::string chatId = message->elementID();
    {
        // Only records of ours still waiting for their answer.
        platform::MutexLock lock(sentRecipientsLock_);
        // Erasing is both the test and the claim: a record already answered or already reported
        // gives 0, so a failure is reported once.
        if (chatId.empty() || sentRecipients_.erase(chatId) == 0) return;
    }
    KQLog("chat message %s dropped by the closing stream", chatId.c_str());
    auto self = shared_from_this();
    delegates_.invoke([self, chatId](XMPPDelegate& d) { d.xmppDidFailToSendMessage(*self, chatId); });
}

// True means handed to the stream, not yet written. The outcome comes later as xmppDidWriteAck or
// xmppDidFailToSendAck. Without a connection nothing is kept for a retry, and sendDelivered
// behaves in the same way.
bool XMPPManager::sendAck(const XMPPReceiptRespPtr& resp) {
    auto stream = xmppStream();
    if (!resp || !stream || !isConnected()) return false;
    stream->sendElement(XMPPAckStanza(*resp, "acked"));
    return true;
}

bool XMPPManager::sendDelivered(const XMPPReceiptRespPtr& resp) {
    auto stream = xmppStream();
    if (!resp || !stream || !isConnected()) return false;
    stream->sendElement(XMPPAckStanza(*resp, "delivery"));
    return true;
}

// True says that the message was an acknowledgement, even one without a chat id, for which nothing
// is reported. The caller then does not treat it as a dropped chat.
bool XMPPManager::_didEndAck(const XMPPMessagePtr& message, bool written) {
    if (!message) return false;
    const auto ack = XMPPAckConfirmations::ackOf(*message);
    if (!ack) return false;
    if (!ack->chatId.empty()) _reportAck(ack->chatId, ack->delivered, written);
    return true;
}

void XMPPManager::_reportAck(const std::string& chatId, bool delivered, bool written) {
    auto self = shared_from_this();
    if (written)
        delegates_.invokeSkipping("xmpp:didWriteAck:", [self, chatId, delivered](XMPPDelegate& d) {
            d.xmppDidWriteAck(*self, chatId, delivered);
        });
    else
        delegates_.invokeSkipping("xmpp:didFailToSendAck:", [self, chatId, delivered](XMPPDelegate& d) {
            d.xmppDidFailToSendAck(*self, chatId, delivered);
        });
}

void XMPPManager::_handleReconnect() { _handleBufferedChats(); }

void XMPPManager::_handleBufferedChats() {
    if (!isConnected()) return;
    // Taken out and sent without the lock; those that could not go are put back before any
    // kept meanwhile. Rounds run on xmpp_queue, one at a time, so the order holds.
    std::vector<XMPPChatdataPtr> chats;
    {
        platform::MutexLock lock(pendingChatsLock_);
        chats.swap(pendingChats_);
    }
    std::erase_if(chats, [this](const XMPPChatdataPtr& chat) {
        return _sendRawMessage(chat->rawMessage(), chat->toJid(), chat->isGroup(), chat->chatId(),
                               chat->isEncrypted(), chat->isChatroom(), chat->isAnonymous());
    });
    if (chats.empty()) return;
    platform::MutexLock lock(pendingChatsLock_);
    // If a, b and c were kept, a was sent and then the connection went, chats holds b and c. With
    // d kept meanwhile, putting them in front gives b, c, d, the order in which they were first
    // tried.
    pendingChats_.insert(pendingChats_.begin(), chats.begin(), chats.end());
}

// Records that a running _handleBufferedChats has taken out are not counted until it puts them
// back.
std::size_t XMPPManager::pendingChatsCount() const {
    platform::MutexLock lock(pendingChatsLock_);
    return pendingChats_.size();
}

// ---- chatrooms ------------------------------------------------------------------------------

void XMPPManager::setChatroom(const std::string& chatroomId, std::shared_ptr<XMPPRoom> room) {
    platform::MutexLock lock(chatroomDictLock_);
    // A null room removes the entry. Rooms left in the map are attached to the new stream whenever
    // one is set up with activity rooms.
    if (room)
        chatroomDict_[chatroomId] = std::move(room);
    else
        chatroomDict_.erase(chatroomId);
}

// Returns a copy of the map, so callers can go through it without the lock. The rooms themselves
// are shared with the manager.
std::map<std::string, std::shared_ptr<XMPPRoom>> XMPPManager::chatroomDict() const {
    platform::MutexLock lock(chatroomDictLock_);
    return chatroomDict_;
}
