#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include "platform/Mutex.h"
#include "xmpp/XMPPStream.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <asio.hpp>
#include <openssl/rand.h>

#include "platform/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "xmpp/XMPPModule.h"
#include "xmpp/XMPPParser.h"
#include "xmpp/XMPPPlainAuthentication.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"
#include "xmpp/XMPPStreamNegotiation.h"
#include "xmpp/XMPPStreamTransport.h"

namespace {

// The last number XMPPStream::authenticatedSession handed out.
std::atomic<std::uint64_t> lastAuthenticatedSession{0};

// Runs after every delegate has been handed the event (when the last copy is released).
struct OnRelease {
    std::function<void()> fn;
    ~OnRelease() {
        if (fn) fn();
    }
};

XMPPErrorPtr streamError(int code, std::string description) {
    return XMPPError::errorWithDomain(XMPPStreamErrorDomain, code, std::move(description));
}

std::string escapedAttribute(const std::string& value) {
    std::string out;
    XMPPAppendEscapedText(out, value, true);
    return out;
}

// A close that writes the closing tag first gives the peer this long to take it.
const platform::Duration kCloseTimeout = platform::seconds(5);
// stop() waits this long for that close before it ends the I/O thread anyway.
const platform::Duration kStopCloseWait = kCloseTimeout + platform::seconds(1);

// A strong reference taken on the I/O thread. Should it be the last one, the stream is
// released on another thread: its destructor joins the I/O thread.
struct IOThreadRef {
    std::shared_ptr<XMPPStream> stream;
    explicit IOThreadRef(std::shared_ptr<XMPPStream> s) : stream(std::move(s)) {}
    ~IOThreadRef() {
        if (stream && stream.use_count() == 1) {
            platform::DispatchQueue::global()->async([last = std::move(stream)] {});
        }
    }
    explicit operator bool() const { return stream != nullptr; }
    XMPPStream* operator->() const { return stream.get(); }
};

}  // namespace

// The stream's hub on its I/O thread: the connection's life (connect, time-out, restart,
// close), the parser, received stanzas, keep-alive and delegate events. The bytes are the
// transport's (XMPPStreamTransport), the negotiation up to a bound session is
// XMPPStreamNegotiation's.
struct XMPPStream::Impl : XMPPParserDelegate, XMPPStreamTransportDelegate, XMPPStreamNegotiation::Host {
    struct Runner {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    };

    XMPPStream& s;
    std::weak_ptr<XMPPStream> weakStream;
    std::shared_ptr<Runner> runner = std::make_shared<Runner>();
    std::thread thread;
    std::shared_ptr<platform::DispatchQueue> timerQueue = platform::DispatchQueue::serial("xmpp.stream.timers");

    // Everything below is touched on the I/O thread only (except where noted).
    std::uint64_t connectionId = 0;
    std::shared_ptr<XMPPStreamTransport> transport;
    std::shared_ptr<XMPPParser> parser;
    XMPPStreamNegotiation negotiation{*this};
    bool closing = false;          // the closing tag is queued; close once written
    XMPPErrorPtr closeError;       // what the close after writing reports
    bool sentOpening = false;
    mutable platform::Mutex rootMutex;  // root, for readers on other threads
    XMPPElementPtr root GUARDED_BY(rootMutex);
    platform::TimePoint lastSendTime{};
    std::shared_ptr<platform::DispatchTimer> connectTimer;
    std::shared_ptr<platform::DispatchTimer> keepAliveTimer;
    std::shared_ptr<platform::DispatchTimer> closeTimer;

    explicit Impl(XMPPStream& stream) : s(stream) {
        auto r = runner;
        {
            std::lock_guard lock(running().mutex);
            ++running().count;
        }
        thread = std::thread([r]() mutable {
            r->io.run();
            // A stream that ended on this thread left its runner (and the parsers it retired)
            // to be freed here.
            r.reset();
            auto& threads = running();
            std::lock_guard lock(threads.mutex);
            if (--threads.count == 0) threads.ended.notify_all();
        });
        registerLive(this);
    }

