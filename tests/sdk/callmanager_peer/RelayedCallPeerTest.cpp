// A relayed call between two members' call managers, each a copy of this program (--call-member)
// with a tone as microphone, a WAV file as speaker and a test video as camera. Everything runs in a
// network namespace of its own: the service with its media relay beside it (10.9.0.1) and a STUN
// server on loopback; alice's only address is 10.9.1.2 and bob's 10.9.2.2, and the namespace's
// firewall drops every datagram between the two. The direct checks run and fail; the call goes
// through the relay, whose counters show each channel register, beat and quit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "peers/member/MemberProcess.h"
#include "peers/relay/ServiceWithRelay.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/WaveFile.h"
#include "peers/messaging/StunServer.h"
#include "support/TempHome.h"
#include "support/ToneAudio.h"

// Named apart from the other sources of this program (one unity build).
namespace relayedcall {
namespace {

constexpr const char* kAppkey = "acme#calls";
constexpr const char* kRelayIp = "10.9.0.1";
constexpr const char* kAliceIp = "10.9.1.2";
constexpr const char* kBobIp = "10.9.2.2";
constexpr double kAliceHz = 300, kBobHz = 700;

// A thread inside a network namespace that runs what it is given, one task at a time: the sockets,
// threads and processes made by a task live in the namespace. Processes it starts that die with
// their starting thread (the service's server) live as long as this object.
class NamespaceThread {
public:
    explicit NamespaceThread(const std::string& name) {
        std::promise<bool> entered;
        auto result = entered.get_future();
        thread_ = std::thread([this, name, &entered] {
            const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            const bool in = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0) ::close(fd);
            entered.set_value(in);
            if (!in) return;
            std::unique_lock lock(mutex_);
            while (true) {
                changed_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                auto task = std::move(tasks_.front());
                tasks_.pop_front();
                lock.unlock();
                task();
                lock.lock();
            }
        });
        entered_ = result.get();
    }
    ~NamespaceThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    bool entered() const { return entered_; }

    // Runs f there and returns its result.
    template <typename F>
    auto run(F f) -> decltype(f()) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        {
            std::lock_guard lock(mutex_);
            tasks_.emplace_back([&task] { task(); });
            changed_.notify_all();
        }
        return result.get();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stop_ = false;
    bool entered_ = false;
    std::thread thread_;
};

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string output(const std::string& command) {
    std::string text;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
        ::pclose(p);
    }
    return text;
}

