// The chat engine end to end through the local messaging service (prosody with the service's
// modules, STARTTLS, on loopback):
//   - send: rounds of 1,000 texts from alice's chat engine (this process) to bob's (a member
//     process with delivery acknowledgements on), all sent at once with the asynchronous
//     form; a round ends when every send has its send-success answer (delivered state) and
//     bob has received every text; the delivered acknowledgements back at alice by the end are
//     counted in percent. Beside it the same
//     chats on our bare XMPP stream and on libstrophe (answered by the service, no engine, no
//     acknowledgement), as in bench_messaging_peer; and alice's engine sending to bob's bare
//     stream, the send path alone. The peak of alice's threads (goal: under 20 while the
//     sends wait for their answers) and both processes' resident memory are printed.
//   - offline receive: 10,000 messages stored by the service while the member was away are
//     received, stored in the account database and batched by the chat engine after its
//     sign-in; timed from the sign-in call to the last batch reported and the last one stored,
//     with the engine's threads and resident memory at the end. Run with a batch period of
//     1 s and with the engine's default period (3 s): the last batch comes up to one period
//     after the last message.
// Prints the rates beside the goal. The short pass (BENCH_MIN_TIME below 0.1 s) uses 1,000.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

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
constexpr double kOfflineGoal = 0.7;  // of the bare stream's rate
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
            auto m = XMPPMessage::messageWithType("chat", to, "bench-" + std::to_string(sequence));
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
        auto facade = TessaVo::sharedInstance();
        auto error = facade->registerPrivateServerWithParams(peers::MemberProcess::privateServerParams(service, kAppkey));
        XMPPManager::sharedInstance()->setTrustedCAFile(service.caFile().string());
        chat = facade->chatManager();
        defaultOfflinePeriod = chat->offlineMessageCacheSeconds();
        ok = !error;
    }
};

Setup* setup = nullptr;

bool signIn(const std::string& user) {
    std::shared_ptr<KQError> error;
    return setup->chat->loginWithUsername(user, user + "-pw", &error).has_value() && !error;
}

bool signOff() {
    std::shared_ptr<KQError> error;
    setup->chat->logoffWithUnbindDeviceToken(false, &error);
    return !error && waitFor([] { return !XMPPManager::sharedInstance()->isConnected(); }, 30);
}

// Sends `count` texts to bob at once; each answer counts as answered (delivered) or failed.
void sendTexts(KQChatManager& chat, int count, const std::shared_ptr<std::atomic<long>>& answered,
               const std::shared_ptr<std::atomic<long>>& failed, const std::shared_ptr<platform::DispatchQueue>& completions) {
    for (int i = 0; i < count; ++i) {
        auto message =
            KQMessage::initWithReceiver("bob", {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(kText))});
        chat.asyncSendMessage(message, nullptr, nullptr, nullptr,
                              [answered, failed](const std::shared_ptr<KQMessage>& m, std::shared_ptr<KQError> e) {
                                  ++(e || m->deliveryState() != KQMessageDeliveryStateDelivered ? *failed : *answered);
                              },
                              completions);
    }
}

void BM_ChatEngineSend(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto& chat = *setup->chat;
    peers::MemberProcess bob;
    const std::string bobHome = platform::Home::root() + "/member-bob";
    if (!bob.start(peers::MemberProcess::argumentsFor(setup->service, kAppkey, bobHome)) ||
        bob.call("login bob bob-pw", "login") != "login ok" || bob.call("delivery on", "delivery") != "delivery on")
        return state.SkipWithError("bob's member did not sign in");
    if (!signIn("alice")) return state.SkipWithError("sign-in failed");
    auto delivered = std::make_shared<DeliveredCounter>();
    chat.addDelegate(delivered, platform::DispatchQueue::serial("bench.delivered"));
    auto answered = std::make_shared<std::atomic<long>>(0);
    auto failed = std::make_shared<std::atomic<long>>(0);
    auto completions = platform::DispatchQueue::serial("bench.sent");
    long peakThreads = 0;
    const double cpu = bench::processCpuSeconds();
    long expected = 0;
    auto receivedByBob = [&bob] {
        long received = 0;
        for (const auto& line : bob.lines()) received += line.rfind("received ", 0) == 0;
        return received;
    };
    const int batch = sendBatch();
    for (auto _ : state) {
        expected += batch;
        sendTexts(chat, batch, answered, failed, completions);
        if (!waitFor([&] {
                peakThreads = std::max(peakThreads, peers::procStatusField(0, "Threads"));
                return *answered + *failed >= expected && receivedByBob() >= expected;
            })) {
            std::fprintf(stderr, "answered %ld, failed %ld, received by bob %ld of %ld\n", answered->load(),
                         failed->load(), receivedByBob(), expected);
            return state.SkipWithError("answers or messages lost");
        }
        if (*failed > 0) return state.SkipWithError("sends failed");
    }
    // Acks still on their way when the last answer came are given a moment to arrive.
    waitFor([&] { return delivered->acks >= expected; }, 10);
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["client_cpu_ms"] = (bench::processCpuSeconds() - cpu) * 1e3 * 1000 /
                                      static_cast<double>(std::max<long>(1, expected));
    // Delivered acknowledgements back at alice by the end, in percent of the texts.
    state.counters["acked_percent"] =
        100.0 * static_cast<double>(delivered->acks) / static_cast<double>(std::max<long>(1, expected));
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
    state.counters["rss_MiB"] = static_cast<double>(peers::procStatusField(0, "VmRSS")) / 1024;
    state.counters["bob_rss_MiB"] = static_cast<double>(bob.residentKiB()) / 1024;
    state.counters["bob_threads"] = static_cast<double>(bob.threads());
    chat.removeDelegate(delivered.get());
    chat.removeConversationByChatter("bob", true);
    signOff();
}
BENCHMARK(BM_ChatEngineSend)->UseRealTime()->Unit(benchmark::kMillisecond);

