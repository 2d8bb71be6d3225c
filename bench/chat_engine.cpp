// The chat engine end to end through the local messaging service (prosody with the service's
// modules, STARTTLS, on loopback):
//   - send: rounds of 1,000 texts from alice's chat engine (this process) to bob's (a member
//     process with delivery acknowledgements on), all sent at once with the asynchronous
//     form; a round ends when every send has its send-success answer (delivered state) and
//     bob has received every text; the delivered acknowledgements back at alice by the end are
//     counted in percent. Beside it the same chats on our bare XMPP stream and on libstrophe
//     (answered by the service, no engine, no acknowledgement), and alice's engine sending to
//     bob's bare stream, the send path alone. Every contender runs on a fresh service of its
//     own with accounts of its own, the rows in alternating order (reversed every other
//     round), with message ids that never repeat; the medians of the rounds are compared with
//     libstrophe's, with the CPU of this process per 1,000 and the peak of its threads (goal:
//     under 20 while the sends wait for their answers).
//   - offline receive: 10,000 messages stored by the service while the member was away are
//     received, stored in the account database and batched by the chat engine after its
//     sign-in; timed from the sign-in call to the last batch reported and the last one stored,
//     with the engine's threads and resident memory at the end. Run with a batch period of
//     1 s and with the engine's default period (3 s).
// A row that fails or loses messages says so on stderr and the program exits with 1.
// Prints the rates beside the goal. The short pass (BENCH_MIN_TIME below 0.1 s) uses 1,000.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SetupMain.h"
#include "PeerClients.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Home.h"
#include "platform/foundation/UserDefaults.h"
#include "xmpp/XMPPMessage.h"
#include "xmpp/XMPPPresence.h"
#include "xmpp/XMPPStream.h"

namespace {

constexpr const char* kAppkey = "bench#chat";
constexpr const char* kReceipts = "urn:xmpp:receipts";
constexpr double kOfflineGoal = 0.8;  // of the bare stream's rate
constexpr int kPeakThreadsGoal = 20;  // alice's threads during a send round
const std::string kText = "See you at the station at seven";

// Texts per send round; the short pass sends 100.
int sendBatch() { return bench::rounds(2) == 1 ? 100 : 1000; }

int offlineMessages() { return bench::rounds(2) == 1 ? 1000 : 10000; }

std::string account(const std::string& name) { return std::string(kAppkey) + "_" + name; }

using Clock = std::chrono::steady_clock;

// Serves the main queue until the condition holds; false after `seconds`.
bool waitFor(const std::function<bool()>& condition, double seconds = 120) {
    const auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (Clock::now() > until) return false;
        platform::RunLoop::main().runOnce(std::chrono::milliseconds(2));
    }
    return true;
}

// Message ids no call and no row of this program repeats: the service takes a chat under an id
// it has taken before from the same sender as a resend, answers it and delivers nothing.
std::string uniqueId(const char* prefix) {
    static const std::string tag =
        std::to_string(::getpid()) + "-" + std::to_string(Clock::now().time_since_epoch().count());
    static std::atomic<long> next{0};
    return std::string(prefix) + "-" + tag + "-" + std::to_string(++next);
}

// A plain XMPP client of our bare stream layer that sends chat messages with the message JSON
// and counts the service's send-success answers.
struct BareSender : XMPPStreamDelegate {
    std::shared_ptr<XMPPStream> stream = XMPPStream::stream();
    bool connected = false, authenticated = false, disconnected = false;
    long answers = 0;
    long chats = 0;

    void xmppStreamDidConnect(XMPPStream&) override { connected = true; }
    void xmppStreamDidAuthenticate(XMPPStream&) override { authenticated = true; }
    void xmppStreamDidDisconnectWithError(XMPPStream&, const XMPPErrorPtr&) override { disconnected = true; }
    void xmppStreamDidReceiveMessage(XMPPStream&, const XMPPMessagePtr& m) override {
        if (m->elementForName("received", kReceipts)) ++answers;
        else if (m->isChatMessageWithBody()) ++chats;
    }