    bool onIOThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // Streams whose I/O thread may still run. At exit each is stopped and its thread joined,
    // before the libraries' own clean-up (libxml2's, which frees what a parser still uses) runs:
    // a signed-in or signed-off session keeps its stream until the next sign-in.
    struct Live {
        platform::Mutex mutex;
        std::set<Impl*> impls GUARDED_BY(mutex);
    };
    static Live& live() {
        static auto* registry = new Live;  // never destroyed: read by the exit handler
        return *registry;
    }
    // I/O threads not yet ended, those a stream detached from inside its own handler among
    // them: exit waits for them as well.
    struct Running {
        std::mutex mutex;
        std::condition_variable ended;
        int count = 0;
    };
    static Running& running() {
        static auto* threads = new Running;  // never destroyed: read by the exit handler
        return *threads;
    }
    static void registerLive(Impl* impl) {
        static const bool atExit = [] {
            std::atexit([] {
                auto& registry = live();
                // Held throughout: a stream released meanwhile waits in forget() until its
                // thread is stopped here, and is not freed under the shutdown.
                {
                    platform::MutexLock lock(registry.mutex);
                    for (auto* impl : registry.impls) impl->shutdown();
                    registry.impls.clear();
                }
                // Detached threads only finish the handler they were in: a short wait, bounded
                // so that a stuck one cannot hold the exit.
                auto& threads = running();
                std::unique_lock lock(threads.mutex);
                threads.ended.wait_for(lock, std::chrono::seconds(5), [&] { return threads.count == 0; });
            });
            return true;
        }();
        (void)atExit;
        auto& registry = live();
        platform::MutexLock lock(registry.mutex);
        registry.impls.insert(impl);
    }
    // Before the stream's own shutdown, from its destructor.
    static void forget(Impl* impl) {
        auto& registry = live();
        platform::MutexLock lock(registry.mutex);
        registry.impls.erase(impl);
    }

    platform::Mutex shutdownMutex;
    std::atomic<bool> stopped{false};
    // Whether a handler posted now may hold the stream: not once the stop is queued, since a
    // handler left in the stopped I/O queue would keep the stream, and so that queue, forever.
    platform::Mutex holdingMutex;
    bool holdingAllowed GUARDED_BY(holdingMutex) = true;
    // Signalled whenever a connection ends (stop() waits for the close on it).
    platform::Mutex closedMutex;
    platform::CondVar closed;

    // Waits until the stream is disconnected; false when the time ran out first.
    bool waitClosed(platform::Duration timeout) {
        platform::MutexLock lock(closedMutex);
        return closed.waitFor(lock, timeout, [this] { return state() == XMPPStreamStateDisconnected; });
    }

    // Stops the I/O thread and joins it (once; later calls return at once).
    void shutdown() {
        platform::MutexLock stopLock(shutdownMutex);
        if (stopped) return;
        stopped = true;
        {
            platform::MutexLock lock(holdingMutex);
            holdingAllowed = false;
        }
        runner->work.reset();
        // The timers and the transport belong to the I/O thread: they end there.
        auto stop = [this] {
            for (auto* timer : {&connectTimer, &keepAliveTimer, &closeTimer}) {
                if (*timer) (*timer)->cancel();
            }
            closeTransport();
            runner->io.stop();
        };
        if (onIOThread()) {
            stop();
            thread.detach();  // the thread keeps the runner; it ends after this handler
            return;
        }
        asio::post(runner->io, stop);
        thread.join();
    }

    // --- running on the I/O thread

    template <class F>
    void post(F fn) {
        asio::post(runner->io, [weak = weakStream, fn = std::move(fn)]() mutable {
            IOThreadRef self(weak.lock());
            if (self) fn(*self->impl_);
        });
    }

    // Like post, but the stream lives until `fn` has run: what a caller handed over is done or
    // reported even when the caller lets go of the stream at once.
    // Once the stop is queued, posted as `post` is: every holding handler comes before it.
    template <class F>
    void postHolding(std::shared_ptr<XMPPStream> strong, F fn) {
        if (!strong) return post(std::move(fn));
        platform::MutexLock lock(holdingMutex);
        if (!holdingAllowed) return post(std::move(fn));
        asio::post(runner->io, [strong = std::move(strong), fn = std::move(fn)]() mutable {
            IOThreadRef self(std::move(strong));
            fn(*self->impl_);
        });
    }

    // Runs `fn` on the I/O thread while the current connection lasts.
    std::function<void(std::function<void()>)> connectionPoster() override {
        return [weak = weakStream, id = connectionId](std::function<void()> fn) {
            IOThreadRef stream(weak.lock());
            if (!stream) return;
            stream->impl_->post([id, fn = std::move(fn)](Impl& impl) {
                if (impl.connectionId == id) fn();
            });
        };
    }

    template <class F>
    auto runSync(F fn) -> decltype(fn()) {
        if (onIOThread()) return fn();
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(runner->io, [&task] { task(); });
        return result.get();
    }

    XMPPStream& stream() override { return s; }
    void setState(XMPPStreamState state) override { s.state_ = state; }
    XMPPStreamState state() const override { return s.state(); }
    void setSecure(bool secure) override { s.secure_ = secure; }
    void setAuthenticated(bool authenticated) override {
        // The number first: whoever sees the stream authenticated reads this session's.
        if (authenticated) s.authenticatedSession_ = ++lastAuthenticatedSession;
        s.authenticated_ = authenticated;
    }
    bool delegatesRespondTo(const char* event) const override {
        return s.multicastDelegate_.hasDelegateThatRespondsTo(event);
    }

