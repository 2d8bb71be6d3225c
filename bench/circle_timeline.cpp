// The personal timeline's row frames and the publisher's photo conversion.
//
// Frames: 1,000 posts laid out as a timeline page does (the four row frames of each post) and
// as the post detail's first row (time text, buttons), beside the metric model measuring the
// same texts alone. Bar: 20 ms for the timeline's 1,000 posts.
//
// Photos: nine phone-camera photos (2592 × 1936) converted to JPEG by the publisher (side by
// side off the main thread, the result published on main), beside tjCompress2 alone on the same pixels
// with the same settings; the growth of this process's peak resident memory over the photos'
// own bytes is printed for both. Bars: 1 s for the nine, peak growth at most 4× the photos.
// The short pass (BENCH_MIN_TIME below 0.1 s) converts 640 × 480 photos.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "circle/QQPublishViewController.h"
#include "circle/SelfDynamicCommentCellFrame.h"
#include "circle/SelfDynamicTableViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIImage.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/packages/PhotoPicker.h"
#include "platform/ui/text/MetricModel.h"
#include "platform/ui/testing/App.h"
#include "session/AppSession.h"

namespace {

using platform::Value;

// ---- frames

std::string postText(int i) {
    static const char* parts[] = {"今天天气不错，", "出去走走。", "Lunch with friends at the river ", "周末愉快！",
                                  "A longer line that wraps on a narrow phone screen more than once "};
    std::string t;
    // Joins i % 5 + 1 pieces, starting at piece i % 5 and wrapping round. For i = 7 these are
    // pieces 2, 3 and 4, followed by "7", so lengths vary and the trailing number keeps the texts
    // apart.
    for (int k = 0; k <= i % 5; ++k) t += parts[(i + k) % 5];
    return t + std::to_string(i);
}

// A third with one to nine photos; times from today back over two years.
std::vector<std::shared_ptr<SelfDynamicModel>> posts() {
    std::vector<std::shared_ptr<SelfDynamicModel>> out;
    const long now = long(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count());
    for (int i = 0; i < 1000; ++i) {
        // Posts lie 60,000 seconds (16 hours 40 minutes) apart, going back from the moment of the
        // run, so the time texts cover recent and old dates.
        Value p{{"friend_dynamic", postText(i)}, {"text_type", i % 3 == 0 ? "1" : "0"},
                {"member_name", i % 2 ? "13800138000" : "13900139000"}, {"time", std::to_string(now - i * 60000L)}};
        if (i % 3 == 0) {
            std::string photos;
            // i is a multiple of 3 here, so i % 9 is 0, 3 or 6 and a post gets 1, 4 or 7 names.
            // For i = 3 the result is "p0.jpg,p1.jpg,p2.jpg,p3.jpg".
            for (int k = 0; k <= i % 9; ++k) photos += (k ? ",p" : "p") + std::to_string(k) + ".jpg";
            p["friend_photos"] = photos;
        }
        out.push_back(SelfDynamicModel::SelfDynamicModelWithDictionary(p));
    }
    return out;
}

// Called first by each frame benchmark and each text baseline. The widths written out in the
// baselines belong to this 320-point screen, so a different size here means changing them too.
void setUpScreen() { ui::UIScreen::mainScreen()->setSize(ui::CGSizeMake(320, 568)); }

void BM_TimelineFrames(benchmark::State& state) {
    setUpScreen();
    const auto all = posts();
    double height = 0;
    for (auto _ : state)
        for (const auto& p : all) {
            // Builds the row frames of the post afresh in each pass. The two heights added up are
            // there to keep the work from being optimised away.
            const auto frames = SelfDynamicTableViewController::framesOf(p);
            height += frames.info->cellHeight + frames.bottom->cellHeight;
        }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_TimelineFrames)->Unit(benchmark::kMillisecond);

// Sets the width and leaves the other layout fields at their defaults.
ui::text::Layout within(double width) {
    ui::text::Layout layout;
    layout.width = width;
    return layout;
}

void BM_TimelineTextsMeasuredAlone(benchmark::State& state) {
    setUpScreen();
    const auto all = posts();
    const ui::text::MetricModel model;
    const ui::text::Style style{ui::UIFont::systemFontOfSize(14)};
    double height = 0;
    // Only the post's own text is measured, at 14 points and 258 wide; the style and the model are
    // made once, outside the timing.
    for (auto _ : state)
        for (const auto& p : all) height += model.measure(p->friend_dynamic, style, within(258)).height;
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_TimelineTextsMeasuredAlone)->Unit(benchmark::kMillisecond);

void BM_DetailPostFrames(benchmark::State& state) {
    setUpScreen();
    const auto all = posts();
    double height = 0;
    for (auto _ : state)
        for (const auto& p : all) {
            // A new frame object for each post, so nothing worked out for the previous one carries
            // over. Setting the model is what makes cellHeight available on the next line.
            SelfDynamicCommentCellFrame f;
            f.setModel(p);
            height += f.cellHeight;
        }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_DetailPostFrames)->Unit(benchmark::kMillisecond);

void BM_DetailTextsMeasuredAlone(benchmark::State& state) {
    setUpScreen();
    const auto all = posts();
    std::vector<std::string> times;
    // The time strings are made before the loop, so this baseline contains measuring and no date
    // formatting.
    for (const auto& p : all) times.push_back(SelfDynamicCommentCellFrame::timeText(p->time));
    const ui::text::MetricModel model;
    const ui::text::Style text{ui::UIFont::systemFontOfSize(15)}, time{ui::UIFont::systemFontOfSize(13)};
    double height = 0;
    for (auto _ : state)
        for (std::size_t i = 0; i < all.size(); ++i) {
            height += model.measure(all[i]->friend_dynamic, text, within(246)).height;
            // The time text gets two thirds of the 320-point width, about 213.3 points.
            height += model.measure(times[i], time, within(320.0 / 3 + 320.0 / 3)).height;
        }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_DetailTextsMeasuredAlone)->Unit(benchmark::kMillisecond);

// ---- photos

bool shortPass() {
    // Without the variable the full-size pass runs. A value of 0.05 selects the short one, 0.1
    // does not, and text that is not a number reads as 0 and so selects it as well.
    const char* minTime = std::getenv("BENCH_MIN_TIME");
    return minTime != nullptr && std::atof(minTime) < 0.1;
}

// A photo-like picture: smooth gradients with grain, so the encoder has a photo's work.
std::shared_ptr<ui::UIImage> photo(int w, int h, int seed) {
    // RGB24 stores each pixel in a 32-bit word of native byte order with the top eight bits
    // unused, which is why rows are written as uint32 values below.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are located by cairo's stride and not by w * 4, since cairo decides the row length.
    const int stride = cairo_image_surface_get_stride(surface);
    // The generator below can never leave zero, so it needs a non-zero start. Adding the seed
    // gives each picture its own grain, the same on each run.
    std::uint32_t noise = 2463534242u + std::uint32_t(seed);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * stride);
        for (int x = 0; x < w; ++x) {
            // These three shifts are a 32-bit xorshift step; the state runs on from pixel to pixel
            // and row to row.
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // The low four bits give 0 to 15, so the grain lies between -8 and 7.
            const int grain = int(noise & 15) - 8;
            // Clamping keeps a channel in its eight bits. A value of 254 with grain 7 would be 261
            // and spill into the neighbouring channel.
            auto channel = [&](int v) { return std::uint32_t(std::clamp(v + grain, 0, 255)); };
            // Red rises from left to right and green from top to bottom. Blue runs diagonally,
            // starts again after 255 and is shifted by 40 for each seed.
            row[x] = channel(x * 255 / w) << 16 | channel(y * 255 / h) << 8 | channel((x + y + seed * 40) % 256);
        }
    }
    // The pixels were written straight to memory, so cairo has to be told before it uses the
    // surface again.
    cairo_surface_mark_dirty(surface);
    auto image = ui::UIImage::imageWithSurface(surface, 1);
    // Gives up this function's own reference; the image keeps the surface, which the benchmarks
    // read later through surface().
    cairo_surface_destroy(surface);
    return image;
}

