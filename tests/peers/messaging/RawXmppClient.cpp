/*
 * Speaks XMPP over a plain socket so that tests control each step and see each element the server
 * sends. Outgoing XML goes through `send`, is deflated once compression is on, and leaves through
 * `writeAll`; incoming bytes go through `readSome` and `inflateBlock` into the buffer `text`, from
 * which `cut` takes whole elements for `Element::parse`. `Impl` holds the socket, TLS and zlib
 * state that these steps share. The calls must follow the protocol's order, as `signIn` does:
 * connect, stream, TLS, stream, authentication, optionally stream and compression, then stream and
 * bind.
 */
#include "RawXmppClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include "peers/messaging/MessagingService.h"

namespace peertest {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The result never goes below 0, because `poll` takes a negative time-out as waiting without end.
// With 0 it still checks the descriptor once.
int remainingMs(SteadyClock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool waitFd(int fd, short events, SteadyClock::time_point end) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, remainingMs(end));
        // A hang-up or socket error also makes `poll` return a positive count, so true means only
        // that the next read or write will not block; that call then reports the error.
        if (r > 0) return true;
        // An interrupted wait starts again with the time that is left, so signals do not extend
        // the deadline.
        if (r == 0 || errno != EINTR) return false;
    }
}

std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts keep bytes from 0x80 up from turning negative where `char` is signed. "Man"
        // gives 0x4D616E, which splits into 19, 22, 5 and 46, or "TWFu".
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One or two bytes can be left over. They are shifted to the top of the 24 bits and padded:
    // "M" gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// Copies a libxml2 node and everything below it into an `Element`, calling itself for child
// elements. Nothing in the result points into the document, so that can be freed afterwards.
Element fromNode(xmlNode* node) {
    Element e;
    e.name = reinterpret_cast<const char*>(node->name);
    if (node->ns && node->ns->href) e.xmlns = reinterpret_cast<const char*>(node->ns->href);
    for (xmlAttr* a = node->properties; a; a = a->next) {
        // The returned string belongs to the caller and has to be freed. It can be null for an
        // empty attribute, which is stored as an empty string.
        xmlChar* v = xmlNodeListGetString(node->doc, a->children, 1);
        e.attributes.emplace_back(reinterpret_cast<const char*>(a->name), v ? reinterpret_cast<const char*>(v) : "");
        xmlFree(v);
    }
    for (xmlNode* c = node->children; c; c = c->next) {
        // Only text directly inside this element is joined into `text`; text of nested elements
        // stays with them.
        if (c->type == XML_ELEMENT_NODE) e.children.push_back(fromNode(c));
        else if (c->type == XML_TEXT_NODE && c->content) e.text += reinterpret_cast<const char*>(c->content);
    }
    return e;
}

}  // namespace

// Returns the first element found in `xml`; anything after it is ignored. Malformed XML, or a
// string with no element, gives nullopt.
std::optional<Element> Element::parse(const std::string& xml) {
    // The stream's prefixes are declared for elements cut out of it.
    const std::string wrapped = "<w xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" +
                                xml + "</w>";
    xmlDoc* doc = xmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return std::nullopt;
    std::optional<Element> out;
    xmlNode* root = xmlDocGetRootElement(doc);
    for (xmlNode* c = root ? root->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) {
            out = fromNode(c);
            break;
        }
    xmlFreeDoc(doc);
    return out;
}

// An absent attribute gives nullopt, while one that is present but empty gives an empty string.
std::optional<std::string> Element::attr(const std::string& n) const {
    for (const auto& [k, v] : attributes)
        if (k == n) return v;
    return std::nullopt;
}

// Looks at direct children only and returns the first match, with an empty `ns` matching any
// namespace. The pointer leads into `children`, so it is valid only while this element lives and
// is not changed.
const Element* Element::child(const std::string& n, const std::string& ns) const {
    for (const auto& c : children)
        if (c.name == n && (ns.empty() || c.xmlns == ns)) return &c;
    return nullptr;
}