    bool signIn(const peers::MessagingService& service, const std::string& user, const std::string& password,
                const std::shared_ptr<BareSender>& self) {
        stream->setHostName(service.host());
        stream->setHostPort(static_cast<std::uint16_t>(service.c2sPort()));
        stream->setMyJID(XMPPJID::jidWithString(user + "@" + service.domain() + "/bench"));
        stream->setStartTLSPolicy(XMPPStreamStartTLSPolicyRequired);
        stream->setTrustedCAFile(service.caFile().string());
        stream->addDelegate(self, platform::DispatchQueue::main());
        return stream->connectWithTimeout(60) && waitFor([&] { return connected || disconnected; }) && connected &&
               stream->authenticateWithPassword(password) &&
               waitFor([&] { return authenticated || disconnected; }) && authenticated;
    }

    // Sends `count` chats to the user and waits until the service has answered each.
    bool sendChats(const peers::MessagingService& service, const std::string& toUser, const std::string& fromName,
                   const std::string& toName, int count, long& sequence) {
        const long expected = answers + count;
        const auto to = XMPPJID::jidWithString(toUser + "@" + service.domain());
        for (int i = 0; i < count; ++i) {
            ++sequence;
            auto m = XMPPMessage::messageWithType("chat", to, uniqueId("bench"));
            m->addBody(R"({"from":")" + fromName + R"(","to":")" + toName +
                       R"(","bodies":[{"type":"txt","msg":"offline )" + std::to_string(sequence) + R"("}],"ext":{}})");
            stream->sendElement(m);
        }
        return waitFor([&] { return answers >= expected; });
    }
};

// Counts the delivered acknowledgements that come back to the sender.
struct DeliveredCounter : KQChatManagerDelegate {
    std::atomic<long> acks{0};
    void didReceiveHasDeliveredResponse(std::shared_ptr<KQReceipt>) override { ++acks; }
    bool respondsTo(std::string_view event) const override {
        return event == KQChatManagerChatDelegate::kDidReceiveHasDeliveredResponse;
    }
};

// Counts the offline messages the engine reports in batches.
struct OfflineCounter : KQChatManagerDelegate {
    std::atomic<long> messages{0};
    void didReceiveOfflineMessages(const kqchat::Messages& batch) override { messages += static_cast<long>(batch.size()); }
    bool respondsTo(std::string_view event) const override {
        return event == KQChatManagerChatDelegate::kDidReceiveOfflineMessages;
    }
};

// Points the chat engine at the service (sign-ins from now on go there).
bool useService(const peers::MessagingService& service) {
    auto facade = TessaVo::sharedInstance();
    auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
    XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
    return !error;
}

// The shared service of the offline rows, and the engine.
struct Setup {
    peers::MessagingService service;
    std::shared_ptr<KQChatManager> chat;
    std::uint64_t defaultOfflinePeriod = 0;  // the engine's own batch period, in seconds
    bool ok = false;
    Setup() {
        if (!service.start()) {
            std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
            return;
        }
        for (const char* name : {"alice", "bob", "carol", "dave", "erin"})
            if (!service.createAccount(account(name), std::string(name) + "-pw")) return;
        chat = TessaVo::sharedInstance()->chatManager();
        defaultOfflinePeriod = chat->offlineMessageCacheSeconds();
        ok = useService(service);
    }
};

Setup* setup = nullptr;

// A service of one send row alone: no other row has loaded it. Its alice and bob have names of
// their own (alice7, bob7), so no local database of an earlier row holds their messages.
struct FreshService {
    peers::MessagingService service;
    std::string alice, bob;
    bool ok = false;
    FreshService() {
        static int next = 0;
        const std::string n = std::to_string(++next);
        alice = "alice" + n;
        bob = "bob" + n;
        ok = service.start() && service.createAccount(account(alice), alice + "-pw") &&
             service.createAccount(account(bob), bob + "-pw");
        if (!ok) std::fprintf(stderr, "messaging service set-up failed: %s\n", service.lastError().c_str());
    }
};

bool signIn(const std::string& user) {
    std::shared_ptr<KQError> error;
    return setup->chat->loginWithUsername(user, user + "-pw", &error).has_value() && !error;
}

bool signOff() {
    std::shared_ptr<KQError> error;
    setup->chat->logoffWithUnbindDeviceToken(false, &error);
    return !error && waitFor([] { return !XMPPManager::sharedInstance()->isConnected(); }, 30);
}

