// Chat messages per second between two clients through the local messaging service (prosody
// with the service's modules, STARTTLS, on loopback): rounds of 1,000 messages A -> B, each
// delivered to B and answered to A with the send-success answer, on our stream beside
// libstrophe and gloox doing the same against the same service. A bare TCP echo of the same
// stanza bytes on loopback shows what moving them costs without a server. Prints the rates
// and the ratios to ours.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "BenchMain.h"
#include "Loopback.h"
#include "PeerClients.h"
#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"
#include "xmpp/XMPPStream.h"

namespace {

// Sends batches of identical chat bodies from alice to bob and stops the clock only when bob has
// the whole batch and alice has an answer for each message. Three client libraries run this same
// pattern against one messaging service, which Setup starts and keeps for the whole process. They
// differ in who drives the network: the main run loop for XMPPStream, one shared loop for
// libstrophe, and a thread per client for gloox. The three share the message counter in Setup, so
// ids continue from one to the next. A loopback echo without the service gives the floor.
constexpr int kBatch = 1000;
constexpr const char* kReceipts = "urn:xmpp:receipts";
const std::string kPayload =
    R"({"from":"alice","to":"bob","bodies":[{"type":"txt","msg":"See you at the station at seven"}],"ext":{}})";

// Runs the main loop until the condition holds, for at most 60 seconds, and returns whether it
// did. The delegates are registered on the main queue, so the flags and counters tested here
// change while this loop runs.
bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(60));
}

// Turns stream callbacks into flags and running totals that waitFor conditions can test. The
// totals are not reset between batches, so callers compare against a target.
struct Counter : XMPPStreamDelegate {
    bool connected = false, authenticated = false, disconnected = false;
    long chats = 0, answers = 0;
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        // Tested first, because an answer carries a body as well and could otherwise be counted as
        // a chat. A message that fits neither test is ignored.
        if (m->elementForName("received", kReceipts) && m->elementForName("body")) ++answers;
        else if (m->isChatMessageWithBody()) ++chats;
    }
};

struct Peer {
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::shared_ptr<Counter> events = std::make_shared<Counter>();

    // Connects, authenticates and announces presence, in that order, and returns false at the
    // first step that fails. TLS is required and the service's own CA file is set before
    // connecting.
    bool signIn(const peers::MessagingService& service, const std::string& user, const std::string& password) {
        stream->setHostName(service.host());
        stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        stream->setMyJID(XMPPJID::jidWithString(user + "@" + service.domain() + "/bench"));
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        stream->setTrustedCAFile(service.caFile().string());
        stream->addDelegate(events, platform::DispatchQueue::main());
        // The wait also ends on a disconnect, so a refused connection fails at once and does not
        // use up the full minute. The flag is then checked again to tell the two outcomes apart.
        if (!stream->connectWithTimeout(60) || !waitFor([&] { return events->connected || events->disconnected; }) ||
            !events->connected)
            return false;
        if (!stream->authenticateWithPassword(password) ||
            !waitFor([&] { return events->authenticated || events->disconnected; }) || !events->authenticated)
            return false;
        // Initial presence marks this resource as available to the server, so it can be sent
        // messages.
        stream->sendElement(XMPPPresence::presence());
        return true;
    }
};

struct Setup {
    peers::MessagingService service;
    Peer alice, bob;
    bool ok = false;
    // Number of the last chat sent, shared by the three client benchmarks. It is raised before
    // use, so the first id is built from 1.
    long sequence = 0;
    Setup() {
        // The chain stops at the first failure, so accounts are created only on a started service
        // and sign-in is tried only for accounts that exist.
        ok = service.start() && service.createAccount("alice", "alice-pw") && service.createAccount("bob", "bob-pw") &&
             alice.signIn(service, "alice", "alice-pw") && bob.signIn(service, "bob", "bob-pw");
        if (!ok) std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
    }
};

Setup* setup = nullptr;

// The prefix is fixed, so an id is only as unique as i: 7 gives "18c2f0a1b7".
std::string chatId(long i) { return "18c2f0a1b" + std::to_string(i); }