std::vector<std::string> Element::childNames() const {
    std::vector<std::string> names;
    for (const auto& c : children) names.push_back(c.name);
    return names;
}

// Connection state kept out of the header. The service is held by reference and must outlive the
// client.
struct RawXmppClient::Impl {
    const peers::MessagingService& service;
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool compressed = false;
    z_stream deflater{};
    z_stream inflater{};
    std::string text;  // decompressed bytes not yet cut into elements
    // Set when the server closes its stream or the socket ends. It is how callers tell an end from
    // a time-out.
    bool closed = false;
    int counter = 0;

    explicit Impl(const peers::MessagingService& s) : service(s) {}
    ~Impl() {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        // `SSL_set_fd` leaves ownership of the descriptor with the caller, so freeing the TLS
        // object does not close it.
        if (fd >= 0) ::close(fd);
        // `compress` sets this flag only after setting up both zlib states, so they are torn down
        // only when they exist.
        if (compressed) {
            deflateEnd(&deflater);
            inflateEnd(&inflater);
        }
    }

    // Writes everything or returns false; the ten seconds cover the whole call, not each wait.
    // After a failure, part of the data may already have been sent.
    bool writeAll(const std::string& bytes) {
        const auto end = SteadyClock::now() + std::chrono::seconds(10);
        size_t done = 0;
        while (done < bytes.size()) {
            if (ssl) {
                const int n = SSL_write(ssl, bytes.data() + done, static_cast<int>(bytes.size() - done));
                if (n > 0) {
                    done += static_cast<size_t>(n);
                    continue;
                }
                // TLS may need to read before it can write, so both directions are waited for.
                // `done` has not moved, so the call is repeated with the same pointer and length,
                // as OpenSSL requires.
                const int err = SSL_get_error(ssl, n);
                if (err == SSL_ERROR_WANT_WRITE && waitFd(fd, POLLOUT, end)) continue;
                if (err == SSL_ERROR_WANT_READ && waitFd(fd, POLLIN, end)) continue;
                return false;
            }
            // `MSG_NOSIGNAL` turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the whole test process.
            const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFd(fd, POLLOUT, end)) return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Raw bytes from the socket (after TLS); empty on time-out, nullopt when it ended.
    std::optional<std::string> readSome(SteadyClock::time_point end) {
        char buf[16384];
        for (;;) {
            if (ssl) {
                // The read is tried before any wait, because OpenSSL may already hold decrypted
                // bytes that `poll` on the socket cannot see.
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) return std::string(buf, static_cast<size_t>(n));
                const int err = SSL_get_error(ssl, n);
                if (err == SSL_ERROR_WANT_READ) {
                    if (!waitFd(fd, POLLIN, end)) return std::string();
                    continue;
                }
                if (err == SSL_ERROR_WANT_WRITE) {
                    if (!waitFd(fd, POLLOUT, end)) return std::string();
                    continue;
                }
                return std::nullopt;
            }
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) return std::string(buf, static_cast<size_t>(n));
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (!waitFd(fd, POLLIN, end)) return std::string();
                continue;
            }
            return std::nullopt;
        }
    }

    // The zlib state carries over from call to call, so blocks must be passed in the order
    // received. Corrupt data gives nullopt.
    std::optional<std::string> inflateBlock(const std::string& in) {
        std::string out;
        inflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        inflater.avail_in = static_cast<uInt>(in.size());
        char buf[65536];
        do {
            inflater.next_out = reinterpret_cast<Bytef*>(buf);
            inflater.avail_out = sizeof buf;
            const int r = inflate(&inflater, Z_SYNC_FLUSH);
            // `Z_BUF_ERROR` only means no progress was possible. If the output exactly filled the
            // 65536 bytes, the loop runs once more, gets this code with nothing new, and ends.
            if (r != Z_OK && r != Z_BUF_ERROR && r != Z_STREAM_END) return std::nullopt;
            out.append(buf, sizeof buf - inflater.avail_out);
        } while (inflater.avail_in > 0 || inflater.avail_out == 0);
        return out;
    }

    std::string deflateBlock(const std::string& in) {
        std::string out;
        deflater.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        deflater.avail_in = static_cast<uInt>(in.size());
        char buf[65536];
        do {
            deflater.next_out = reinterpret_cast<Bytef*>(buf);
            deflater.avail_out = sizeof buf;
            // The flush pushes out all pending output, so the server can decode this stanza
            // without waiting for the next one. A full output buffer means more may be pending,
            // hence the loop.
            deflate(&deflater, Z_PARTIAL_FLUSH);
            out.append(buf, sizeof buf - deflater.avail_out);
        } while (deflater.avail_out == 0);
        return out;
    }

    // Cuts the next complete top-level element (or stream header) out of `text`.
    std::optional<std::string> cut() {
        // Until an element is complete, `text` keeps it and nullopt is returned, so the next call
        // scans it again with more data behind it.
        size_t i = 0;
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i >= text.size()) return std::nullopt;
        if (text.compare(i, 5, "<?xml") == 0) {
            const auto e = text.find("?>", i);
            if (e == std::string::npos) return std::nullopt;
            text.erase(0, e + 2);
            return cut();
        }
        // The header's end tag comes only when the stream closes, so counting it as an open
        // element would keep the depth from returning to 0. It is dropped instead, and the search
        // goes on with what follows.
        if (text.compare(i, 14, "<stream:stream") == 0) {
            const auto e = text.find('>', i);
            if (e == std::string::npos) return std::nullopt;
            text.erase(0, e + 1);
            return cut();
        }
        if (text.compare(i, 16, "</stream:stream>") == 0) {
            closed = true;
            text.erase(0, i + 16);
            return std::nullopt;
        }
        // Start tags add one, end tags take one away and self-closing tags change nothing. For
        // `<a><b/></a>` the depth runs 1, 1, 0 and the element ends there; a lone `<b/>` stays at
        // 0 and is complete at once.
        int depth = 0;
        size_t p = i;
        while (p < text.size()) {
            const auto open = text.find('<', p);
            if (open == std::string::npos) return std::nullopt;
            const auto close = text.find('>', open);
            if (close == std::string::npos) return std::nullopt;
            if (text[open + 1] == '/') --depth;
            else if (text[close - 1] != '/') ++depth;
            p = close + 1;
            if (depth == 0) {
                std::string element = text.substr(i, p - i);
                text.erase(0, p);
                return element;
            }
        }
        return std::nullopt;
    }
};

