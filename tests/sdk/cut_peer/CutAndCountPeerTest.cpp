// Nothing lost, nothing doubled, with real connections cut during traffic: alice (the chat
// engine of this process) sends 300 texts to bob (the chat engine of a member process) through
// the local messaging service while the test cuts alice's connection, bob's, or both, five
// times, or stops and continues bob's process. Each client reaches the service through a relay
// of its own that the test severs (both ends get a reset, bytes on their way are lost).
//
// Bursts send 1,000 texts at once: with no cut, with alice's connection cut, and with bob's
// process killed (SIGKILL) and started again on the same home, KQ_CUT_KILL_ROUNDS times (2 by
// default) during the burst; a killed bob must lose nothing the service took as his. The
// service's process is restarted twice during 300 texts (both sessions end with it).
//
// Then it counts what each side stored:
//   * alice: every text ends delivered or failed, none still delivering; every delivered one
//     is in bob's store under the id alice switched to, and its delivery acknowledgement
//     reached alice;
//   * bob: no text twice; in the order the user sees (time, then storage) the texts come in the
//     order the service took them (its ids increase) and in the order alice typed them (the
//     number in the text);
//   * after alice resends the failed ones, bob holds each of the 300 texts exactly once.
//
// Offline batches: 1,000 texts wait in the service for bob; his connection is cut a little
// into the batch that follows his sign-in (at a few byte marks), and he signs in again by
// himself. His app hears of each text once, in the order typed, and alice's of each text's
// delivery acknowledgement once. Also for bob's first sign-in ever, his connection cut inside
// the batch: the service has not heard from his client before the batch, and must hold it all
// the same.
//
// Failed sends: with the service stopped and alice's connection cut, sends give up; each text
// ends delivered or failed, each failed one reported to the app once and stored failed.
//
// A killed sender: the member process sends a burst and is killed (SIGKILL) in the middle of
// it; a new process on the same home signs in. No row of its store stays pending or
// delivering: each is delivered (the service's repeated answer completes the rows the service
// took) or failed, and every delivered one reached the receiver once. The new process reports
// each row it settled to its app once, as a send's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ChatService/KQChatManager/KQChatManager+Login.h"
#include "ChatService/KQChatManager/KQChatManager.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQConversation.h"
#include "ChatService/KQChatManager/types/KQError.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQReceipt.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TessaVo.h"
#include "Utility/IMCommon/XMPPManager/XMPPManager.h"
#include "Utility/database/DXDBManager.h"
#include "peers/member/MemberProcess.h"
#include "peers/messaging/MessagingService.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "support/ChatEventRecorder.h"
#include "support/CuttableRelay.h"
#include "support/ProcessNetwork.h"
#include "support/TempHome.h"

namespace cut_and_count {

using namespace std::chrono_literals;

constexpr const char* kAppkey = "acme#cut";
constexpr int kTexts = 300;
constexpr int kInFlight = 16;                    // sends in flight at once
constexpr int kDisturbances = 5;                 // cuts (or stops) per run
constexpr auto kLimit = std::chrono::seconds(60);  // bound on each wait
// Acknowledgements follow their messages within moments; a missing one is not waited for long.
constexpr auto kAckLimit = std::chrono::seconds(15);
constexpr const char* kDelivered = KQChatManagerChatDelegate::kDidReceiveHasDeliveredResponse;
constexpr const char* kSent = KQChatManagerChatDelegate::kDidSendMessage;
// The client's long waits (60 s for a connection, 120 s for an answer) and its reconnect waits
// (2 s after a lost connection, more after failed attempts), shortened.
constexpr double kWaitFactor = 0.25;

using Clock = std::chrono::steady_clock;

// The outcome of each send as its completion reported it.
class Completions {
public:
    void add(int index, const std::shared_ptr<KQMessage>& message, const std::shared_ptr<KQError>& error) {
        std::lock_guard lock(mutex_);
        results_[index] = {message, error};
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return results_.size();
    }
    std::map<int, std::pair<std::shared_ptr<KQMessage>, std::shared_ptr<KQError>>> results() {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::mutex mutex_;
    std::map<int, std::pair<std::shared_ptr<KQMessage>, std::shared_ptr<KQError>>> results_;
};

// One row of bob's store, in storage order.
struct Row {
    std::string id;
    long long timestamp = 0;
    int state = 0;
    std::string text;
};

std::vector<Row> parseHistory(const std::string& line) {
    std::vector<Row> rows;
    std::size_t at = line.find(" | ");
    while (at != std::string::npos) {
        const std::size_t next = line.find(" | ", at + 3);
        std::istringstream in(line.substr(at + 3, next == std::string::npos ? std::string::npos : next - at - 3));
        Row row;
        in >> row.id >> row.timestamp >> row.state;
        std::getline(in >> std::ws, row.text);
        rows.push_back(row);
        at = next;
    }
    return rows;
}

// Server ids are decimal numbers that increase: compare by length, then text.
bool idBefore(const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string textNumber(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "text %03d", i);
    return text;
}

// What the test does to the connections during the traffic.
struct Disturbance {
    const char* name;
    bool cutSender;
    bool cutReceiver;
    bool stopReceiver;
    bool killReceiver = false;
    int texts = kTexts;
    int inFlight = kInFlight;
    int disturbances = kDisturbances;
    // Offline batch cases: bob's connection is cut once this many bytes of his session (its
    // sign-in, then the batch) have reached him.
    long long batchCutBytes = -1;
    // Offline batch cases: bob's account has never signed in before.
    bool freshReceiver = false;
    // The service's process restarted (both sessions end with it, and the service's memory).
    bool restartService = false;
};

// Kills of bob per burst (KQ_CUT_KILL_ROUNDS).
int killRounds() {
    const char* text = std::getenv("KQ_CUT_KILL_ROUNDS");
    const int rounds = text ? std::atoi(text) : 0;
    return rounds > 0 ? rounds : 2;
}

// The number alice typed into the text.
int typedNumber(const std::string& text) { return std::atoi(text.c_str() + std::strlen("text ")); }
void PrintTo(const Disturbance& d, std::ostream* os) { *os << d.name; }

class CutAndCount : public ::testing::TestWithParam<Disturbance> {
protected:
    static void SetUpTestSuite() {
        kqtest::processNetwork();
        service = new peers::MessagingService();
        ASSERT_TRUE(service->start()) << service->lastError();
        senderRelay = new kqtest::CuttableRelay(service->c2sPort());
        receiverRelay = new kqtest::CuttableRelay(service->c2sPort());
        ASSERT_NE(senderRelay->port(), 0);
        ASSERT_NE(receiverRelay->port(), 0);
    }
    static void TearDownTestSuite() {
        delete senderRelay;
        delete receiverRelay;
        delete service;
        senderRelay = receiverRelay = nullptr;
        service = nullptr;
    }

