// The launcher of the local messaging service: start, readiness, accounts, restart, stop,
// several instances at once.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include <openssl/ssl.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "RawXmppClient.h"
#include "peers/messaging/LoopbackSocket.h"
#include "peers/messaging/MessagingService.h"
#include "support/SharedMessagingService.h"
#include "platform/Clock.h"

namespace {

using peers::MessagingService;
using peers::MessagingServiceOptions;
using peertest::RawXmppClient;
using namespace std::chrono_literals;

// Exercises the launcher of the local messaging server from outside: raw stream headers on the
// client port, TLS handshakes, admin HTTP requests and sign-ins. Tests that stop, restart or
// specially configure a server create their own, while those that only read or add accounts share
// one and therefore use unique names. Throughout, start() must have succeeded before ports, folder
// or accounts are used. Outcomes are judged by what a client sees, by the return values and last
// error, and by the files left in the temporary folder.
std::string header(const MessagingService& s) {
    return "<?xml version='1.0'?><stream:stream to='" + s.domain() +
           "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
}

// A TLS handshake with the server's HTTPS port, trusting only the service's CA and checking
// the given name (DNS name or IP address).
bool tlsVerifies(const MessagingService& s, const std::string& name) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    // Makes the handshake itself fail on a certificate that does not verify; an OpenSSL client
    // does not insist on that by default.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // The system's default certificates are not loaded, so a chain has to end at this service's
    // CA.
    SSL_CTX_load_verify_locations(ctx, s.caFile().c_str(), nullptr);
    BIO* bio = BIO_new_ssl_connect(ctx);
    // The connection goes to the service's address whatever name is given; the name only decides
    // what the certificate is checked for.
    BIO_set_conn_hostname(bio, (s.host() + ":" + std::to_string(s.httpsPort())).c_str());
    SSL* ssl = nullptr;
    // Borrowed from the BIO, which keeps ownership, so ssl is not freed on its own below.
    BIO_get_ssl(bio, &ssl);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    if (name.find_first_not_of("0123456789.") == std::string::npos) {
        X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, name.c_str());
        // Length 0 tells OpenSSL to take the name as a null-terminated string.
        X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
    }
    // BIO_do_handshake also makes the TCP connection, so a closed port gives false just like a bad
    // certificate.
    const bool ok = BIO_do_handshake(bio) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    // Frees the whole chain, the SSL object included, before the context is given up.
    BIO_free_all(bio);
    SSL_CTX_free(ctx);
    return ok;
}

// Cases that stop or restart the server start one of their own.
class MessagingServiceTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object per test, so each test starts a server of its own, which
    // goes away with the fixture.
    void SetUp() override { ASSERT_TRUE(service.start()) << service.lastError(); }
    MessagingService service;
};

// Cases that only read or add to the server use the program's shared one.
class SharedMessagingServiceTest : public ::testing::Test {
protected:
    // Does not start anything: the shared service is expected to be up when it is handed out.
    void SetUp() override { ASSERT_TRUE(service.isRunning()) << service.lastError(); }
    MessagingService& service = kqtest::sharedMessagingService();
};

TEST_F(SharedMessagingServiceTest, AnswersTheStreamHeaderAndServesItsOwnCertificate) {
    EXPECT_TRUE(service.isRunning());
    // A set drops duplicates, so a size of 3 proves that the three ports differ; 0 would be a port
    // that was never assigned.
    const std::set<int> ports = {service.c2sPort(), service.httpPort(), service.httpsPort()};
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports.count(0), 0u);

    // Reads up to the closing features tag, so the checks below see the complete offer.
    const auto answer = peers::loopbackExchange(service.c2sPort(), header(service), "</stream:features>", 20000ms);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("from='tessavo.test'"), std::string::npos) << *answer;
    // STARTTLS offered but not required.
    EXPECT_NE(answer->find("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"), std::string::npos) << *answer;
    // Before TLS only SCRAM-SHA-1: PLAIN is never offered on an unencrypted stream.
    EXPECT_NE(answer->find("<mechanism>SCRAM-SHA-1</mechanism>"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("<mechanism>PLAIN</mechanism>"), std::string::npos) << *answer;

    for (const std::string name : {"tessavo.test", "conference.tessavo.test", "127.0.0.1"})
        EXPECT_TRUE(tlsVerifies(service, name)) << name;
    // The counterpart to the loop above: without it a handshake that accepted every name would
    // pass too.
    EXPECT_FALSE(tlsVerifies(service, "other.example")) << "a name the certificate does not hold";

    EXPECT_NE(service.logText().find("Activated service 'c2s'"), std::string::npos);
}