// A row that fails, or loses messages, fails loudly: the reason on stderr, the row marked as an
// error, and the program's exit code 1 after the summary.
bool rowFailed = false;

void failRow(benchmark::State& state, const char* why) {
    std::fprintf(stderr, "FAILED: %s\n", why);
    rowFailed = true;
    state.SkipWithError(why);
}

void lost(benchmark::State& state, const char* row, const std::string& counts) {
    std::fprintf(stderr, "FAILED %s: messages lost (%s)\n", row, counts.c_str());
    rowFailed = true;
    state.SkipWithError("messages lost");
}

std::string counts(long got, long expected) { return std::to_string(got) + " of " + std::to_string(expected); }

// Sends `count` texts to `to` at once; each answer counts as answered (delivered) or failed.
// `then`, when given, runs after each answer is counted, on `completions`.
void sendTexts(KQChatManager& chat, const std::string& to, int count, const std::shared_ptr<std::atomic<long>>& answered,
               const std::shared_ptr<std::atomic<long>>& failed, const std::shared_ptr<platform::DispatchQueue>& completions,
               const std::shared_ptr<std::function<void()>>& then = nullptr) {
    for (int i = 0; i < count; ++i) {
        auto message =
            KQMessage::initWithReceiver(to, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(kText))});
        chat.asyncSendMessage(message, nullptr, nullptr, nullptr,
                              [answered, failed, then](const std::shared_ptr<KQMessage>& m, std::shared_ptr<KQError> e) {
                                  ++(e || m->deliveryState() != KQMessageDeliveryStateDelivered ? *failed : *answered);
                                  if (then) (*then)();
                              },
                              completions);
    }
}

// The CPU a send row's process and its service spent from its first text to its last answer.
struct CpuSince {
    const peers::MessagingService& service;
    const double client = bench::processCpuSeconds();
    const double serviceStart = service.cpuSeconds();
};

// CPU of this process and of the service per 1,000 texts since `start`, and the peak threads;
// `instrument` is CPU this process spent measuring itself, not counted as the client's.
void setClientFigures(benchmark::State& state, const CpuSince& start, long peakThreads, double instrument = 0) {
    const double messages = static_cast<double>(state.iterations() * sendBatch());
    state.SetItemsProcessed(state.iterations() * sendBatch());
    if (messages > 0) {
        state.counters["client_cpu_ms"] =
            (bench::processCpuSeconds() - start.client - instrument) * 1e3 * 1000 / messages;
        state.counters["service_cpu_ms"] = (start.service.cpuSeconds() - start.serviceStart) * 1e3 * 1000 / messages;
    }
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
}

// The process's peak thread count, read at most every 10 ms. A read of /proc costs about 0.1 ms
// of kernel time: the reads' own CPU is kept apart (`cpuSeconds`) and not counted as the client's.
struct ThreadPeak {
    long peak = 0;
    double cpuSeconds = 0;
    Clock::time_point next{};
    static double threadCpuSeconds() {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
    }
    void sample() {
        const auto now = Clock::now();
        if (now < next) return;
        next = now + std::chrono::milliseconds(10);
        const double before = threadCpuSeconds();
        peak = std::max(peak, peers::procStatusField(0, "Threads"));
        cpuSeconds += threadCpuSeconds() - before;
    }
};