    // The client's parameters with the IM port of the relay.
    static platform::Value paramsThrough(const kqtest::CuttableRelay& relay) {
        auto params = peers::MemberProcess::privateServerParams(*service, kAppkey);
        params["TESSAVO_IM_PORT"] = std::to_string(relay.port());
        return params;
    }

    void SetUp() override {
        ASSERT_TRUE(service && service->isRunning());
        // Accounts of their own per test: nothing stored for one run reaches the next.
        static int run = 0;
        ++run;
        sender = "alice" + std::to_string(run);
        receiver = "bob" + std::to_string(run);
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + sender, "pw"));
        ASSERT_TRUE(service->createAccount(std::string(kAppkey) + "_" + receiver, "pw"));

        ASSERT_TRUE(kqtest::setProcessNetwork(true));
        KQLoginWaits::setFactor(kWaitFactor);
        XMPPManager::setReconnectWaitFactor(kWaitFactor);
        auto facade = TessaVo::sharedInstance();
        ASSERT_FALSE(facade->registerPrivateServerWithParams(paramsThrough(*senderRelay)));
        XMPPManager::sharedInstance()->setTrustedCAFile(service->caFile().string());
        chat = facade->chatManager();
        chat->addDelegate(acks, platform::DispatchQueue::serial("cut.acks"));
        chat->addDelegate(lateAnswers, platform::DispatchQueue::serial("cut.late"));
        ASSERT_TRUE(startBob());
    }

    bool startBob() {
        return bob->start({"--home", home.path() + "/member-bob", "--server", paramsThrough(*receiverRelay).dump(),
                           "--ca", service->caFile().string()}) &&
               bob->call("reconnect-wait " + std::to_string(kWaitFactor), "reconnect-wait").has_value();
    }

    // Bob signed in, acknowledging deliveries, with a short offline phase.
    void signInBob() {
        ASSERT_EQ(bob->call("login " + receiver + " pw", "login"), "login ok");
        ASSERT_EQ(bob->call("delivery on", "delivery"), "delivery on");
        ASSERT_EQ(bob->call("offline-period 1", "period"), "period 1");
    }

    // Bob's process killed where it stands and started again on its home.
    void killAndRestartBob() {
        std::signal(SIGPIPE, SIG_IGN);  // the old process's input is gone
        ASSERT_EQ(::kill(bob->pid(), SIGKILL), 0);
        bob = std::make_unique<peers::MemberProcess>();  // reaps the old one
        ASSERT_TRUE(startBob());
        signInBob();
    }

    // The member process (signed in as alice) killed where it stands and started again on its
    // home, signed in again.
    void killAndRestartSender() {
        std::signal(SIGPIPE, SIG_IGN);
        ASSERT_EQ(::kill(bob->pid(), SIGSTOP), 0);
        ASSERT_TRUE(waitUntil([&] { return stopped(bob->pid()); }, 10s));
        ASSERT_EQ(::kill(bob->pid(), SIGKILL), 0);
        bob = std::make_unique<peers::MemberProcess>();  // reaps the old one
        // Read once it is dead, as the next process will find it: a commit stopped after its
        // log was written but before the log's index was counts, and only a new opening of the
        // store (no process left on it) recovers it from the log.
        statesAtKill = storedStates(home.path() + "/member-bob/Library/tessavoDB/" + sender + ".db");
        ASSERT_TRUE(startBob());
        ASSERT_EQ(bob->call("login " + sender + " pw", "login"), "login ok");
    }

    void TearDown() override {
        if (bob->pid() > 0) ::kill(bob->pid(), SIGCONT);
        receiverRelay->cutAfterBytesToClients(-1);
        if (HasFailure()) keepTraces();
        chat->removeDelegate(acks.get());
        chat->removeDelegate(lateAnswers.get());
        if (chat->loginState() != KQChatManager::kLoginStateIdle) chat->logoffWithUnbindDeviceToken(false, nullptr);
        DXDBManager::closeTessavoDatabase();
        KQLoginWaits::setFactor(1);
        XMPPManager::setReconnectWaitFactor(1);
    }