TEST_F(MessagingServiceTest, StopEndsTheServerAndRemovesItsFolder) {
    // Folder and port are copied now because they are needed after stop(), to look for what the
    // old server left behind.
    const auto folder = service.folder();
    const int port = service.c2sPort();
    ASSERT_TRUE(std::filesystem::exists(folder / "prosody.cfg.lua"));
    EXPECT_EQ(std::filesystem::status(folder / "prosody.cfg.lua").permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none) << "the configuration holds the admin secret";

    service.stop();
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(std::filesystem::exists(folder));
    // Nothing may answer on the old port any more.
    EXPECT_FALSE(peers::loopbackExchange(port, header(service), "</stream:features>", 1000ms).has_value());
    EXPECT_FALSE(service.createAccount("alice", "pw"));
    EXPECT_TRUE(service.receivedClientInfo("alice").is_null()) << "no answer from a stopped server";
    service.stop();  // twice is harmless
}

TEST_F(SharedMessagingServiceTest, AccountsAreCreatedAndRemoved) {
    const std::string alice = kqtest::uniqueName("alice"), bob = kqtest::uniqueName("bob");
    // The same name in capitals, for the row that expects account names to be compared without
    // regard to case.
    std::string upper = alice;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        const char* what;
        // A step rather than a bare name, so that creating and removing can be mixed in one
        // ordered table.
        std::function<bool(MessagingService&)> step;
        bool expected;
    };
    // The rows run from top to bottom on one server and build on each other: bob is created,
    // removed, found missing on the second removal and then created again with "secret-3".
    // Reordering them changes the expected results.
    const Case cases[] = {
        {"new account", [&](MessagingService& s) { return s.createAccount(alice, "secret-1"); }, true},
        {"same name again", [&](MessagingService& s) { return s.createAccount(alice, "other"); }, false},
        {"same name other case", [&](MessagingService& s) { return s.createAccount(upper, "other"); }, false},
        {"second account", [&](MessagingService& s) { return s.createAccount(bob, "secret-2"); }, true},
        {"empty name", [&](MessagingService& s) { return s.createAccount("", "pw"); }, false},
        {"empty password", [&](MessagingService& s) { return s.createAccount(kqtest::uniqueName("carol"), ""); }, false},
        {"name with @", [&](MessagingService& s) { return s.createAccount("a@b", "pw"); }, false},
        {"name with space", [&](MessagingService& s) { return s.createAccount("a b", "pw"); }, false},
        {"name with slash", [&](MessagingService& s) { return s.createAccount("../x", "pw"); }, false},
        {"remove existing", [&](MessagingService& s) { return s.removeAccount(bob); }, true},
        {"remove again", [&](MessagingService& s) { return s.removeAccount(bob); }, false},
        {"remove unknown", [&](MessagingService& s) { return s.removeAccount("nobody"); }, false},
        {"create after removal", [&](MessagingService& s) { return s.createAccount(bob, "secret-3"); }, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.step(service), c.expected) << c.what;

    // The accounts sign in with their passwords (the recreated one with its new password).
    RawXmppClient aliceClient(service), bobClient(service), wrong(service);
    EXPECT_TRUE(aliceClient.signIn(alice, "secret-1", false));
    EXPECT_TRUE(bobClient.signIn(bob, "secret-3", false));
    // "secret-2" belonged to the removed account; the recreated one must not accept it.
    EXPECT_FALSE(wrong.signIn(bob, "secret-2", false));
}

TEST_F(SharedMessagingServiceTest, AdminRequestsNeedTheInstanceSecret) {
    const std::string mallory = kqtest::uniqueName("mallory");
    // A complete, well-formed request, so that a 403 can come only from the authorization and not
    // from a bad body.
    const std::string body = R"({"username":")" + mallory + R"(","password":"pw"})";
    struct Endpoint {
        const char* method;
        std::string path;
    };
    for (const Endpoint& endpoint : {Endpoint{"POST", "/tessavo-admin/accounts"}, Endpoint{"GET", "/tessavo-admin/ping"},
                                     Endpoint{"GET", "/tessavo-clientinfo/" + mallory}}) {
        // No header at all, the right scheme with a wrong secret, and another scheme.
        for (const std::vector<std::string>& headers :
             {std::vector<std::string>{}, {"Authorization: Bearer wrong"}, {"Authorization: Basic abc"}}) {
            const auto answer = peers::loopbackHttp(service.httpPort(), endpoint.method, endpoint.path, headers,
                                                    endpoint.method == std::string("POST") ? body : "", 20000ms);
            ASSERT_TRUE(answer) << endpoint.path;
            EXPECT_EQ(answer->status, 403) << endpoint.path;
        }
    }
    // createAccount refuses a name that exists, so success here shows that none of the POSTs above
    // got through.
    EXPECT_TRUE(service.createAccount(mallory, "pw")) << "not created by the refused requests";
    EXPECT_TRUE(service.receivedClientInfo(mallory).is_object()) << "the instance's own requests pass";
}