void BM_ChatEngineSend(benchmark::State& state) {
    if (!setup || !setup->ok) return failRow(state, "no engine");
    FreshService fresh;
    if (!fresh.ok || !useService(fresh.service)) return failRow(state, "no service");
    auto& chat = *setup->chat;
    peers::MemberProcess bob;
    const std::string bobHome = platform::Home::root() + "/member-" + fresh.bob;
    if (!bob.start(peers::MemberProcess::argumentsFor(fresh.service, kAppkey, bobHome)))
        return failRow(state, "bob's member did not start");
    if (const auto answer = bob.call("login " + fresh.bob + " " + fresh.bob + "-pw", "login"); answer != "login ok") {
        std::fprintf(stderr, "bob's member answered: %s\n", answer.value_or("nothing").c_str());
        return failRow(state, "bob's member did not sign in");
    }
    if (bob.call("delivery on", "delivery") != "delivery on") return failRow(state, "bob's member took no delivery");
    if (!signIn(fresh.alice)) return failRow(state, "sign-in failed");
    auto delivered = std::make_shared<DeliveredCounter>();
    chat.addDelegate(delivered, platform::DispatchQueue::serial("bench.delivered"));
    auto answered = std::make_shared<std::atomic<long>>(0);
    auto failed = std::make_shared<std::atomic<long>>(0);
    auto completions = platform::DispatchQueue::serial("bench.sent");
    ThreadPeak threads;
    const CpuSince cpu{fresh.service};
    // The main loop, which only watches, sleeps until the round's last answer or bob's last
    // text wakes it (or the next thread count is due): a poll that woke it every few
    // milliseconds would be counted as alice's CPU. Bob's texts are counted as they are read.
    auto expected = std::make_shared<std::atomic<long>>(0);
    auto received = std::make_shared<std::atomic<long>>(0);
    bob.setLinesObserver([expected, received](const peers::MemberProcess::Lines& lines) {
        long n = 0;
        for (const auto& line : lines) n += line.rfind("received ", 0) == 0;
        if (n > 0 && (*received += n) >= *expected) platform::RunLoop::main().wakeUp();
    });
    auto answeredAll = std::make_shared<std::function<void()>>([answered, failed, expected] {
        if (*answered + *failed == *expected) platform::RunLoop::main().wakeUp();
    });
    const int batch = sendBatch();
    for (auto _ : state) {
        *expected += batch;
        sendTexts(chat, fresh.bob, batch, answered, failed, completions, answeredAll);
        if (!platform::RunLoop::main().runUntil(
                [&] {
                    threads.sample();
                    return *answered + *failed >= *expected && *received >= *expected;
                },
                std::chrono::seconds(120)))
            return lost(state, "KQChatManager to KQChatManager",
                        "answered " + std::to_string(answered->load()) + ", failed " + std::to_string(failed->load()) +
                            ", received by bob " + counts(*received, *expected));
        if (*failed > 0) return lost(state, "KQChatManager to KQChatManager", "failed " + counts(*failed, *expected));
    }
    setClientFigures(state, cpu, threads.peak, threads.cpuSeconds);
    bob.setLinesObserver(nullptr);
    // Acks still on their way when the last answer came are given a moment to arrive.
    waitFor([&] { return delivered->acks >= *expected; }, 10);
    // Delivered acknowledgements back at alice by the end, in percent of the texts.
    state.counters["acked_percent"] =
        100.0 * static_cast<double>(delivered->acks) / static_cast<double>(std::max<long>(1, *expected));
    state.counters["rss_MiB"] = static_cast<double>(peers::procStatusField(0, "VmRSS")) / 1024;
    state.counters["bob_rss_MiB"] = static_cast<double>(bob.residentKiB()) / 1024;
    state.counters["bob_threads"] = static_cast<double>(bob.threads());
    chat.removeDelegate(delivered.get());
    signOff();
}

// The send path alone: alice's chat engine sends the texts at once to a bare stream of bob's
// that only counts them (no engine, no acknowledgement), as the libstrophe case does; a round
// ends when every send has its answer and bob has every text.
void BM_ChatEngineSendToBareStream(benchmark::State& state) {
    if (!setup || !setup->ok) return failRow(state, "no engine");
    FreshService fresh;
    if (!fresh.ok || !useService(fresh.service)) return failRow(state, "no service");
    auto& chat = *setup->chat;
    auto bob = std::make_shared<BareSender>();
    if (!bob->signIn(fresh.service, account(fresh.bob), fresh.bob + "-pw", bob))
        return failRow(state, "bob's sign-in failed");
    if (!signIn(fresh.alice)) return failRow(state, "sign-in failed");
    auto answered = std::make_shared<std::atomic<long>>(0);
    auto failed = std::make_shared<std::atomic<long>>(0);
    auto completions = platform::DispatchQueue::serial("bench.sent");
    ThreadPeak threads;
    long expected = 0;
    const CpuSince cpu{fresh.service};
    const int batch = sendBatch();
    for (auto _ : state) {
        expected += batch;
        sendTexts(chat, fresh.bob, batch, answered, failed, completions);
        if (!waitFor([&] {
                threads.sample();
                return *answered + *failed >= expected && bob->chats >= expected;
            }))
            return lost(state, "KQChatManager to a bare XMPPStream",
                        "answered " + std::to_string(answered->load()) + ", received by bob " +
                            counts(bob->chats, expected));
        if (*failed > 0) return lost(state, "KQChatManager to a bare XMPPStream", "failed " + counts(*failed, expected));
    }
    setClientFigures(state, cpu, threads.peak, threads.cpuSeconds);
    signOff();
    bob->stream->disconnect();
}