    // A failed run leaves the service's log, bob's lines and both homes (with the engines' logs)
    // in "cut-traces-<case>" of the working folder.
    void keepTraces() {
        namespace fs = std::filesystem;
        const fs::path dest = fs::current_path() / ("cut-traces-" + std::string(GetParam().name));
        std::error_code ec;
        fs::remove_all(dest, ec);
        fs::create_directories(dest, ec);
        fs::copy(service->folder(), dest / "service", fs::copy_options::recursive, ec);
        fs::copy(home.path(), dest / "home", fs::copy_options::recursive, ec);
        std::ofstream out(dest / "bob-lines.txt");
        for (const auto& line : bob->lines()) out << line << '\n';
        std::printf("traces of the failed run kept in %s\n", dest.c_str());
    }

    // Waits (bounded) until `done` holds, serving the main queue meanwhile: the engine's send
    // buffer hears of a connection there.
    static bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kLimit) {
        return platform::RunLoop::main().runUntil(done, limit);
    }
    // The lines of bob's that start with `prefix`.
    long count(const std::string& prefix) const {
        const auto lines = bob->lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
    }

    std::vector<Row> bobsStore() {
        const auto line = bob->call("history " + sender, "history");
        return line ? parseHistory(*line) : std::vector<Row>{};
    }

    // Bob's store once every text in `texts` is in it (bounded).
    std::vector<Row> bobsStoreHolding(const std::set<std::string>& texts) {
        std::vector<Row> rows;
        const auto end = Clock::now() + kLimit;
        for (;;) {
            rows = bobsStore();
            std::set<std::string> have;
            for (const auto& r : rows) have.insert(r.text);
            if (std::includes(have.begin(), have.end(), texts.begin(), texts.end())) return rows;
            if (Clock::now() > end) return rows;
            // Until then, wait for bob to report another message.
            const auto seen = bob->lines().size();
            waitUntil([&] { return bob->lines().size() > seen; }, 2s);
        }
    }

    void disturb(int round) {
        const Disturbance& d = GetParam();
        if (d.killReceiver) return killAndRestartBob();
        if (d.restartService) {
            ASSERT_TRUE(service->restart()) << service->lastError();
            return;
        }
        if (d.stopReceiver) {
            // Stopped at even rounds, continued at odd ones (and at the end).
            ::kill(bob->pid(), round % 2 == 0 ? SIGSTOP : SIGCONT);
            return;
        }
        // Cut only connections that carry traffic again since the last cut.
        if (d.cutSender) {
            ASSERT_TRUE(waitUntil([&] { return chat->isConnected(); })) << "alice reconnects";
            senderRelay->cut();
        }
        if (d.cutReceiver) {
            ASSERT_TRUE(waitUntil([&] { return count("reconnected ok") >= receiverCuts; }))
                << "bob signs in again after cut " << receiverCuts;
            receiverRelay->cut();
            ++receiverCuts;
        }
    }

    static peers::MessagingService* service;
    static kqtest::CuttableRelay* senderRelay;
    static kqtest::CuttableRelay* receiverRelay;
    std::string sender, receiver;
    long receiverCuts = 0;
    kqtest::ScopedTempHome home;
    std::shared_ptr<KQChatManager> chat;
    // The delivered acknowledgements that reach the sender's delegate.
    std::shared_ptr<kqtest::ChatEventRecorder> acks = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{kDelivered}, kqtest::ChatEventRecorder::Selectors{kDelivered});
    // The sends settled after their completion: a send given up once its resend was lost too may
    // still have reached the service, whose late answer then shows it delivered to the delegates.
    std::shared_ptr<kqtest::ChatEventRecorder> lateAnswers = std::make_shared<kqtest::ChatEventRecorder>(
        kqtest::ChatEventRecorder::Selectors{kSent}, kqtest::ChatEventRecorder::Selectors{kSent});
    bool settledLate(const std::shared_ptr<KQMessage>& message) const {
        for (const auto& e : lateAnswers->named(kSent))
            if (e.message == message && !e.hasError) return true;
        return false;
    }
    // The ids among `wanted` whose delivered acknowledgement has not arrived yet.
    std::vector<std::string> missingAcks(const std::vector<std::string>& wanted) const {
        const auto seen = acks->firstWords(kDelivered);
        std::vector<std::string> out;
        for (const auto& id : wanted)
            if (!seen.count(id)) out.push_back(id);
        return out;
    }
    std::unique_ptr<peers::MemberProcess> bob = std::make_unique<peers::MemberProcess>();
    // The killed member's texts by their state in its store as it died.
    std::map<std::string, int> statesAtKill;

    // Whether every thread of the process has stopped (a stop signal takes a moment).
    static bool stopped(pid_t pid) {
        namespace fs = std::filesystem;
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T') return false;
        }
        return !ec;
    }

    // The state of each text ("text NNN") in a member's message store.
    static std::map<std::string, int> storedStates(const std::string& path) {
        std::map<std::string, int> states;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT messageBodies, deliveryState FROM MessageV1", -1, &query, nullptr) ==
                SQLITE_OK) {
                const std::regex text(R"(text \d{3})");
                while (sqlite3_step(query) == SQLITE_ROW) {
                    const auto* bodies = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
                    std::cmatch found;
                    if (bodies && std::regex_search(bodies, found, text)) states[found.str()] = sqlite3_column_int(query, 1);
                }
            }
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return states;
    }
};

peers::MessagingService* CutAndCount::service = nullptr;
kqtest::CuttableRelay* CutAndCount::senderRelay = nullptr;
kqtest::CuttableRelay* CutAndCount::receiverRelay = nullptr;

