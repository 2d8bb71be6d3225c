#include "xmpp/XMPPStreamTransport.h"

#include "platform/NeverDestroyed.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <utility>
#include <sys/socket.h>

using asio::ip::tcp;

namespace {

XMPPErrorPtr socketError(const asio::error_code& ec) {
    if (ec == asio::error::connection_refused) {
        return XMPPError::errorWithDomain(XMPPPOSIXErrorDomain, ECONNREFUSED, "Connection refused");
    }
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        return XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketClosedError, "Socket closed by remote peer");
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

std::vector<platform::Data> peerChain(SSL* ssl) {
    std::vector<platform::Data> chain;
    if (STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(ssl)) {
        for (int i = 0; i < sk_X509_num(certificates); ++i) {
            X509* cert = sk_X509_value(certificates, i);
            int len = i2d_X509(cert, nullptr);
            if (len <= 0) continue;
            platform::Data der(static_cast<std::size_t>(len));
            unsigned char* p = der.data();
            i2d_X509(cert, &p);
            chain.push_back(std::move(der));
        }
    }
    return chain;
}

// One client context for every connection of the process: making one costs milliseconds. It
// holds no per-connection state: the server name goes on each SSL, the certificate is evaluated
// after the handshake (XMPPTrust), and no sessions are cached or resumed.
std::shared_ptr<asio::ssl::context> sharedClientContext() {
    static platform::NeverDestroyed<std::shared_ptr<asio::ssl::context>> context([] {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        ctx->set_verify_mode(asio::ssl::verify_none);  // the trust is evaluated after the handshake
        SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
        SSL_CTX_set_session_cache_mode(ctx->native_handle(), SSL_SESS_CACHE_OFF);
        return ctx;
    }());
    return *context;
}

}  // namespace

// --- byte filter layer

void XMPPByteFilterLayer::writeData(platform::Data data) {
    if (!filter_) return;
    platform::Data out = filter_->outgoing(data);
    if (auto failed = filter_->failure()) {
        onError(failed);
        return;
    }
    writeDataToChildLayer(std::move(out));
}

void XMPPByteFilterLayer::handleDataRead(platform::Data data) {
    if (!filter_) return;
    platform::Data in = filter_->incoming(data);
    if (auto failed = filter_->failure()) {
        onError(failed);
        return;
    }
    if (!in.empty()) writeDataToParentLayer(std::move(in));
}

// --- connection layer: the socket, TLS, and the write queue

class XMPPConnectionLayer : public XMPPStreamLayer, public std::enable_shared_from_this<XMPPConnectionLayer> {
public:
    XMPPConnectionLayer(asio::io_context& io, std::function<std::shared_ptr<void>()> lockOwner)
        : io_(io), lockOwner_(std::move(lockOwner)) {}

    // A handler taking `Args` that runs only while the stream and this layer live and the
    // layer is open.
    template <class... Args, class Fn>
    auto guard(Fn fn) {
        return [lock = lockOwner_, weak = weak_from_this(), fn = std::move(fn)](Args... args) mutable {
            auto owner = lock();
            auto self = weak.lock();
            if (!owner || !self || self->closed_) return;
            fn(*self, std::forward<Args>(args)...);
        };
    }

    std::function<void()> onConnected;
    std::function<void(std::size_t)> onBytesRead;
    std::function<void(std::size_t bytes, bool queueEmpty)> onBytesWritten;

    bool isOpen() const {
        return !closed_ && ((socket_ && socket_->is_open()) || (tls_ && tls_->lowest_layer().is_open()));
    }

    void connect(const std::string& host, std::uint16_t port) {
        // An address is connected to as it is: no resolver (a look-up thread per connection).
        asio::error_code notAnAddress;
        const auto address = asio::ip::make_address(host, notAnAddress);
        if (!notAnAddress) {
            socket_ = std::make_shared<tcp::socket>(io_);
            socket_->async_connect(tcp::endpoint(address, port),
                                   guard<const asio::error_code&>([keep = socket_](XMPPConnectionLayer& self,
                                                                                   const asio::error_code& error) {
                                       self.connected(error);
                                   }));
            return;
        }
        // Held by their pending handlers too: they must neither move nor die before those run.
        resolver_ = std::make_shared<tcp::resolver>(io_);
        resolver_->async_resolve(
            host, std::to_string(port),
            guard<const asio::error_code&, tcp::resolver::results_type>(
                [keep = resolver_](XMPPConnectionLayer& self, const asio::error_code& ec,
                                   tcp::resolver::results_type results) { self.resolved(ec, std::move(results)); }));
    }

