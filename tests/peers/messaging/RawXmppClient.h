#pragma once
// A bare XMPP client for checking the local service byte by byte: plain TCP, STARTTLS with
// OpenSSL (verifying against the service's test CA), SASL PLAIN, zlib stream compression and
// resource binding, with top-level elements handed out as text and as parsed elements.
// Every read waits at most the given limit for the server; nothing sleeps.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace peers {
class MessagingService;
}

namespace peertest {

// A parsed element (libxml2 underneath): just what the checks read.
class Element {
public:
    static std::optional<Element> parse(const std::string& xml);
    std::string name;   // local name
    std::string xmlns;  // namespace URI
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // concatenated text children
    std::vector<Element> children;

    std::optional<std::string> attr(const std::string& n) const;
    const Element* child(const std::string& n, const std::string& ns = {}) const;
    std::vector<std::string> childNames() const;
};

class RawXmppClient {
public:
    using Ms = std::chrono::milliseconds;
    explicit RawXmppClient(const peers::MessagingService& service);
    ~RawXmppClient();

    bool connect();
    // Sends the stream header and returns the stream features element that follows.
    std::optional<Element> openStream();
    bool startTls();
    bool authPlain(const std::string& user, const std::string& password);
    // Sends <compress/> with the method; true when the server answers <compressed/>, after
    // which both directions are zlib (partial flush on the way out).
    bool compress(const std::string& method = "zlib");
    // Whether a bound session announces itself (the service's own clients do not).
    enum class Presence { initial, none };
    // Binds the resource and sends initial presence unless told not to; the full JID.
    std::optional<std::string> bind(const std::string& resource, Presence presence = Presence::initial);
    // connect, STARTTLS, PLAIN, optional compression, bind: a signed-in client.
    bool signIn(const std::string& user, const std::string& password, bool compressed,
                const std::string& resource = "r", Presence presence = Presence::initial);

    void send(const std::string& xml);
    // Bytes written as they are, below compression and TLS framing.
    void sendRaw(const std::string& bytes);
    // The next top-level element as text; nullopt on time-out or when the stream ends.
    std::optional<std::string> nextElementText(Ms limit = Ms(20000));
    std::optional<Element> nextElement(Ms limit = Ms(20000));
    // The next element with that local name, skipping others (kept in `skipped`).
    std::optional<Element> next(const std::string& name, Ms limit = Ms(20000));
    // Sends a ping to the domain and collects every element until its answer: what the server
    // sent before it had handled everything this client sent earlier.
    std::vector<Element> drain(Ms limit = Ms(20000));
    // True once the server closed the stream or the connection.
    bool waitForClose(Ms limit = Ms(20000));

    const std::string& fullJid() const { return fullJid_; }
    std::size_t bytesSent() const { return bytesSent_; }
    std::size_t bytesReceived() const { return bytesReceived_; }
    // Bytes of XML text passed to send() / read from the stream after decompression.
    std::size_t textSent() const { return textSent_; }
    std::size_t textReceived() const { return textReceived_; }
    std::vector<Element> skipped;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string fullJid_;
    std::size_t bytesSent_ = 0, bytesReceived_ = 0, textSent_ = 0, textReceived_ = 0;
    bool readMore(Ms limit);
};

}  // namespace peertest
