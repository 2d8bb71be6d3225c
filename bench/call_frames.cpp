// The call screen's camera frame path at 352×288 and 640×480: CallViewController::captureOutput
// (its lock, the bi-planar to planar conversion, the clockwise turn and the hand-off to the call
// engine) beside libyuv's NV12ToI420 and I420Rotate alone on the same frames. Bars: 0.5 ms and
// 1.5 ms a frame.
//
// After a size's first frame the path may not allocate: this program's operator new counts the
// allocations made on the thread inside captureOutput, and a row that allocates per frame fails.
// So does a row whose picture handed on differs from libyuv's.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/rotate.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/testing/App.h"
#include "platform/ui/testing/Driver.h"
#include "session/CallCenter.h"
#include "shell/CallViewController.h"

namespace {

thread_local bool tCounting = false;
std::atomic<long> gAllocations{0};

void* allocate(std::size_t n) {
    if (tCounting) gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (n == 0) n = 1;
    for (;;) {
        if (void* p = std::malloc(n)) return p;
        auto handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

// Every plain and nothrow form, so that new and delete always pair on malloc and free.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

// A camera frame as the capture session gives it: rows padded to 64 bytes.
struct Nv12 {
    int w = 0, h = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> y, uv;
    CameraFrame camera() const { return {y.data(), stride, y.size(), uv.data(), stride, uv.size(), w, h}; }
};

Nv12 makeFrame(int w, int h) {
    std::mt19937 random(static_cast<unsigned>(w * h));
    Nv12 f;
    f.w = w;
    f.h = h;
    f.stride = (static_cast<std::size_t>(w) + 63) / 64 * 64;
    f.y.resize(f.stride * h);
    f.uv.resize(f.stride * h / 2);
    for (auto& b : f.y) b = static_cast<std::uint8_t>(random());
    for (auto& b : f.uv) b = static_cast<std::uint8_t>(random());
    return f;
}

// libyuv's two calls into buffers made once: the planar picture, then the same turned clockwise
// (h wide, w tall), packed as the screen hands it on.
struct Libyuv {
    std::vector<std::uint8_t> planar, rotated;
    const std::uint8_t* convert(const Nv12& f) {
        const int w = f.w, h = f.h;
        const std::size_t luma = static_cast<std::size_t>(w) * h, quarter = luma / 4;
        planar.resize(luma * 3 / 2);
        rotated.resize(luma * 3 / 2);
        std::uint8_t *y = planar.data(), *u = y + luma, *v = u + quarter;
        const int stride = static_cast<int>(f.stride);
        if (libyuv::NV12ToI420(f.y.data(), stride, f.uv.data(), stride, y, w, u, w / 2, v, w / 2, w, h) != 0)
            return nullptr;
        std::uint8_t *ry = rotated.data(), *ru = ry + luma, *rv = ru + quarter;
        if (libyuv::I420Rotate(y, w, u, w / 2, v, w / 2, ry, h, ru, h / 2, rv, h / 2, w, h, libyuv::kRotate90) != 0)
            return nullptr;
        return rotated.data();
    }
};

// The call engine's side of the hand-off: copies each picture into a buffer made for the
// largest frame, as the engine copies before it returns.
class FrameSink : public CallCenter {
public:
    std::shared_ptr<CallSession> makeCall(const std::string&, std::int64_t, double, std::string* error) override {
        if (error) *error = "no calls placed here";
        return nullptr;
    }
    void answerCall(const std::string&) override {}
    void endCall(const std::string& id, std::int64_t reason) override {
        CallSession s;
        s.sessionId = id;
        s.status = 0;
        notifyStatusChanged(s, reason, "");
    }
    void processPreviewData(const std::uint8_t* data, std::int32_t w, std::int32_t h) override {
        lastSize = static_cast<std::size_t>(w) * h * 3 / 2;
        if (lastSize <= picture.size()) std::memcpy(picture.data(), data, lastSize);
    }
    void send(const CallSession& s) { notifyStatusChanged(s, 0, ""); }

    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(640 * 480 * 3 / 2);
    std::size_t lastSize = 0;
};

struct Row {
    double allocationsPerFrame = 0;
    std::string failure;
};
std::map<std::string, Row> gRows;

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

void fail(benchmark::State& state, Row& row, const std::string& why) {
    row.failure = why;
    std::fprintf(stderr, "FAILED %s\n", why.c_str());
    state.SkipWithError(why.c_str());
}

void BM_ScreenFramePath(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    Row& row = gRows[sizeName(w, h)];
    const Nv12 frame = makeFrame(w, h);
    Libyuv reference;
    const std::uint8_t* expected = reference.convert(frame);

    ui::test::App app;
    ui::test::Driver drv(app);
    drv.setRoot(ui::UIViewController::init());
    auto sink = std::make_shared<FrameSink>();
    CallCenter::install(sink);
    CallSession session;
    session.sessionId = "bench-call";
    session.remoteUsername = "bob";
    session.type = CallSession::kTypeVideo;
    session.status = 1;
    auto screen = CallViewController::initWithSession(nullptr, session, false);
    drv.rootViewController()->presentViewController(screen, false, nullptr);
    drv.settle();
    session.status = 6;  // answered: frames go on to the engine from now on
    session.connectType = 1;
    sink->send(session);
    drv.settle();

    long allocations = 0;
    std::int64_t frames = 0;
    const int before = screen->framesProcessed();
    screen->captureQueue()->sync([&] {
        screen->captureOutput(frame.camera());  // the size's first frame makes the buffers
        for (auto _ : state) {
            tCounting = true;
            const long start = gAllocations.load(std::memory_order_relaxed);
            screen->captureOutput(frame.camera());
            allocations += gAllocations.load(std::memory_order_relaxed) - start;
            tCounting = false;
            ++frames;
        }
    });
    const int handed = screen->framesProcessed() - before;
    row.allocationsPerFrame = frames ? double(allocations) / double(frames) : 0;
    state.counters["allocs_per_frame"] = row.allocationsPerFrame;
    state.SetItemsProcessed(frames);

    if (!expected)
        fail(state, row, sizeName(w, h) + ": libyuv refused the frame");
    else if (handed != frames + 1)
        fail(state, row, sizeName(w, h) + ": " + std::to_string(handed) + " of " + std::to_string(frames + 1) +
                             " frames reached the engine");
    else if (sink->lastSize != reference.rotated.size() ||
             std::memcmp(sink->picture.data(), expected, sink->lastSize) != 0)
        fail(state, row, sizeName(w, h) + ": the picture handed on differs from libyuv's");
    else if (allocations > 0)
        fail(state, row, sizeName(w, h) + ": " + std::to_string(allocations) + " allocations in " +
                             std::to_string(frames) + " frames after the first");

    drv.tap("hangupCall");
    drv.settle();
    CallCenter::install(nullptr);
}
BENCHMARK(BM_ScreenFramePath)->Args({352, 288})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_LibyuvFramePath(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const Nv12 frame = makeFrame(w, h);
    Libyuv yuv;
    yuv.convert(frame);
    for (auto _ : state) {
        benchmark::DoNotOptimize(yuv.convert(frame));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvFramePath)->Args({352, 288})->Args({640, 480})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        bool ok = true;
        const struct {
            int w, h;
            double barMs;
        } sizes[] = {{352, 288, 0.5}, {640, 480, 1.5}};
        for (const auto& size : sizes) {
            const std::string args = "/" + std::to_string(size.w) + "/" + std::to_string(size.h);
            const double screen = f.realTime("BM_ScreenFramePath" + args);
            const double libyuv = f.realTime("BM_LibyuvFramePath" + args);
            const std::string name = sizeName(size.w, size.h);
            bench::printTable("one camera frame, " + name, "us",
                              {{"libyuv NV12ToI420 + I420Rotate (baseline)", libyuv},
                               {"call screen captureOutput", screen}});
            const auto it = gRows.find(name);
            if (it != gRows.end() && !it->second.failure.empty()) {
                std::printf("  FAILED: %s\n", it->second.failure.c_str());
                ok = false;
            } else if (it == gRows.end() || screen <= 0) {
                std::printf("  FAILED: the screen's row did not run\n");
                ok = false;
            } else {
                std::printf("  bar %.1f ms: %s; allocations per frame after the first: %.2f\n", size.barMs,
                            screen <= size.barMs * 1000 ? "met" : "MISSED", it->second.allocationsPerFrame);
            }
        }
        return ok;
    });
}