class RelayedCallPeer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        std::error_code ec;
        ::setenv("TESSAVO_MEMBER", std::filesystem::read_symlink("/proc/self/exe", ec).c_str(), 1);
        namespace_ = "kqrelaycall-" + std::to_string(::getpid());
        if (std::system(("ip netns add " + namespace_ + " 2>/dev/null").c_str()) != 0) {
            skipReason_ = "network namespaces cannot be made here (needs CAP_NET_ADMIN and iproute2)";
            return;
        }
        created_ = true;
        const std::string ip = "ip -n " + namespace_ + " ";
        std::string setup = "set -e\n";
        for (const auto& command : {
                 ip + "link set lo up",
                 ip + "addr add " + kRelayIp + "/32 dev lo",
                 ip + "addr add " + kAliceIp + "/32 dev lo",
                 ip + "addr add " + kBobIp + "/32 dev lo",
                 // The members' reachability wants a default route: out of a pair of devices that
                 // leads nowhere.
                 ip + "link add uplink type veth peer name nowhere",
                 ip + "link set nowhere up",
                 ip + "link set uplink up",
                 ip + "addr add 10.9.9.1/24 dev uplink",
                 ip + "route add default dev uplink",
             })
            setup += command + "\n";
        setup += "ip netns exec " + namespace_ + " nft -f - <<'EOF'\n" +
                 "table ip kqcall {\n"
                 "  chain between { type filter hook output priority 0; policy accept;\n"
                 "    ip saddr " + kAliceIp + " ip daddr " + kBobIp + " counter drop\n" +
                 "    ip saddr " + kBobIp + " ip daddr " + kAliceIp + " counter drop\n" +
                 "  }\n"
                 "}\n"
                 "EOF\n";
        if (std::system(setup.c_str()) != 0) {
            skipReason_ = "cannot set up the namespace (nftables missing?)";
            return;
        }
        worker_ = new NamespaceThread(namespace_);
        ASSERT_TRUE(worker_->entered());
        const std::string error = worker_->run([]() -> std::string {
            stun_ = new peers::StunServer();
            if (!stun_->start()) return "coturn did not answer:\n" + stun_->output();
            peers::MessagingServiceOptions options;
            options.stunServers = {stun_->address()};
            options.mediaRelayIp = kRelayIp;
            services_ = new peers::ServiceWithRelay(options);
            if (!services_->start()) return services_->lastError();
            for (const char* user : {"alice", "bob"})
                if (!services_->service().createAccount(std::string(kAppkey) + "_" + user, "pw"))
                    return std::string("cannot create ") + user;
            return "";
        });
        ASSERT_EQ(error, "");
        home_ = new kqtest::ScopedTempHome();
    }

    static void TearDownTestSuite() {
        if (worker_) {
            worker_->run([] {
                delete services_;
                delete stun_;
            });
        }
        services_ = nullptr;
        stun_ = nullptr;
        delete worker_;
        worker_ = nullptr;
        delete home_;
        home_ = nullptr;
        if (created_) std::system(("ip netns del " + namespace_ + " 2>/dev/null").c_str());
    }

    void SetUp() override {
        if (!skipReason_.empty()) GTEST_SKIP() << skipReason_;
        ASSERT_TRUE(services_);
    }

    // A member signed in from the given address, with its tone and the test video as camera. Empty
    // when it is, else what failed.
    static std::string startMember(peers::MemberProcess& member, const std::string& user, const std::string& ip,
                                   double hz, const std::string& heard) {
        const std::string tone = kqtest::writeTone(home_->path(), hz, 60);
        const std::string video = tone + ".y4m";
        if (tone.empty() || (!std::filesystem::exists(video) && !writeVideo(video))) return "no tone or video";
        auto& service = services_->service();
        const bool started = worker_->run([&] {
            return member.start({"--call-member", peers::MemberProcess::privateServerParams(service, kAppkey).dump(),
                                 service.caFile().string(), tone, heard});
        });
        if (!started) return "not started";
        if (member.call("addresses " + ip, "addresses") != "addresses ok") return "addresses not taken";
        auto login = member.call("login " + user + " pw", "login");
        return login == "login ok" ? "" : login.value_or("no login answer");
    }

    static bool writeVideo(const std::string& path) {
        const std::string command =
            "ffmpeg -y -v error -f lavfi -i "
            "testsrc=size=288x352:rate=15:duration=6 -pix_fmt yuv420p " +
            path + " </dev/null >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // The member's call events (status, net, data lines) from line `from` on, once `line` is among
    // them.
    static std::vector<std::string> until(peers::MemberProcess& member, std::size_t from, const std::string& line) {
        auto events = [from](const peers::MemberProcess::Lines& lines) {
            std::vector<std::string> out;
            for (std::size_t i = from; i < lines.size(); ++i)
                for (const char* kind : {"status ", "net ", "data "})
                    if (lines[i].rfind(kind, 0) == 0) out.push_back(lines[i]);
            return out;
        };
        member.waitUntil([&](const peers::MemberProcess::Lines& lines) {
            auto e = events(lines);
            return std::find(e.begin(), e.end(), line) != e.end();
        });
        return events(member.lines());
    }
    static std::string status(const std::string& sid, int s, int reason = 0, int error = 0) {
        return "status " + sid + " " + std::to_string(s) + " " + std::to_string(reason) + " " + std::to_string(error);
    }
    // Polls the member with `command` until `pred` holds for the reply's words.
    static bool poll(peers::MemberProcess& member, const std::string& command,
                     const std::function<bool(const std::vector<std::string>&)>& pred, int seconds = 30) {
        const auto prefix = words(command).front() + " ";
        return platform::RunLoop::main().runUntil(
            [&] {
                auto reply = member.call(command, prefix, std::chrono::seconds(5));
                return reply && pred(words(*reply));
            },
            platform::seconds(seconds));
    }
    // Datagrams the namespace's firewall dropped between the two members.
    static long droppedBetweenMembers() {
        const auto text = output("ip netns exec " + namespace_ + " nft list table ip kqcall 2>/dev/null");
        long total = 0;
        const std::regex packets("packets ([0-9]+)");
        for (std::sregex_iterator i(text.begin(), text.end(), packets), end; i != end; ++i) total += std::stol((*i)[1]);
        return total;
    }

    static inline std::string namespace_, skipReason_;
    static inline bool created_ = false;
    static inline NamespaceThread* worker_ = nullptr;
    static inline peers::StunServer* stun_ = nullptr;
    static inline peers::ServiceWithRelay* services_ = nullptr;
    static inline kqtest::ScopedTempHome* home_ = nullptr;
};