    void writeData(platform::Data data) override {
        if (!isOpen() || writeFailure_) return;
        writes_.push_back(std::make_shared<platform::Data>(std::move(data)));
        pumpWrites();
    }

    // The bottom of the stack reads from the socket itself.
    void handleDataRead(platform::Data) override {}

    void pauseReading() { readPaused_ = true; }
    void resumeReading() {
        readPaused_ = false;
        startReading();
    }

    void startTLS(const std::string& serverName,
                  std::function<void(const XMPPErrorPtr&, std::vector<platform::Data>)> done) {
        if (!socket_ || closed_) return;
        if (reading_) {
            // Cannot happen (reading is paused first); never move a socket with a read on it.
            onError(XMPPError::errorWithDomain(XMPPStreamErrorDomain, XMPPStreamNegotiationFailed,
                                               "Read pending at STARTTLS"));
            return;
        }
        sslContext_ = sharedClientContext();
        tls_ = std::make_shared<asio::ssl::stream<tcp::socket>>(std::move(*socket_), *sslContext_);
        socket_.reset();
        if (!serverName.empty() && !isIPAddress(serverName)) {
            SSL_set_tlsext_host_name(tls_->native_handle(), serverName.c_str());
        }
        tls_->async_handshake(
            asio::ssl::stream_base::client,
            guard<const asio::error_code&>([done = std::move(done), keepTls = tls_, keepContext = sslContext_](
                                               XMPPConnectionLayer& self, const asio::error_code& ec) {
                if (ec) {
                    done(XMPPError::errorWithDomain(XMPPTLSErrorDomain, ec.value(),
                                                    "TLS handshake failed: " + ec.message()),
                         {});
                    return;
                }
                done(nullptr, peerChain(self.tls_->native_handle()));
            }));
    }

    void close() {
        closed_ = true;
        asio::error_code ignored;
        if (resolver_) resolver_->cancel();
        if (tls_) {
            tls_->lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
            tls_->lowest_layer().close(ignored);
        }
        if (socket_) {
            socket_->shutdown(tcp::socket::shutdown_both, ignored);
            socket_->close(ignored);
        }
        // Released later: their handlers may be on the stack.
        asio::post(io_, [t = std::move(tls_), s = std::move(socket_), r = std::move(resolver_),
                         c = std::move(sslContext_)]() mutable {});
        writes_.clear();
    }

private:
    void resolved(const asio::error_code& ec, tcp::resolver::results_type results) {
        if (ec) {
            onError(XMPPError::errorWithDomain(XMPPSocketErrorDomain, XMPPSocketOtherError,
                                               "Cannot resolve the host: " + ec.message()));
            return;
        }
        socket_ = std::make_shared<tcp::socket>(io_);
        asio::async_connect(*socket_, results,
                            guard<const asio::error_code&, const tcp::endpoint&>(
                                [keep = socket_](XMPPConnectionLayer& self, const asio::error_code& error,
                                                 const tcp::endpoint&) { self.connected(error); }));
    }

    void connected(const asio::error_code& ec) {
        if (ec) {
            onError(socketError(ec));
            return;
        }
        asio::error_code ignored;
        socket_->set_option(tcp::no_delay(true), ignored);
        auto self = shared_from_this();
        onConnected();
        startReading();
    }

