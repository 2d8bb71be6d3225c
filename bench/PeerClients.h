#pragma once
// Two established XMPP client libraries as peers to beat, set up like our stream for the
// same work against the local messaging service: STARTTLS required and verified against
// the service's test CA, SCRAM-SHA-1 (gloox: -PLUS), resource binding, no compression, no
// roster.
//   libstrophe: clients share one event loop (StropheLoop) driven by the calling thread.
//   gloox: each client is driven by the thread that calls its methods (recv on its socket).
// Both count the chats they receive and the service's send-success answers
// (<received xmlns='urn:xmpp:receipts'> with a <body/>).
#include <strophe.h>

#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/receipt.h>
#include <gloox/tag.h>
#include <gloox/tlsdefault.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "peers/messaging/MessagingService.h"

namespace bench {

inline constexpr const char* kReceiptsNamespace = "urn:xmpp:receipts";

// --- libstrophe

class StropheLoop {
public:
    StropheLoop() {
        static const bool initialized = [] {
            xmpp_initialize();
            return true;
        }();
        (void)initialized;
        ctx_ = xmpp_ctx_new(nullptr, nullptr);  // no logging
    }
    ~StropheLoop() { xmpp_ctx_free(ctx_); }
    StropheLoop(const StropheLoop&) = delete;
    StropheLoop& operator=(const StropheLoop&) = delete;

    xmpp_ctx_t* ctx() const { return ctx_; }

    // Runs the loop until `done` holds; false after `seconds` without.
    bool runUntil(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            xmpp_run_once(ctx_, 1);
        }
        return true;
    }

private:
    xmpp_ctx_t* ctx_ = nullptr;
};

class StropheClient {
public:
    StropheClient(StropheLoop& loop, const peers::MessagingService& service, const std::string& user,
                  const std::string& password, const std::string& resource)
        : loop_(loop), service_(service), jid_(user + "@" + service.domain() + "/" + resource), password_(password) {}
    ~StropheClient() { release(); }
    StropheClient(const StropheClient&) = delete;
    StropheClient& operator=(const StropheClient&) = delete;

    // TCP, STARTTLS, SASL and binding; returns once bound (or failed).
    bool signIn() {
        release();
        connected_ = failed_ = false;
        conn_ = xmpp_conn_new(loop_.ctx());
        xmpp_conn_set_flags(conn_, XMPP_CONN_FLAG_MANDATORY_TLS | XMPP_CONN_FLAG_DISABLE_SM);
        xmpp_conn_set_cafile(conn_, service_.caFile().c_str());
        xmpp_conn_set_jid(conn_, jid_.c_str());
        xmpp_conn_set_pass(conn_, password_.c_str());
        xmpp_handler_add(conn_, &StropheClient::onMessage, nullptr, "message", nullptr, this);
        if (xmpp_connect_client(conn_, service_.host().c_str(), static_cast<unsigned short>(service_.c2sPort()),
                                &StropheClient::onConnection, this) != XMPP_EOK)
            return false;
        return loop_.runUntil([this] { return connected_ || failed_; }) && connected_;
    }

    void signOut() {
        if (conn_ == nullptr) return;
        if (connected_) {
            xmpp_disconnect(conn_);
            loop_.runUntil([this] { return !connected_; });
        }
        release();
    }

    void sendPresence() {
        xmpp_stanza_t* presence = xmpp_presence_new(loop_.ctx());
        xmpp_send(conn_, presence);
        xmpp_stanza_release(presence);
    }

    void sendChat(const std::string& to, const std::string& id, const std::string& body) {
        xmpp_stanza_t* message = xmpp_message_new(loop_.ctx(), "chat", to.c_str(), id.c_str());
        xmpp_message_set_body(message, body.c_str());
        xmpp_send(conn_, message);
        xmpp_stanza_release(message);
    }

    const std::string& jid() const { return jid_; }
    long chats = 0;
    long answers = 0;

private:
    static void onConnection(xmpp_conn_t*, xmpp_conn_event_t event, int, xmpp_stream_error_t*, void* self) {
        auto* client = static_cast<StropheClient*>(self);
        if (event == XMPP_CONN_CONNECT) {
            client->connected_ = true;
        } else {
            client->connected_ = false;
            client->failed_ = true;
        }
    }