RawXmppClient::RawXmppClient(const peers::MessagingService& service)
    : impl_(std::make_unique<Impl>(service)) {}
RawXmppClient::~RawXmppClient() = default;

// The connection is made while the socket still blocks; it is switched to non-blocking afterwards,
// because the deadlines in `writeAll` and `readSome` depend on calls that return at once.
// `inet_pton` resolves no names, so the host must be a numeric IPv4 address.
bool RawXmppClient::connect() {
    impl_->fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(impl_->service.c2sPort()));
    inet_pton(AF_INET, impl_->service.host().c_str(), &addr.sin_addr);
    if (::connect(impl_->fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
    ::fcntl(impl_->fd, F_SETFL, ::fcntl(impl_->fd, F_GETFL) | O_NONBLOCK);
    return true;
}

// Sends the bytes as they are, without compression, and counts them as they stand before TLS. The
// outcome of the write is not passed on.
void RawXmppClient::sendRaw(const std::string& bytes) {
    bytesSent_ += bytes.size();
    impl_->writeAll(bytes);
}

void RawXmppClient::send(const std::string& xml) {
    // Counted before compression, while `sendRaw` counts after it, so the two totals can be
    // compared to see what compression saves.
    textSent_ += xml.size();
    sendRaw(impl_->compressed ? impl_->deflateBlock(xml) : xml);
}

// Does one successful read at most. False covers a time-out, an ended connection and data that
// cannot be inflated; only the ended connection sets `closed`.
bool RawXmppClient::readMore(Ms limit) {
    const auto end = SteadyClock::now() + limit;
    auto raw = impl_->readSome(end);
    if (!raw) {
        impl_->closed = true;
        return false;
    }
    if (raw->empty()) return false;
    bytesReceived_ += raw->size();
    if (impl_->compressed) {
        raw = impl_->inflateBlock(*raw);
        if (!raw) return false;
    }
    textReceived_ += raw->size();
    impl_->text += *raw;
    return true;
}

std::optional<std::string> RawXmppClient::nextElementText(Ms limit) {
    const auto end = SteadyClock::now() + limit;
    for (;;) {
        // The buffer is tried before the clock, so an element already received is returned even
        // with a limit of 0. `next` and `drain` count on this when their time has run out.
        if (auto e = impl_->cut()) return e;
        if (impl_->closed) return std::nullopt;
        const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!readMore(left) && impl_->closed) {
            if (auto e = impl_->cut()) return e;
            return std::nullopt;
        }
    }
}