    void startReading() {
        if (reading_ || !isOpen()) return;
        if (readPaused_) {
            if (writeFailure_) onError(writeFailure_);  // nothing more will come to end it
            return;
        }
        reading_ = true;
        auto handler = guard<const asio::error_code&, std::size_t>(
            [keepTls = tls_, keepSocket = socket_, keepContext = sslContext_](
                XMPPConnectionLayer& self, const asio::error_code& ec, std::size_t n) { self.didRead(ec, n); });
        acknowledgeAtOnce();
        if (tls_) {
            tls_->async_read_some(asio::buffer(readBuffer_), handler);
        } else {
            socket_->async_read_some(asio::buffer(readBuffer_), handler);
        }
    }

    // Servers hold a small write (a stream header after a TLS session ticket) until the previous
    // one is acknowledged; a delayed ACK would stall every negotiation step by ~40 ms. Linux clears
    // the flag after use, so it is set before every read.
    void acknowledgeAtOnce() {
#ifdef TCP_QUICKACK
        int on = 1;
        int fd = tls_ ? tls_->lowest_layer().native_handle() : socket_->native_handle();
        ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
    }

    void didRead(const asio::error_code& ec, std::size_t n) {
        reading_ = false;
        if (ec) {
            if (ec != asio::error::operation_aborted) onError(socketError(ec));
            return;
        }
        auto self = shared_from_this();  // through the layers above
        onBytesRead(n);
        writeDataToParentLayer(
            platform::Data(readBuffer_.begin(), readBuffer_.begin() + static_cast<std::ptrdiff_t>(n)));
        if (!closed_) startReading();
    }

    // Writes queued behind one under way leave together, up to a TLS record's worth: one
    // record and one send for the lot. Each is still reported on its own, in order.
    static constexpr std::size_t kJoinedBytes = 16 * 1024;
    static constexpr std::size_t kJoinedWrites = 64;

    void pumpWrites() {
        if (writing_ || writes_.empty() || !isOpen()) return;
        writing_ = true;
        auto bytes = writes_.front();
        std::size_t count = 1;
        std::size_t total = bytes->size();
        while (count < writes_.size() && count < kJoinedWrites && total + writes_[count]->size() <= kJoinedBytes)
            total += writes_[count++]->size();
        if (count > 1) {
            auto joined = std::make_shared<platform::Data>();
            joined->reserve(total);
            for (std::size_t i = 0; i < count; ++i) joined->insert(joined->end(), writes_[i]->begin(), writes_[i]->end());
            bytes = std::move(joined);
        }
        writingCount_ = count;
        auto handler = guard<const asio::error_code&, std::size_t>(
            [bytes, keepTls = tls_, keepSocket = socket_, keepContext = sslContext_](
                XMPPConnectionLayer& self, const asio::error_code& ec, std::size_t n) { self.didWrite(ec, n); });
        if (tls_) {
            asio::async_write(*tls_, asio::buffer(*bytes), handler);
        } else {
            asio::async_write(*socket_, asio::buffer(*bytes), handler);
        }
    }

    void didWrite(const asio::error_code& ec, std::size_t) {
        writing_ = false;
        if (ec) {
            if (ec == asio::error::operation_aborted) return;
            // A peer that closes right after its last words (a stream error) fails our writes
            // while those words still wait to be read: the read side delivers them and then
            // reports the end. Without a read under way, the end is now.
            writeFailure_ = socketError(ec);
            writes_.clear();
            if (!reading_) onError(writeFailure_);
            return;
        }
        auto self = shared_from_this();
        // Off the queue before any report: a write made from a report starts behind them.
        std::array<std::size_t, kJoinedWrites> sizes{};
        const std::size_t count = std::min(std::exchange(writingCount_, 0), writes_.size());
        for (std::size_t i = 0; i < count; ++i) {
            sizes[i] = writes_.front()->size();
            writes_.pop_front();
        }
        for (std::size_t i = 0; i < count && !closed_; ++i) onBytesWritten(sizes[i], i + 1 == count && writes_.empty());
        if (!closed_) pumpWrites();
    }