    void notify(XMPPStreamNegotiation::Event fn) override {
        notifyThrough([this](auto call) { s.multicastDelegate_.invoke(std::move(call)); }, std::move(fn));
    }

    // The same, skipping the delegates that ignore the event.
    void notifySkipping(std::string_view event, XMPPStreamNegotiation::Event fn) {
        notifyThrough([this, event](auto call) { s.multicastDelegate_.invokeSkipping(event, std::move(call)); },
                      std::move(fn));
    }

    // The same, only to the delegates that `wanted` accepts.
    template <class Wanted>
    void notifyWhere(Wanted wanted, XMPPStreamNegotiation::Event fn) {
        notifyThrough([this, &wanted](auto call) { s.multicastDelegate_.invokeWhere(wanted, std::move(call)); },
                      std::move(fn));
    }

    // The same, only to the delegates that respond to the event.
    void notifyResponding(std::string_view event, XMPPStreamNegotiation::Event fn) {
        notifyThrough([this, event](auto call) { s.multicastDelegate_.invokeIfRespondsTo(event, std::move(call)); },
                      std::move(fn));
    }

    // Hands the event, bound to this stream (kept alive until each delegate has it), to one of
    // the multicast delegate's forms.
    template <class Deliver>
    void notifyThrough(Deliver deliver, XMPPStreamNegotiation::Event fn) {
        IOThreadRef ref(weakStream.lock());
        if (!ref) return;
        deliver([self = ref.stream, fn = std::move(fn)](XMPPStreamDelegate& d) { fn(d, *self); });
    }

    // Delivers the event, then runs `then` on the I/O thread once every delegate has it.
    void notifyThen(XMPPStreamNegotiation::Event fn, std::function<void()> then) override {
        IOThreadRef ref(weakStream.lock());
        if (!ref) return;
        auto self = ref.stream;
        auto guard = std::make_shared<OnRelease>();
        guard->fn = [post = connectionPoster(), then = std::move(then)]() mutable { post(std::move(then)); };
        s.multicastDelegate_.invoke([self, fn = std::move(fn), guard](XMPPStreamDelegate& d) { fn(d, *self); });
    }

    std::shared_ptr<platform::DispatchTimer> startTimer(platform::Duration after, std::function<void(Impl&)> fire) {
        auto timer = platform::DispatchTimer::create(timerQueue);
        timer->setTimer(after, platform::Duration::zero());
        timer->setEventHandler([post = connectionPoster(), weak = weakStream, fire] {
            post([weak, fire] {
                if (auto stream = weak.lock()) fire(*stream->impl_);
            });
        });
        timer->resume();
        return timer;
    }

    static void cancelTimer(std::shared_ptr<platform::DispatchTimer>& timer) {
        if (timer) timer->cancel();
        timer.reset();
    }

    // --- connecting