TEST_F(MessagingServiceTest, RestartKeepsPortsAccountsAndCertificates) {
    ASSERT_TRUE(service.createAccount("alice", "pw-a"));
    const int c2s = service.c2sPort();
    const auto ca = service.caFile();
    // Signed in before the restart and left open, to show that the old connection does not survive
    // it.
    RawXmppClient before(service);
    ASSERT_TRUE(before.signIn("alice", "pw-a", false));

    ASSERT_TRUE(service.restart()) << service.lastError();
    EXPECT_TRUE(before.waitForClose()) << "clients of the old server are cut off";
    EXPECT_EQ(service.c2sPort(), c2s);
    EXPECT_EQ(service.caFile(), ca);
    // Refused because the name is still taken, which is the sign that the account data was kept.
    EXPECT_FALSE(service.createAccount("alice", "again")) << "the account survived";
    // A new client is needed, as the stream of the first one ended with the old server.
    RawXmppClient after(service);
    EXPECT_TRUE(after.signIn("alice", "pw-a", false));
}

TEST(MessagingServiceInstances, RunSideBySide) {
    MessagingService one, two;
    ASSERT_TRUE(one.start()) << one.lastError();
    ASSERT_TRUE(two.start()) << two.lastError();
    EXPECT_NE(one.c2sPort(), two.c2sPort());
    EXPECT_NE(one.folder(), two.folder());
    EXPECT_TRUE(one.createAccount("alice", "pw-one"));
    // Succeeds although "alice" exists in the first instance, where a shared account store would
    // refuse the duplicate.
    EXPECT_TRUE(two.createAccount("alice", "pw-two")) << "accounts are per instance";

    // cross talks to the second server but uses the first one's password, so it must fail if the
    // accounts are really separate.
    RawXmppClient a1(one), a2(two), cross(two);
    EXPECT_TRUE(a1.signIn("alice", "pw-one", false));
    EXPECT_TRUE(a2.signIn("alice", "pw-two", false));
    EXPECT_FALSE(cross.signIn("alice", "pw-one", false));

    one.stop();
    EXPECT_TRUE(two.isRunning());
    // A fresh sign-in after the first server stopped shows that the second still serves clients,
    // beyond what isRunning() reports.
    RawXmppClient again(two);
    EXPECT_TRUE(again.signIn("alice", "pw-two", false));
}

TEST(MessagingServiceInstances, StartsWhileATestHoldsAManualClock) {
    // In place before start() and not advanced by this test: a wait inside start() measured on
    // this clock would never reach its deadline.
    platform::ScopedManualClock clock;
    MessagingService s;
    ASSERT_TRUE(s.start()) << s.lastError();
    EXPECT_TRUE(s.createAccount("alice", "pw"));
}

TEST(MessagingServiceInstances, StartClearsFoldersLeftByDeadServices) {
    namespace fs = std::filesystem;
    // A pid that no longer runs.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the exit handlers or flushing the buffers it
    // inherited from the test program.
    if (child == 0) ::_exit(0);
    // fork returns -1 on failure. The waitpid that follows also reaps the child; until then it
    // would remain as a zombie whose pid still counts as existing.
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);

    // Builds a folder like one a service leaves behind: a pid file, a log and, if asked, old
    // timestamps. mkdtemp writes the final name over the X's in place, so path holds the real
    // folder afterwards.
    auto leftover = [&](bool old, pid_t pid) {
        std::string path = (fs::temp_directory_path() / "tessavo-messaging-XXXXXX").string();
        EXPECT_TRUE(::mkdtemp(path.data()));
        // The unnamed stream closes at the end of the statement, so the data is on file before the
        // timestamps are set; a later flush would make the file recent again.
        std::ofstream(fs::path(path) / "prosody.pid") << pid << "\n";
        std::ofstream(fs::path(path) / "prosody.log") << "log\n";
        if (old) {
            // Access and modification time, both one billion seconds after the epoch and so long
            // past. The folder is dated last, because creating files in it renews its own time.
            const timespec times[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
            ::utimensat(AT_FDCWD, (fs::path(path) / "prosody.log").c_str(), times, 0);
            ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        return fs::path(path);
    };
    // A folder has to be both old and without a running server to be cleared. The other two each
    // miss one of these conditions; the test's own pid stands for a server that certainly runs.
    const fs::path stale = leftover(true, child);
    const fs::path recent = leftover(false, child);
    const fs::path running = leftover(true, ::getpid());

    MessagingService s;
    ASSERT_TRUE(s.start()) << s.lastError();
    EXPECT_FALSE(fs::exists(stale)) << "old, and its server is gone";
    EXPECT_TRUE(fs::exists(recent)) << "may belong to a service starting right now";
    EXPECT_TRUE(fs::exists(running)) << "its server still runs";
    // start() left these two alone, so the test removes them itself.
    fs::remove_all(recent);
    fs::remove_all(running);
}

TEST(MessagingServiceInstances, RequiredEncryptionVariant) {
    MessagingServiceOptions options;
    options.requireEncryption = true;
    // header() takes the domain from the service, so the stream below is opened to "secure.test".
    options.domain = "secure.test";
    MessagingService s(options);
    ASSERT_TRUE(s.start()) << s.lastError();
    const auto answer = peers::loopbackExchange(s.c2sPort(), header(s), "</stream:features>", 20000ms);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'><required/></starttls>"),
              std::string::npos) << *answer;
    // Searches for the start of the enclosing element, so a mechanism of any name would be found.
    EXPECT_EQ(answer->find("<mechanisms"), std::string::npos) << "no SASL before TLS: " << *answer;
}

