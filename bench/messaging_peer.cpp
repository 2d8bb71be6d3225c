// Chat messages per second between two clients on our stream through the local messaging
// service (prosody with the service's modules, STARTTLS, on loopback): each message is
// delivered to the receiver and answered to the sender with the send-success answer. The
// baseline is a bare TCP echo of the same stanza bytes on loopback. Prints both figures and
// the ratio service / echo.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "peers/messaging/MessagingService.h"
#include "platform/Clock.h"
#include "platform/dispatch/RunLoop.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"
#include "xmpp/XMPPStream.h"

namespace {

constexpr int kBatch = 100;
constexpr const char* kReceipts = "urn:xmpp:receipts";
const std::string kPayload =
    R"({"from":"alice","to":"bob","bodies":[{"type":"txt","msg":"See you at the station at seven"}],"ext":{}})";

bool waitFor(const std::function<bool()>& condition) {
    return platform::RunLoop::main().runUntil(condition, platform::seconds(60));
}

struct Counter : XMPPStreamDelegate {
    bool connected = false, authenticated = false, disconnected = false;
    long chats = 0, answers = 0;
    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        if (m->elementForName("received", kReceipts) && m->elementForName("body")) ++answers;
        else if (m->isChatMessageWithBody()) ++chats;
    }
};

struct Peer {
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    std::shared_ptr<Counter> events = std::make_shared<Counter>();

    bool signIn(const peers::MessagingService& service, const std::string& user, const std::string& password) {
        stream->setHostName(service.host());
        stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        stream->setMyJID(XMPPJID::jidWithString(user + "@" + service.domain() + "/bench"));
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        stream->setTrustedCAFile(service.caFile().string());
        stream->addDelegate(events, platform::DispatchQueue::main());
        if (!stream->connectWithTimeout(60) || !waitFor([&] { return events->connected || events->disconnected; }) ||
            !events->connected)
            return false;
        if (!stream->authenticateWithPassword(password) ||
            !waitFor([&] { return events->authenticated || events->disconnected; }) || !events->authenticated)
            return false;
        stream->sendElement(XMPPPresence::presence());
        return true;
    }
};

struct Setup {
    peers::MessagingService service;
    Peer alice, bob;
    bool ok = false;
    long sequence = 0;
    Setup() {
        ok = service.start() && service.createAccount("alice", "alice-pw") && service.createAccount("bob", "bob-pw") &&
             alice.signIn(service, "alice", "alice-pw") && bob.signIn(service, "bob", "bob-pw");
        if (!ok) std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
    }
};

Setup* setup = nullptr;

std::string stanzaText(long i) {
    const std::string domain = setup ? setup->service.domain() : "tessavo.test";
    auto m = XMPPMessage::messageWithType("chat", XMPPJID::jidWithString("bob@" + domain + "/bench"),
                                          "18c2f0a1b" + std::to_string(i));
    m->addBody(kPayload);
    return m->compactXMLString();
}

void BM_ChatThroughService(benchmark::State& state) {
    if (!setup || !setup->ok) {
        state.SkipWithError("no service");
        return;
    }
    Setup& s = *setup;
    const auto to = s.bob.stream->myJID();
    for (auto _ : state) {
        const long chats = s.bob.events->chats + kBatch;
        const long answers = s.alice.events->answers + kBatch;
        for (int i = 0; i < kBatch; ++i) {
            auto m = XMPPMessage::messageWithType("chat", to, "18c2f0a1b" + std::to_string(++s.sequence));
            m->addBody(kPayload);
            s.alice.stream->sendElement(m);
        }
        if (!waitFor([&] { return s.bob.events->chats >= chats && s.alice.events->answers >= answers; })) {
            state.SkipWithError("messages lost");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ChatThroughService)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// A TCP echo on loopback: what moving the same bytes there and back costs without a server.
class EchoServer {
public:
    EchoServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                for (ssize_t done = 0; done < n;) {
                    const ssize_t w = ::write(fd, buf + done, static_cast<size_t>(n - done));
                    if (w <= 0) break;
                    done += w;
                }
            }
            ::close(fd);
        });
    }
    ~EchoServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

void BM_LoopbackEchoOfTheSameBytes(benchmark::State& state) {
    EchoServer server;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        state.SkipWithError("no echo");
        return;
    }
    std::vector<std::string> stanzas;
    for (int i = 0; i < kBatch; ++i) stanzas.push_back(stanzaText(1000 + i));
    char buf[65536];
    for (auto _ : state) {
        size_t expected = 0;
        for (const auto& st : stanzas) {
            expected += st.size();
            for (size_t done = 0; done < st.size();) {
                const ssize_t w = ::write(fd, st.data() + done, st.size() - done);
                if (w <= 0) break;
                done += static_cast<size_t>(w);
            }
        }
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
    state.SetItemsProcessed(state.iterations() * kBatch);
    ::close(fd);
}
BENCHMARK(BM_LoopbackEchoOfTheSameBytes)->UseRealTime()->Unit(benchmark::kMicrosecond);

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const auto items = run.counters.find("items_per_second");
            if (items != run.counters.end()) perSecond[run.benchmark_name()] = items->second.value;
        }
    }
    std::map<std::string, double> perSecond;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Setup s;
    setup = &s;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    setup = nullptr;

    double service = 0, echo = 0;
    for (const auto& [name, value] : reporter.perSecond) {
        if (name.rfind("BM_ChatThroughService", 0) == 0) service = value;
        if (name.rfind("BM_LoopbackEchoOfTheSameBytes", 0) == 0) echo = value;
    }
    std::printf("\n%-44s %14.0f msg/s\n", "chat through the service (delivered+answered)", service);
    std::printf("%-44s %14.0f msg/s\n", "bare loopback TCP echo of the same bytes", echo);
    std::printf("%-44s %14.4f\n", "ratio service / echo", echo > 0 ? service / echo : 0.0);
    return s.ok ? 0 : 1;
}