// The same chats on a bare stream of our XMPP layer: alice's sent at once, each answered by
// the service and delivered to bob's.
void BM_BareStreamSend(benchmark::State& state) {
    FreshService fresh;
    if (!fresh.ok) return failRow(state, "no service");
    auto alice = std::make_shared<BareSender>();
    auto bob = std::make_shared<BareSender>();
    if (!alice->signIn(fresh.service, account(fresh.alice), fresh.alice + "-pw", alice) ||
        !bob->signIn(fresh.service, account(fresh.bob), fresh.bob + "-pw", bob))
        return failRow(state, "sign-in failed");
    long sequence = 0, peakThreads = 0;
    const CpuSince cpu{fresh.service};
    for (auto _ : state) {
        const long chats = bob->chats + sendBatch();
        if (!alice->sendChats(fresh.service, account(fresh.bob), fresh.alice, fresh.bob, sendBatch(), sequence) ||
            !waitFor([&] { return bob->chats >= chats; }))
            return lost(state, "bare XMPPStream",
                        "answers " + counts(alice->answers, sequence) + ", received by bob " + counts(bob->chats, chats));
        peakThreads = std::max(peakThreads, peers::procStatusField(0, "Threads"));
    }
    setClientFigures(state, cpu, peakThreads);
    alice->stream->disconnect();
    bob->stream->disconnect();
}

// The same chats by libstrophe's clients (one event loop for both).
void BM_LibstropheSend(benchmark::State& state) {
    FreshService fresh;
    if (!fresh.ok) return failRow(state, "no service");
    bench::StropheLoop loop;
    bench::StropheClient alice(loop, fresh.service, account(fresh.alice), fresh.alice + "-pw", "strophe");
    bench::StropheClient bob(loop, fresh.service, account(fresh.bob), fresh.bob + "-pw", "strophe");
    if (!alice.signIn() || !bob.signIn()) return failRow(state, "libstrophe sign-in failed");
    const std::string payload = R"({"from":")" + fresh.alice + R"(","to":")" + fresh.bob +
                                R"(","bodies":[{"type":"txt","msg":")" + kText + R"("}],"ext":{}})";
    long peakThreads = 0;
    const CpuSince cpu{fresh.service};
    for (auto _ : state) {
        const long chats = bob.chats + sendBatch(), answers = alice.answers + sendBatch();
        for (int i = 0; i < sendBatch(); ++i) alice.sendChat(bob.jid(), uniqueId("strophe"), payload);
        if (!loop.runUntil([&] { return bob.chats >= chats && alice.answers >= answers; }, 120))
            return lost(state, "libstrophe",
                        "answers " + counts(alice.answers, answers) + ", received by bob " + counts(bob.chats, chats));
        peakThreads = std::max(peakThreads, peers::procStatusField(0, "Threads"));
    }
    setClientFigures(state, cpu, peakThreads);
    alice.signOut();
    bob.signOut();
}

// The send rows, each round on fresh services, the order reversed every other round so that no
// contender always runs first or last. Named "<row>/round:<n>".
constexpr std::pair<const char*, void (*)(benchmark::State&)> kSendRows[] = {
    {"BM_ChatEngineSend", BM_ChatEngineSend},
    {"BM_LibstropheSend", BM_LibstropheSend},
    {"BM_ChatEngineSendToBareStream", BM_ChatEngineSendToBareStream},
    {"BM_BareStreamSend", BM_BareStreamSend},
};
constexpr int kSendRowCount = static_cast<int>(std::size(kSendRows));

int sendRounds() { return bench::rounds(3); }