struct Photos {
    std::vector<std::shared_ptr<ui::UIImage>> images;
    double bytes = 0;  // the pictures' own pixels
};

// Built once on the first call, which both photo benchmarks make before their loops. They
// therefore share the same pixels and the drawing is not timed.
const Photos& photos() {
    static const Photos made = [] {
        Photos p;
        const int w = shortPass() ? 640 : 2592, h = shortPass() ? 480 : 1936;
        for (int i = 0; i < 9; ++i) {
            p.images.push_back(photo(w, h, i));
            // Adds stride times height. At full size a row is 2592 * 4 = 10,368 bytes, a photo
            // 20,072,448 bytes, and the nine together about 172 MiB.
            p.bytes += double(cairo_image_surface_get_stride(p.images.back()->surface())) * h;
        }
        return p;
    }();
    return made;
}

// Finds the line that starts with the field name and a colon, and reads the number after it; atol
// skips the blanks and stops at the unit. A field that is not there gives 0.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
    return 0;
}

// This process's peak resident memory is reset, the work runs, and the growth of the peak over
// the resident memory before it is returned (bytes).
template <class Work>
double peakGrowth(Work&& work) {
    // On Linux, writing 5 to clear_refs sets the peak (VmHWM) back to the current resident size.
    // The temporary stream closes at the end of this statement, so the reset is done before the
    // next line reads anything. Without it the peak could come from earlier work, such as drawing
    // the photos.
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = statusKiB("VmRSS");
    work();
    // The kernel reports KiB, so the difference is multiplied by 1024 to give bytes.
    return double(statusKiB("VmHWM") - before) * 1024;
}