    asio::io_context& io_;
    std::function<std::shared_ptr<void>()> lockOwner_;
    std::shared_ptr<tcp::resolver> resolver_;
    std::shared_ptr<tcp::socket> socket_;
    std::shared_ptr<asio::ssl::context> sslContext_;
    std::shared_ptr<asio::ssl::stream<tcp::socket>> tls_;
    std::array<std::uint8_t, 16384> readBuffer_{};
    bool reading_ = false;
    bool readPaused_ = false;
    std::deque<std::shared_ptr<platform::Data>> writes_;
    bool writing_ = false;
    std::size_t writingCount_ = 0;  // queued writes the write under way carries
    XMPPErrorPtr writeFailure_;  // the socket took no more writes; reading goes on to the end
    bool closed_ = false;
};

// --- the stack

XMPPStreamTransport::XMPPStreamTransport(asio::io_context& io, std::function<std::shared_ptr<void>()> lockOwner,
                                         XMPPStreamTransportDelegate& delegate)
    : io_(io), delegate_(delegate), connection_(std::make_shared<XMPPConnectionLayer>(io, std::move(lockOwner))) {
    connection_->onError = [this](const XMPPErrorPtr& error) { fail(error); };
    connection_->onConnected = [this] { delegate_.transportDidConnect(); };
    connection_->onBytesRead = [this](std::size_t n) { delegate_.transportDidReceiveBytes(n); };
    connection_->onBytesWritten = [this](std::size_t n, bool queueEmpty) { didWriteBlock(n, queueEmpty); };
    connection_->setParentLayer(this);
    setChildLayer(connection_.get());
}

XMPPStreamTransport::~XMPPStreamTransport() {
    if (!closed_) close();
}

void XMPPStreamTransport::connect(const std::string& host, std::uint16_t port) { connection_->connect(host, port); }

bool XMPPStreamTransport::isOpen() const { return !closed_ && connection_->isOpen(); }

XMPPErrorPtr XMPPStreamTransport::write(const std::string& text, XMPPElementPtr element) {
    if (!isOpen()) return nullptr;
    inFlight_.push_back(std::move(element));
    inWrite_ = true;
    writeData(platform::Data(text.begin(), text.end()));
    inWrite_ = false;
    XMPPErrorPtr failed = std::move(writeFailure_);
    writeFailure_.reset();
    if (failed && !inFlight_.empty()) inFlight_.pop_back();
    return failed;
}

void XMPPStreamTransport::setByteFilter(std::shared_ptr<XMPPStreamByteFilter> filter) {
    if (!filter) return;
    auto layer = std::make_shared<XMPPByteFilterLayer>(std::move(filter));
    layer->onError = [this](const XMPPErrorPtr& error) { fail(error); };
    layer->setParentLayer(this);
    layer->setChildLayer(connection_.get());
    connection_->setParentLayer(layer.get());
    setChildLayer(layer.get());
    if (filter_) asio::post(io_, [old = std::move(filter_)] {});  // may be on the stack
    filter_ = std::move(layer);
}

void XMPPStreamTransport::pauseReading() { connection_->pauseReading(); }
void XMPPStreamTransport::resumeReading() { connection_->resumeReading(); }

void XMPPStreamTransport::startTLS(const std::string& serverName,
                                   std::function<void(const XMPPErrorPtr&, std::vector<platform::Data>)> done) {
    connection_->startTLS(serverName, std::move(done));
}

std::vector<XMPPElementPtr> XMPPStreamTransport::close() {
    closed_ = true;
    connection_->close();
    if (filter_) filter_->close();
    // The layers may be on the stack (this runs inside their events): released later.
    asio::post(io_, [c = connection_, f = filter_] {});
    std::vector<XMPPElementPtr> unsent;
    for (auto& element : inFlight_) {
        if (element) unsent.push_back(std::move(element));
    }
    inFlight_.clear();
    return unsent;
}

void XMPPStreamTransport::fail(const XMPPErrorPtr& error) {
    if (closed_) return;
    if (inWrite_) {
        if (!writeFailure_) writeFailure_ = error;
        return;
    }
    delegate_.transportDidFail(error);
}

void XMPPStreamTransport::didWriteBlock(std::size_t bytes, bool queueEmpty) {
    XMPPElementPtr element;
    if (!inFlight_.empty()) {
        element = std::move(inFlight_.front());
        inFlight_.pop_front();
    }
    delegate_.transportDidWrite(element, bytes, queueEmpty);
}