// Nullopt stands for a time-out, an ended stream and unparsable text alike.
std::optional<Element> RawXmppClient::nextElement(Ms limit) {
    auto text = nextElementText(limit);
    if (!text) return std::nullopt;
    return Element::parse(*text);
}

std::optional<Element> RawXmppClient::next(const std::string& name, Ms limit) {
    const auto end = SteadyClock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
        auto e = nextElement(left.count() > 0 ? left : Ms(0));
        if (!e) return std::nullopt;
        if (e->name == name) return e;
        // Elements passed over are kept in `skipped` in order of arrival; later calls do not
        // return them again.
        skipped.push_back(std::move(*e));
    }
}

// Uses a ping as a fence: the server answers the stanzas of a stream in order, so whatever it sent
// because of earlier ones arrives before the ping's answer. That answer is left out of the result,
// and an error reply ends the wait just as well.
std::vector<Element> RawXmppClient::drain(Ms limit) {
    // Each drain has its own id, so a late answer to drain1 cannot end drain2.
    const std::string id = "drain" + std::to_string(++impl_->counter);
    send("<iq type='get' id='" + id + "' to='" + impl_->service.domain() +
         "'><ping xmlns='urn:xmpp:ping'/></iq>");
    std::vector<Element> got;
    const auto end = SteadyClock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
        auto e = nextElement(left.count() > 0 ? left : Ms(0));
        if (!e) {
            // On a time-out the elements so far are still returned, with this marker as the last
            // one.
            got.push_back(Element{"drain-timed-out", {}, {}, {}, {}});
            return got;
        }
        if (e->name == "iq" && e->attr("id") == id) return got;
        got.push_back(std::move(*e));
    }
}

// Elements that arrive while waiting are read and discarded.
bool RawXmppClient::waitForClose(Ms limit) {
    const auto end = SteadyClock::now() + limit;
    while (!impl_->closed) {
        const auto left = std::chrono::duration_cast<Ms>(end - SteadyClock::now());
        if (left.count() <= 0) return false;
        if (auto e = nextElementText(left)) continue;
    }
    return true;
}

// Has to be called again after TLS, authentication and compression, since each of them starts a
// new stream. The server's header is dropped by `cut`, so the first element expected is the
// features.
std::optional<Element> RawXmppClient::openStream() {
    send("<?xml version='1.0'?><stream:stream to='" + impl_->service.domain() +
         "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>");
    return next("features");
}

