// The conference ICE library: caller and callee in one process over loopback, the content and
// result JSON, the steal-socket table, forced relay and NAT64 through an injected resolver.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <thread>

#include "../ice/IceTestAgent.h"
#include "voice/pj/eice/eice.h"

using namespace icetest;

namespace {

// Guards gLog. waitLogged blocks the test's thread until a line arrives, so the lines it waits for
// come from other threads, and both readers and the writer have to take this lock.
std::mutex gLogMutex;
std::condition_variable gLogCv;
// Grows for the whole process and is never cleared. A test that needs lines of its own making
// therefore takes logCount first and expects that number plus its own.
std::vector<std::string> gLog;

// Copies exactly len bytes, so the text need not be zero-terminated and may be reused once the
// call returns. It notifies on each line because waitLogged recounts after a wake-up and cannot
// tell beforehand which line matters.
void captureLog(int, const char* data, int len) {
    std::lock_guard lock(gLogMutex);
    gLog.emplace_back(data, static_cast<std::size_t>(len));
    gLogCv.notify_all();
}

// Counts lines, not occurrences: a line that holds the text twice adds one. It takes gLogMutex
// itself and the mutex is not recursive, which is why waitLogged repeats the loop instead of
// calling it with the lock held.
std::size_t logCount(const std::string& text) {
    std::lock_guard lock(gLogMutex);
    std::size_t n = 0;
    for (const auto& l : gLog) n += l.find(text) != std::string::npos;
    return n;
}

// Waits until `text` was logged `count` times.
bool waitLogged(const std::string& text, std::size_t count) {
    std::unique_lock lock(gLogMutex);
    // The predicate recounts the whole log before the first wait, so lines written before the call
    // count too and an early notification is not lost. After ten seconds without enough lines the
    // result is false.
    return gLogCv.wait_for(lock, std::chrono::seconds(10), [&] {
        std::size_t n = 0;
        for (const auto& l : gLog) n += l.find(text) != std::string::npos;
        return n >= count;
    });
}

// A STUN server stand-in that answers every binding request with the source address.
class StunResponder {
public:
    explicit StunResponder(int family = AF_INET) : socket_(family) {
        // Started in the constructor body, not in the initialiser list, so socket_ and stop_ both
        // exist before the thread touches them.
        thread_ = std::thread([this] {
            while (!stop_) {
                // The short timeout bounds how long the destructor waits: with no traffic the loop
                // returns to the stop_ check about every 50 ms.
                auto d = socket_.receive(std::chrono::milliseconds(50));
                if (!d) continue;
                auto m = ice::stun::parse(d->bytes);
                // Anything that is not a parsable STUN request is dropped without an answer. Only
                // the class is tested, so a request of another method would get a binding success
                // as well.
                if (!m || m->cls() != ice::stun::MessageClass::Request) continue;
                // The reply repeats the request's transaction id, since a STUN client matches
                // answers to its requests by it.
                ice::stun::Builder b(ice::stun::kBindingSuccess, m->transactionId);
                // There is no NAT on loopback, so the address sent back is the client's own socket
                // address. The server-reflexive candidate then equals the host one.
                b.addXorAddress(ice::stun::attr::XorMappedAddress, d->from);
                socket_.send(b.bytes(), d->from);
            }
        });
    }
    // The flag is set before the join, or the loop would never end. The join has to come before
    // the members go: the thread uses socket_, and destroying a joinable std::thread terminates
    // the process.
    ~StunResponder() {
        stop_ = true;
        thread_.join();
    }
    std::uint16_t port() const { return socket_.address().port; }

private:
    TtlPeer socket_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The parser's verdict is dropped, so malformed text shows up only through the checks the caller
// makes on the fields.
Json::Value parse(const std::string& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, nullptr);
    return v;
}

std::string configWith(int comps, std::uint16_t port, const char* host = "127.0.0.1") {
    return "{\"compCount\":" + std::to_string(comps) + ",\"turnAddrs\":[{\"host\":\"" + host +
           "\",\"port\":" + std::to_string(port) + "}]}";
}

// Prepares the library once for the suite and gives each test fresh buffers. Nothing here calls
// eice_exit, so the library stays initialised after the last test of the suite. The buffers are
// arrays rather than pointers, which is what makes sizeof yield their capacity in the calls.
class Eice : public testing::Test {
protected:
    static void SetUpTestSuite() {
        eice_init();
        eice_set_log_func(captureLog);
        // Limits gathering to loopback, so the candidate counts and addresses the tests expect do
        // not depend on the machine's interfaces.
        eice_set_local_addresses("127.0.0.1");
    }
    char content_[20000];
    int contentLen_ = 0;
    char callee_[10000];
    int calleeLen_ = 0;
    char result_[8000];
    int resultLen_ = 0;
};

}  // namespace

