// Layout pass and text measurement of the headless UI layer: 1,000 rows of mixed Chinese and
// Latin text measured as a post cell measures them (15 pt, wrapped at 249 points), in
// strings/s, beside the bare cost of iterating the same UTF-8 code points (the ratio says
// what the model adds to reading the text). Goal: at least 1M short strings/s. Then a table of
// the same rows (heights from the measurer) reloaded and scrolled end to end a row at a time,
// cells realised by the layout pass and reused: rows/s.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UTF16.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UITableView.h"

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

// The rows as a table: subtitle cells, each row as high as its text measured at 249 points
// plus 40 for the name line and margins.
class PostRows : public ui::UITableViewDataSource, public ui::UITableViewDelegate {
public:
    long realised = 0;
    long tableViewNumberOfRowsInSection(const Table&, long) override { return kRows; }
    std::shared_ptr<ui::UITableViewCell> tableViewCellForRowAtIndexPath(const Table& table,
                                                                        const ui::NSIndexPath& ip) override {
        ++realised;
        auto cell = table->dequeueReusableCellWithIdentifier("Post");
        if (!cell) cell = ui::UITableViewCell::initWithStyle(ui::UITableViewCellStyleSubtitle, "Post");
        cell->textLabel()->setText("name");
        cell->detailTextLabel()->setText(rows()[std::size_t(ip.row)]);
        return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(const Table&, const ui::NSIndexPath& ip) override {
        const ui::TextAttributes attributes{.font = ui::UIFont::systemFontOfSize(15)};
        return std::ceil(ui::boundingRectWithSize(rows()[std::size_t(ip.row)], {249, ui::CGFLOAT_MAX},
                                                  ui::NSStringDrawingUsesLineFragmentOrigin, attributes)
                             .size.height) +
               40;
    }
};

void BM_TableScroll(benchmark::State& state) {
    platform::RunLoop::main();  // this thread is the UI's
    auto source = std::make_shared<PostRows>();
    auto table = ui::UITableView::initWithFrame(ui::CGRectMake(0, 0, 320, 568));
    table->setDataSource(source);
    table->setDelegate(source);
    for (auto _ : state) {
        table->reloadData();
        table->setContentOffset({0, 0});
        table->layoutIfNeeded();
        const double end = table->contentSize().height - 568;
        for (double y = 0; y < end; y += 44) {
            table->setContentOffset({0, y});
            table->layoutIfNeeded();
        }
    }
    state.SetItemsProcessed(source->realised);
    state.counters["cells_made"] = double(table->visibleCells().size() + table->pooledCellCount());
}
BENCHMARK(BM_TableScroll);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double measured = f.counter("BM_MeasureRows", "items_per_second");
        const double bare = f.counter("BM_IterateCodePoints", "items_per_second");
        bench::printTable("short strings per second (1,000 mixed rows)", "strings/s",
                          {{"iterate UTF-8 code points only", bare}, {"measure (text model, wrapped)", measured}});
        std::printf("\nmeasuring costs %.1fx the bare iteration; goal >= 1M strings/s: %s\n",
                    bench::ratio(bare, measured), measured >= 1e6 ? "met" : "NOT met");
        const double rows = f.counter("BM_TableScroll", "items_per_second");
        std::printf("\ntable of 1,000 mixed rows reloaded and scrolled end to end: %.0f rows/s realised "
                    "(%.0f cells made for all of them)\n",
                    rows, f.counter("BM_TableScroll", "cells_made"));
        return true;
    });
}