// A failed start must return false, name its cause in lastError() and leave the service not
// running and without a folder.
TEST(MessagingServiceInstances, StartFailuresAreReported) {
    struct Case {
        const char* what;
        MessagingServiceOptions options;
        // A word that lastError() must contain, which shows that the start failed for the intended
        // cause and not for another.
        const char* reason;
    };
    MessagingServiceOptions noModules;
    noModules.modulesDir = "/nonexistent/modules";
    MessagingServiceOptions badDomain;
    // The space and the quote cannot be part of a domain name, so start() has to refuse it.
    badDomain.domain = "bad domain\"; os.exit()";
    // The service's modules with one that does not compile.
    namespace fs = std::filesystem;
    std::string broken = (fs::temp_directory_path() / "tessavo-modules-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(broken.data()));
    // Copies the real modules first, so that the one overwritten below is the only difference from
    // a working set.
    fs::copy(MessagingService::defaultModulesDir(), broken);
    {
        // Opening the stream truncates the copied module. The inner scope closes it, so the broken
        // text is on disk before any service starts.
        std::ofstream(fs::path(broken) / "mod_tessavo_compression.lua") << "this is not Lua(\n";
    }
    MessagingServiceOptions brokenModule;
    brokenModule.modulesDir = broken;
    for (const auto& c : {Case{"no modules", noModules, "modules"}, Case{"bad domain", badDomain, "domain"},
                          Case{"broken module", brokenModule, "mod_tessavo_compression"}}) {
        // A new service for each case, so that lastError() cannot stem from an earlier one.
        MessagingService s(c.options);
        EXPECT_FALSE(s.start()) << c.what;
        EXPECT_NE(s.lastError().find(c.reason), std::string::npos) << c.what << ": " << s.lastError();
        EXPECT_FALSE(s.isRunning());
        EXPECT_TRUE(s.folder().empty());
    }
    fs::remove_all(broken);
}

}  // namespace

namespace {

// The stock services the client relies on answer on a signed-in stream.
TEST(MessagingServiceFeatures, StockServicesAnswer) {
    MessagingService& service = kqtest::sharedMessagingService();
    ASSERT_TRUE(service.isRunning()) << service.lastError();
    const std::string alice = kqtest::uniqueName("alice");
    ASSERT_TRUE(service.createAccount(alice, "pw-a"));
    RawXmppClient c(service);
    ASSERT_TRUE(c.signIn(alice, "pw-a", false));
    struct Case {
        const char* what;
        std::string query;
        const char* answerChild;  // a child the result must hold ("" for none)
    };
    const std::string d = service.domain();
    // Queries with a 'to' go to the server or its MUC component; the roster and privacy lists have
    // none and so concern the user's own account. All may use the id 'q' because each answer is
    // read before the next query is sent.
    const Case cases[] = {
        {"ping", "<iq type='get' to='" + d + "' id='q'><ping xmlns='urn:xmpp:ping'/></iq>", ""},
        {"version", "<iq type='get' to='" + d + "' id='q'><query xmlns='jabber:iq:version'/></iq>", "query"},
        {"time", "<iq type='get' to='" + d + "' id='q'><time xmlns='urn:xmpp:time'/></iq>", "time"},
        {"roster", "<iq type='get' id='q'><query xmlns='jabber:iq:roster'/></iq>", "query"},
        {"privacy lists", "<iq type='get' id='q'><query xmlns='jabber:iq:privacy'/></iq>", "query"},
        {"MUC component", "<iq type='get' to='" + service.mucDomain() +
                              "' id='q'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>",
         "query"},
    };
    for (const auto& k : cases) {
        c.send(k.query);
        const auto answer = c.next("iq");
        ASSERT_TRUE(answer) << k.what;
        EXPECT_EQ(answer->attr("type"), "result") << k.what;
        // An empty string means that the result needs no child, as for ping, where the "result"
        // type is the whole answer.
        if (*k.answerChild) {
            EXPECT_TRUE(answer->child(k.answerChild)) << k.what;
        }
    }
}

}  // namespace
