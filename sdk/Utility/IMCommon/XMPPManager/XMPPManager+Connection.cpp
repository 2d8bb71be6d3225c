// XMPPManager: the TLS peer name, session-ending stream errors, lost connections with the
// reconnect back-off, the next IM host, and network changes.
#include "Utility/DNS/KQConfigManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/IMCommon/XMPPManager/XMPPSessionStanzas.h"
#include "Utility/utils/KQLog.h"
#include "Utility/utils/KQSDKConfigModel.h"

namespace {

// Recognised by the exact description text; a null error counts as not refused.
bool isConnectionRefused(const XMPPErrorPtr& error) {
    return error && error->localizedDescription() == "Connection refused";
}

}  // namespace

// Reduces an error to the three cases the reconnect logic tells apart: 1 when the stream was
// already connecting or connected, 8 for the general socket failure, which may move to another
// host, and 0 for everything else, including no error.
int XMPPManager::transportErrorCode(const XMPPErrorPtr& error) {
    if (!error) return 0;
    const auto& domain = error->domain();
    // A connect while already connecting or connected (the stream's refusal, or the socket's
    // "bad configuration").
    if ((domain == XMPPStreamErrorDomain && error->code() == XMPPStreamInvalidState) ||
        (domain == XMPPSocketErrorDomain && error->code() == XMPPSocketBadConfigError))
        return 1;
    // The socket's catch-all failure (resolution, unreachable host, ...).
    if (domain == XMPPSocketErrorDomain && error->code() == XMPPSocketOtherError) return 8;
    return 0;
}

// ---- TLS ---------------------------------------------------------------------------------------

void XMPPManager::xmppStreamWillSecureWithSettings(XMPPStream& sender,
                                                   const std::shared_ptr<XMPPSecuritySettings>& settings) {
    if (!settings) return;
    // The certificate is evaluated for this name by the stream itself, on its own thread as
    // soon as the handshake ends (the trusted CA file, the clock's time): no hand-off.
    if (auto jid = sender.myJID(); jid && !jid->domain().empty()) settings->peerName = jid->domain();
}

void XMPPManager::xmppStreamDidSecure(XMPPStream& /*sender*/) {}

// ---- stream errors -------------------------------------------------------------------------------

bool XMPPManager::_isLoginFromOtherDevice(const XMPPElement& element) const {
    return XMPPIsLoginFromOtherDevice(element);
}
bool XMPPManager::_isRemovedFromServer(const XMPPElement& element) const { return XMPPIsRemovedFromServer(element); }
bool XMPPManager::_isServerShutdown(const XMPPElement& element) const { return XMPPIsServerShutdown(element); }

void XMPPManager::xmppStreamDidReceiveError(XMPPStream& sender, const XMPPElementPtr& error) {
    // Errors from a replaced stream, or from one opened ahead of a sign-in, must not change the
    // state of the current session.
    if (!error || !isCurrentStream(sender) || isPreparedWhileIdle(sender)) return;
    if (_isLoginFromOtherDevice(*error)) {
        // The state turns idle before the delegates are told. The later disconnect then finds no
        // Reconnecting state, which the timer path requires.
        setLoginState(kLoginStateIdle);
        delegates_.invoke([](XMPPDelegate& d) { d.xmppDidLoginFromOtherDevice(); });
    } else if (_isRemovedFromServer(*error)) {
        setLoginState(kLoginStateIdle);
        delegates_.invoke([](XMPPDelegate& d) { d.xmppDidRemovedFromServer(); });
    } else if (_isServerShutdown(*error)) {
        // A session signed off meanwhile stays idle.
        auto state = loginState();
        // A failed exchange reloads the state, so the loop retries on a spurious failure or a
        // concurrent change, and ends without writing once the state is idle.
        while (state != kLoginStateIdle && !loginState_.compare_exchange_weak(state, kLoginStateReconnecting)) {
        }
        sender.setIsServerShuttingDown(true);
    }
}

// ---- lost connection -------------------------------------------------------------------------------

