// A video call's memory over its length: two video sessions of this process call each other
// over loopback UDP at 480x640, each fed 15 camera pictures a second (ffmpeg's test source), for
// five minutes (one second in the short pass). Resident memory is read once the call has
// warmed up (a tenth of its length), every second after, and at its end: a call that keeps
// what it is done with grows between the warm and the end figure.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "TestPictures.h"
#include "voice/video/VideoWrapper.h"

namespace {

constexpr int kWidth = 480, kHeight = 640, kPictures = 60, kRate = 15;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

const std::vector<Bytes>& pictures() {
    static const std::vector<Bytes> all = bench::testPictures(kWidth, kHeight, kPictures, kRate);
    return all;
}

// A loopback UDP port free at the moment of asking (the sessions bind it right after).
std::uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

double residentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Drawn {
    std::atomic<long> pictures{0};
};

std::unique_ptr<video::VideoWrapper> makeSession(std::uint16_t local, std::uint16_t remote, Drawn& drawn,
                                                 std::string* error) {
    video::VideoSessionConfig c;
    c.localPort = local;
    c.remotePort = remote;
    c.remoteIp = "127.0.0.1";
    c.conferenceId = "bench-call";
    c.width = kWidth;
    c.height = kHeight;
    c.view = &drawn;
    c.draw = [](void* view, const std::uint8_t*, int, int) { ++static_cast<Drawn*>(view)->pictures; };
    c.size = [](void*, int, int) {};
    return video::VideoWrapper::create(c, error);
}

void BM_VideoCallResidentMemory(benchmark::State& state) {
    const auto& source = pictures();
    if (source.size() != std::size_t(kPictures)) return state.SkipWithError("no test pictures (ffmpeg)");
    const auto length = std::chrono::seconds(bench::rounds(300));
    for (auto _ : state) {
        const std::uint16_t portA = freePort(), portB = freePort();
        Drawn drawnA, drawnB;
        std::string error;
        auto a = makeSession(portA, portB, drawnA, &error);
        auto b = a ? makeSession(portB, portA, drawnB, &error) : nullptr;
        if (!a || !b) return state.SkipWithError(("no video session: " + error).c_str());
        a->Start();
        b->Start();
        const auto start = Clock::now();
        const auto warm = start + length / 10;
        const auto frame = std::chrono::microseconds(1000000 / kRate);
        double warmMiB = 0, peakMiB = 0;
        auto nextSample = warm;
        long given = 0;
        for (auto next = start; next < start + length; next += frame, ++given) {
            std::this_thread::sleep_until(next);
            const Bytes& p = source[std::size_t(given % kPictures)];
            // Camera pictures come turned a quarter, as the call screen delivers them.
            a->DeliverYUV(p.data(), p.size(), kHeight, kWidth);
            b->DeliverYUV(p.data(), p.size(), kHeight, kWidth);
            if (Clock::now() >= nextSample) {
                const double now = residentMiB();
                if (warmMiB == 0) warmMiB = now;
                peakMiB = std::max(peakMiB, now);
                nextSample += std::chrono::seconds(1);
            }
        }
        const double endMiB = residentMiB();
        a->Stop();
        b->Stop();
        if (warmMiB == 0) warmMiB = endMiB;
        state.counters["warm_mib"] = warmMiB;
        state.counters["end_mib"] = endMiB;
        state.counters["peak_mib"] = std::max(peakMiB, endMiB);
        state.counters["call_s"] = double(length.count());
        state.counters["drawn_a"] = double(drawnA.pictures.load());
        state.counters["drawn_b"] = double(drawnB.pictures.load());
        state.counters["given"] = double(given);
    }
}
BENCHMARK(BM_VideoCallResidentMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        const char* run = "BM_VideoCallResidentMemory";
        const double warm = figures.counter(run, "warm_mib"), end = figures.counter(run, "end_mib");
        std::printf("\na video call of %.0f s at 480x640, 15 pictures/s each way (%.0f given, %.0f and %.0f shown)\n",
                    figures.counter(run, "call_s"), figures.counter(run, "given"), figures.counter(run, "drawn_a"),
                    figures.counter(run, "drawn_b"));
        bench::printTable("resident memory", "MiB",
                          {{"once warm (a tenth of the call)", warm},
                           {"at the end", end},
                           {"peak", figures.counter(run, "peak_mib")}});
        std::printf("goal: the end within 5%% of the warm figure (flat over the call)\n");
        return true;
    });
}
