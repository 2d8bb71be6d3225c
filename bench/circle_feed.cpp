// The friend-circle feed's layout: a page of 20 posts with 10 comments each laid out as the
// feed does when a page arrives (one frame object per post: text, photos, place, buttons and
// every comment row measured once), beside the metric model measuring the same texts alone.
// Bar: 2 ms for the page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "circle/QQFriendCircleFrameModel.h"
#include "circle/QQFriendCircleModel.h"
#include "platform/ui/UIScreen.h"
#include "platform/ui/text/MetricModel.h"

namespace {

using platform::Value;

constexpr int kPosts = 20;
constexpr int kComments = 10;
constexpr double kUnbounded = std::numeric_limits<float>::max();

std::string sentence(int i) {
    static const char* parts[] = {"今天天气不错，", "出去走走。", "Lunch with friends at the river ", "周末愉快！",
                                  "A longer line that wraps on a narrow phone screen more than once "};
    std::string t;
    for (int k = 0; k <= i % 5; ++k) t += parts[(i + k) % 5];
    return t + std::to_string(i);
}

// The page as get_info gives it: long and short texts, photos on half, a place on a third,
// comments alternating plain and replies.
std::vector<std::shared_ptr<QQFriendCircleModel>> page() {
    std::vector<std::shared_ptr<QQFriendCircleModel>> out;
    for (int i = 0; i < kPosts; ++i) {
        Value comments = Value::array();
        for (int c = 0; c < kComments; ++c) {
            Value comment{{"id", std::to_string(i * 100 + c)}, {"member_name", "1380013800" + std::to_string(c)},
                          {"member_nickname", c % 3 ? "小明" : "Annabelle"}, {"content", sentence(i + c)},
                          {"comment_type", c % 2 ? "1" : "0"}};
            if (c % 2) {
                comment["by_name"] = "13900139000";
                comment["by_nickname"] = "阿华";
            }
            comments.push_back(comment);
        }
        Value post{{"friend_id", std::to_string(i)}, {"member_name", "13800138000"}, {"member_nickname", "Ann"},
                   {"friend_dynamic", sentence(i) + sentence(i + 1)}, {"dynamic_type", i % 2 ? "1" : "0"},
                   {"text_type", i % 2 ? "1" : "0"}, {"time", "1460000000"}, {"likecount", "3"},
                   {"isshowlike", "0"}, {"comment", comments}};
        if (i % 2) post["friend_photos"] = std::string("a.jpg,b.jpg,c.jpg,d.jpg,e.jpg").substr(0, 6 * (1 + i % 5) - 1);
        post["friend_place"] = i % 3 == 0 ? "杭州市西湖区 断桥" : "";
        out.push_back(QQFriendCircleModel::friendCircleWithDictionary(post));
    }
    return out;
}

void setUpScreen() { ui::UIScreen::mainScreen()->setSize(ui::CGSizeMake(320, 568)); }

void BM_FeedPageLayout(benchmark::State& state) {
    setUpScreen();
    const auto posts = page();
    double height = 0;
    for (auto _ : state)
        for (const auto& p : posts) height += QQFriendCircleFrameModel::frameWithFriendCircle(p)->cellHeight();
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_FeedPageLayout)->Unit(benchmark::kMicrosecond);

// The texts a page's frames measure, in the same fonts and widths (b = 320 − 71).
void BM_MetricModelAlone(benchmark::State& state) {
    setUpScreen();
    const auto posts = page();
    struct Text {
        std::string text;
        double size, width;
    };
    const double b = 320 - 64 - 7;
    std::vector<Text> texts;
    for (const auto& p : posts) {
        texts.push_back({p->friend_dynamic.value_or(""), 15, b});
        texts.push_back({p->friend_place.value_or(""), 12, b});
        for (const auto& c : p->commentArr) texts.push_back({QQFriendCircleFrameModel::measuredCommentText(*c), 12, b - 6});
    }
    const ui::text::MetricModel model;
    double height = 0;
    for (auto _ : state)
        for (const auto& t : texts) {
            ui::text::Layout layout;
            layout.width = t.width;
            layout.height = kUnbounded;
            height += model.measure(t.text, ui::text::Style{ui::UIFont::systemFontOfSize(t.size)}, layout).height;
        }
    benchmark::DoNotOptimize(height);
}
BENCHMARK(BM_MetricModelAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double layout = f.realTime("BM_FeedPageLayout");
        bench::printTable("a feed page: 20 posts, 10 comments each", "us",
                          {{"metric model alone on the texts (baseline)", f.realTime("BM_MetricModelAlone")},
                           {"feed page layout", layout}});
        std::printf("  bar 2 ms for the page: %s\n", layout > 0 && layout <= 2000 ? "met" : "MISSED");
        return true;
    });
}