void registerSendRows() {
    for (int round = 0; round < sendRounds(); ++round) {
        for (int i = 0; i < kSendRowCount; ++i) {
            const auto& [name, fn] = kSendRows[round % 2 ? kSendRowCount - 1 - i : i];
            benchmark::RegisterBenchmark((std::string(name) + "/round:" + std::to_string(round)).c_str(), fn)
                ->Iterations(bench::rounds(3))
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// The median over the rounds of a send row's counter; 0 when a round is missing (failed or
// filtered out).
double sendFigure(const bench::Figures& figures, const char* row, const char* counter) {
    std::vector<double> values;
    for (int round = 0; round < sendRounds(); ++round) {
        const double v = figures.counter(std::string(row) + "/round:" + std::to_string(round), counter);
        if (v <= 0 && std::string_view(counter) == "items_per_second") return 0;
        values.push_back(v);
    }
    return bench::median(values);
}

// The number in the text of dave's offline chats runs on from one benchmark to the next.
long offlineSequence = 0;

void BM_OfflineReceiveAndStore(benchmark::State& state) {
    if (!setup || !setup->ok || !useService(setup->service)) return failRow(state, "no service");
    auto& chat = *setup->chat;
    auto sender = std::make_shared<BareSender>();
    if (!sender->signIn(setup->service, account("dave"), "dave-pw", sender)) return failRow(state, "no sender");
    auto counter = std::make_shared<OfflineCounter>();
    chat.addDelegate(counter, platform::DispatchQueue::serial("bench.offline"));
    // Argument: the batch period in seconds, 0 for the engine's default.
    chat.setOfflineMessageCacheSeconds(state.range(0) > 0 ? std::uint64_t(state.range(0)) : setup->defaultOfflinePeriod);
    const int count = offlineMessages();
    long& sequence = offlineSequence;
    long threads = 0, rssKiB = 0;
    for (auto _ : state) {
        // The service stores the messages while carol is away (not timed).
        if (!sender->sendChats(setup->service, account("carol"), "dave", "carol", count, sequence))
            return failRow(state, "the service did not take the messages");
        const long before = counter->messages;
        const auto start = Clock::now();
        if (!signIn("carol")) return failRow(state, "sign-in failed");
        // Done when every batch has been reported and the database holds every message; the
        // count query runs once the batches are in, so polling does not compete with the stores.
        if (!waitFor([&] { return counter->messages - before >= count; }))
            return lost(state, "KQChatManager offline", "batched " + counts(counter->messages - before, count));
        if (!waitFor([&] { return chat.unreadMessagesCountForConversation("dave") >= static_cast<std::uint64_t>(count); }))
            return lost(state, "KQChatManager offline",
                        "stored " + counts(static_cast<long>(chat.unreadMessagesCountForConversation("dave")), count));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        threads = peers::procStatusField(0, "Threads");
        rssKiB = peers::procStatusField(0, "VmRSS");
        chat.removeConversationByChatter("dave", true);
        if (!signOff()) return failRow(state, "sign-off failed");
    }
    chat.removeDelegate(counter.get());
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["threads"] = static_cast<double>(threads);
    state.counters["rss_MiB"] = static_cast<double>(rssKiB) / 1024;
    state.counters["period_s"] = static_cast<double>(chat.offlineMessageCacheSeconds());
    chat.setOfflineMessageCacheSeconds(setup->defaultOfflinePeriod);
    sender->stream->disconnect();
}
BENCHMARK(BM_OfflineReceiveAndStore)
    ->Arg(1)
    ->Arg(0)
    ->Iterations(bench::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same offline messages taken by a bare stream of our XMPP layer after its sign-in and
// presence, counted only: what the service and the stream cost without the chat engine.
void BM_OfflineReceiveBareStream(benchmark::State& state) {
    if (!setup || !setup->ok) return failRow(state, "no service");
    auto sender = std::make_shared<BareSender>();
    if (!sender->signIn(setup->service, account("dave"), "dave-pw", sender)) return failRow(state, "no sender");
    const int count = offlineMessages();
    long& sequence = offlineSequence;
    for (auto _ : state) {
        if (!sender->sendChats(setup->service, account("erin"), "dave", "erin", count, sequence))
            return failRow(state, "the service did not take the messages");
        auto receiver = std::make_shared<BareSender>();
        const auto start = Clock::now();
        if (!receiver->signIn(setup->service, account("erin"), "erin-pw", receiver))
            return failRow(state, "sign-in failed");
        receiver->stream->sendElement(XMPPPresence::presence());
        if (!waitFor([&] { return receiver->chats >= count; }))
            return lost(state, "bare XMPPStream offline", "received " + counts(receiver->chats, count));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        receiver->stream->disconnect();
        waitFor([&] { return receiver->disconnected; }, 30);
    }
    state.SetItemsProcessed(state.iterations() * count);
    sender->stream->disconnect();
}
BENCHMARK(BM_OfflineReceiveBareStream)->Iterations(bench::rounds(3))->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    registerSendRows();
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        auto rate = [&](const char* row) { return sendFigure(figures, row, "items_per_second"); };
        auto cpu = [&](const char* row) { return sendFigure(figures, row, "client_cpu_ms"); };
        auto threads = [&](const char* row) { return sendFigure(figures, row, "peak_threads"); };
        const char* title = "1,000 texts alice -> bob, each on a fresh service (median of the rounds)";
        bench::printTable(title, "msg/s",
                          {{"libstrophe, answered", rate("BM_LibstropheSend")},
                           {"KQChatManager to KQChatManager, answered", rate("BM_ChatEngineSend")},
                           {"KQChatManager to a bare XMPPStream, answered", rate("BM_ChatEngineSendToBareStream")},
                           {"bare XMPPStream, answered", rate("BM_BareStreamSend")}});
        bench::printTable("CPU of the sending process per 1,000 texts", "ms",
                          {{"libstrophe (both clients)", cpu("BM_LibstropheSend")},
                           {"KQChatManager to KQChatManager (alice)", cpu("BM_ChatEngineSend")},
                           {"KQChatManager to a bare XMPPStream", cpu("BM_ChatEngineSendToBareStream")},
                           {"bare XMPPStream (both clients)", cpu("BM_BareStreamSend")}});
        auto service = [&](const char* row) { return sendFigure(figures, row, "service_cpu_ms"); };
        bench::printTable("CPU of the messaging service per 1,000 texts (what the protocol asks of it)", "ms",
                          {{"libstrophe's chats", service("BM_LibstropheSend")},
                           {"KQChatManager to KQChatManager", service("BM_ChatEngineSend")},
                           {"KQChatManager to a bare XMPPStream", service("BM_ChatEngineSendToBareStream")},
                           {"bare XMPPStream's chats", service("BM_BareStreamSend")}});
        auto send = [&](const char* counter) { return sendFigure(figures, "BM_ChatEngineSend", counter); };
        std::printf("  alice: peak %.0f threads (goal: under %d while 1,000 sends wait for their answers), %.1f MiB "
                    "resident, %.0f%% acknowledged; bob: %.0f threads, %.1f MiB resident\n",
                    threads("BM_ChatEngineSend"), kPeakThreadsGoal, send("rss_MiB"), send("acked_percent"),
                    send("bob_threads"), send("bob_rss_MiB"));
        std::printf("  KQChatManager to a bare XMPPStream: peak %.0f threads\n", threads("BM_ChatEngineSendToBareStream"));
        const double bare = figures.counter("BM_OfflineReceiveBareStream", "items_per_second");
        char withDefault[96];
        std::snprintf(withDefault, sizeof withDefault, "KQChatManager after sign-in, default %.0f s batches",
                      figures.counter("BM_OfflineReceiveAndStore/0/", "period_s"));
        bench::printTable("offline messages received and stored", "msg/s",
                          {{"bare XMPPStream, counted only", bare},
                           {"KQChatManager after sign-in, 1 s batches",
                            figures.counter("BM_OfflineReceiveAndStore/1/", "items_per_second")},
                           {withDefault, figures.counter("BM_OfflineReceiveAndStore/0/", "items_per_second")},
                           {"goal", kOfflineGoal * bare}});
        std::printf("  threads %.0f, resident %.1f MiB at the end\n",
                    figures.counter("BM_OfflineReceiveAndStore/1/", "threads"),
                    figures.counter("BM_OfflineReceiveAndStore/1/", "rss_MiB"));
        return s.ok && !rowFailed;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise);
}