    bool connect(double timeout, XMPPErrorPtr* error) {
        if (state() != XMPPStreamStateDisconnected) {
            if (error) *error = streamError(XMPPStreamInvalidState,
                                            "Attempting to connect while already connected or connecting.");
            return false;
        }
        auto jid = s.myJID();
        if (!jid) {
            if (error) *error = streamError(XMPPStreamInvalidProperty, "You must set myJID before calling connect.");
            return false;
        }
        std::string host = s.hostName();
        if (host.empty()) host = jid->domain();
        const std::uint16_t port = s.hostPort();

        ++connectionId;
        resetConnection();
        setState(XMPPStreamStateConnecting);
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamWillConnect(st); });
        if (timeout > 0) {
            connectTimer = startTimer(platform::seconds(timeout), [](Impl& impl) {
                if (impl.state() == XMPPStreamStateDisconnected) return;
                impl.notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamConnectDidTimeout(st); });
                impl.closeNow(streamError(XMPPStreamTimedOut, "Connection attempt timed out"));
            });
        }
        closeTransport();
        transport = std::make_shared<XMPPStreamTransport>(
            runner->io,
            [weak = weakStream]() -> std::shared_ptr<void> {
                auto stream = weak.lock();
                return stream ? std::make_shared<IOThreadRef>(std::move(stream)) : nullptr;
            },
            *this);
        transport->connect(host, port);
        return true;
    }

    void resetConnection() {
        s.secure_ = false;
        s.authenticated_ = false;
        {
            platform::MutexLock lock(rootMutex);
            root.reset();
        }
        negotiation.reset();
        closing = false;
        closeError.reset();
        sentOpening = false;
        lastSendTime = platform::Clock::current()->now();
    }

    // A new parser and opening stream header.
    void restartStream() override {
        retireParser();
        parser = std::make_shared<XMPPParser>(this);
        parser->setMaxStanzaSize(s.maxStanzaSize());
        setState(XMPPStreamStateOpening);
        std::string header;
        if (!sentOpening) header = "<?xml version='1.0'?>";
        auto jid = s.myJID();
        header += "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                  "version='1.0' to='";
        header += escapedAttribute(jid ? jid->domain() : s.hostName());
        header += "'>";
        sentOpening = true;
        writeText(header, nullptr);
        if (state() == XMPPStreamStateDisconnected) return;  // the byte filter failed
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidStartNegotiation(st); });
    }

    // Parsers are destroyed later: this may run inside one of their callbacks.
    void retireParser() {
        if (!parser) return;
        parser->stop();
        asio::post(runner->io, [old = std::move(parser)] {});
        parser.reset();
    }

    // --- the transport

    bool transportOpen() const { return transport && transport->isOpen(); }

    void transportDidConnect() override {
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamSocketDidConnect(st); });
        restartStream();
    }

    void transportDidReceiveBytes(std::size_t bytes) override { s.bytesReceived_ += bytes; }

    void transportDidReadData(const platform::Data& data) override {
        if (!parser) return;
        auto current = parser;  // keeps it alive through its callbacks
        current->parseData(data.data(), data.size());
    }

    void transportDidWrite(const XMPPElementPtr& element, std::size_t bytes, bool queueEmpty) override {
        s.bytesSent_ += bytes;
        lastSendTime = platform::Clock::current()->now();
        if (element) notifySent(element);
        if (queueEmpty && closing) {
            notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendClosingStreamStanza(st); });
            closeNow(closeError);
        }
    }

    void transportDidFail(const XMPPErrorPtr& error) override { closeNow(error); }

    void send(const std::string& xml) override { writeText(xml, nullptr); }

    // Every write passes here. A byte filter that fails closes the stream at once.
    void writeText(const std::string& text, XMPPElementPtr element) {
        if (!transportOpen()) return;
        if (auto failed = transport->write(text, element)) {
            if (element) notifyFailedToSend(element, failed);
            closeNow(failed);
        }
    }

    void installByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter) override {
        if (transport) transport->setByteFilter(std::move(filter));
    }

    void holdInput() override {
        if (transport) transport->pauseReading();
        if (parser) parser->stop();
    }

    void resumeInput() override {
        if (transport) transport->resumeReading();
    }

    void startTLS(const std::string& serverName,
                  std::function<void(const XMPPErrorPtr&, std::vector<platform::Data>)> done) override {
        if (transport) transport->startTLS(serverName, std::move(done));
    }

    void notifySent(const XMPPElementPtr& element) {
        if (auto iq = XMPPIQ::iqFromElement(element)) {
            notifyResponding("xmppStreamDidSendIQ",
                             [iq](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendIQ(st, iq); });
        } else if (auto message = XMPPMessage::messageFromElement(element)) {
            notifyWhere(
                [&message](const XMPPStreamDelegate& d) {
                    return d.respondsTo("xmppStreamDidSendMessage") &&
                           d.wantsMessage("xmppStreamDidSendMessage", *message);
                },
                [message](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendMessage(st, message); });
        } else if (auto presence = XMPPPresence::presenceFromElement(element)) {
            notifyResponding("xmppStreamDidSendPresence", [presence](XMPPStreamDelegate& d, XMPPStream& st) {
                d.xmppStreamDidSendPresence(st, presence);
            });
        }
    }

    void notifyFailedToSend(const XMPPElementPtr& element, const XMPPErrorPtr& error) {
        if (auto iq = XMPPIQ::iqFromElement(element)) {
            notify([iq, error](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidFailToSendIQ(st, iq, error); });
        } else if (auto message = XMPPMessage::messageFromElement(element)) {
            notify([message, error](XMPPStreamDelegate& d, XMPPStream& st) {
                d.xmppStreamDidFailToSendMessage(st, message, error);
            });
        } else if (auto presence = XMPPPresence::presenceFromElement(element)) {
            notify([presence, error](XMPPStreamDelegate& d, XMPPStream& st) {
                d.xmppStreamDidFailToSendPresence(st, presence, error);
            });
        }
    }

    void sendStanza(const XMPPElementPtr& element, const std::string& xml) {
        if (state() != XMPPStreamStateConnected || closing) {
            notifyFailedToSend(element, streamError(XMPPStreamInvalidState, "The stream is not connected"));
            return;
        }
        writeText(xml, element);
    }

    // --- closing

    // Closes the transport; returns the stanzas it never wrote.
    std::vector<XMPPElementPtr> closeTransport() {
        if (!transport) return {};
        auto unsent = transport->close();
        // Released later: this may run inside one of its events.
        asio::post(runner->io, [old = std::move(transport)] {});
        transport.reset();
        return unsent;
    }

    // Closes at once and reports the end of the connection.
    void closeNow(const XMPPErrorPtr& reason) override {
        if (state() == XMPPStreamStateDisconnected) return;
        XMPPErrorPtr error = closing ? closeError : reason;  // a close we asked for reports its own reason
        cancelTimer(connectTimer);
        cancelTimer(keepAliveTimer);
        cancelTimer(closeTimer);
        auto unsent = closeTransport();
        retireParser();
        ++connectionId;
        setState(XMPPStreamStateDisconnected);
        {
            platform::MutexLock lock(s.settingsMutex_);
            s.connectedHook_ = nullptr;
        }
        {
            // Taken so a waiter between its check and its wait does not miss the signal.
            platform::MutexLock lock(closedMutex);
        }
        closed.notifyAll();
        s.secure_ = false;
        s.authenticated_ = false;
        negotiation.reset();
        for (auto& element : unsent) {
            notifyFailedToSend(element, streamError(XMPPStreamInvalidState, "Disconnected before sending"));
        }
        notify([error](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidDisconnectWithError(st, error); });
    }

    void closeAfterWriting(const XMPPErrorPtr& error) override { closeAfterWriting(error, {}); }

    // Writes what is queued and the closing tag (and an optional stream error before it),
    // then closes reporting `error`.
    void closeAfterWriting(const XMPPErrorPtr& error, const std::string& before) {
        if (state() == XMPPStreamStateDisconnected || closing) return;
        if (!transportOpen()) {
            closeNow(error);
            return;
        }
        closeError = error;
        writeText(before + "</stream:stream>", nullptr);
        if (state() == XMPPStreamStateDisconnected) return;  // the byte filter failed
        closing = true;
        // A peer that stops reading must not hold the close forever.
        closeTimer = startTimer(kCloseTimeout, [](Impl& impl) { impl.closeNow(impl.closeError); });
    }

    // --- parser events

    void xmppParserDidReadRoot(XMPPParser& p, const XMPPElementPtr& element) override {
        if (&p != parser.get()) return;
        platform::MutexLock lock(rootMutex);
        root = element;
    }

    void xmppParserDidReadElement(XMPPParser& p, const XMPPElementPtr& element) override {
        if (&p != parser.get() || closing) return;
        if (element->localName() == "error" && element->xmlns() == XMPPStreamsNamespace) {
            handleStreamError(element);
        } else if (state() == XMPPStreamStateConnected) {
            handleStanza(element);
        } else {
            negotiation.handleElement(element);
        }
    }

    void xmppParserDidEnd(XMPPParser& p) override {
        if (&p != parser.get()) return;
        closeAfterWriting(XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketClosedError,
                                                     "Stream closed by the server"));
    }

    void xmppParserDidFail(XMPPParser& p, const XMPPErrorPtr& error) override {
        if (&p != parser.get()) return;
        const char* condition = "not-well-formed";
        if (error->code() == XMPPParserRestrictedXML) condition = "restricted-xml";
        if (error->code() == XMPPParserStanzaTooLarge || error->code() == XMPPParserTooDeep) {
            condition = "policy-violation";
        }
        std::string streamErrorXML = std::string("<stream:error><") + condition +
                                     " xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error>";
        closeAfterWriting(error, streamErrorXML);
    }

    void handleStreamError(const XMPPElementPtr& element) {
        notify([element](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidReceiveError(st, element); });
        std::string condition = "undefined-condition";
        std::string text;
        for (auto& child : element->children()) {
            if (child->localName() == "text") {
                text = child->stringValue();
            } else if (child->xmlns() == XMPPStreamErrorsNamespace) {
                condition = child->localName();
            }
        }
        std::string description = "Stream error: " + condition;
        if (!text.empty()) description += " (" + text + ")";
        closeAfterWriting(streamError(XMPPStreamReceivedStreamError, description));
    }

    // --- the negotiation's outcomes

    void didConnect() override {
        setState(XMPPStreamStateConnected);
        cancelTimer(connectTimer);
        setupKeepAlive();
        std::function<void(XMPPStream&)> hook;
        {
            platform::MutexLock lock(s.settingsMutex_);
            hook = std::exchange(s.connectedHook_, nullptr);
        }
        if (hook) hook(s);
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidConnect(st); });
    }

    void didAuthenticate() override {
        setState(XMPPStreamStateConnected);
        setupKeepAlive();
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidAuthenticate(st); });
    }

    bool authenticate(const std::shared_ptr<XMPPSASLAuthentication>& mechanism, XMPPErrorPtr* error) {
        if (closing) {
            if (error) *error = streamError(XMPPStreamInvalidState, "Please wait until the stream is connected.");
            return false;
        }
        return negotiation.authenticate(mechanism, error);
    }

    // --- stanzas

    void handleStanza(const XMPPElementPtr& element) {
        const std::string name = element->localName();
        if (name == "iq") {
            auto iq = XMPPIQ::iqFromElement(element);
            if (!iq->requiresResponse()) {
                notify([iq](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidReceiveIQ(st, iq); });
                return;
            }
            auto handled = std::make_shared<std::atomic<bool>>(false);
            notifyThen(
                [iq, handled](XMPPStreamDelegate& d, XMPPStream& st) {
                    if (d.xmppStreamDidReceiveIQ(st, iq)) handled->store(true);
                },
                [this, iq, handled] {
                    if (!handled->load()) answerUnhandled(iq);
                });
        } else if (name == "message") {
            auto message = XMPPMessage::messageFromElement(element);
            notifyWhere(
                [&message](const XMPPStreamDelegate& d) {
                    return !d.ignores("xmppStreamDidReceiveMessage") &&
                           d.wantsMessage("xmppStreamDidReceiveMessage", *message);
                },
                [message](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidReceiveMessage(st, message); });
        } else if (name == "presence") {
            auto presence = XMPPPresence::presenceFromElement(element);
            notifySkipping("xmppStreamDidReceivePresence", [presence](XMPPStreamDelegate& d, XMPPStream& st) {
                d.xmppStreamDidReceivePresence(st, presence);
            });
        }
    }

    // RFC 6120: a get or set nobody understands is answered with service-unavailable.
    void answerUnhandled(const XMPPIQPtr& iq) {
        if (state() != XMPPStreamStateConnected || closing) return;
        auto reply = XMPPIQ::iqWithType("error", iq->from(), iq->elementID());
        if (auto child = iq->childElement()) reply->addChild(child->copy());
        auto error = XMPPElement::elementWithName("error");
        error->addAttributeWithName("type", "cancel");
        error->addChild(XMPPElement::elementWithName("service-unavailable", XMPPStanzaErrorsNamespace));
        reply->addChild(error);
        writeText(reply->compactXMLString(), reply);
    }

    // --- keep-alive

    void setupKeepAlive() {
        cancelTimer(keepAliveTimer);
        double interval = s.keepAliveInterval();
        if (interval <= 0 || state() != XMPPStreamStateConnected) return;
        auto elapsed = platform::Clock::current()->now() - lastSendTime;
        auto wait = platform::seconds(interval) - elapsed;
        if (wait < platform::Duration::zero()) wait = platform::Duration::zero();
        keepAliveTimer = startTimer(wait, [](Impl& impl) { impl.keepAliveFired(); });
    }

    void keepAliveFired() {
        if (state() != XMPPStreamStateConnected || closing) return;
        double interval = s.keepAliveInterval();
        if (interval <= 0) return;
        auto elapsed = platform::Clock::current()->now() - lastSendTime;
        if (elapsed >= platform::seconds(interval)) {
            writeText(" ", nullptr);
            if (state() == XMPPStreamStateDisconnected) return;  // the byte filter failed
            lastSendTime = platform::Clock::current()->now();
        }
        setupKeepAlive();
    }
};