TEST_P(CutAndCount, EachTextOnceInOrderAndNothingShownDeliveredThatWasNot) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername(sender, "pw", &error).has_value() && !error);
    signInBob();
    const int texts = GetParam().texts, inFlight = GetParam().inFlight;
    const int disturbances = GetParam().killReceiver ? killRounds() : GetParam().disturbances;

    // The traffic, with a disturbance after every (disturbances + 1)th part of it; a kill of bob
    // waits until he has taken some of the part before it.
    Completions completions;
    auto completionQueue = platform::DispatchQueue::serial("cut.sent");
    for (int i = 0; i < texts; ++i) {
        if (disturbances > 0 && i > 0 && i % (texts / (disturbances + 1)) == 0) {
            if (GetParam().killReceiver) {
                const auto taken = [&] { return count("received ") + count("offline "); };
                const long before = taken();
                waitUntil([&] { return taken() > before + 20; }, 10s);
            }
            disturb(i / (texts / (disturbances + 1)) - 1);
        }
        const std::size_t due = i >= inFlight ? i - inFlight + 1 : 0;
        ASSERT_TRUE(waitUntil([&] { return completions.count() >= due; }))
            << "sends in flight do not end: " << completions.count() << " of " << i;
        auto message = KQMessage::initWithReceiver(
            receiver, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(textNumber(i)))});
        chat->asyncSendMessage(message, nullptr, nullptr, nullptr,
                               [&completions, i](const std::shared_ptr<KQMessage>& m, std::shared_ptr<KQError> e) {
                                   completions.add(i, m, e);
                               },
                               completionQueue);
    }
    if (GetParam().stopReceiver) ::kill(bob->pid(), SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return completions.count() >= static_cast<std::size_t>(texts); }, 2 * kLimit))
        << completions.count() << " of " << texts << " ended";

    // Alice: every text delivered or failed, in memory and in her store.
    std::vector<std::string> deliveredIds;
    std::set<std::string> deliveredTexts;
    std::vector<std::shared_ptr<KQMessage>> failed;
    for (const auto& [i, result] : completions.results()) {
        const auto& [message, sendError] = result;
        ASSERT_TRUE(message);
        const auto state = message->deliveryState();
        EXPECT_TRUE(state == KQMessageDeliveryStateDelivered || state == KQMessageDeliveryStateFailed)
            << textNumber(i) << " ended in state " << state;
        if (state == KQMessageDeliveryStateDelivered) {
            // Shown delivered after its send failed: only through the service's late answer.
            if (sendError)
                EXPECT_TRUE(waitUntil([&, sent = message] { return settledLate(sent); }, kAckLimit))
                    << textNumber(i) << " shown delivered after its send failed (" << sendError->description()
                    << "), with no late answer reported";
            deliveredIds.push_back(message->messageId().value_or(""));
            deliveredTexts.insert(textNumber(i));
        } else {
            EXPECT_TRUE(sendError) << textNumber(i) << " failed without an error";
            failed.push_back(message);
        }
    }
    auto conversation = chat->conversationForChatter(receiver, false);
    ASSERT_TRUE(conversation);
    const auto alicesStore = conversation->loadAllMessages();
    ASSERT_TRUE(alicesStore);
    EXPECT_EQ(alicesStore->size(), static_cast<std::size_t>(texts));
    int stillDelivering = 0;
    for (const auto& m : *alicesStore)
        if (m->deliveryState() != KQMessageDeliveryStateDelivered && m->deliveryState() != KQMessageDeliveryStateFailed)
            ++stillDelivering;
    EXPECT_EQ(stillDelivering, 0) << "stored as neither delivered nor failed";

    // Bob: every text alice shows delivered arrived, under the id she switched to.
    auto rows = bobsStoreHolding(deliveredTexts);
    std::map<std::string, int> copies;
    std::set<std::string> bobsIds;
    for (const auto& r : rows) ++copies[r.text], bobsIds.insert(r.id);
    int doubled = 0;
    for (const auto& [text, n] : copies)
        if (n > 1) ++doubled, ADD_FAILURE() << text << " stored " << n << " times";
    EXPECT_EQ(doubled, 0);
    int notReceived = 0;
    for (const auto& id : deliveredIds)
        if (!bobsIds.count(id)) ++notReceived;
    EXPECT_EQ(notReceived, 0) << "of " << deliveredIds.size() << " shown delivered, not in bob's store";

    // In the order bob's user sees them (time, then storage), the service's ids increase.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].timestamp < rows[b].timestamp; });
    int outOfOrder = 0;
    for (std::size_t k = 1; k < order.size(); ++k)
        if (!idBefore(rows[order[k - 1]].id, rows[order[k]].id)) {
            if (++outOfOrder <= 5)
                ADD_FAILURE() << rows[order[k - 1]].text << " (" << rows[order[k - 1]].timestamp << ") shown before "
                              << rows[order[k]].text << " (" << rows[order[k]].timestamp << ")";
        }
    EXPECT_EQ(outOfOrder, 0) << "pairs out of the service's order";

    // In that order, the texts delivered in the run come in the order alice typed them (those
    // failed and resent below come later by her hand).
    int typedOutOfOrder = 0, latest = -1;
    std::string latestText;
    for (const auto k : order) {
        if (!deliveredTexts.count(rows[k].text)) continue;
        const int typed = typedNumber(rows[k].text);
        if (typed < latest && ++typedOutOfOrder <= 5)
            ADD_FAILURE() << rows[k].text << " shown after " << latestText;
        if (typed > latest) latest = typed, latestText = rows[k].text;
    }
    EXPECT_EQ(typedOutOfOrder, 0) << "texts shown after one typed later";

    // Every delivered acknowledgement reaches alice: those that found her away come with her
    // next session. (A killed bob's acknowledgements not yet written die with him: not kept
    // across his process's death yet, so not counted there.)
    ASSERT_TRUE(waitUntil([&] { return chat->isConnected(); })) << "alice reconnects";
    if (!GetParam().killReceiver) {
        waitUntil([&] { return missingAcks(deliveredIds).empty(); }, kAckLimit);
        const auto unacked = missingAcks(deliveredIds);
        EXPECT_TRUE(unacked.empty()) << unacked.size() << " of " << deliveredIds.size()
                                     << " delivery acknowledgements never arrived";
    }

    // The failed ones, resent as a user would, arrive once; then bob holds every text once.
    for (const auto& message : failed) {
        std::shared_ptr<KQError> resendError;
        chat->resendMessage(message, nullptr, &resendError);
        EXPECT_FALSE(resendError) << "resend: " << (resendError ? resendError->description() : "");
        EXPECT_EQ(message->deliveryState(), KQMessageDeliveryStateDelivered);
    }
    std::set<std::string> all;
    for (int i = 0; i < texts; ++i) all.insert(textNumber(i));
    std::map<std::string, int> finalCopies;
    for (const auto& r : bobsStoreHolding(all)) ++finalCopies[r.text];
    int wrong = 0;
    for (const auto& text : all)
        if (finalCopies[text] != 1) {
            if (++wrong <= 5) ADD_FAILURE() << text << " stored " << finalCopies[text] << " times in the end";
        }
    EXPECT_EQ(wrong, 0) << "texts not stored exactly once; " << failed.size() << " were resent";
    EXPECT_EQ(finalCopies.size(), all.size()) << "texts bob stored that were never sent";
}