// Runs the whole exchange in order: the caller's content goes to the callee, the callee's answer
// goes back through eice_caller_start_nego, both results are read, and freeing each object makes
// its sockets available by port.
TEST_F(Eice, CallerAndCalleeNegotiateAndHandTheirSocketsToMedia) {
    StunResponder server;
    for (int comps : {2, 4}) {
        SCOPED_TRACE(comps);
        const auto config = configWith(comps, server.port());
        // Each side logs one success line, hence the wait for before + 2. The second pass still
        // sees the first pass's lines: starting from 0, the passes wait for 2 and then 4.
        const auto before = logCount("ice nego result : OK");
        eice_t caller = nullptr, callee = nullptr;
        ASSERT_EQ(eice_new_caller(config.c_str(), content_, sizeof content_, &contentLen_, &caller), 0);
        // The reported length leaves out the terminating zero but includes the newline that ends
        // the text.
        ASSERT_EQ(contentLen_, static_cast<int>(std::strlen(content_)));
        EXPECT_EQ(content_[contentLen_ - 1], '\n');
        ASSERT_EQ(eice_new_callee(config.c_str(), content_, contentLen_, callee_, sizeof callee_, &calleeLen_, &callee), 0);
        // The callee waits for the caller's nomination: no result yet, nothing written.
        std::strcpy(result_, "untouched");
        EXPECT_EQ(eice_get_nego_result(callee, result_, sizeof result_, &resultLen_), -1);
        EXPECT_STREQ(result_, "untouched");
        ASSERT_EQ(eice_caller_start_nego(caller, callee_, calleeLen_), 0);
        ASSERT_TRUE(waitLogged("ice nego result : OK", before + 2));

        std::vector<int> callerPorts, calleePorts;
        // The list holds copies of the pairs, so the vectors go in by pointer; otherwise the ports
        // would be pushed into temporaries and lost.
        for (auto [obj, ports] : {std::pair{caller, &callerPorts}, std::pair{callee, &calleePorts}}) {
            ASSERT_EQ(eice_get_nego_result(obj, result_, sizeof result_, &resultLen_), 0);
            auto r = parse(result_);
            EXPECT_EQ(r["result"].asInt(), 0);
            ASSERT_EQ(r["pairs"].size(), static_cast<unsigned>(comps));
            for (unsigned i = 0; i < r["pairs"].size(); ++i) {
                const auto& p = r["pairs"][i];
                // Pairs come in component order and component ids start at 1, so index 0 holds
                // component 1. The ports are collected in that order, and the media step relies on
                // it when it takes index 0 on both sides.
                EXPECT_EQ(p["comp_id"].asInt(), static_cast<int>(i + 1));
                EXPECT_EQ(p["local"]["ip"].asString(), "127.0.0.1");
                EXPECT_EQ(p["local"]["id"].asInt(), 0);
                ports->push_back(p["local"]["port"].asInt());
            }
            // Too small a buffer gets nothing.
            char small[8];
            EXPECT_EQ(eice_get_nego_result(obj, small, sizeof small, &resultLen_), -1);
        }
        // Each side's sockets are taken before the next object closes what is left in the table.
        eice_free(caller);
        std::vector<int> callerFds;
        // Taking a socket passes its ownership to the test, which closes all of them at the end of
        // the pass. The lookup key is the local port from the result.
        for (int port : callerPorts) callerFds.push_back(eice_get_global_socket(port));
        EXPECT_EQ(eice_get_global_socket(callerPorts[0]), -1);  // once only
        eice_free(callee);
        std::vector<int> calleeFds;
        for (int port : calleePorts) calleeFds.push_back(eice_get_global_socket(port));
        for (int fd : callerFds) ASSERT_GT(fd, 0);
        for (int fd : calleeFds) ASSERT_GT(fd, 0);
        // Media flows from the caller's first socket to the callee's.
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(calleePorts[0]));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Plain socket calls are used from here on, since both ICE objects are already freed: the
        // descriptors have to keep working without them.
        ASSERT_EQ(::sendto(callerFds[0], "rtp", 3, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 3);
        pollfd p{calleeFds[0], POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        char got[8];
        // recv returns the first queued datagram. A leftover STUN message has at least 20 bytes
        // and would fill the 8-byte buffer, so a length of 3 also shows that none stands before
        // the media.
        EXPECT_EQ(::recv(calleeFds[0], got, sizeof got, 0), 3);
        for (int fd : callerFds) ::close(fd);
        for (int fd : calleeFds) ::close(fd);
    }
}

TEST_F(Eice, ContentCarriesCredentialsCandidatesAndTheConfiguration) {
    StunResponder server;
    // No compCount is given here, and the content still carries two components.
    const std::string config = "{\"relayMS\":{\"caller\":{\"rcode\":\"a\"},\"callee\":{\"rcode\":\"b\"}},"
                               "\"turnAddrs\":[{\"host\":\"127.0.0.1\",\"port\":" + std::to_string(server.port()) +
                               "},{\"host\":\"127.0.0.2\",\"port\":3478}]}";
    eice_t caller = nullptr;
    ASSERT_EQ(eice_new_caller(config.c_str(), content_, sizeof content_, &contentLen_, &caller), 0);
    auto c = parse(content_);
    EXPECT_GE(c["ufrag"].asString().size(), 4u);
    EXPECT_GE(c["pwd"].asString().size(), 22u);
    EXPECT_EQ(c["turnAddrs"].size(), 2u);  // every entry, though only the first is asked
    EXPECT_FALSE(c.isMember("forceRelay"));
    // The configuration has no sessionId. The library adds one below 1000000 and puts the same
    // number into the caller's and the callee's part.
    const auto sid = c["relayMS"]["caller"]["sessionId"];
    EXPECT_TRUE(sid.isUInt());
    EXPECT_LT(sid.asUInt(), 1000000u);
    EXPECT_EQ(c["relayMS"]["callee"]["sessionId"], sid);
    ASSERT_EQ(c["candidates"].size(), 2u);  // one host per component (its srflx equals it)
    for (unsigned i = 0; i < 2; ++i) {
        const auto& k = c["candidates"][i];
        EXPECT_EQ(k["component"].asInt(), static_cast<int>(i + 1));
        EXPECT_EQ(k["type"].asString(), "host");
        EXPECT_EQ(k["id"].asInt(), 0);
        EXPECT_EQ(k["generation"].asString(), "0");
        EXPECT_EQ(k["network"].asString(), "1");
        EXPECT_EQ(k["protocol"].asString(), "udp");
        EXPECT_FALSE(k.isMember("rel-addr"));
    }
    // Neither the password nor the relay codes are logged.
    EXPECT_EQ(logCount(c["pwd"].asString()), 0u);
    EXPECT_EQ(logCount("\"rcode\":\"a\""), 0u);
    // Shows that the configuration was logged at all, with its codes masked. Without this check
    // the two before it would also pass on an empty log.
    EXPECT_GE(logCount("\"rcode\":\"***\""), 1u);
    eice_free(caller);
}

// Relay can be forced from either end: by a caller whose configuration names no server, or by the
// flag in the content the callee receives. Creation succeeds in both cases.
TEST_F(Eice, ForcedRelayStartsNoChecks) {
    struct Case {
        const char* what;
        bool callerForced;
    } cases[] = {{"caller without a server", true}, {"callee told by the caller's content", false}};
    StunResponder server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        eice_t caller = nullptr, callee = nullptr;
        const auto config = configWith(2, server.port());
        ASSERT_EQ(eice_new_caller(c.callerForced ? "{}" : config.c_str(), content_, sizeof content_, &contentLen_,
                                  &caller),
                  0);
        std::string callerContent = content_;
        if (!c.callerForced) {
            auto v = parse(callerContent);
            // The flag is added to the text only. The caller object itself was made with a server
            // and is not forced, so its result is not asked for below.
            v["forceRelay"] = 1u;
            callerContent = Json::FastWriter().write(v);
        } else {
            EXPECT_EQ(parse(callerContent)["forceRelay"].asUInt(), 1u);
        }
        // Taken just before the callee is made, because the log still holds lines from earlier
        // tests and passes.
        const auto skipped = logCount("skip start ice");
        ASSERT_EQ(eice_new_callee(config.c_str(), callerContent.c_str(), static_cast<int>(callerContent.size()),
                                  callee_, sizeof callee_, &calleeLen_, &callee),
                  0);
        auto calleeContent = parse(callee_);
        if (!c.callerForced) {
            EXPECT_EQ(calleeContent["forceRelay"].asUInt(), 1u);
            EXPECT_EQ(calleeContent["turnAddrs"], Json::Value(Json::arrayValue));
            EXPECT_EQ(logCount("skip start ice"), skipped + 1);
        }
        // Without a relay part the outcome is failure, at once.
        for (auto obj : {caller, callee}) {
            if (obj == caller && !c.callerForced) continue;
            // No wait comes first, as the outcome is already settled. The call returns 0 because a
            // result exists; the failure itself is the -1 inside the JSON.
            ASSERT_EQ(eice_get_nego_result(obj, result_, sizeof result_, &resultLen_), 0);
            EXPECT_EQ(parse(result_)["result"].asInt(), -1);
        }
        eice_free(caller);
        eice_free(callee);
    }
}