std::shared_ptr<XMPPStream> XMPPStream::stream() {
    std::shared_ptr<XMPPStream> stream(new XMPPStream());
    stream->impl_ = std::make_shared<Impl>(*stream);
    stream->impl_->weakStream = stream;
    return stream;
}

XMPPStream::XMPPStream() : maxStanzaSize_(XMPPParser::kDefaultMaxStanzaSize) {}

XMPPStream::~XMPPStream() {
    if (!impl_) return;
    Impl::forget(impl_.get());
    impl_->shutdown();
}

std::string XMPPStream::hostName() const {
    platform::MutexLock lock(settingsMutex_);
    return hostName_;
}
void XMPPStream::setHostName(std::string hostName) {
    platform::MutexLock lock(settingsMutex_);
    hostName_ = std::move(hostName);
}
std::uint16_t XMPPStream::hostPort() const {
    platform::MutexLock lock(settingsMutex_);
    return hostPort_;
}
void XMPPStream::setHostPort(std::uint16_t port) {
    platform::MutexLock lock(settingsMutex_);
    hostPort_ = port == 0 ? kDefaultPort : port;
}
std::optional<XMPPJID> XMPPStream::myJID() const {
    platform::MutexLock lock(settingsMutex_);
    return myJID_;
}
void XMPPStream::setMyJID(std::optional<XMPPJID> jid) {
    platform::MutexLock lock(settingsMutex_);
    myJID_ = std::move(jid);
}
XMPPStreamStartTLSPolicy XMPPStream::startTLSPolicy() const {
    platform::MutexLock lock(settingsMutex_);
    return startTLSPolicy_;
}
void XMPPStream::setStartTLSPolicy(XMPPStreamStartTLSPolicy policy) {
    platform::MutexLock lock(settingsMutex_);
    startTLSPolicy_ = policy;
}
std::string XMPPStream::trustedCAFile() const {
    platform::MutexLock lock(settingsMutex_);
    return trustedCAFile_;
}
void XMPPStream::setTrustedCAFile(std::string path) {
    platform::MutexLock lock(settingsMutex_);
    trustedCAFile_ = std::move(path);
}
std::size_t XMPPStream::maxStanzaSize() const {
    platform::MutexLock lock(settingsMutex_);
    return maxStanzaSize_;
}
void XMPPStream::setMaxStanzaSize(std::size_t bytes) {
    platform::MutexLock lock(settingsMutex_);
    maxStanzaSize_ = bytes;
}
std::vector<XMPPElementPtr> XMPPStream::bindExtensions() const {
    platform::MutexLock lock(settingsMutex_);
    return bindExtensions_;
}
void XMPPStream::setBindExtensions(std::vector<XMPPElementPtr> elements) {
    platform::MutexLock lock(settingsMutex_);
    bindExtensions_ = std::move(elements);
}
double XMPPStream::keepAliveInterval() const {
    platform::MutexLock lock(settingsMutex_);
    return keepAliveInterval_;
}
void XMPPStream::setKeepAliveInterval(double seconds) {
    {
        platform::MutexLock lock(settingsMutex_);
        keepAliveInterval_ = seconds <= 0 ? 0 : std::max(seconds, kMinKeepAliveInterval);
    }
    impl_->post([](Impl& impl) { impl.setupKeepAlive(); });
}