void XMPPManager::xmppStreamDidDisconnectWithError(XMPPStream& sender, const XMPPErrorPtr& error) {
    // disconnect() replaces the stream, so a late event from the old one is dropped here instead
    // of starting a second reconnect.
    if (!isCurrentStream(sender)) return;
    if (error && error->domain() == XMPPTLSErrorDomain) KQLog("TLS failed: %s", error->localizedDescription().c_str());
    const int code = transportErrorCode(error);
    const bool refused = isConnectionRefused(error);
    // Built on demand because two places need the same error: the prepared connection and the
    // failed sign-in below.
    auto loginError = [refused] {
        return refused ? KQError::errorWithCodeAndKey(KQErrorRequestRefused, "KQErrorRequestRefused")
                       : KQError::errorWithCodeAndKey(KQErrorServerNotReachable, "KQErrorServerNotReachable");
    };
    // A connection opened ahead of its sign-in is nobody's session yet: it is neither
    // reported nor reconnected; the sign-in that takes it over fails as it would have.
    if (notePreparedClosed(sender, loginError())) return;
    delegates_.invoke([](XMPPDelegate& d) { d.xmppDidDisconnect(); });

    // Only an unreachable or refusing host is worth swapping for another. A sign-in in progress is
    // excluded, so it reaches the branch below that reports the failure to its caller.
    if (sdkConfig()->enableIPAccess() && loginState() != kLoginStateLoggingIn && (code == 8 || refused)) {
        // The next host may need a host-list fetch: it comes back on xmpp_queue.
        std::weak_ptr<XMPPManager> weakSelf = shared_from_this();
        // The stream is remembered weakly and compared again when the answer arrives: if
        // disconnect() replaced it during the fetch, the host is discarded.
        std::weak_ptr<XMPPStream> weakStream = xmppStream();
        KQConfigManager::shareManager()->asyncGetNextHostWithType(
            KQConfigManager::kServerTypeIM, xmppQueue_,
            [weakSelf, weakStream](std::shared_ptr<KQHostModel> host, std::shared_ptr<KQError> hostError) {
                auto self = weakSelf.lock();
                auto stream = weakStream.lock();
                if (!self || !stream || !self->isCurrentStream(*stream)) return;
                if (!host || hostError) {
                    // Without a host the timer is armed with updateServer set, so it asks for the
                    // next host again when it fires. The delay grows only after arming, so this
                    // wait still uses the old value.
                    self->reconnectAfterTimeInterval(self->reconnectDelay(), true);
                    self->setReconnectDelay(XMPPNextReconnectDelay(self->reconnectDelay()));
                } else {
                    stream->setHostName(host->hostName());
                    stream->setHostPort(host->portNumber().value_or(0));
                    // While offline the new host is only stored on the stream; disconnect() copies
                    // it to the next stream, so a later reconnect uses it.
                    if (currentConnectionType() != 0) {
                        // A timer still pending would start a second connect on top of this one.
                        self->cancelReconnecting();
                        self->connect();
                    }
                }
            });
        return;
    }

    const auto state = loginState();
    if (state == kLoginStateLoggedIn) {
        changeLoginState(kLoginStateLoggedIn, kLoginStateReconnecting);
    } else if (state == kLoginStateLoggingIn) {
        // The sign-in failed; its caller decides whether to try again.
        notifyLogin(loginError());
        return;
    }
    // The stream was already connecting or connected, so there is nothing to retry from here;
    // connect() handles its own refusal by rebuilding the stream.
    if (code == 1) return;
    // An idle session is not revived, and a timer already waiting is kept, so repeated disconnect
    // events do not push the attempt back or grow the delay twice.
    if (loginState() != kLoginStateReconnecting || hasReconnectTimer()) return;
    // No timer runs while offline; didConnectionChanged arms one when a network returns.
    if (currentConnectionType() == 0) return;
    // The stream is replaced first, so the timer connects a fresh one. The delay is raised last
    // and applies to the following failure.
    disconnect();
    reconnectAfterTimeInterval(reconnectDelay(), false);
    setReconnectDelay(XMPPNextReconnectDelay(reconnectDelay()));
}

// ---- connecting --------------------------------------------------------------------------------

bool XMPPManager::connect() {
    // Starts the current stream and returns whether the attempt began, not whether it succeeded;
    // later failures arrive through xmppStreamDidDisconnectWithError.
    auto stream = xmppStream();
    if (!stream) return false;
    KQConfigManager::shareManager()->setImLoginBeginDate(platform::Clock::current()->secondsSince1970());
    XMPPErrorPtr error;
    const bool ok = stream->connectWithTimeout(XMPPStreamTimeoutNone, &error);
    if (!ok || error) KQLog("connect failure, error:%s. ", error ? error->localizedDescription().c_str() : "(null)");
    // The stream refused because it was already connecting or connected. It is swapped for a new
    // one and retried by timer, with the delay left unchanged.
    if (!ok && transportErrorCode(error) == 1) {
        disconnect();
        reconnectAfterTimeInterval(reconnectDelay(), false);
    }
    return ok;
}

// A null host is a normal argument: it means connecting with the host and port the stream already
// has.
bool XMPPManager::connectWithHost(const std::shared_ptr<KQHostModel>& host) {
    if (host) {
        if (auto stream = xmppStream()) {
            stream->setHostName(host->hostName());
            stream->setHostPort(host->portNumber().value_or(0));
        }
    }
    return connect();
}

// Closes the current stream and sets up a successor with the same JID, host and port, so a later
// connect() can go ahead without further setup. These values are read before the replacement,
// since xmppStream() returns the new stream afterwards.
void XMPPManager::disconnect() {
    auto old = xmppStream();
    std::optional<XMPPJID> jid;
    std::string hostName;
    std::uint16_t hostPort = XMPPStream::kDefaultPort;
    if (old) {
        jid = old->myJID();
        hostName = old->hostName();
        hostPort = old->hostPort();
        // The manager stops listening before the close, so the old stream's own disconnect is not
        // taken for a lost connection.
        old->removeDelegate(this);
        old->disconnectAfterSending();
    }
    setupStreamWithHostName(hostName, hostPort, true);
    if (auto stream = xmppStream()) stream->setMyJID(jid);
}