TEST_F(Eice, RefusedContentsAndUnfinishedNegotiations) {
    StunResponder server;
    const auto config = configWith(2, server.port());
    eice_t caller = nullptr;
    ASSERT_EQ(eice_new_caller(config.c_str(), content_, sizeof content_, &contentLen_, &caller), 0);
    const auto good = parse(content_);
    // Each row spoils one field of the first candidate in an otherwise good content, so a refusal
    // can only come from that field. Some values would look valid if narrowed before the check:
    // 257 becomes 1 in 8 bits, and 70000 becomes 4464 in 16 bits.
    struct Case {
        const char* what;
        const char* key;
        Json::Value value;
    } cases[] = {{"prflx candidate", "type", "prflx"},
                 {"component 0", "component", 0u},
                 {"component beyond 8 bits", "component", 257u},
                 {"fractional component", "component", 1.5},
                 {"port beyond 16 bits", "port", 70000u},
                 {"negative port", "port", -5},
                 {"fractional port", "port", 5000.5},
                 {"port as text", "port", "5000"},
                 {"port 0", "port", 0u},
                 {"priority as text", "priority", "1"},
                 {"negative rel-port", "rel-port", -1},
                 {"rel-port beyond 16 bits", "rel-port", 65536u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bad = good;
        bad["candidates"][0][c.key] = c.value;
        const auto text = Json::FastWriter().write(bad);
        eice_t callee = nullptr;
        EXPECT_NE(eice_new_callee(config.c_str(), text.c_str(), static_cast<int>(text.size()), callee_, sizeof callee_,
                                  &calleeLen_, &callee),
                  0);
        EXPECT_EQ(callee, nullptr);
    }
    // Well-formed JSON nested 100 levels deep, so its refusal cannot come from a syntax error.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    for (const auto& text : {std::string("not json"), deep}) {
        eice_t callee = nullptr;
        EXPECT_NE(eice_new_callee(config.c_str(), text.c_str(), static_cast<int>(text.size()), callee_, sizeof callee_,
                                  &calleeLen_, &callee),
                  0);
    }
    // A relay description of the wrong type is carried, not trusted.
    {
        auto odd = good;
        odd["relayMS"] = "text";
        const auto text = Json::FastWriter().write(odd);
        eice_t callee = nullptr;
        ASSERT_EQ(eice_new_callee(config.c_str(), text.c_str(), static_cast<int>(text.size()), callee_, sizeof callee_,
                                  &calleeLen_, &callee),
                  0);
        eice_free(callee);
    }
    // A content that does not fit the buffer is not written.
    eice_t other = nullptr;
    char small[16];
    // The content goes to the small buffer, so content_ still holds the first caller's text, from
    // which the port is read below.
    EXPECT_EQ(eice_new_caller(config.c_str(), small, sizeof small, &contentLen_, &other), -1);
    EXPECT_EQ(other, nullptr);
    // Freed before its negotiation finished: nothing goes into the table.
    const int port = parse(content_)["candidates"][0]["port"].asInt();
    eice_free(caller);
    EXPECT_EQ(eice_get_global_socket(port), -1);
    EXPECT_EQ(eice_get_global_socket(0), -1);
}