void XMPPStream::addDelegate(const std::weak_ptr<XMPPStreamDelegate>& delegate,
                             std::shared_ptr<platform::DispatchQueue> queue) {
    multicastDelegate_.addDelegate(delegate, std::move(queue));
}
void XMPPStream::removeDelegate(const XMPPStreamDelegate* delegate) { multicastDelegate_.removeDelegate(delegate); }
void XMPPStream::removeDelegate(const XMPPStreamDelegate* delegate,
                                const std::shared_ptr<platform::DispatchQueue>& queue) {
    multicastDelegate_.removeDelegate(delegate, queue);
}

void XMPPStream::registerModule(const std::shared_ptr<XMPPModule>& module) {
    {
        platform::MutexLock lock(modulesMutex_);
        std::erase_if(modules_, [](const std::weak_ptr<XMPPModule>& m) { return m.expired(); });
        modules_.push_back(module);
    }
    if (auto self = weak_from_this().lock())
        multicastDelegate_.invoke([self, module](XMPPStreamDelegate& d) { d.xmppStreamDidRegisterModule(*self, module); });
}
void XMPPStream::unregisterModule(const XMPPModule* module) {
    std::shared_ptr<XMPPModule> leaving;
    {
        platform::MutexLock lock(modulesMutex_);
        std::erase_if(modules_, [&](const std::weak_ptr<XMPPModule>& m) {
            auto strong = m.lock();
            if (strong && strong.get() == module) leaving = strong;
            return !strong || strong.get() == module;
        });
    }
    auto self = weak_from_this().lock();
    if (leaving && self)
        multicastDelegate_.invoke([self, leaving](XMPPStreamDelegate& d) { d.xmppStreamWillUnregisterModule(*self, leaving); });
}
std::vector<std::shared_ptr<XMPPModule>> XMPPStream::registeredModules() const {
    platform::MutexLock lock(modulesMutex_);
    std::vector<std::shared_ptr<XMPPModule>> out;
    for (auto& m : modules_) {
        if (auto strong = m.lock()) out.push_back(std::move(strong));
    }
    return out;
}