bool RawXmppClient::startTls() {
    send("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
    auto proceed = nextElement();
    if (!proceed || proceed->name != "proceed") return false;
    Impl& s = *impl_;
    s.ctx = SSL_CTX_new(TLS_client_method());
    // Verification, the trusted CA file and the expected host name all have to be set before the
    // handshake, which then fails on a wrong certificate. The name checked is the service's
    // domain, though the socket went to its host address.
    SSL_CTX_set_verify(s.ctx, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_load_verify_locations(s.ctx, s.service.caFile().c_str(), nullptr) != 1) return false;
    // From here on `writeAll` and `readSome` use TLS, because they test this pointer.
    s.ssl = SSL_new(s.ctx);
    SSL_set_fd(s.ssl, s.fd);
    SSL_set_tlsext_host_name(s.ssl, s.service.domain().c_str());
    SSL_set1_host(s.ssl, s.service.domain().c_str());
    const auto end = SteadyClock::now() + std::chrono::seconds(10);
    for (;;) {
        const int r = SSL_connect(s.ssl);
        if (r == 1) break;
        const int err = SSL_get_error(s.ssl, r);
        if (err == SSL_ERROR_WANT_READ && waitFd(s.fd, POLLIN, end)) continue;
        if (err == SSL_ERROR_WANT_WRITE && waitFd(s.fd, POLLOUT, end)) continue;
        return false;
    }
    return SSL_get_verify_result(s.ssl) == X509_V_OK;
}

bool RawXmppClient::authPlain(const std::string& user, const std::string& password) {
    // PLAIN is an empty authorisation identity, the user and the password, separated by NUL bytes.
    // They are built with a count, since the literal "\0" would convert to an empty string. User
    // "al" with password "x" gives "AGFsAHg=".
    send("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>" +
         base64(std::string(1, '\0') + user + std::string(1, '\0') + password) + "</auth>");
    auto answer = nextElement();
    return answer && answer->name == "success";
}

bool RawXmppClient::compress(const std::string& method) {
    send("<compress xmlns='http://jabber.org/protocol/compress'><method>" + method + "</method></compress>");
    auto answer = nextElement();
    if (!answer || answer->name != "compressed") {
        // The refusal is kept so that a test can look at its reason.
        if (answer) skipped.push_back(*answer);
        return false;
    }
    Impl& s = *impl_;
    deflateInit(&s.deflater, 9);
    inflateInit(&s.inflater);
    s.compressed = true;
    // Whatever followed <compressed/> in the same read was already compressed.
    if (!s.text.empty()) {
        // `text` got these bytes while compression was still off, so they are inflated here,
        // before `cut` sees them as XML.
        auto rest = s.inflateBlock(s.text);
        s.text = rest ? *rest : std::string();
    }
    return true;
}

std::optional<std::string> RawXmppClient::bind(const std::string& resource, Presence presence) {
    send("<iq type='set' id='bind1'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><resource>" + resource +
         "</resource></bind></iq>");
    // Stanzas that arrive ahead of the answer end up in `skipped`.
    auto answer = next("iq");
    if (!answer || answer->attr("type") != "result") return std::nullopt;
    const Element* b = answer->child("bind");
    const Element* jid = b ? b->child("jid") : nullptr;
    if (!jid) return std::nullopt;
    // The JID is taken from the answer, as the server may assign another resource than the one
    // requested.
    fullJid_ = jid->text;
    if (presence == Presence::initial) send("<presence/>");
    return fullJid_;
}

bool RawXmppClient::signIn(const std::string& user, const std::string& password, bool compressed,
                           const std::string& resource, Presence presence) {
    // The chain stops at the first step that fails, because each one needs the state the previous
    // one set up.
    if (!connect() || !openStream() || !startTls() || !openStream() || !authPlain(user, password))
        return false;
    if (compressed && (!openStream() || !compress())) return false;
    // Compression, if wanted, takes one more stream, so this is the third stream without it and
    // the fourth with it.
    return openStream().has_value() && bind(resource, presence).has_value();
}

}  // namespace peertest