TEST_F(RelayedCallPeer, AVideoCallWithTheDirectPathBlockedCarriesSpeechAndPicturesBothWaysThroughTheRelay) {
    peers::MemberProcess alice, bob;
    const std::string aliceHeard = home_->path() + "/alice-heard.wav", bobHeard = home_->path() + "/bob-heard.wav";
    ASSERT_EQ(startMember(alice, "alice", kAliceIp, kAliceHz, aliceHeard), "");
    ASSERT_EQ(startMember(bob, "bob", kBobIp, kBobHz, bobHeard), "");
    auto& relay = services_->relay();
    const auto before = relay.counters();

    const auto a = alice.lines().size(), b = bob.lines().size();
    auto setup = alice.call("vcall bob", "setup");
    ASSERT_TRUE(setup && words(*setup).size() == 2) << (setup ? *setup : "no answer");
    const auto sid = words(*setup)[1];
    ASSERT_EQ(alice.call("view " + sid, "view"), "view ok") << ::testing::PrintToString(alice.lines());
    ASSERT_EQ(until(bob, b, status(sid, 5)).back(), status(sid, 5));
    ASSERT_EQ(bob.call("view " + sid, "view"), "view ok");
    bob.command("answer " + sid);
    ASSERT_EQ(until(alice, a, status(sid, 6)).back(), status(sid, 6)) << ::testing::PrintToString(alice.lines());
    ASSERT_EQ(until(bob, b, status(sid, 6)).back(), status(sid, 6)) << ::testing::PrintToString(bob.lines());
    // The direct checks were sent and dropped; both sides went through the relay.
    EXPECT_GT(droppedBetweenMembers(), 0);
    EXPECT_EQ(alice.call("route " + sid, "route"), "route 2");
    EXPECT_EQ(bob.call("route " + sid, "route"), "route 2");

    // Speech both ways, and two seconds of pictures each way at the size the other side encodes.
    for (auto* member : {&alice, &bob}) {
        EXPECT_TRUE(poll(*member, "stats " + sid, [](auto& w) { return w.size() == 2 && std::stoi(w[1]) > 0; }));
        std::vector<std::string> last;
        EXPECT_TRUE(poll(*member, "vstats " + sid, [&](auto& w) {
            last = w;
            return w.size() == 5 && std::stoi(w[1]) >= 30 && w[2] == "288x352";
        })) << ::testing::PrintToString(last);
    }

    bob.command("end " + sid + " 3");
    EXPECT_EQ(until(alice, a, status(sid, 0, 3)).back(), status(sid, 0, 3));
    EXPECT_EQ(until(bob, b, status(sid, 0, 3)).back(), status(sid, 0, 3));

    // At the relay: each party's audio and video channel registered, beat and left; media was
    // forwarded; nothing was refused.
    EXPECT_TRUE(relay.waitFor([&](const peers::MediaRelay::Counters& c) { return c.quits >= before.quits + 4; }));
    const auto after = relay.counters();
    std::printf(
        "relay: %d registered, %d heartbeats, %d quits, %d forwarded, %d "
        "dropped; firewall dropped %ld\n",
        after.registered - before.registered, after.heartbeats - before.heartbeats, after.quits - before.quits,
        after.forwarded - before.forwarded, after.dropped - before.dropped, droppedBetweenMembers());
    EXPECT_GE(after.registered - before.registered, 4);
    EXPECT_GE(after.heartbeats - before.heartbeats, 4);
    EXPECT_EQ(after.quits - before.quits, 4);
    EXPECT_EQ(after.refused, before.refused);
    EXPECT_GT(after.forwarded - before.forwarded, 100);

    // Each side's speaker carried the other side's tone, far above its own.
    for (auto [file, want, own] : {std::tuple{aliceHeard, kBobHz, kAliceHz}, std::tuple{bobHeard, kAliceHz, kBobHz}}) {
        std::optional<platform::WaveAudio> heard;
        const auto path = file;  // a structured binding is not captured by a lambda in clang 14
        ASSERT_TRUE(platform::RunLoop::main().runUntil([&] { return bool(heard = platform::WaveFile::read(path)); },
                                                       platform::seconds(30)))
            << file;
        const double ratio =
            kqtest::powerAt(heard->samples, want) / std::max(kqtest::powerAt(heard->samples, own), 1.0);
        std::printf("heard %.0f Hz %.0f times stronger than %.0f Hz\n", want, ratio, own);
        EXPECT_GT(ratio, 20);
        EXPECT_GT(kqtest::powerAt(heard->samples, want), 1e5);
    }
}

}  // namespace
}  // namespace relayedcall