// Produces the XML of one chat for the echo benchmark, with the same payload as the real runs. It
// uses a fixed domain when there is no Setup to ask.
std::string stanzaText(long i) {
    const std::string domain = setup ? setup->service.domain() : "tessavo.test";
    auto m = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("bob@" + domain + "/bench"),
                                          chatId(i));
    m->addBody(kPayload);
    return m->compactXMLString();
}

// The clients' CPU (both, all their threads) per 1,000 messages since `start`.
void setClientCpu(benchmark::State& state, double start) {
    const double messages = static_cast<double>(state.iterations() * kBatch);
    // Seconds times 1e3 gives milliseconds, and times 1000 / messages scales that to 1,000
    // messages. For example, 0.6 s over 3,000 messages gives 200 ms. With no messages the counter
    // is left out, which avoids dividing by zero.
    if (messages > 0) state.counters["client_cpu_ms"] = (bench::processCpuSeconds() - start) * 1e3 * 1000 / messages;
}

void BM_ChatThroughService(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    Setup& s = *setup;
    const auto to = s.bob.stream->myJID();
    const double cpu = bench::processCpuSeconds();
    for (auto _ : state) {
        // Targets are the present totals plus one batch, since the counters run on across passes:
        // from 3,000 chats the pass waits for 4,000.
        const long chats = s.bob.events->chats + kBatch;
        const long answers = s.alice.events->answers + kBatch;
        for (int i = 0; i < kBatch; ++i) {
            auto m = XMPPMessage::messageWithType("chat", to, chatId(++s.sequence));
            m->addBody(kPayload);
            s.alice.stream->sendElement(m);
        }
        // Both totals must reach their targets, so a pass covers delivery to bob as well as the
        // answers to alice.
        if (!waitFor([&] { return s.bob.events->chats >= chats && s.alice.events->answers >= answers; })) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    setClientCpu(state, cpu);
}
BENCHMARK(BM_ChatThroughService)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_LibstropheChatThroughService(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    // Declared before the clients that take it, so it outlives them. This one loop serves both
    // connections, which is why a single runUntil below moves alice and bob together.
    bench::StropheLoop loop;
    bench::StropheClient alice(loop, setup->service, "alice", "alice-pw", "strophe");
    bench::StropheClient bob(loop, setup->service, "bob", "bob-pw", "strophe");
    if (!alice.signIn() || !bob.signIn()) {
        state.SkipWithError("libstrophe sign-in failed");
        return;
    }
    alice.sendPresence();
    bob.sendPresence();
    // Ids go on from the run before: the service takes a repeated id from the same sender for a
    // resend, answers it and delivers nothing.
    long& sequence = setup->sequence;
    const double cpu = bench::processCpuSeconds();
    for (auto _ : state) {
        const long chats = bob.chats + kBatch;
        const long answers = alice.answers + kBatch;
        for (int i = 0; i < kBatch; ++i) alice.sendChat(bob.jid(), chatId(++sequence), kPayload);
        if (!loop.runUntil([&] { return bob.chats >= chats && alice.answers >= answers; }, 60)) {
            state.SkipWithError("messages lost");
            // Leaves the loop without returning, so both clients still sign out below.
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    setClientCpu(state, cpu);
    alice.signOut();
    bob.signOut();
}
BENCHMARK(BM_LibstropheChatThroughService)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each gloox client is driven by one thread: A by this one, B by its own.
void BM_GlooxChatThroughService(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    bench::GlooxClient alice(setup->service, "alice", "alice-pw", "gloox");
    bench::GlooxClient bob(setup->service, "bob", "bob-pw", "gloox");
    std::atomic<int> bobState{0};  // 1 signed in, -1 failed
    std::atomic<bool> stop{false};
    // Signs bob in and keeps his connection served until stop is set. The result goes out through
    // bobState, which stays 0 until sign-in has succeeded or failed.
    std::thread bobThread([&] {
        if (!bob.signIn()) {
            bobState = -1;
            return;
        }
        bobState = 1;
        bob.runUntil([&] { return stop.load(); }, 3600);
        bob.signOut();
    });
    // alice keeps serving her own connection while waiting for bob's result. If her sign-in fails,
    // the rest is not evaluated.
    const bool signedIn = alice.signIn() && alice.runUntil([&] { return bobState != 0; }) && bobState == 1;
    long& sequence = setup->sequence;  // unique across the contenders, as above
    // There is no early return here: bobThread still has to be joined below, because destroying a
    // joinable std::thread ends the program.
    if (!signedIn) state.SkipWithError("gloox sign-in failed");
    const double cpu = bench::processCpuSeconds();
    for (auto _ : state) {
        if (!signedIn) break;
        const long chats = bob.chats + kBatch;
        const long answers = alice.answers + kBatch;
        for (int i = 0; i < kBatch; ++i) alice.sendChat(bob.jid(), chatId(++sequence), kPayload);
        if (!alice.runUntil([&] { return bob.chats >= chats && alice.answers >= answers; }, 60)) {
            state.SkipWithError("messages lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    setClientCpu(state, cpu);
    // Has to come before the join, otherwise bob's runUntil would go on towards its 3,600-second
    // limit.
    stop = true;
    bobThread.join();
    alice.signOut();
}
BENCHMARK(BM_GlooxChatThroughService)->UseRealTime()->Unit(benchmark::kMillisecond);

// A TCP echo on loopback: what moving the same bytes there and back costs without a server,
// in rounds of 100 (both directions fit in the socket buffers).
void BM_LoopbackEchoOfTheSameBytes(benchmark::State& state) {
    constexpr int kEchoBatch = 100;
    bench::LoopbackServer server([](int fd) {
        char buf[65536];
        // Echoes whatever arrives, without regard to stanza borders, until the client closes its
        // end or a read or write fails.
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
            if (!bench::writeAll(fd, buf, static_cast<std::size_t>(n))) break;
        }
    });
    const int fd = bench::connectLoopback(server.port());
    if (fd < 0) {
        state.SkipWithError("no echo");
        return;
    }
    std::vector<std::string> stanzas;
    // Numbers 1000 to 1099 all have four digits, so the stanzas have equal length. They are built
    // before the loop to keep XML writing out of the timing.
    for (int i = 0; i < kEchoBatch; ++i) stanzas.push_back(stanzaText(1000 + i));
    char buf[65536];
    for (auto _ : state) {
        size_t expected = 0;
        for (const auto& st : stanzas) {
            expected += st.size();
            bench::writeAll(fd, st.data(), st.size());
        }
        // TCP may return the bytes in pieces of any size, so the pass ends on the byte total and
        // not on a number of reads.
        for (size_t got = 0; got < expected;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) {
                state.SkipWithError("echo closed");
                ::close(fd);
                return;
            }
            got += static_cast<size_t>(n);
        }
    }
    state.SetItemsProcessed(state.iterations() * kEchoBatch);
    ::close(fd);
}
BENCHMARK(BM_LoopbackEchoOfTheSameBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Lives in main, so the service and both signed-in peers stay up through the benchmarks and
    // the summary. The pointer is cleared below before s is destroyed.
    Setup s;
    setup = &s;
    const int rc = bench::runAndSummarise(argc, argv, [&](const bench::Figures& figures) {
        auto rate = [&](const char* name) { return figures.counter(name, "items_per_second"); };
        bench::printTable("1,000 chats A -> B, delivered and answered", "msg/s",
                          {{"XMPPStream (ours)", rate("BM_ChatThroughService")},
                           {"libstrophe", rate("BM_LibstropheChatThroughService")},
                           {"gloox", rate("BM_GlooxChatThroughService")},
                           {"bare loopback TCP echo of the same bytes", rate("BM_LoopbackEchoOfTheSameBytes")}});
        // The echo has no row in this table because it never sets client_cpu_ms.
        auto cpu = [&](const char* name) { return figures.counter(name, "client_cpu_ms"); };
        bench::printTable("clients' CPU per 1,000 chats, all threads", "ms",
                          {{"XMPPStream (ours)", cpu("BM_ChatThroughService")},
                           {"libstrophe", cpu("BM_LibstropheChatThroughService")},
                           {"gloox", cpu("BM_GlooxChatThroughService")}});
        return s.ok;
    });
    setup = nullptr;
    return rc;
}