bool XMPPStream::isConnecting() const {
    int st = state_;
    return st > XMPPStreamStateDisconnected && st < XMPPStreamStateConnected;
}

bool XMPPStream::supportsSCRAMSHA1Authentication() const {
    auto m = impl_->negotiation.offeredMechanisms();
    return std::find(m.begin(), m.end(), XMPPSCRAMSHA1Authentication::kMechanism) != m.end();
}
bool XMPPStream::supportsPlainAuthentication() const {
    auto m = impl_->negotiation.offeredMechanisms();
    return std::find(m.begin(), m.end(), XMPPPlainAuthentication::kMechanism) != m.end();
}

bool XMPPStream::connectWithTimeout(double timeout, XMPPErrorPtr* error) {
    XMPPErrorPtr err;
    bool ok = impl_->runSync([&] { return impl_->connect(timeout, &err); });
    if (error) *error = err;
    return ok;
}

void XMPPStream::disconnect() {
    impl_->post([](Impl& impl) {
        if (impl.state() == XMPPStreamStateDisconnected) return;
        impl.notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamWasToldToDisconnect(st); });
        impl.closing = false;
        impl.closeNow(nullptr);
    });
}

void XMPPStream::stop() {
    if (impl_->stopped) return;
    if (!impl_->onIOThread()) {
        disconnectAfterSending();
        // The close waits at most for the closing time-out; a little more covers its hand-over.
        impl_->waitClosed(kStopCloseWait);
    }
    impl_->shutdown();
}

