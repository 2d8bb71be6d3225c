// Thumbnail of a 4000 x 3000 JPEG (the image body's 160 x 270 thumbnail, written as JPEG)
// beside a plain full decode of the same file: time per picture and peak memory of each.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/internal/KQImageMessageBodyInternal.h"
#include "ChatService/KQChatManager/internal/KQModelAccount.h"
#include "ChatService/KQChatManager/types/KQChatImage.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/Home.h"
#include "platform/media/UIImage.h"

namespace fs = std::filesystem;

namespace {

// Compares making a thumbnail with fully decoding the same large JPEG, in time and in peak memory.
// main writes a synthetic photo into a temporary home, measures memory in forked children, then
// runs the timed benchmarks in its own process. Both measurements call the same two functions,
// which take no arguments and so find the photo through these globals; main must set them first.
std::string gPhoto;
std::shared_ptr<KQChatImage> gImage;

void makePhoto(const std::string& path) {
    const int w = 4000, h = 3000;
    std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (std::size_t(y) * w + x) * 3;
            // Red and green are slow ramps, both reaching 249 (3999 / 16 and 2999 / 12), while
            // blue changes from pixel to pixel, so the picture is not trivially flat.
            rgb[i] = std::uint8_t(x / 16);
            rgb[i + 1] = std::uint8_t(y / 12);
            rgb[i + 2] = std::uint8_t((x ^ y) & 0xff);
        }
    platform::writeFileAtomically(path, platform::UIImage(w, h, std::move(rgb)).JPEGRepresentation(0.9), 0644);
}

void plainDecode() {
    auto picture = platform::UIImage::imageWithContentsOfFile(gPhoto);
    benchmark::DoNotOptimize(picture);
}

void thumbnail() {
    auto thumb = KQImageMessageBodyInternal::generateThumbnailImage(gImage);
    if (thumb && thumb->localPath()) {
        std::error_code ec;
        // Deletes the written thumbnail so that files do not pile up over the rounds. The deletion
        // is part of the measured time.
        fs::remove(*thumb->localPath(), ec);
    }
    benchmark::DoNotOptimize(thumb);
}

void BM_PlainDecode4000x3000(benchmark::State& state) {
    for (auto _ : state) plainDecode();
    state.SetItemsProcessed(state.iterations());
}

void BM_Thumbnail4000x3000(benchmark::State& state) {
    for (auto _ : state) thumbnail();
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PlainDecode4000x3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Thumbnail4000x3000)->Unit(benchmark::kMillisecond);

// Peak resident memory (KiB) of a child process that does the work once, beyond what the
// child had before.
long peakKiB(void (*work)()) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        // Leaves without exit handlers or flushing stdio buffers copied from the parent, which
        // could otherwise print the same text twice.
        _exit(0);
    }
    int status = 0;
    struct rusage usage {};
    // Gives the usage of this child alone. The value still includes memory inherited at the fork,
    // which main removes by subtracting the idle child's figure.
    wait4(pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

void idle() {}

}  // namespace

int main(int argc, char** argv) {
    // The process id keeps runs at the same time in separate directories.
    const fs::path home = fs::temp_directory_path() / ("kq_bench_thumbnail_" + std::to_string(getpid()));
    platform::Home::setRoot(home.string());
    KQModelSetSignedInAccountSource([] { return std::string("alice"); });
    gPhoto = (home / "photo.jpg").string();
    fs::create_directories(home);
    makePhoto(gPhoto);
    gImage = KQChatImage::initWithFile(gPhoto, "photo.jpg");

    // Measured before the benchmarks, so that their decoding has not yet enlarged the process
    // being forked. With 20000 KiB idle and 60000 KiB for a decode, the summary shows 40000.
    const long base = peakKiB(idle);
    const long decodePeak = peakKiB(plainDecode);
    const long thumbPeak = peakKiB(thumbnail);

    const int rc = bench::runAndSummarise(argc, argv, [&](const bench::Figures& figures) {
        const double decodeMs = figures.realTime("BM_PlainDecode4000x3000");
        const double thumbMs = figures.realTime("BM_Thumbnail4000x3000");
        std::printf("summary: thumbnail %.2f ms, plain decode %.2f ms, time ratio %.3f of the baseline\n", thumbMs,
                    decodeMs, bench::ratio(thumbMs, decodeMs));
        std::printf("summary: peak memory above an idle child: thumbnail %ld KiB, plain decode %ld KiB, ratio %.3f\n",
                    thumbPeak - base, decodePeak - base,
                    bench::ratio(double(thumbPeak - base), double(decodePeak - base)));
        return true;
    });
    std::error_code ec;
    fs::remove_all(home, ec);
    return rc;
}