// ---- reconnect timer ------------------------------------------------------------------------------

void XMPPManager::cancelReconnecting() {
    std::shared_ptr<platform::DispatchTimer> timer;
    {
        // The lock covers only taking the timer out; cancelling happens outside it. A handler
        // already under way finds reconnectTimer_ changed and gives up.
        platform::MutexLock lock(reconnectTimerLock_);
        timer = std::move(reconnectTimer_);
        reconnectTimer_.reset();
    }
    if (timer) timer->cancel();
}

// Arms the single reconnect timer, replacing one that is pending. With updateServer the next host
// is fetched when the timer fires, otherwise the stream's present host is used.
void XMPPManager::reconnectAfterTimeInterval(double seconds, bool updateServer) {
    auto timer = platform::DispatchTimer::create(xmppQueue_);
    std::weak_ptr<XMPPManager> weakSelf = shared_from_this();
    std::weak_ptr<platform::DispatchTimer> weakTimer = timer;
    timer->setEventHandler([weakSelf, weakTimer, updateServer] {
        auto self = weakSelf.lock();
        auto fired = weakTimer.lock();
        if (!self || !fired) return;
        {
            platform::MutexLock lock(self->reconnectTimerLock_);
            if (self->reconnectTimer_ != fired) return;  // replaced or cancelled meanwhile
            // Cleared before connecting, so hasReconnectTimer() is false if this attempt fails and
            // a new timer can be armed.
            self->reconnectTimer_.reset();
        }
        fired->cancel();
        if (!updateServer) {
            self->connectWithHost(nullptr);
            return;
        }
        // The next host may need a host-list fetch: it comes back on xmpp_queue.
        KQConfigManager::shareManager()->asyncGetNextHostWithType(
            KQConfigManager::kServerTypeIM, self->xmppQueue_,
            [weakSelf](std::shared_ptr<KQHostModel> host, std::shared_ptr<KQError> error) {
                // A failed fetch still leads to an attempt, on the host the stream already has.
                if (auto self = weakSelf.lock()) self->connectWithHost(error ? nullptr : host);
            });
    });
    // The factor scales the wait: a delay of 4 with a factor of 0.5 fires after 2 seconds.
    timer->setTimer(platform::seconds(seconds * reconnectWaitFactor()), platform::Duration::zero());
    std::shared_ptr<platform::DispatchTimer> previous;
    {
        platform::MutexLock lock(reconnectTimerLock_);
        // The timer is stored before it is resumed, because its handler compares itself with
        // reconnectTimer_ and would otherwise take itself for a replaced one.
        previous = std::exchange(reconnectTimer_, timer);
    }
    if (previous) previous->cancel();
    timer->resume();
}

void XMPPManager::scheduleReconnect() {
    // Succeeds only from the signed-in state, so a second call does nothing. It prepares a new
    // stream but starts no attempt and arms no timer.
    if (!changeLoginState(kLoginStateLoggedIn, kLoginStateReconnecting)) return;
    disconnect();
}

void XMPPManager::tryReconnect() {
    // Connects at once instead of waiting for the timer, which is cancelled so that it does not
    // connect again later. Without a network or outside Reconnecting, a pending timer is left
    // alone.
    if (loginState() != kLoginStateReconnecting || currentConnectionType() == 0) return;
    cancelReconnecting();
    connect();
}

void XMPPManager::tryReconnectWithHost(const std::shared_ptr<KQHostModel>& host) {
    if (loginState() != kLoginStateReconnecting || currentConnectionType() == 0) return;
    cancelReconnecting();
    connectWithHost(host);
}

// ---- network changes ---------------------------------------------------------------------------

void XMPPManager::didConnectionChanged(std::int64_t newType, std::int64_t oldType) {
    // A network change makes earlier failures irrelevant, so the back-off starts again from its
    // initial value.
    setReconnectDelay(kInitialReconnectDelay);
    if (newType == 0) cancelReconnecting();
    // Only a return from offline rebuilds the stream: 0 to 1 does, while 1 to 2 leaves the
    // connection as it is.
    if (oldType == 0 && newType != 0) {
        auto state = loginState();
        // If the exchange fails, another thread changed the state in between, so it is read again;
        // a session signed off meanwhile is then not reconnected.
        if (state == kLoginStateLoggedIn && changeLoginState(kLoginStateLoggedIn, kLoginStateReconnecting))
            state = kLoginStateReconnecting;
        else
            state = loginState();
        if (state == kLoginStateReconnecting) {
            disconnect();
            // The type is read afresh, since the network may have gone again after this change was
            // reported.
            if (currentConnectionType() != 0) reconnectAfterTimeInterval(kInitialReconnectDelay, false);
        }
    }
    // The call engine is told of each change, whether or not the session had to reconnect; without
    // a hook or a network source this step is skipped.
    auto setNetworkType = callEngineHooks().setNetworkType;
    auto source = networkSource();
    if (setNetworkType && source) setNetworkType(source->connectionTypeName(newType));
}