bool XMPPStream::isStopped() const { return impl_->stopped; }

void XMPPStream::disconnectAfterSending() {
    impl_->post([](Impl& impl) {
        if (impl.state() == XMPPStreamStateDisconnected) return;
        impl.notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamWasToldToDisconnect(st); });
        impl.closeAfterWriting(nullptr);
    });
}

bool XMPPStream::authenticateWithPassword(const std::string& password, XMPPErrorPtr* error) {
    auto jid = myJID();
    std::shared_ptr<XMPPSASLAuthentication> mechanism;
    XMPPErrorPtr err;
    if (!jid || jid->user().empty()) {
        err = streamError(XMPPStreamInvalidProperty, "You must set myJID with a user before authenticating.");
    } else if (supportsSCRAMSHA1Authentication()) {
        mechanism = std::make_shared<XMPPSCRAMSHA1Authentication>(jid->user(), password);
    } else if (supportsPlainAuthentication()) {
        if (isSecure()) {
            mechanism = std::make_shared<XMPPPlainAuthentication>(jid->user(), password);
        } else {
            err = streamError(XMPPStreamUnsupportedAction,
                              "PLAIN authentication is refused on an unencrypted stream.");
        }
    } else {
        err = streamError(XMPPStreamUnsupportedAction, "The server offers no supported authentication mechanism.");
    }
    if (!mechanism) {
        if (error) *error = err;
        return false;
    }
    return authenticate(mechanism, error);
}

void XMPPStream::setConnectedHook(std::function<void(XMPPStream&)> hook) {
    platform::MutexLock lock(settingsMutex_);
    connectedHook_ = std::move(hook);
}

bool XMPPStream::authenticate(const std::shared_ptr<XMPPSASLAuthentication>& auth, XMPPErrorPtr* error) {
    // PLAIN sends the password itself: never without TLS, whoever asks.
    if (auth && auth->mechanismName() == XMPPPlainAuthentication::kMechanism && !isSecure()) {
        if (error) *error = streamError(XMPPStreamUnsupportedAction,
                                        "PLAIN authentication is refused on an unencrypted stream.");
        return false;
    }
    XMPPErrorPtr err;
    bool ok = impl_->runSync([&] { return impl_->authenticate(auth, &err); });
    if (error) *error = err;
    return ok;
}

void XMPPStream::sendElement(const XMPPElementPtr& element) {
    if (!element) return;
    std::string xml = element->compactXMLString();
    // A stanza is written or reported failed, never dropped with the stream.
    impl_->postHolding(weak_from_this().lock(),
                       [element, xml = std::move(xml)](Impl& impl) { impl.sendStanza(element, xml); });
}

std::string XMPPStream::generateUUIDString() {
    unsigned char b[16];
    if (RAND_bytes(b, sizeof(b)) != 1) {
        // RAND_bytes only fails without entropy; fall back to the clock and a counter.
        static std::atomic<std::uint64_t> counter{0};
        std::uint64_t t = static_cast<std::uint64_t>(platform::Clock::current()->now().time_since_epoch().count());
        std::uint64_t c = ++counter;
        for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(t >> (8 * i));
        for (int i = 0; i < 8; ++i) b[8 + i] = static_cast<unsigned char>(c >> (8 * i));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    char out[37];
    std::snprintf(out, sizeof(out), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

XMPPElementPtr XMPPStream::rootElement() const {
    platform::MutexLock lock(impl_->rootMutex);
    return impl_->root;
}

XMPPElementPtr XMPPStream::serverFeatures() const { return impl_->negotiation.features(); }

void XMPPStream::setFeatureNegotiator(std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator) {
    impl_->post([negotiator = std::move(negotiator)](Impl& impl) { impl.negotiation.setFeatureNegotiator(negotiator); });
}

void XMPPStream::setByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter) {
    impl_->post([filter = std::move(filter)](Impl& impl) { impl.installByteFilter(filter); });
}

void XMPPStream::restartStream() {
    impl_->post([](Impl& impl) {
        if (impl.transportOpen() && impl.state() != XMPPStreamStateDisconnected) impl.restartStream();
    });
}