void BM_PublisherConvertsNinePhotos(benchmark::State& state) {
    const auto& p = photos();
    ui::test::App app;
    auto publisher = ui::makeController<QQPublishViewController>(AppSession::make());
    // The photos go in as camera items, and the publisher is filled once and converts the same
    // nine in each iteration.
    for (const auto& image : p.images) publisher->dataSource.push_back(ui::PhotoPickerItem::fromCamera(image));
    double peak = 0, bytes = 0;
    for (auto _ : state) {
        // Keeps the largest growth of any iteration. The memory readings fall inside the timed
        // part here and in the baseline alike.
        peak = std::max(peak, peakGrowth([&] {
            publisher->dealPictureConvert();
            // The conversion publishes its result on the main thread, so the main run loop has to
            // turn while waiting. It gives up after two minutes, and the check below then fails.
            platform::RunLoop::main().runUntil([&] { return publisher->convertCompleted(); }, std::chrono::minutes(2));
        }));
        if (!publisher->convertCompleted() || publisher->images.size() != 9) return state.SkipWithError("not converted");
        // Started again in each iteration, so the counter shows the size of one set of nine JPEGs
        // and not a running sum.
        bytes = 0;
        for (const auto& jpeg : publisher->images) bytes += double(jpeg.size());
    }
    state.counters["peak_over_photos"] = peak / p.bytes;
    state.counters["jpeg_MiB"] = bytes / (1 << 20);
}
// Wall-clock time is needed because the work happens on other threads, which the main thread's CPU
// time leaves out.
BENCHMARK(BM_PublisherConvertsNinePhotos)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pixels straight from the pictures' memory, with the publisher's settings (quality
// 100, 4:2:0).
void BM_TjCompress2Alone(benchmark::State& state) {
    const auto& p = photos();
    // A cairo pixel is a native word with red above green above blue. In memory that reads B, G,
    // R, unused on a little-endian machine and unused, R, G, B on a big-endian one.
    const int format = std::endian::native == std::endian::little ? TJPF_BGRX : TJPF_XRGB;
    tjhandle tj = tjInitCompress();
    double peak = 0, bytes = 0;
    for (auto _ : state) {
        // Declared outside the measured work so that all nine results are held together when the
        // peak is read, and inside the loop so that they are released before the next iteration.
        std::vector<std::vector<unsigned char>> jpegs;
        peak = std::max(peak, peakGrowth([&] {
            for (const auto& image : p.images) {
                cairo_surface_t* s = image->surface();
                cairo_surface_flush(s);
                // A null pointer with length 0 lets tjCompress2 allocate the output itself. The
                // bytes are copied into the vector, and the buffer goes back through tjFree for
                // each photo, whether or not the call succeeded.
                unsigned char* out = nullptr;
                unsigned long length = 0;
                if (tjCompress2(tj, cairo_image_surface_get_data(s), image->pixelWidth(),
                                cairo_image_surface_get_stride(s), image->pixelHeight(), format, &out, &length,
                                TJSAMP_420, 100, 0) == 0)
                    jpegs.emplace_back(out, out + length);
                tjFree(out);
            }
        }));
        // A photo that failed to compress was not added, so a short count reveals it.
        if (jpegs.size() != 9) return state.SkipWithError("tjCompress2 failed");
        bytes = 0;
        for (const auto& jpeg : jpegs) bytes += double(jpeg.size());
    }
    tjDestroy(tj);
    state.counters["peak_over_photos"] = peak / p.bytes;
    state.counters["jpeg_MiB"] = bytes / (1 << 20);
}
BENCHMARK(BM_TjCompress2Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double timeline = f.realTime("BM_TimelineFrames");
        bench::printTable("frames of 1,000 timeline posts (four each)", "ms",
                          {{"metric model alone on the texts (baseline)", f.realTime("BM_TimelineTextsMeasuredAlone")},
                           {"timeline frames", timeline}});
        bench::printTable("post detail frames of 1,000 posts", "ms",
                          {{"metric model alone on the texts (baseline)", f.realTime("BM_DetailTextsMeasuredAlone")},
                           {"detail post frames", f.realTime("BM_DetailPostFrames")}});
        const double convert = f.realTime("BM_PublisherConvertsNinePhotos");
        // The title asks shortPass again, so it names the size the photos were really made in.
        bench::printTable(shortPass() ? "nine 640 x 480 photos to JPEG" : "nine 2592 x 1936 photos to JPEG", "ms",
                          {{"tjCompress2 alone (baseline)", f.realTime("BM_TjCompress2Alone")},
                           {"publisher's conversion", convert}});
        const double peak = f.counter("BM_PublisherConvertsNinePhotos", "peak_over_photos");
        std::printf("  peak resident growth over the photos' bytes: conversion %.2fx, tjCompress2 alone %.2fx\n", peak,
                    f.counter("BM_TjCompress2Alone", "peak_over_photos"));
        // A time of 0 is not accepted as a fast one: it is reported as MISSED.
        std::printf("  bar 20 ms for the timeline's posts: %s\n", timeline > 0 && timeline <= 20 ? "met" : "MISSED");
        std::printf("  bar 1 s for the nine photos: %s\n", convert > 0 && convert <= 1000 ? "met" : "MISSED");
        // The conversion time is tested here too, because a peak of 0 from a benchmark without a
        // result would otherwise meet the bar.
        std::printf("  bar 4x the photos' bytes at peak: %s\n", convert > 0 && peak <= 4 ? "met" : "MISSED");
        // A missed bar is printed but does not change this result.
        return true;
    });
}