INSTANTIATE_TEST_SUITE_P(Connections, CutAndCount,
                         ::testing::Values(Disturbance{"SenderCut", true, false, false},
                                           Disturbance{"ReceiverCut", false, true, false},
                                           Disturbance{"BothCut", true, true, false},
                                           Disturbance{"ReceiverStoppedAndContinued", false, false, true},
                                           Disturbance{"BurstUncut", false, false, false, false, 1000, 1000, 0},
                                           Disturbance{"BurstSenderCut", true, false, false, false, 1000, 1000, 4},
                                           Disturbance{"BurstReceiverKilled", false, false, false, true, 1000, 1000},
                                           Disturbance{"ServiceRestarted", false, false, false, false, kTexts, kInFlight, 2,
                                                       -1, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class OfflineBatchCut : public CutAndCount {};

TEST_P(OfflineBatchCut, EachTextReportedOnceInOrderAndAcknowledgedOnce) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername(sender, "pw", &error).has_value() && !error);
    const int texts = GetParam().texts;
    // Bob has used the app before, or (fresh) this sign-in is his account's first: the service
    // has not heard from his client before the batch follows his bind.
    if (!GetParam().freshReceiver) {
        ASSERT_EQ(bob->call("login " + receiver + " pw", "login"), "login ok");
        ASSERT_EQ(bob->call("logoff", "logoff"), "logoff ok");
    }

    // Bob is not signed in: the service keeps every text for him.
    Completions completions;
    auto completionQueue = platform::DispatchQueue::serial("cut.sent");
    for (int i = 0; i < texts; ++i) {
        auto message = KQMessage::initWithReceiver(
            receiver, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(textNumber(i)))});
        chat->asyncSendMessage(message, nullptr, nullptr, nullptr,
                               [&completions, i](const std::shared_ptr<KQMessage>& m, std::shared_ptr<KQError> e) {
                                   completions.add(i, m, e);
                               },
                               completionQueue);
    }
    ASSERT_TRUE(waitUntil([&] { return completions.count() >= static_cast<std::size_t>(texts); }))
        << completions.count() << " of " << texts << " ended";
    std::vector<std::string> ids;
    for (const auto& [i, result] : completions.results()) {
        ASSERT_EQ(result.first->deliveryState(), KQMessageDeliveryStateDelivered) << textNumber(i);
        ids.push_back(result.first->messageId().value_or(""));
    }

    // Bob signs in; his connection is cut at the mark (a sign-in the cut ends goes again).
    ASSERT_EQ(bob->call("delivery on", "delivery"), "delivery on");
    ASSERT_EQ(bob->call("offline-period 1", "period"), "period 1");
    const int cutsBefore = receiverRelay->cutsAfterBytes();
    receiverRelay->cutAfterBytesToClients(GetParam().batchCutBytes);
    const auto login = bob->call("login " + receiver + " pw", "login");
    ASSERT_TRUE(login);
    if (*login != "login ok") ASSERT_EQ(bob->call("login " + receiver + " pw", "login"), "login ok");
    ASSERT_TRUE(waitUntil([&] { return receiverRelay->cutsAfterBytes() > cutsBefore; }, 10s))
        << "the cut at byte " << GetParam().batchCutBytes << " never came";

    // What bob's app was told: each text live or in a batch, in the order of the lines.
    struct Reports {
        std::map<std::string, int> copies;
        std::vector<int> typed;
        bool phaseOver = false;
    };
    const auto reports = [&] {
        Reports r;
        long lastStart = -1, lastFinish = -1, n = 0;
        for (const auto& l : bob->lines()) {
            ++n;
            if (l == "offline-start") lastStart = n;
            if (l == "offline-finished") lastFinish = n;
            const bool live = l.rfind("received ", 0) == 0, batch = l.rfind("offline ", 0) == 0;
            if (!live && !batch) continue;
            // "<event> <id> <from> <text>"
            std::istringstream in(l);
            std::string event, id, from, text;
            in >> event >> id >> from;
            std::getline(in >> std::ws, text);
            ++r.copies[text];
            r.typed.push_back(typedNumber(text));
        }
        r.phaseOver = lastFinish > lastStart;
        return r;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto r = reports();
            return r.copies.size() >= static_cast<std::size_t>(texts) && r.phaseOver;
        },
        kLimit))
        << reports().copies.size() << " of " << texts << " texts reported to bob's app";
    waitUntil([&] { return missingAcks(ids).empty(); }, kLimit);

    const auto r = reports();
    int doubled = 0;
    for (const auto& [text, n] : r.copies)
        if (n != 1 && ++doubled <= 5) ADD_FAILURE() << text << " reported " << n << " times";
    EXPECT_EQ(doubled, 0) << "texts reported to bob's app more than once";
    int outOfOrder = 0;
    for (std::size_t k = 1; k < r.typed.size(); ++k)
        if (r.typed[k] < r.typed[k - 1] && ++outOfOrder <= 5)
            ADD_FAILURE() << textNumber(r.typed[k]) << " reported after " << textNumber(r.typed[k - 1]);
    EXPECT_EQ(outOfOrder, 0) << "texts reported out of the order typed";

    std::map<std::string, int> stored;
    for (const auto& row : bobsStore()) ++stored[row.text];
    EXPECT_EQ(stored.size(), static_cast<std::size_t>(texts));
    for (const auto& [text, n] : stored) EXPECT_EQ(n, 1) << text << " stored " << n << " times";

    std::map<std::string, int> acked;
    for (const auto& e : acks->named(kDelivered))
        if (!e.words.empty()) ++acked[e.words[0]];
    int unacked = 0, ackedTwice = 0;
    for (const auto& id : ids) {
        if (acked[id] == 0) ++unacked;
        if (acked[id] > 1 && ++ackedTwice <= 5) ADD_FAILURE() << id << " acknowledged " << acked[id] << " times";
    }
    EXPECT_EQ(unacked, 0) << "delivery acknowledgements that never reached alice";
    EXPECT_EQ(ackedTwice, 0) << "texts whose delivery alice heard of more than once";
}