// The send path alone: alice's chat engine sends the texts at once to a bare stream of bob's
// that only counts them (no engine, no acknowledgement), as the libstrophe case does; a round
// ends when every send has its answer and bob has every text.
void BM_ChatEngineSendToBareStream(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto& chat = *setup->chat;
    auto bob = std::make_shared<BareSender>();
    if (!bob->signIn(setup->service, account("bob"), "bob-pw", bob)) return state.SkipWithError("bob's sign-in failed");
    if (!signIn("alice")) return state.SkipWithError("sign-in failed");
    auto answered = std::make_shared<std::atomic<long>>(0);
    auto failed = std::make_shared<std::atomic<long>>(0);
    auto completions = platform::DispatchQueue::serial("bench.sent");
    long peakThreads = 0;
    long expected = 0;
    const double cpu = bench::processCpuSeconds();
    const int batch = sendBatch();
    for (auto _ : state) {
        expected += batch;
        const long chats = bob->chats + batch;
        sendTexts(chat, batch, answered, failed, completions);
        if (!waitFor([&] {
                peakThreads = std::max(peakThreads, peers::procStatusField(0, "Threads"));
                return *answered + *failed >= expected && bob->chats >= chats;
            }))
            return state.SkipWithError("answers or messages lost");
        if (*failed > 0) return state.SkipWithError("sends failed");
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["client_cpu_ms"] = (bench::processCpuSeconds() - cpu) * 1e3 * 1000 /
                                      static_cast<double>(std::max<long>(1, expected));
    state.counters["peak_threads"] = static_cast<double>(peakThreads);
    chat.removeConversationByChatter("bob", true);
    signOff();
    bob->stream->disconnect();
}
BENCHMARK(BM_ChatEngineSendToBareStream)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same chats on a bare stream of our XMPP layer: alice's sent at once, each answered by
// the service and delivered to bob's.
void BM_BareStreamSend(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto alice = std::make_shared<BareSender>();
    auto bob = std::make_shared<BareSender>();
    if (!alice->signIn(setup->service, account("alice"), "alice-pw", alice) ||
        !bob->signIn(setup->service, account("bob"), "bob-pw", bob))
        return state.SkipWithError("sign-in failed");
    long sequence = 0;
    for (auto _ : state) {
        const long chats = bob->chats + sendBatch();
        if (!alice->sendChats(setup->service, account("bob"), "alice", "bob", sendBatch(), sequence) ||
            !waitFor([&] { return bob->chats >= chats; }))
            return state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(state.iterations() * sendBatch());
    alice->stream->disconnect();
    bob->stream->disconnect();
}
BENCHMARK(BM_BareStreamSend)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same chats by libstrophe's clients (one event loop for both).
void BM_LibstropheSend(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    bench::StropheLoop loop;
    bench::StropheClient alice(loop, setup->service, account("alice"), "alice-pw", "strophe");
    bench::StropheClient bob(loop, setup->service, account("bob"), "bob-pw", "strophe");
    if (!alice.signIn() || !bob.signIn()) return state.SkipWithError("libstrophe sign-in failed");
    const std::string payload =
        R"({"from":"alice","to":"bob","bodies":[{"type":"txt","msg":")" + kText + R"("}],"ext":{}})";
    long sequence = 0;
    for (auto _ : state) {
        const long chats = bob.chats + sendBatch(), answers = alice.answers + sendBatch();
        for (int i = 0; i < sendBatch(); ++i) alice.sendChat(bob.jid(), "strophe-" + std::to_string(++sequence), payload);
        if (!loop.runUntil([&] { return bob.chats >= chats && alice.answers >= answers; }, 120))
            return state.SkipWithError("messages lost");
    }
    state.SetItemsProcessed(state.iterations() * sendBatch());
    alice.signOut();
    bob.signOut();
}
BENCHMARK(BM_LibstropheSend)->UseRealTime()->Unit(benchmark::kMillisecond);

// The ids of dave's offline chats run on from one benchmark to the next: the service takes a
// chat under an id it already took as a resend and does not deliver it again.
long offlineSequence = 0;

void BM_OfflineReceiveAndStore(benchmark::State& state) {
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto& chat = *setup->chat;
    auto sender = std::make_shared<BareSender>();
    if (!sender->signIn(setup->service, account("dave"), "dave-pw", sender)) return state.SkipWithError("no sender");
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
            return state.SkipWithError("the service did not take the messages");
        const long before = counter->messages;
        const auto start = Clock::now();
        if (!signIn("carol")) return state.SkipWithError("sign-in failed");
        // Done when every batch has been reported and the database holds every message; the
        // count query runs once the batches are in, so polling does not compete with the stores.
        if (!waitFor([&] { return counter->messages - before >= count; })) return state.SkipWithError("batches lost");
        if (!waitFor([&] { return chat.unreadMessagesCountForConversation("dave") >= static_cast<std::uint64_t>(count); }))
            return state.SkipWithError("messages lost");
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        threads = peers::procStatusField(0, "Threads");
        rssKiB = peers::procStatusField(0, "VmRSS");
        chat.removeConversationByChatter("dave", true);
        if (!signOff()) return state.SkipWithError("sign-off failed");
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
    if (!setup || !setup->ok) return state.SkipWithError("no service");
    auto sender = std::make_shared<BareSender>();
    if (!sender->signIn(setup->service, account("dave"), "dave-pw", sender)) return state.SkipWithError("no sender");
    const int count = offlineMessages();
    long& sequence = offlineSequence;
    for (auto _ : state) {
        if (!sender->sendChats(setup->service, account("erin"), "dave", "erin", count, sequence))
            return state.SkipWithError("the service did not take the messages");
        auto receiver = std::make_shared<BareSender>();
        const auto start = Clock::now();
        if (!receiver->signIn(setup->service, account("erin"), "erin-pw", receiver))
            return state.SkipWithError("sign-in failed");
        receiver->stream->sendElement(XMPPPresence::presence());
        if (!waitFor([&] { return receiver->chats >= count; })) return state.SkipWithError("messages lost");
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
    auto summarise = [](Setup& s, const bench::Figures& figures) {
        auto rate = [&](const char* name) { return figures.counter(name, "items_per_second"); };
        bench::printTable("1,000 texts alice -> bob through the service", "msg/s",
                          {{"KQChatManager to KQChatManager, answered", rate("BM_ChatEngineSend")},
                           {"KQChatManager to a bare XMPPStream, answered", rate("BM_ChatEngineSendToBareStream")},
                           {"bare XMPPStream, answered", rate("BM_BareStreamSend")},
                           {"libstrophe, answered", rate("BM_LibstropheSend")}});
        auto send = [&](const char* counter) { return figures.counter("BM_ChatEngineSend", counter); };
        std::printf("  alice: peak %.0f threads (goal: under %d while 1,000 sends wait for their answers), %.1f MiB "
                    "resident, %.1f ms CPU per 1,000, %.0f%% acknowledged; bob: %.0f threads, %.1f MiB resident\n",
                    send("peak_threads"), kPeakThreadsGoal, send("rss_MiB"), send("client_cpu_ms"),
                    send("acked_percent"), send("bob_threads"), send("bob_rss_MiB"));
        std::printf("  KQChatManager to a bare XMPPStream: peak %.0f threads, %.1f ms CPU per 1,000\n",
                    figures.counter("BM_ChatEngineSendToBareStream", "peak_threads"),
                    figures.counter("BM_ChatEngineSendToBareStream", "client_cpu_ms"));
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
        return s.ok;
    };
    return bench::runWithSetup<Setup>(argc, argv, setup, summarise);
}