TEST_F(Eice, Nat64NetworkGathersOnIpv6) {
    StunResponder server(AF_INET6);
    // The responder listens on IPv6 only while the configuration names 127.0.0.1. This mapping to
    // ::1 is what lets the request reach it.
    eice_set_nat64_resolver([](const std::string& v4) { return v4 == "127.0.0.1" ? std::string("::1") : ""; });
    eice_t caller = nullptr;
    const auto config = configWith(1, server.port());
    const int rc = eice_new_caller(config.c_str(), content_, sizeof content_, &contentLen_, &caller);
    // Reset before the first assertion, because a failing ASSERT leaves the test at once and the
    // resolver would stay in place for later tests.
    eice_set_nat64_resolver(nullptr);
    ASSERT_EQ(rc, 0);
    auto c = parse(content_);
    ASSERT_EQ(c["candidates"].size(), 1u);
    EXPECT_EQ(c["candidates"][0]["ip"].asString(), "::1");
    EXPECT_EQ(c["turnAddrs"][0]["host"].asString(), "127.0.0.1");  // the configuration as given
    EXPECT_GE(logCount("detected env af: ipv6"), 1u);
    eice_free(caller);
}

// Uses no fixture, so the suite's set-up does not prepare the library for it. It shuts the library
// down first to check a lookup without initialisation, and ends with the library initialised
// again.
TEST(EiceLifecycle, SecondInitIsANoOpAndLookupsNeedIt) {
    eice_exit();
    EXPECT_EQ(eice_get_global_socket(4000), -1);
    EXPECT_EQ(eice_init(), 0);
    EXPECT_EQ(eice_init(), 0);
}