// Marks from the end of the sign-in to the middle of the batch (the service compresses the
// stream: a batch of 1,000 texts is some ten kilobytes).
INSTANTIATE_TEST_SUITE_P(
    Marks, OfflineBatchCut,
    ::testing::Values(Disturbance{"OfflineBatchCutAt10k", false, false, false, false, 1000, 1000, 0, 10'000},
                      Disturbance{"OfflineBatchCutAt12k", false, false, false, false, 1000, 1000, 0, 12'000},
                      Disturbance{"OfflineBatchCutAt14k", false, false, false, false, 1000, 1000, 0, 14'000},
                      Disturbance{"OfflineBatchCutAt16k", false, false, false, false, 1000, 1000, 0, 16'000},
                      Disturbance{"FirstSignInBatchCutAt10k", false, false, false, false, 1000, 1000, 0, 10'000, true},
                      Disturbance{"FirstSignInBatchCutAt12k", false, false, false, false, 1000, 1000, 0, 12'000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends that fail: the first third of the texts goes through; then the service stops (SIGSTOP)
// and alice's connection is cut, and the rest is sent with the client's waits short, so that
// each of them gives up. Once the service goes on, every text is delivered or failed, and each
// failed one was reported to alice's app once, as failed, is stored failed and never reached
// bob.
class FailedSends : public CutAndCount {};

// The client's waits while the service is stopped (a connection 1.2 s, an answer 2.4 s).
constexpr double kFailingWaitFactor = 0.02;

std::string textOf(const KQMessage& message) {
    for (const auto& body : message.messageBodies())
        if (auto text = std::dynamic_pointer_cast<KQChatText>(body ? body->chatObject() : nullptr))
            return text->text().value_or("");
    return "";
}

TEST_P(FailedSends, EachFailedSendReportedOnceStoredFailedAndCounted) {
    constexpr const char* kSent = KQChatManagerChatDelegate::kDidSendMessage;
    auto sends = std::make_shared<kqtest::ChatEventRecorder>(kqtest::ChatEventRecorder::Selectors{kSent},
                                                             kqtest::ChatEventRecorder::Selectors{kSent});
    chat->addDelegate(sends, platform::DispatchQueue::serial("cut.sends"));
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } atEnd{[&] {
        service->resume();
        KQLoginWaits::setFactor(kWaitFactor);
        chat->removeDelegate(sends.get());
    }};
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername(sender, "pw", &error).has_value() && !error);
    signInBob();
    const int texts = GetParam().texts;
    const auto send = [&](const std::string& text) {
        chat->asyncSendMessage(
            KQMessage::initWithReceiver(receiver, {KQTextMessageBody::initWithChatObject(KQChatText::initWithText(text))}),
            nullptr);
    };
    for (int i = 0; i < texts; ++i) {
        if (i == texts / 3) {
            ASSERT_TRUE(waitUntil([&] { return sends->count(kSent) >= static_cast<std::size_t>(i); }))
                << "the first " << i << " sends do not end";
            ASSERT_TRUE(service->suspend());
            KQLoginWaits::setFactor(kFailingWaitFactor);
            senderRelay->cut();
        }
        send(textNumber(i));
    }
    ASSERT_TRUE(waitUntil([&] { return sends->count(kSent) >= static_cast<std::size_t>(texts); }))
        << sends->count(kSent) << " of " << texts << " sends ended";
    ASSERT_TRUE(service->resume());
    KQLoginWaits::setFactor(kWaitFactor);

    // One more text once alice is back: the service writes bob what it took from alice in order,
    // and her session's repeated answers come first, so everything else has settled when bob
    // holds it and alice shows it delivered.
    ASSERT_TRUE(waitUntil([&] { return chat->isConnected(); })) << "alice reconnects";
    const std::string last = "last text";
    send(last);
    ASSERT_TRUE(waitUntil([&] { return sends->count(kSent) >= static_cast<std::size_t>(texts + 1); }));
    auto rows = bobsStoreHolding({last});

    // What alice's app heard, per text: reports without and with an error, in order.
    std::map<std::string, std::vector<bool>> reports;  // text -> ok per report
    for (const auto& e : sends->named(kSent))
        if (e.message) reports[textOf(*e.message)].push_back(!e.hasError);
    ASSERT_EQ(reports[last], std::vector<bool>{true}) << "the last text is delivered";

    auto conversation = chat->conversationForChatter(receiver, false);
    ASSERT_TRUE(conversation);
    const auto store = conversation->loadAllMessages();
    ASSERT_TRUE(store);
    std::map<std::string, int> bobsCopies;
    for (const auto& r : rows) ++bobsCopies[r.text];
    int delivered = 0, failed = 0, other = 0, wrong = 0;
    for (const auto& m : *store) {
        const std::string text = textOf(*m);
        if (text == last) continue;
        const auto& heard = reports[text];
        const auto state = m->deliveryState();
        if (state == KQMessageDeliveryStateDelivered) {
            ++delivered;
            // Reported delivered in the end (a send that gave up first may be delivered by the
            // service's late answer, and reported again then).
            if ((heard.empty() || !heard.back() || bobsCopies[text] != 1) && ++wrong <= 5)
                ADD_FAILURE() << text << " stored delivered: reports " << heard.size() << ", bob has "
                              << bobsCopies[text];
        } else if (state == KQMessageDeliveryStateFailed) {
            ++failed;
            if ((heard != std::vector<bool>{false} || bobsCopies.count(text)) && ++wrong <= 5)
                ADD_FAILURE() << text << " stored failed: reports " << heard.size()
                              << (heard.empty() ? "" : heard.back() ? ", last ok" : ", last failed") << ", bob has "
                              << bobsCopies[text];
        } else if (++other <= 5) {
            ADD_FAILURE() << text << " stored in state " << state;
        }
    }
    EXPECT_EQ(delivered + failed + other, texts) << "rows of alice's for the texts typed";
    EXPECT_EQ(other, 0) << "neither delivered nor failed";
    EXPECT_GT(failed, 0) << "no send failed: the case shows nothing";
    EXPECT_GE(delivered, texts / 3);
    EXPECT_EQ(wrong, 0) << delivered << " delivered, " << failed << " failed";
    int reportedTexts = 0;
    for (int i = 0; i < texts; ++i) reportedTexts += reports.count(textNumber(i)) ? 1 : 0;
    EXPECT_EQ(reportedTexts, texts) << "texts whose send was never reported";
}

INSTANTIATE_TEST_SUITE_P(Fail, FailedSends,
                         ::testing::Values(Disturbance{"ServiceStoppedAndSenderCut", true, false, false, false, 60, 60, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here the member process sends, as alice, and this process's engine receives, as bob.
class KilledSender : public CutAndCount {};

TEST_P(KilledSender, NoRowLeftPendingAndNoneShownDeliveredThatWasNot) {
    std::shared_ptr<KQError> error;
    ASSERT_TRUE(chat->loginWithUsername(receiver, "pw", &error).has_value() && !error);
    ASSERT_EQ(bob->call("login " + sender + " pw", "login"), "login ok");
    const int texts = GetParam().texts;
    // Killed once a part of the burst is answered: the member process stops itself there, so a
    // slow test process cannot let the whole burst settle first. Answered sends are settled in
    // grouped writes, many at a time, so it stops early in the burst. Stopped (stopReceiver),
    // the service goes on taking what it wrote, and bob receives more than the process heard
    // answered: the service's repeated answers must complete those rows.
    const int stopAt = std::max(1, texts / 30);
    ASSERT_EQ(bob->call("stop-after-sent " + std::to_string(stopAt), "stop-after-sent"),
              "stop-after-sent " + std::to_string(stopAt));
    for (int i = 0; i < texts; ++i) ASSERT_TRUE(bob->command("send " + receiver + " " + textNumber(i)));
    ASSERT_TRUE(waitUntil([&] { return stopped(bob->pid()); }, kLimit)) << count("sent ") << " answered";
    auto conversation = chat->conversationForChatter(sender, false);
    ASSERT_TRUE(conversation);
    const auto bobsTexts = [&] {
        std::map<std::string, int> copies;
        std::set<std::string> ids;
        if (const auto store = conversation->loadAllMessages())
            for (const auto& m : *store) {
                ids.insert(m->messageId().value_or(""));
                for (const auto& body : m->messageBodies())
                    if (auto text = std::dynamic_pointer_cast<KQChatText>(body ? body->chatObject() : nullptr))
                        ++copies[text->text().value_or("")];
            }
        return std::make_pair(copies, ids);
    };
    const long answered = count("sent ");
    if (GetParam().stopReceiver)
        ASSERT_TRUE(waitUntil([&] { return static_cast<long>(bobsTexts().first.size()) > answered; }, 10s))
            << "bob received no more than the " << answered << " texts answered before the stop";
    killAndRestartSender();

    // The new process settles every row the killed one left.
    std::vector<Row> rows;
    const auto unsettled = [&] {
        const auto line = bob->call("history " + receiver, "history");
        rows = line ? parseHistory(*line) : std::vector<Row>{};
        return std::count_if(rows.begin(), rows.end(), [](const Row& r) {
            return r.state == KQMessageDeliveryStatePending || r.state == KQMessageDeliveryStateDelivering;
        });
    };
    waitUntil([&] { return unsettled() == 0; });
    ASSERT_FALSE(rows.empty());
    int left = 0, delivered = 0, failed = 0;
    std::set<std::string> deliveredIds;
    for (const auto& r : rows) {
        if (r.state == KQMessageDeliveryStateDelivered) ++delivered, deliveredIds.insert(r.id);
        else if (r.state == KQMessageDeliveryStateFailed) ++failed;
        else if (++left <= 5) ADD_FAILURE() << r.text << " left in state " << r.state;
    }
    EXPECT_EQ(left, 0) << "rows neither delivered nor failed";

    // Every row shown delivered is in bob's store, under its id, once; every text bob has shows
    // delivered (the service's answer for it was repeated to the new process).
    std::map<std::string, int> copies;
    std::set<std::string> bobsIds;
    waitUntil([&] {
        std::tie(copies, bobsIds) = bobsTexts();
        return std::includes(bobsIds.begin(), bobsIds.end(), deliveredIds.begin(), deliveredIds.end());
    });
    std::tie(copies, bobsIds) = bobsTexts();
    int missing = 0;
    for (const auto& id : deliveredIds)
        if (!bobsIds.count(id) && ++missing <= 5) ADD_FAILURE() << id << " shown delivered, not in bob's store";
    EXPECT_EQ(missing, 0) << "of " << delivered << " shown delivered (" << failed << " failed)";
    for (const auto& [text, n] : copies) EXPECT_EQ(n, 1) << text << " stored " << n << " times";
    int notShownDelivered = 0;
    for (const auto& r : rows)
        if (copies.count(r.text) && r.state != KQMessageDeliveryStateDelivered && ++notShownDelivered <= 5)
            ADD_FAILURE() << r.text << " reached bob, shown in state " << r.state;
    EXPECT_EQ(notShownDelivered, 0) << "texts bob has that the sender does not show delivered";

    // Each row the new process settled is reported to its app once, as a send's end is: in the
    // state it was stored in, with an error when failed. A row whose send had ended in the
    // killed process is not reported again, unless it was failed there and the service's answer
    // delivered it now.
    ASSERT_FALSE(statesAtKill.empty());
    struct Report {
        int state;
        bool ok;
    };
    const auto reports = [&] {
        std::map<std::string, std::vector<Report>> out;
        for (const auto& l : bob->lines())
            if (l.rfind("send-ended ", 0) == 0) {
                std::istringstream in(l.substr(11));
                std::string id, outcome;
                int state = 0;
                in >> id >> state >> outcome;
                out[id].push_back({state, outcome == "ok"});
            }
        return out;
    };
    const auto unsettledAtKill = [&](const Row& row) {
        const auto it = statesAtKill.find(row.text);
        return it != statesAtKill.end() &&
               (it->second == KQMessageDeliveryStatePending || it->second == KQMessageDeliveryStateDelivering);
    };
    waitUntil(
        [&] {
            const auto r = reports();
            return std::all_of(rows.begin(), rows.end(), [&](const Row& row) {
                return !unsettledAtKill(row) || r.count(row.id);
            });
        },
        10s);
    const auto r = reports();
    int unreported = 0, wrongReports = 0, settledHere = 0;
    for (const auto& row : rows) {
        const auto it = r.find(row.id);
        if (unsettledAtKill(row)) {
            ++settledHere;
            if (it == r.end()) {
                if (++unreported <= 5) ADD_FAILURE() << row.text << " settled in state " << row.state << ", never reported";
                continue;
            }
        } else if (it == r.end()) {
            continue;
        } else if (statesAtKill[row.text] != KQMessageDeliveryStateFailed || row.state != KQMessageDeliveryStateDelivered) {
            if (++wrongReports <= 5) ADD_FAILURE() << row.text << " ended in the killed process, reported again";
            continue;
        }
        const bool oneRight = it->second.size() == 1 && it->second[0].state == row.state &&
                              it->second[0].ok == (row.state == KQMessageDeliveryStateDelivered);
        if (!oneRight && ++wrongReports <= 5)
            ADD_FAILURE() << row.text << " (state " << row.state << ") reported " << it->second.size()
                          << " times, first as state " << it->second[0].state << (it->second[0].ok ? " ok" : " error");
    }
    EXPECT_GT(settledHere, 0) << "the kill left no row to settle";
    EXPECT_EQ(unreported, 0) << "of " << settledHere << " rows settled at sign-in";
    EXPECT_EQ(wrongReports, 0);
}

INSTANTIATE_TEST_SUITE_P(Kill, KilledSender,
                         ::testing::Values(Disturbance{"SenderKilledMidBurst", false, false, false, false, 300, 300, 1},
                                           Disturbance{"SenderStoppedThenKilled", false, false, true, false, 300, 300, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace cut_and_count
