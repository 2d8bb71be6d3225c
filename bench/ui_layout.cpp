// Layout pass and text measurement of the headless UI layer: 1,000 rows of mixed Chinese and
// Latin text measured as a post cell measures them (15 pt, wrapped at 249 points), in
// strings/s, beside the bare cost of iterating the same UTF-8 code points (the ratio says
// what the model adds to reading the text). Goal: at least 1M short strings/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/NSStringDrawing.h"

namespace {

constexpr int kRows = 1000;

const std::vector<std::string>& rows() {
    static const std::vector<std::string> texts = [] {
        const char* chinese[] = {"今天天气不错", "我们一起去吃饭吧", "好的", "收到，马上到", "周末有空吗？", "哈哈😀"};
        const char* latin[] = {"ok", "see you at 7pm", "iPhone 6s", "well-known place", "LOL", "meeting room B-2"};
        std::vector<std::string> out;
        for (int i = 0; i < kRows; ++i) {
            std::string s = chinese[i % 6];
            s += ' ';
            s += latin[(i * 7) % 6];
            if (i % 3 == 0) s += chinese[(i / 3) % 6];
            out.push_back(std::move(s));
        }
        return out;
    }();
    return texts;
}

void BM_MeasureRows(benchmark::State& state) {
    const ui::TextAttributes attributes{.font = ui::UIFont::systemFontOfSize(15)};
    double total = 0;
    for (auto _ : state) {
        for (const auto& text : rows())
            total += ui::boundingRectWithSize(text, {249, ui::CGFLOAT_MAX}, ui::NSStringDrawingUsesLineFragmentOrigin,
                                              attributes)
                         .size.height;
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_MeasureRows);

void BM_IterateCodePoints(benchmark::State& state) {
    char32_t sum = 0;
    for (auto _ : state) {
        for (const auto& text : rows())
            for (std::size_t i = 0; i < text.size();) sum += platform::decodeUTF8(text, i);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_IterateCodePoints);

// Table reload and scroll of the same rows (rows/s) joins here once the table view exists.

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double measured = f.counter("BM_MeasureRows", "items_per_second");
        const double bare = f.counter("BM_IterateCodePoints", "items_per_second");
        bench::printTable("short strings per second (1,000 mixed rows)", "strings/s",
                          {{"iterate UTF-8 code points only", bare}, {"measure (text model, wrapped)", measured}});
        std::printf("\nmeasuring costs %.1fx the bare iteration; goal >= 1M strings/s: %s\n",
                    bench::ratio(bare, measured), measured >= 1e6 ? "met" : "NOT met");
        return true;
    });
}
