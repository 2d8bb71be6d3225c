// The video view's drawing at 640x480: pictures per second of upload + draw + read-back
// (YUVRenderer: three texture uploads, the YUV to RGB shader over the quad, glReadPixels of the
// RGB565 drawable), beside swscale converting the same I420 pictures to RGBA on the processor,
// in this program. Both on the same 30 pictures of ffmpeg's test source.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "BenchMain.h"
#include "platform/media/VideoFileCamera.h"
#include "voice/video/YUVRenderer.h"

namespace {

// Times two ways of turning the same in-memory I420 pictures into RGB and prints their rates side
// by side. Both benchmarks take their input from one cached list, filled on the first call by way
// of a temporary Y4M file, so making the pictures is not part of either timed loop. Each does its
// setup before its loop and reports a counter named fps, which main looks up by benchmark name.
constexpr int kWidth = 640, kHeight = 480, kPictures = 30;
using Bytes = std::vector<std::uint8_t>;

const std::vector<Bytes>& pictures() {
    static const std::vector<Bytes> all = [] {
        std::vector<Bytes> out;
        char pattern[] = "/tmp/bench-view-XXXXXX";
        // mkdtemp writes the name it chose over the X's, so the pattern has to be a writable
        // array.
        const std::filesystem::path dir = ::mkdtemp(pattern);
        const std::string path = (dir / "source.y4m").string();
        // 15 pictures a second for 2 seconds gives the 30 of kPictures. Size and rate are spelled
        // out here, so a change to the constants has to be made in this command too.
        const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=640x480:rate=15:duration=2 "
                                    "-pix_fmt yuv420p " + path;
        if (std::system(command.c_str()) == 0) {
            platform::VideoFileCamera camera;
            Bytes p;
            if (camera.open(path, kWidth, kHeight, 15))
                while (static_cast<int>(out.size()) < kPictures && camera.readFrame(p)) out.push_back(p);
        }
        // The pictures are in memory by now, so the directory goes whether or not ffmpeg
        // succeeded. A failure leaves a short list, which stays cached and makes both benchmarks
        // skip.
        std::filesystem::remove_all(dir);
        return out;
    }();
    return all;
}

void BM_ViewRendererUploadDrawReadBack(benchmark::State& state) {
    const auto& in = pictures();
    // The rate below counts kPictures for each pass, so a shorter list would overstate it.
    if (in.size() != kPictures) return state.SkipWithError("no source pictures");
    std::string error;
    auto renderer = video::YUVRenderer::create(&error);
    if (!renderer) return state.SkipWithError(error.c_str());
    // The picture one to one inside the drawable's one-pixel border.
    if (!renderer->resize(kWidth + 2, kHeight + 2)) return state.SkipWithError("no drawable");
    video::RenderedPicture out;
    for (auto _ : state)
        for (const auto& p : in) {
            if (!renderer->draw(p.data(), kWidth, kHeight, &out)) return state.SkipWithError("not drawn");
            benchmark::DoNotOptimize(out.rgba.data());
        }
    // Ten passes make 300 pictures; if they take 2 seconds of wall time, this reports 150.
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

void BM_SwscaleToRGBA(benchmark::State& state) {
    const auto& in = pictures();
    if (in.size() != kPictures) return state.SkipWithError("no source pictures");
    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, kWidth, kHeight, AV_PIX_FMT_RGBA,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return state.SkipWithError("no swscale context");
    Bytes rgba(std::size_t(kWidth) * kHeight * 4);
    for (auto _ : state)
        for (const auto& p : in) {
            // The planes lie back to back: 307,200 bytes of luma, then U at offset 307,200 and V
            // at 384,000, each a quarter of the luma's size.
            const std::uint8_t* planes[3] = {p.data(), p.data() + kWidth * kHeight,
                                             p.data() + kWidth * kHeight * 5 / 4};
            const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
            std::uint8_t* dst[1] = {rgba.data()};
            const int dstStride[1] = {kWidth * 4};
            sws_scale(sws, planes, strides, 0, kHeight, dst, dstStride);
            benchmark::DoNotOptimize(rgba.data());
        }
    sws_freeContext(sws);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()) * kPictures, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_SwscaleToRGBA)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(10))->UseRealTime();
BENCHMARK(BM_ViewRendererUploadDrawReadBack)->Unit(benchmark::kMillisecond)->Iterations(bench::rounds(10))->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& figures) {
        bench::printTable("I420 to RGB, 30 pictures at 640x480", "pictures/s",
                          {{"swscale to RGBA (processor)", figures.counter("BM_SwscaleToRGBA", "fps")},
                           {"view: upload, draw, read back", figures.counter("BM_ViewRendererUploadDrawReadBack", "fps")}});
        return true;
    });
}
