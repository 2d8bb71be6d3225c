// The friend circle's row frames: 1,000 timeline posts (one-post days and last posts of a day,
// a third with photos) and 1,000 comment rows of the post detail (plain and replies), each
// frame measuring its texts once, beside the text measurer alone on the same texts.
// Bar: 20 ms for the 1,000 posts.
#include <benchmark/benchmark.h>

#include <cfloat>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "circle/SelfDynamicCommentInfoCellFrame.h"
#include "circle/SelfDynamicFrames.h"
#include "platform/ui/UIFont.h"
#include "platform/ui/UIScreen.h"

namespace {

using platform::Value;

// Joins i % 5 + 1 parts, starting at part i % 5 and wrapping round, then appends i so that no two
// texts are equal. For i = 1 that is parts 1 and 2: "出去走走。Lunch with friends at the river 1".
std::string postText(int i) {
    static const char* parts[] = {"今天天气不错，", "出去走走。", "Lunch with friends at the river ", "周末愉快！",
                                  "A longer line that wraps on a narrow phone screen more than once "};
    std::string t;
    for (int k = 0; k <= i % 5; ++k) t += parts[(i + k) % 5];
    return t + std::to_string(i);
}

// Makes 1,000 models through the dictionary constructor. Those with i divisible by 3, 334 of them,
// have text_type "1" and a photo list.
std::vector<std::shared_ptr<SelfDynamicModel>> posts() {
    std::vector<std::shared_ptr<SelfDynamicModel>> out;
    for (int i = 0; i < 1000; ++i) {
        Value p{{"friend_dynamic", postText(i)}, {"text_type", i % 3 == 0 ? "1" : "0"}};
        if (i % 3 == 0) p["friend_photos"] = std::string("a.jpg,b.jpg,c.jpg,d.jpg").substr(0, 5 * (1 + i % 4) - 1);
        out.push_back(SelfDynamicModel::SelfDynamicModelWithDictionary(p));
    }
    return out;
}

std::vector<std::shared_ptr<QQCommentModel>> comments() {
    std::vector<std::shared_ptr<QQCommentModel>> out;
    for (int i = 0; i < 1000; ++i) {
        // Every fourth comment has an empty nickname. These are all at even i, while the by_
        // fields are set at odd i, so a comment with by_name always has a nickname as well.
        Value c{{"member_name", "1380013" + std::to_string(i)}, {"member_nickname", i % 4 ? "小明" : ""},
                {"content", postText(i)}};
        if (i % 2) {
            c["by_name"] = "1390013" + std::to_string(i);
            c["by_nickname"] = "阿华";
        }
        out.push_back(QQCommentModel::commentModelWithDictionary(c));
    }
    return out;
}

// The screen size is shared state of the process. Each benchmark sets it itself, so the layout
// width is the same whichever of them are run, and in whatever order.
void setUp() { ui::UIScreen::mainScreen()->setSize(ui::CGSizeMake(320, 568)); }

void BM_TimelinePostFrames(benchmark::State& state) {
    setUp();
    const auto all = posts();
    double height = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            // Even posts take one frame type and odd posts the other, 500 each per iteration. The
            // frame is new for every post, so no layout is carried over from the one before.
            if (i % 2 == 0) {
                SelfDynamicCellFrame f;
                f.setModel(all[i]);
                // Summing the heights gives DoNotOptimize a value that depends on every frame.
                height += f.cellHeight;
            } else {
                SelfDynamicBottomCellFrame f;
                f.setModel(all[i]);
                height += f.cellHeight;
            }
        }
    }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_TimelinePostFrames)->Unit(benchmark::kMillisecond);

// The baseline: one measurement per post, with no frame around it. The width is capped at 258 and
// the height is left open with DBL_MAX, so long texts wrap instead of being cut.
void BM_PostTextsMeasuredAlone(benchmark::State& state) {
    setUp();
    const auto all = posts();
    const auto font = ui::UIFont::systemFontOfSize(14);
    double height = 0;
    for (auto _ : state)
        for (const auto& p : all) height += selfdynamic::sizeWithText(p->friend_dynamic, font, ui::CGSizeMake(258, DBL_MAX)).height;
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_PostTextsMeasuredAlone)->Unit(benchmark::kMillisecond);

// The comments are made once before the loop, so a round covers only building the 1,000 frames.
void BM_CommentRowFrames(benchmark::State& state) {
    setUp();
    const auto all = comments();
    double height = 0;
    for (auto _ : state)
        for (const auto& c : all) {
            SelfDynamicCommentInfoCellFrame f;
            f.setModel(c);
            height += f.cellHeight;
        }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_CommentRowFrames)->Unit(benchmark::kMillisecond);

// Measures the same strings that the frame class gives for a row, through its own static helpers,
// so a change to those texts reaches this baseline too.
void BM_CommentTextsMeasuredAlone(benchmark::State& state) {
    setUp();
    const auto all = comments();
    const auto font = ui::UIFont::systemFontOfSize(12);
    const auto most = ui::CGSizeMake(304, DBL_MAX);
    double width = 0;
    for (auto _ : state)
        for (const auto& c : all) {
            width += selfdynamic::sizeWithText(SelfDynamicCommentInfoCellFrame::authorText(*c), font, most).width;
            width += selfdynamic::sizeWithText(SelfDynamicCommentInfoCellFrame::contentText(*c), font, most).width;
            // A plain comment costs two measurements and a reply four, as it adds the word 回复 and
            // the receiver.
            if (SelfDynamicCommentInfoCellFrame::isReply(*c)) {
                width += selfdynamic::sizeWithText("回复", font, most).width;
                width += selfdynamic::sizeWithText(SelfDynamicCommentInfoCellFrame::receiverText(*c), font, most).width;
            }
        }
    benchmark::DoNotOptimize(width);
}
BENCHMARK(BM_CommentTextsMeasuredAlone)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        // Kept in a variable because both the table and the bar need it.
        const double posts = f.realTime("BM_TimelinePostFrames");
        bench::printTable("frames of 1,000 timeline posts", "ms",
                          {{"measurer alone on the texts (baseline)", f.realTime("BM_PostTextsMeasuredAlone")},
                           {"timeline frames", posts}});
        bench::printTable("frames of 1,000 comment rows", "ms",
                          {{"measurer alone on the texts (baseline)", f.realTime("BM_CommentTextsMeasuredAlone")},
                           {"comment row frames", f.realTime("BM_CommentRowFrames")}});
        // The bar is inclusive: 20 is met and 20.1 is missed. A figure of 0 also prints MISSED, so
        // an absent measurement can't pass as a fast one. The verdict is only printed, and the
        // callback returns true either way.
        std::printf("  bar 20 ms for the posts: %s\n", posts > 0 && posts <= 20 ? "met" : "MISSED");
        return true;
    });
}
