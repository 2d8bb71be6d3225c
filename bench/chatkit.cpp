// Chat rows: the first row height of 10,000 text models (measured through the kit) and the
// cached height asked again (constant time: the same per-row cost at 1,000 and 10,000 rows),
// and face escapes turned into attributed text over 1,000 messages; each beside the same texts
// measured with the platform's plain measurer call (15 pt wrapped at the bubble's 175 points).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "ChatService/KQChatManager/types/KQChatText.h"
#include "ChatService/KQChatManager/types/KQMessage.h"
#include "ChatService/KQChatManager/types/KQTextMessageBody.h"
#include "TempHome.h"
#include "chatkit/input/VelkEmotionEscape.h"
#include "chatkit/messages/VelkBaseMessageCell.h"
#include "chatkit/messages/VelkMessageModel.h"
#include "platform/ui/NSStringDrawing.h"
#include "session/AppSession.h"

namespace {

// Compares the chat kit's row heights and face escapes with a bare text-measuring call on the same
// texts. A deterministic generator makes the strings; they are either measured directly or wrapped
// in message models that carry a height field. The first-height run clears that field before each
// pass, while the cached run fills it once beforehand, so the two time different paths through the
// same call. The registered names and arguments matter, because main looks the rates up by those
// exact strings and turns them into tables and a per-row cost.
std::vector<std::string> texts(int n, bool faces) {
    const char* words[] = {"今天天气不错", "ok [:D]", "我们一起去吃饭吧 see you at 7pm", "好的",
                           "meeting room B-2, bring the well-known slides please", "哈哈哈哈哈哈哈哈哈哈哈哈哈哈"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        std::string s = words[i % 6];
        if (faces) s += i % 2 ? "\\::a1]好\\::a12]" : " \\::a3]";
        if (i % 4 == 0) s += words[(i / 4) % 6];
        out.push_back(std::move(s));
    }
    return out;
}

// Each text gets its own body, message and model, so a height stored in one row is not shared with
// another. The chat manager is fetched once and reused, which keeps session set-up to a single
// call however many rows are asked for.
std::vector<std::shared_ptr<IMessageModel>> models(int n) {
    std::vector<std::shared_ptr<IMessageModel>> out;
    const auto chatManager = AppSession::make()->chatManager();
    for (const auto& t : texts(n, false)) {
        auto body = KQTextMessageBody::initWithChatObject(KQChatText::initWithText(t));
        out.push_back(VelkMessageModel::initWithMessage(chatManager, KQMessage::initMessageWithID("m", "bob", "alice", {body})));
    }
    return out;
}

// Gives the baseline height: the width is fixed at 175 and the height left unbounded, so wrapping
// alone decides the result. Nothing is kept between calls here, so repeated texts are passed to
// the measurer again.
double plainHeight(const std::string& text) {
    const ui::TextAttributes attributes{.font = ui::UIFont::systemFontOfSize(15)};
    return ui::boundingRectWithSize(text, {175, ui::CGFLOAT_MAX},
                                    ui::NSStringDrawingUsesLineFragmentOrigin | ui::NSStringDrawingUsesFontLeading,
                                    attributes)
        .size.height;
}

// Times the measuring path of cellHeightWithModel. The models are built before the loop, so
// building them costs nothing in the figure.
void BM_FirstHeight(benchmark::State& state) {
    const auto rows = models(10000);
    double total = 0;
    for (auto _ : state) {
        // The reset must stay outside the timing, and it must happen in each iteration: the height
        // stored by the previous pass would otherwise be returned and later passes would time the
        // cache instead.
        state.PauseTiming();
        for (const auto& m : rows) m->setCellHeight(-1);
        state.ResumeTiming();
        for (const auto& m : rows) total += VelkBaseMessageCell::cellHeightWithModel(m);
    }
    // The sum is handed to the library so that the compiler cannot drop the height calls as
    // unused.
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_FirstHeight)->Unit(benchmark::kMillisecond);

// The first argument is the number of rows, the second is non-zero for texts with face escapes.
// This gives one function for both baselines.
void BM_PlainMeasure(benchmark::State& state) {
    const auto rows = texts(static_cast<int>(state.range(0)), state.range(1) != 0);
    double total = 0;
    for (auto _ : state)
        for (const auto& t : rows) total += plainHeight(t);
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 10000/0 pairs with the first-height run and 1000/1 with the escapes run. These arguments become
// part of the names main looks up, so a change here needs the same change there.
BENCHMARK(BM_PlainMeasure)->Args({10000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

void BM_CachedHeight(benchmark::State& state) {
    const auto rows = models(static_cast<int>(state.range(0)));
    // Fills the cached heights before timing, so that the loop below asks only for heights already
    // worked out.
    for (const auto& m : rows) VelkBaseMessageCell::cellHeightWithModel(m);
    double total = 0;
    for (auto _ : state)
        for (const auto& m : rows) total += VelkBaseMessageCell::cellHeightWithModel(m);
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Two sizes show whether the cost per row stays the same as the list grows; main prints both.
BENCHMARK(BM_CachedHeight)->Arg(1000)->Arg(10000);

// What the cached height cannot avoid: reading each model's field.
void BM_ReadHeightField(benchmark::State& state) {
    const auto rows = models(static_cast<int>(state.range(0)));
    for (const auto& m : rows) m->setCellHeight(1);
    double total = 0;
    for (auto _ : state)
        for (const auto& m : rows) total += m->cellHeight();
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadHeightField)->Arg(1000)->Arg(10000);

// Uses the same 1,000 texts as the 1000/1 baseline. Adding up the lengths makes each attributed
// text a needed result.
void BM_Escapes(benchmark::State& state) {
    const auto rows = texts(1000, true);
    std::size_t total = 0;
    for (auto _ : state)
        for (const auto& t : rows) total += VelkEmotionEscape::attStringFromTextForChatting(t).length();
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Escapes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Made before any benchmark creates a session and kept until main returns, so it outlives the
    // models built during the run.
    bench::TempHome home;
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double plain = f.counter("BM_PlainMeasure/10000/0", "items_per_second");
        const double first = f.counter("BM_FirstHeight", "items_per_second");
        const double cached1k = f.counter("BM_CachedHeight/1000", "items_per_second");
        const double cached10k = f.counter("BM_CachedHeight/10000", "items_per_second");
        bench::printTable("row heights of 10,000 text messages", "rows/s",
                          {{"plain measurer call (baseline)", plain},
                           {"first height (kit, measured)", first},
                           {"cached height, 10,000 rows", cached10k}});
        const double field1k = f.counter("BM_ReadHeightField/1000", "items_per_second");
        const double field10k = f.counter("BM_ReadHeightField/10000", "items_per_second");
        // Turns rates into time per row: 50,000,000 rows/s gives 1e9 / 5e7 = 20 ns. The floor of
        // 1.0 prevents a division by zero when a rate is 0. The kit's share is a difference of two
        // separate measurements, so noise can make it slightly negative.
        std::printf("\ncached height per row: %.1f ns at 1,000 rows, %.1f ns at 10,000; reading the model's field "
                    "alone: %.1f ns and %.1f ns (the kit's share: %.1f ns and %.1f ns)\n",
                    1e9 / std::max(cached1k, 1.0), 1e9 / std::max(cached10k, 1.0), 1e9 / std::max(field1k, 1.0),
                    1e9 / std::max(field10k, 1.0), 1e9 / std::max(cached1k, 1.0) - 1e9 / std::max(field1k, 1.0),
                    1e9 / std::max(cached10k, 1.0) - 1e9 / std::max(field10k, 1.0));
        bench::printTable("face escapes over 1,000 messages", "messages/s",
                          {{"plain measurer call (baseline)", f.counter("BM_PlainMeasure/1000/1", "items_per_second")},
                           {"escapes to attributed text", f.counter("BM_Escapes", "items_per_second")}});
        // Returned whatever the figures are: this bench prints its results and sets no bar.
        return true;
    });
}