    static int onMessage(xmpp_conn_t*, xmpp_stanza_t* stanza, void* self) {
        auto* client = static_cast<StropheClient*>(self);
        xmpp_stanza_t* body = xmpp_stanza_get_child_by_name(stanza, "body");
        if (xmpp_stanza_get_child_by_name_and_ns(stanza, "received", kReceiptsNamespace) && body) {
            ++client->answers;
        } else if (body) {
            const char* type = xmpp_stanza_get_type(stanza);
            if (type && std::string_view(type) == "chat") ++client->chats;
        }
        return 1;  // stay installed
    }

    void release() {
        if (conn_ != nullptr) xmpp_conn_release(conn_);
        conn_ = nullptr;
    }

    StropheLoop& loop_;
    const peers::MessagingService& service_;
    std::string jid_;
    std::string password_;
    xmpp_conn_t* conn_ = nullptr;
    bool connected_ = false;
    bool failed_ = false;
};

// --- gloox

class GlooxClient : public gloox::ConnectionListener, public gloox::MessageHandler {
public:
    GlooxClient(const peers::MessagingService& service, const std::string& user, const std::string& password,
                const std::string& resource)
        : service_(service), jid_(user + "@" + service.domain() + "/" + resource), password_(password) {}
    ~GlooxClient() override { signOut(); }

    // TCP, STARTTLS, SASL and binding; returns once bound (or failed).
    bool signIn() {
        client_ = std::make_unique<gloox::Client>(gloox::JID(jid_), password_, service_.c2sPort());
        client_->setServer(service_.host());
        client_->setTls(gloox::TLSRequired);
        // gloox's default TLS verifies against the connection's host (here an address) and
        // loads only the system's CAs; this one verifies the domain against the test CA.
        auto* tls = new gloox::TLSDefault(client_.get(), service_.domain(), gloox::TLSDefault::VerifyingClient);
        if (!tls->init()) {
            delete tls;
            return false;
        }
        tls->setCACerts({service_.caFile().string()});
        client_->setEncryptionImpl(tls);  // takes it
        client_->setCompression(false);
        // With channel binding at hand gloox must take the -PLUS variant the service offers
        // (its plain SCRAM-SHA-1 then says "y": a downgrade the service refuses).
        client_->setSASLMechanisms(gloox::SaslMechScramSha1 | gloox::SaslMechScramSha1Plus);
        client_->disableRoster();
        client_->registerConnectionListener(this);
        client_->registerMessageHandler(this);
        client_->registerStanzaExtension(new gloox::Receipt(gloox::Receipt::Invalid));
        connected_ = failed_ = false;
        if (!client_->connect(false)) return false;
        return runUntil([this] { return connected_ || failed_; }) && connected_;
    }

    void signOut() {
        if (!client_) return;
        if (connected_) client_->disconnect();
        client_.reset();
        connected_ = false;
    }

    // Reads what arrives until `done` holds; false on a lost connection or after `seconds`.
    bool runUntil(const std::function<bool()>& done, double seconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (failed_ || std::chrono::steady_clock::now() > deadline) return false;
            if (client_->recv(1000) != gloox::ConnNoError) failed_ = true;
        }
        return true;
    }

    void sendChat(const std::string& to, const std::string& id, const std::string& body) {
        auto* message = new gloox::Tag("message");
        message->addAttribute("to", to);
        message->addAttribute("type", "chat");
        message->addAttribute("id", id);
        new gloox::Tag(message, "body", body);
        client_->send(message);  // takes the tag
    }

    const std::string& jid() const { return jid_; }
    std::atomic<long> chats{0};
    std::atomic<long> answers{0};

private:
    void onConnect() override { connected_ = true; }
    void onDisconnect(gloox::ConnectionError) override {
        connected_ = false;
        failed_ = true;
    }
    bool onTLSConnect(const gloox::CertInfo& info) override { return info.status == gloox::CertOk; }
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        if (message.findExtension(gloox::ExtReceipt)) {
            ++answers;
        } else if (message.subtype() == gloox::Message::Chat && !message.body().empty()) {
            ++chats;
        }
    }

    const peers::MessagingService& service_;
    std::string jid_;
    std::string password_;
    std::unique_ptr<gloox::Client> client_;
    bool connected_ = false;
    bool failed_ = false;
};

}  // namespace bench
