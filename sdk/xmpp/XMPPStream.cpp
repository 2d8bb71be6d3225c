#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include "xmpp/XMPPStream.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <future>
#include <thread>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/Clock.h"
#include "platform/dispatch/DispatchTimer.h"
#include "xmpp/XMPPModule.h"
#include "xmpp/XMPPParser.h"
#include "xmpp/XMPPPlainAuthentication.h"
#include "xmpp/XMPPSCRAMSHA1Authentication.h"

using asio::ip::tcp;

namespace {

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

XMPPErrorPtr socketError(const asio::error_code& ec) {
    if (ec == asio::error::connection_refused) {
        return XMPPError::errorWithDomain(XMPPPOSIXErrorDomain, ECONNREFUSED, "Connection refused");
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        return XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketClosedError,
                                          "Socket closed by remote peer");
    }
    if (ec.category() == asio::system_category()) {
        return XMPPError::errorWithDomain(XMPPPOSIXErrorDomain, ec.value(), ec.message());
    }
    return XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketOtherError, ec.message());
}

bool isIPAddress(const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string escapedAttribute(const std::string& value) {
    std::string out;
    XMPPAppendEscapedText(out, value, true);
    return out;
}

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

struct XMPPStream::Impl : XMPPParserDelegate {
    struct Runner {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    };
    struct Write {
        std::shared_ptr<platform::Data> bytes;
        XMPPElementPtr element;  // a stanza, for the did-send event
    };

    XMPPStream& s;
    std::weak_ptr<XMPPStream> weakStream;
    std::shared_ptr<Runner> runner = std::make_shared<Runner>();
    std::thread thread;
    std::shared_ptr<platform::DispatchQueue> timerQueue = platform::DispatchQueue::serial("xmpp.stream.timers");

    // Everything below is touched on the I/O thread only (except where noted).
    std::uint64_t connectionId = 0;
    std::shared_ptr<tcp::resolver> resolver;
    // Held by pointer: pending operations refer to these objects, which must neither move
    // nor die before their handlers run (the handlers keep them alive).
    std::shared_ptr<tcp::socket> socket;
    std::shared_ptr<asio::ssl::context> sslContext;
    std::shared_ptr<asio::ssl::stream<tcp::socket>> tls;
    std::shared_ptr<XMPPParser> parser;
    std::array<std::uint8_t, 16384> readBuffer{};
    bool reading = false;
    bool readPaused = false;
    std::deque<Write> writes;
    bool writing = false;
    bool closing = false;          // the closing tag is queued; close once written
    XMPPErrorPtr closeError;       // what the close after writing reports
    bool sentOpening = false;
    XMPPElementPtr root;
    XMPPElementPtr features;
    std::shared_ptr<XMPPSASLAuthentication> auth;
    std::shared_ptr<XMPPStreamByteFilter> filter;
    std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator;
    bool negotiatorTried = false;
    std::string bindID;
    std::string sessionID;
    bool bindRetried = false;
    platform::TimePoint lastSendTime{};
    std::shared_ptr<platform::DispatchTimer> connectTimer;
    std::shared_ptr<platform::DispatchTimer> keepAliveTimer;
    std::shared_ptr<platform::DispatchTimer> closeTimer;
    mutable std::mutex snapshotMutex;  // guards root/features for readers on other threads

    explicit Impl(XMPPStream& stream) : s(stream) {
        auto r = runner;
        thread = std::thread([r] { r->io.run(); });
    }

    bool onIOThread() const { return std::this_thread::get_id() == thread.get_id(); }

    void shutdown() {
        for (auto* timer : {&connectTimer, &keepAliveTimer, &closeTimer}) {
            if (*timer) (*timer)->cancel();
        }
        runner->work.reset();
        if (onIOThread()) {
            closeSockets();
            runner->io.stop();
            thread.detach();  // the thread keeps the runner; it ends after this handler
            return;
        }
        asio::post(runner->io, [this] {
            closeSockets();
            runner->io.stop();
        });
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

    template <class F>
    auto runSync(F fn) -> decltype(fn()) {
        if (onIOThread()) return fn();
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        asio::post(runner->io, [&task] { task(); });
        return result.get();
    }

    void setState(XMPPStreamState state) { s.state_ = state; }
    XMPPStreamState state() const { return s.state(); }

    template <class Fn>
    void notify(Fn fn) {
        IOThreadRef ref(weakStream.lock());
        if (!ref) return;
        s.multicastDelegate_.invoke([self = ref.stream, fn](XMPPStreamDelegate& d) { fn(d, *self); });
    }

    // Delivers the event, then runs `then` on the I/O thread once every delegate has it.
    template <class Fn, class Then>
    void notifyThen(Fn fn, Then then) {
        IOThreadRef ref(weakStream.lock());
        if (!ref) return;
        auto self = ref.stream;
        auto guard = std::make_shared<OnRelease>();
        guard->fn = [weak = weakStream, id = connectionId, then]() mutable {
            IOThreadRef stream(weak.lock());
            if (stream) {
                stream->impl_->post([id, then](Impl& impl) mutable {
                    if (impl.connectionId == id) then(impl);
                });
            }
        };
        s.multicastDelegate_.invoke([self, fn, guard](XMPPStreamDelegate& d) { fn(d, *self); });
    }

    std::shared_ptr<platform::DispatchTimer> startTimer(platform::Duration after,
                                                        std::function<void(Impl&)> fire) {
        auto timer = platform::DispatchTimer::create(timerQueue);
        timer->setTimer(after, platform::Duration::zero());
        timer->setEventHandler([weak = weakStream, id = connectionId, fire] {
            IOThreadRef self(weak.lock());
            if (self) {
                self->impl_->post([id, fire](Impl& impl) {
                    if (impl.connectionId == id) fire(impl);
                });
            }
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
        if (resolver) resolver->cancel();
        // Held by its pending handler too, like the sockets, so a teardown never moves it mid-resolve.
        resolver = std::make_shared<tcp::resolver>(runner->io);
        resolver->async_resolve(host, std::to_string(port),
                                [weak = weakStream, id = connectionId, keep = resolver](
                                    const asio::error_code& ec, tcp::resolver::results_type results) {
                                    (void)keep;
                                    IOThreadRef self(weak.lock());
                                    if (!self || self->impl_->connectionId != id) return;
                                    self->impl_->resolved(ec, std::move(results));
                                });
        return true;
    }

    void resetConnection() {
        s.secure_ = false;
        s.authenticated_ = false;
        {
            std::lock_guard lock(snapshotMutex);
            root.reset();
            features.reset();
        }
        writes.clear();
        writing = false;
        reading = false;
        readPaused = false;
        closing = false;
        closeError.reset();
        sentOpening = false;
        auth.reset();
        filter.reset();
        negotiatorTried = false;
        bindRetried = false;
        lastSendTime = platform::Clock::current()->now();
    }

    void resolved(const asio::error_code& ec, tcp::resolver::results_type results) {
        if (ec) {
            closeNow(XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketOtherError,
                                                "Cannot resolve the host: " + ec.message()));
            return;
        }
        socket = std::make_shared<tcp::socket>(runner->io);
        asio::async_connect(*socket, results,
                            [weak = weakStream, id = connectionId](const asio::error_code& error,
                                                                   const tcp::endpoint&) {
                                IOThreadRef self(weak.lock());
                                if (!self || self->impl_->connectionId != id) return;
                                self->impl_->connected(error);
                            });
    }

    void connected(const asio::error_code& ec) {
        if (ec) {
            closeNow(socketError(ec));
            return;
        }
        asio::error_code ignored;
        socket->set_option(tcp::no_delay(true), ignored);
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamSocketDidConnect(st); });
        restart();
        startReading();
    }

    // A new parser and opening stream header.
    void restart() {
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

    // --- socket I/O

    bool socketOpen() const { return (socket && socket->is_open()) || (tls && tls->lowest_layer().is_open()); }

    void startReading() {
        if (reading || readPaused || !socketOpen()) return;
        reading = true;
        auto handler = [weak = weakStream, id = connectionId, keepTls = tls, keepSocket = socket,
                        keepContext = sslContext](const asio::error_code& ec, std::size_t n) {
            IOThreadRef self(weak.lock());
            if (!self || self->impl_->connectionId != id) return;
            self->impl_->didRead(ec, n);
        };
        if (tls) {
            tls->async_read_some(asio::buffer(readBuffer), handler);
        } else {
            socket->async_read_some(asio::buffer(readBuffer), handler);
        }
    }

    void didRead(const asio::error_code& ec, std::size_t n) {
        reading = false;
        if (ec) {
            if (ec != asio::error::operation_aborted) closeNow(socketError(ec));
            return;
        }
        s.bytesReceived_ += n;
        platform::Data block(readBuffer.begin(), readBuffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (filter) {
            block = filter->incoming(block);
            if (auto failed = filter->failure()) {
                closeNow(failed);
                return;
            }
        }
        const std::uint64_t id = connectionId;
        if (!block.empty() && parser) {
            auto current = parser;  // keeps it alive through its callbacks
            current->parseData(block.data(), block.size());
        }
        if (connectionId == id && state() != XMPPStreamStateDisconnected) startReading();
    }

    void writeText(const std::string& text, XMPPElementPtr element) {
        platform::Data bytes(text.begin(), text.end());
        writeData(std::move(bytes), std::move(element));
    }

    // Every write passes here: the byte filter, then the socket.
    void writeData(platform::Data bytes, XMPPElementPtr element) {
        if (!socketOpen()) return;
        if (filter) {
            bytes = filter->outgoing(bytes);
            if (auto failed = filter->failure()) {
                if (element) notifyFailedToSend(element, failed);
                closeNow(failed);
                return;
            }
        }
        writes.push_back(Write{std::make_shared<platform::Data>(std::move(bytes)), std::move(element)});
        pumpWrites();
    }

    void pumpWrites() {
        if (writing || writes.empty() || !socketOpen()) return;
        writing = true;
        auto bytes = writes.front().bytes;
        auto handler = [weak = weakStream, id = connectionId, bytes, keepTls = tls, keepSocket = socket,
                        keepContext = sslContext](const asio::error_code& ec, std::size_t n) {
            IOThreadRef self(weak.lock());
            if (!self || self->impl_->connectionId != id) return;
            self->impl_->didWrite(ec, n);
        };
        if (tls) {
            asio::async_write(*tls, asio::buffer(*bytes), handler);
        } else {
            asio::async_write(*socket, asio::buffer(*bytes), handler);
        }
    }

    void didWrite(const asio::error_code& ec, std::size_t n) {
        writing = false;
        if (ec) {
            if (ec != asio::error::operation_aborted) closeNow(socketError(ec));
            return;
        }
        s.bytesSent_ += n;
        lastSendTime = platform::Clock::current()->now();
        Write done = std::move(writes.front());
        writes.pop_front();
        if (done.element) notifySent(done.element);
        if (writes.empty() && closing) {
            notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendClosingStreamStanza(st); });
            closeNow(closeError);
            return;
        }
        pumpWrites();
    }

    void notifySent(const XMPPElementPtr& element) {
        if (auto iq = XMPPIQ::iqFromElement(element)) {
            notify([iq](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendIQ(st, iq); });
        } else if (auto message = XMPPMessage::messageFromElement(element)) {
            notify([message](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSendMessage(st, message); });
        } else if (auto presence = XMPPPresence::presenceFromElement(element)) {
            notify([presence](XMPPStreamDelegate& d, XMPPStream& st) {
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

    void closeSockets() {
        asio::error_code ignored;
        if (resolver) resolver->cancel();
        if (tls) {
            tls->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
            tls->lowest_layer().close(ignored);
        }
        if (socket) {
            socket->shutdown(tcp::socket::shutdown_both, ignored);
            socket->close(ignored);
        }
    }

    // Closes at once and reports the end of the connection.
    void closeNow(XMPPErrorPtr error) {
        if (state() == XMPPStreamStateDisconnected) return;
        if (closing) error = closeError;  // a close we asked for reports its own reason
        cancelTimer(connectTimer);
        cancelTimer(keepAliveTimer);
        cancelTimer(closeTimer);
        closeSockets();
        retireParser();
        // The sockets are released later: their handlers may be on the stack.
        asio::post(runner->io, [t = std::move(tls), sk = std::move(socket), r = std::move(resolver),
                                c = std::move(sslContext)]() mutable {});
        tls.reset();
        socket.reset();
        resolver.reset();
        sslContext.reset();
        std::deque<Write> unsent = std::move(writes);
        writes.clear();
        writing = reading = false;
        ++connectionId;
        setState(XMPPStreamStateDisconnected);
        s.secure_ = false;
        s.authenticated_ = false;
        auth.reset();
        filter.reset();
        for (auto& w : unsent) {
            if (w.element) notifyFailedToSend(w.element, streamError(XMPPStreamInvalidState, "Disconnected before sending"));
        }
        notify([error](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidDisconnectWithError(st, error); });
    }

    // Writes what is queued and the closing tag (and an optional stream error before it),
    // then closes reporting `error`.
    void closeAfterWriting(XMPPErrorPtr error, const std::string& before = {}) {
        if (state() == XMPPStreamStateDisconnected || closing) return;
        if (!socketOpen()) {
            closeNow(error);
            return;
        }
        closeError = std::move(error);
        readPaused = false;
        writeText(before + "</stream:stream>", nullptr);
        if (state() == XMPPStreamStateDisconnected) return;  // the byte filter failed
        closing = true;
        // A peer that stops reading must not hold the close forever.
        closeTimer = startTimer(platform::seconds(5), [](Impl& impl) { impl.closeNow(impl.closeError); });
        pumpWrites();
    }

    // --- parser events

    void xmppParserDidReadRoot(XMPPParser& p, const XMPPElementPtr& element) override {
        if (&p != parser.get()) return;
        std::lock_guard lock(snapshotMutex);
        root = element;
    }

    void xmppParserDidReadElement(XMPPParser& p, const XMPPElementPtr& element) override {
        if (&p != parser.get() || closing) return;
        const std::string name = element->localName();
        if (name == "error" && element->xmlns() == XMPPStreamsNamespace) {
            handleStreamError(element);
            return;
        }
        switch (state()) {
            case XMPPStreamStateOpening:
                if (name == "features" && element->xmlns() == XMPPStreamsNamespace) handleFeatures(element);
                break;
            case XMPPStreamStateRequestingCompression:
                handleNegotiatorResponse(element);
                break;
            case XMPPStreamStateStartTLS1:
                handleStartTLSResponse(element);
                break;
            case XMPPStreamStateAuth:
                handleAuth(element);
                break;
            case XMPPStreamStateBinding:
                handleBinding(element);
                break;
            case XMPPStreamStateStartSession:
                handleStartSession(element);
                break;
            case XMPPStreamStateConnected:
                handleStanza(element);
                break;
            default:
                break;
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

    // --- negotiation

    void handleFeatures(const XMPPElementPtr& element) {
        {
            std::lock_guard lock(snapshotMutex);
            features = element;
        }
        setState(XMPPStreamStateNegotiating);
        auto starttls = element->elementForName("starttls", XMPPTLSNamespace);
        const auto policy = s.startTLSPolicy();
        if (!s.secure_) {
            if (starttls) {
                bool required = starttls->elementForName("required") != nullptr;
                if (required || policy != XMPPStreamStartTLSPolicyAllowed) {
                    setState(XMPPStreamStateStartTLS1);
                    writeText("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", nullptr);
                    return;
                }
            } else if (policy == XMPPStreamStartTLSPolicyRequired) {
                closeAfterWriting(streamError(XMPPStreamNegotiationFailed,
                                              "TLS is required but the server does not offer STARTTLS"));
                return;
            }
        }
        if (negotiator && !negotiatorTried) {
            if (auto request = negotiator->requestForFeatures(s, element)) {
                negotiatorTried = true;
                setState(XMPPStreamStateRequestingCompression);
                writeText(request->compactXMLString(), nullptr);
                return;
            }
        }
        continueFeatures(element);
    }

    void continueFeatures(const XMPPElementPtr& element) {
        if (!s.authenticated_) {
            setState(XMPPStreamStateConnected);
            cancelTimer(connectTimer);
            setupKeepAlive();
            notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidConnect(st); });
            return;
        }
        if (element->elementForName("bind", XMPPBindNamespace)) {
            setState(XMPPStreamStateBinding);
            sendBind(true);
            return;
        }
        finishAuthentication();
    }

    void handleNegotiatorResponse(const XMPPElementPtr& element) {
        auto installed = negotiator ? negotiator->handleResponse(s, element) : nullptr;
        if (installed) {
            filter = std::move(installed);
            restart();
            return;
        }
        XMPPElementPtr current;
        {
            std::lock_guard lock(snapshotMutex);
            current = features;
        }
        setState(XMPPStreamStateNegotiating);
        continueFeatures(current);
    }

    void handleStartTLSResponse(const XMPPElementPtr& element) {
        if (element->localName() != "proceed" || element->xmlns() != XMPPTLSNamespace) {
            closeAfterWriting(streamError(XMPPStreamNegotiationFailed, "The server refused STARTTLS"));
            return;
        }
        setState(XMPPStreamStateStartTLS2);
        readPaused = true;
        parser->stop();
        auto settings = std::make_shared<XMPPSecuritySettings>();
        auto jid = s.myJID();
        settings->peerName = jid ? jid->domain() : s.hostName();
        notifyThen([settings](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamWillSecureWithSettings(st, settings); },
                   [settings](Impl& impl) { impl.startTLS(settings); });
    }

    void startTLS(const std::shared_ptr<XMPPSecuritySettings>& settings) {
        if (state() != XMPPStreamStateStartTLS2 || !socket) return;
        if (reading) {
            // Cannot happen (reading paused at <proceed/>); never move a socket with a read on it.
            closeNow(streamError(XMPPStreamNegotiationFailed, "Read pending at STARTTLS"));
            return;
        }
        sslContext = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        sslContext->set_verify_mode(asio::ssl::verify_none);  // evaluated after the handshake
        SSL_CTX_set_min_proto_version(sslContext->native_handle(), TLS1_2_VERSION);
        tls = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(*socket), *sslContext);
        socket.reset();
        if (!settings->peerName.empty() && !isIPAddress(settings->peerName)) {
            SSL_set_tlsext_host_name(tls->native_handle(), settings->peerName.c_str());
        }
        tls->async_handshake(asio::ssl::stream_base::client,
                             [weak = weakStream, id = connectionId, settings, keepTls = tls,
                              keepContext = sslContext](const asio::error_code& ec) {
                                 IOThreadRef self(weak.lock());
                                 if (!self || self->impl_->connectionId != id) return;
                                 self->impl_->handshakeDone(ec, settings);
                             });
    }

    void handshakeDone(const asio::error_code& ec, const std::shared_ptr<XMPPSecuritySettings>& settings) {
        if (ec) {
            closeNow(XMPPError::errorWithDomain(XMPPTLSErrorDomain, ec.value(), "TLS handshake failed: " + ec.message()));
            return;
        }
        std::vector<platform::Data> chain;
        if (STACK_OF(X509)* peerChain = SSL_get_peer_cert_chain(tls->native_handle())) {
            for (int i = 0; i < sk_X509_num(peerChain); ++i) {
                X509* cert = sk_X509_value(peerChain, i);
                int len = i2d_X509(cert, nullptr);
                if (len <= 0) continue;
                platform::Data der(static_cast<std::size_t>(len));
                unsigned char* p = der.data();
                i2d_X509(cert, &p);
                chain.push_back(std::move(der));
            }
        }
        auto trust = std::make_shared<XMPPTrust>(std::move(chain), settings->peerName, s.trustedCAFile());
        if (settings->manuallyEvaluateTrust &&
            s.multicastDelegate_.hasDelegateThatRespondsTo("xmppStreamDidReceiveTrust")) {
            auto answered = std::make_shared<std::atomic<bool>>(false);
            std::function<void(bool)> completion = [weak = weakStream, id = connectionId, answered](bool ok) {
                if (answered->exchange(true)) return;
                IOThreadRef self(weak.lock());
                if (self) {
                    self->impl_->post([id, ok](Impl& impl) {
                        if (impl.connectionId == id) impl.trustDecided(ok, "refused by the delegate");
                    });
                }
            };
            notify([trust, completion](XMPPStreamDelegate& d, XMPPStream& st) {
                if (d.respondsTo("xmppStreamDidReceiveTrust")) d.xmppStreamDidReceiveTrust(st, trust, completion);
            });
            return;
        }
        std::string reason;
        const XMPPTrustResult result = trust->evaluate(&reason);
        trustDecided(result == XMPPTrustResultProceed || result == XMPPTrustResultUnspecified, reason);
    }

    void trustDecided(bool trusted, const std::string& reason) {
        if (state() != XMPPStreamStateStartTLS2) return;
        if (!trusted) {
            closeNow(XMPPError::errorWithDomain(XMPPTLSErrorDomain, XMPPTrustResultRecoverableTrustFailure,
                                                "Server certificate not trusted: " + reason));
            return;
        }
        s.secure_ = true;
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidSecure(st); });
        readPaused = false;
        restart();
        startReading();
    }

    // --- authentication

    std::vector<std::string> offeredMechanisms() const {
        std::vector<std::string> out;
        std::lock_guard lock(snapshotMutex);
        if (!features) return out;
        if (auto mechanisms = features->elementForName("mechanisms", XMPPSASLNamespace)) {
            for (auto& m : mechanisms->elementsForName("mechanism")) out.push_back(m->stringValue());
        }
        return out;
    }

    bool authenticate(const std::shared_ptr<XMPPSASLAuthentication>& mechanism, XMPPErrorPtr* error) {
        if (state() != XMPPStreamStateConnected || closing) {
            if (error) *error = streamError(XMPPStreamInvalidState, "Please wait until the stream is connected.");
            return false;
        }
        if (s.authenticated_) {
            if (error) *error = streamError(XMPPStreamInvalidState, "The stream is already authenticated.");
            return false;
        }
        auto element = mechanism ? mechanism->start() : nullptr;
        if (!element) {
            if (error) *error = streamError(XMPPStreamInvalidParameter, "The credentials cannot be used.");
            return false;
        }
        auth = mechanism;
        setState(XMPPStreamStateAuth);
        writeText(element->compactXMLString(), nullptr);
        return true;
    }

    void handleAuth(const XMPPElementPtr& element) {
        if (!auth) return;
        XMPPElementPtr reply;
        const auto result = auth->handleAuth(element, reply);
        if (result == XMPPHandleAuthResponseContinue) {
            if (reply) writeText(reply->compactXMLString(), nullptr);
            return;
        }
        auth.reset();
        if (result == XMPPHandleAuthResponseSuccess) {
            s.authenticated_ = true;
            restart();
            return;
        }
        setState(XMPPStreamStateConnected);
        notify([element](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidNotAuthenticate(st, element); });
        if (element->localName() == "success") {
            // The server said yes but could not prove it knows the password: not our server.
            closeAfterWriting(streamError(XMPPStreamNegotiationFailed, "The server failed the SCRAM signature check"));
        }
    }

    void sendBind(bool withResource) {
        bindID = s.generateUUID();
        auto bind = XMPPElement::elementWithName("bind", XMPPBindNamespace);
        auto jid = s.myJID();
        if (withResource && jid && !jid->resource().empty()) {
            bind->addChild(XMPPElement::elementWithNameStringValue("resource", jid->resource()));
        }
        auto iq = XMPPIQ::iqWithType("set", std::nullopt, bindID, bind);
        writeText(iq->compactXMLString(), nullptr);
    }

    void handleBinding(const XMPPElementPtr& element) {
        auto iq = XMPPIQ::iqFromElement(element);
        if (!iq || iq->elementID() != bindID) return;
        if (iq->isResultIQ()) {
            auto bind = iq->elementForName("bind", XMPPBindNamespace);
            auto jidElement = bind ? bind->elementForName("jid") : nullptr;
            auto jid = jidElement ? XMPPJID::jidWithString(jidElement->stringValue()) : std::nullopt;
            if (!jid) {
                closeAfterWriting(streamError(XMPPStreamNegotiationFailed, "Resource binding gave no JID"));
                return;
            }
            s.setMyJID(jid);
            XMPPElementPtr current;
            {
                std::lock_guard lock(snapshotMutex);
                current = features;
            }
            auto session = current ? current->elementForName("session", XMPPSessionNamespace) : nullptr;
            if (session && !session->elementForName("optional")) {
                setState(XMPPStreamStateStartSession);
                sessionID = s.generateUUID();
                auto iqSession = XMPPIQ::iqWithType("set", std::nullopt, sessionID,
                                                    XMPPElement::elementWithName("session", XMPPSessionNamespace));
                writeText(iqSession->compactXMLString(), nullptr);
                return;
            }
            finishAuthentication();
            return;
        }
        auto jid = s.myJID();
        if (!bindRetried && jid && !jid->resource().empty()) {
            // The resource was refused: let the server choose one.
            bindRetried = true;
            sendBind(false);
            return;
        }
        closeAfterWriting(streamError(XMPPStreamNegotiationFailed, "Resource binding failed"));
    }

    void handleStartSession(const XMPPElementPtr& element) {
        auto iq = XMPPIQ::iqFromElement(element);
        if (!iq || iq->elementID() != sessionID) return;
        if (iq->isResultIQ()) {
            finishAuthentication();
        } else {
            closeAfterWriting(streamError(XMPPStreamNegotiationFailed, "Session establishment failed"));
        }
    }

    void finishAuthentication() {
        setState(XMPPStreamStateConnected);
        setupKeepAlive();
        notify([](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidAuthenticate(st); });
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
                [iq, handled](Impl& impl) {
                    if (!handled->load()) impl.answerUnhandled(iq);
                });
        } else if (name == "message") {
            auto message = XMPPMessage::messageFromElement(element);
            notify([message](XMPPStreamDelegate& d, XMPPStream& st) { d.xmppStreamDidReceiveMessage(st, message); });
        } else if (name == "presence") {
            auto presence = XMPPPresence::presenceFromElement(element);
            notify([presence](XMPPStreamDelegate& d, XMPPStream& st) {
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
    if (impl_) impl_->shutdown();
}

std::string XMPPStream::hostName() const {
    std::lock_guard lock(settingsMutex_);
    return hostName_;
}
void XMPPStream::setHostName(std::string hostName) {
    std::lock_guard lock(settingsMutex_);
    hostName_ = std::move(hostName);
}
std::uint16_t XMPPStream::hostPort() const {
    std::lock_guard lock(settingsMutex_);
    return hostPort_;
}
void XMPPStream::setHostPort(std::uint16_t port) {
    std::lock_guard lock(settingsMutex_);
    hostPort_ = port == 0 ? kDefaultPort : port;
}
std::optional<XMPPJID> XMPPStream::myJID() const {
    std::lock_guard lock(settingsMutex_);
    return myJID_;
}
void XMPPStream::setMyJID(std::optional<XMPPJID> jid) {
    std::lock_guard lock(settingsMutex_);
    myJID_ = std::move(jid);
}
XMPPStreamStartTLSPolicy XMPPStream::startTLSPolicy() const {
    std::lock_guard lock(settingsMutex_);
    return startTLSPolicy_;
}
void XMPPStream::setStartTLSPolicy(XMPPStreamStartTLSPolicy policy) {
    std::lock_guard lock(settingsMutex_);
    startTLSPolicy_ = policy;
}
std::string XMPPStream::trustedCAFile() const {
    std::lock_guard lock(settingsMutex_);
    return trustedCAFile_;
}
void XMPPStream::setTrustedCAFile(std::string path) {
    std::lock_guard lock(settingsMutex_);
    trustedCAFile_ = std::move(path);
}
std::size_t XMPPStream::maxStanzaSize() const {
    std::lock_guard lock(settingsMutex_);
    return maxStanzaSize_;
}
void XMPPStream::setMaxStanzaSize(std::size_t bytes) {
    std::lock_guard lock(settingsMutex_);
    maxStanzaSize_ = bytes;
}
double XMPPStream::keepAliveInterval() const {
    std::lock_guard lock(settingsMutex_);
    return keepAliveInterval_;
}
void XMPPStream::setKeepAliveInterval(double seconds) {
    {
        std::lock_guard lock(settingsMutex_);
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
    std::lock_guard lock(modulesMutex_);
    std::erase_if(modules_, [](const std::weak_ptr<XMPPModule>& m) { return m.expired(); });
    modules_.push_back(module);
}
void XMPPStream::unregisterModule(const XMPPModule* module) {
    std::lock_guard lock(modulesMutex_);
    std::erase_if(modules_, [module](const std::weak_ptr<XMPPModule>& m) {
        auto strong = m.lock();
        return !strong || strong.get() == module;
    });
}
std::vector<std::shared_ptr<XMPPModule>> XMPPStream::registeredModules() const {
    std::lock_guard lock(modulesMutex_);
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
    auto m = impl_->offeredMechanisms();
    return std::find(m.begin(), m.end(), XMPPSCRAMSHA1Authentication::kMechanism) != m.end();
}
bool XMPPStream::supportsPlainAuthentication() const {
    auto m = impl_->offeredMechanisms();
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
    impl_->post([element, xml = std::move(xml)](Impl& impl) { impl.sendStanza(element, xml); });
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
    std::lock_guard lock(impl_->snapshotMutex);
    return impl_->root;
}

XMPPElementPtr XMPPStream::serverFeatures() const {
    std::lock_guard lock(impl_->snapshotMutex);
    return impl_->features;
}

void XMPPStream::setFeatureNegotiator(std::shared_ptr<XMPPStreamFeatureNegotiator> negotiator) {
    impl_->post([negotiator = std::move(negotiator)](Impl& impl) { impl.negotiator = negotiator; });
}

void XMPPStream::setByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter) {
    impl_->post([filter = std::move(filter)](Impl& impl) { impl.filter = filter; });
}

void XMPPStream::restartStream() {
    impl_->post([](Impl& impl) {
        if (impl.socketOpen() && impl.state() != XMPPStreamStateDisconnected) impl.restart();
    });
}
