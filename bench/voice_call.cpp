// A voice call's memory over its length: two audio engines of this process (as two call
// managers start them) call each other over loopback UDP, each with a tone as microphone and a
// WAV sink as speaker. Resident memory is read once the call has warmed up (a tenth of its
// length, at least 2 s), every second after, and at its end: a call that keeps what it played
// grows between the warm and the end figure (16 kHz samples: about 1.9 MB a minute per side).
// The call lasts BENCH_VOICE_CALL_SECONDS (default 60; 3 in the short pass).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "BenchMain.h"
#include "platform/media/CallAudioDevice.h"
#include "platform/media/WaveFile.h"
#include "voice/voe/VoeClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs a call between two engines in this process and samples the process's resident memory while
// it lasts. Each side gets a port picked by the kernel, found by binding a throwaway socket to
// port zero, and its own tone file in a temporary directory. The benchmark starts both engines,
// sleeps until fixed points in time to take its readings, releases the engines and only then
// deletes the files. The figures reach main as counters.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The second field of statm is the resident size in pages: 25,600 pages of 4,096 bytes give 100
// MiB. The result is 0 when the file cannot be read.
double residentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// atoi gives 0 for text that is not a number, so such a setting falls through to the default. The
// short pass is recognised by rounds() cutting 60 down to 1.
int callSeconds() {
    if (const char* s = std::getenv("BENCH_VOICE_CALL_SECONDS"); s && std::atoi(s) > 0) return std::atoi(s);
    return bench::rounds(60) == 1 ? 3 : 60;
}

// Ten seconds of mono at a peak of 8,000, about a quarter of the 16-bit range. The frequency is
// part of the file name, so the two sides need different ones.
std::string writeTone(const std::filesystem::path& dir, double hz) {
    platform::WaveAudio tone;
    tone.sampleRate = 16000;
    tone.channels = 1;
    for (int i = 0; i < 10 * 16000; ++i)
        tone.samples.push_back(static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / 16000)));
    const auto path = (dir / ("tone-" + std::to_string(int(hz)) + ".wav")).string();
    return platform::WaveFile::write(path, tone) ? path : "";
}

void BM_VoiceCallResidentMemory(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() / ("kq-bench-voice-call-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto length = std::chrono::seconds(callSeconds());
    for (auto _ : state) {
        const int portA = freePort(), portB = freePort();
        bool ok = true;
        // setSource and setSink name no engine, so each pair is set just before its own engine
        // starts. Ports are mirrored: one side's peer is the other's own.
        for (auto [port, peer, id, hz] : {std::tuple{portA, portB, "bench-a", 300.0}, std::tuple{portB, portA, "bench-b", 700.0}}) {
            platform::CallAudioDevice::setSource(writeTone(dir, hz));
            platform::CallAudioDevice::setSink((dir / (std::string(id) + "-heard.wav")).string());
            ok = ok && VoeClient_Register(port, "127.0.0.1", peer, "127.0.0.1", id, 1, "abc", 0, "abc", 0) >= 0 &&
                 VoeClient_FullDuplexSpeech(id) == 1;
        }
        // Either engine may have started before the failure, so both ids are released.
        if (!ok) {
            VoeClient_Release("bench-a");
            VoeClient_Release("bench-b");
            std::filesystem::remove_all(dir);
            return state.SkipWithError("the audio engines did not start");
        }
        const auto start = Clock::now();
        // The division is in whole seconds: 60 gives 6, while 3 gives 0 and is raised to 2.
        const auto warm = start + std::max<Clock::duration>(length / 10, std::chrono::seconds(2));
        std::this_thread::sleep_until(warm);
        const double warmMiB = residentMiB();
        double peakMiB = warmMiB;
        // A 60-second call is sampled at seconds 7 to 59; a 3-second one not at all, leaving the
        // warm and end readings to set the peak.
        for (auto next = warm + std::chrono::seconds(1); next < start + length; next += std::chrono::seconds(1)) {
            std::this_thread::sleep_until(next);
            peakMiB = std::max(peakMiB, residentMiB());
        }
        std::this_thread::sleep_until(start + length);
        const double endMiB = residentMiB();
        const double afterWarm = std::chrono::duration<double>(Clock::now() - warm).count();
        // Read before the release, while the engine is still registered.
        state.counters["heard_kbps"] = VoeClient_GetRemoteBitrate("bench-a");
        VoeClient_Release("bench-a");
        VoeClient_Release("bench-b");
        state.counters["warm_mib"] = warmMiB;
        state.counters["end_mib"] = endMiB;
        state.counters["peak_mib"] = std::max(peakMiB, endMiB);
        state.counters["call_s"] = double(length.count());
        // Scaled by the time really elapsed: 1.5 MiB over 54 seconds is 1.67 a minute.
        state.counters["growth_mib_per_min"] = afterWarm > 0 ? (endMiB - warmMiB) * 60 / afterWarm : 0;
    }
    platform::CallAudioDevice::setSource("");
    platform::CallAudioDevice::setSink("");
    std::filesystem::remove_all(dir);
}
// The thread mostly sleeps, so wall time is the measure that shows the call's length.
BENCHMARK(BM_VoiceCallResidentMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        const char* run = "BM_VoiceCallResidentMemory";
        const double warm = figures.counter(run, "warm_mib"), end = figures.counter(run, "end_mib");
        std::printf("\na voice call of %.0f s between two audio engines (tones both ways, %.0f kbps heard)\n",
                    figures.counter(run, "call_s"), figures.counter(run, "heard_kbps"));
        std::printf("  %-42s %12s\n", "resident memory", "MiB");
        std::printf("  %-42s %12.2f\n", "after warm-up", warm);
        std::printf("  %-42s %12.2f\n", "peak", figures.counter(run, "peak_mib"));
        std::printf("  %-42s %12.2f\n", "at the end", end);
        std::printf("  %-42s %12.2f  (goal: within 2 MB)\n", "growth after warm-up", end - warm);
        std::printf("  %-42s %12.2f\n", "growth per minute", figures.counter(run, "growth_mib_per_min"));
        return true;
    });
}
