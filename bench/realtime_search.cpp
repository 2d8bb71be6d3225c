// One keystroke of the chat screens' realtime search over 10,000 names (mixed Latin and
// Chinese, some upper case): the snapshot of the texts on the caller's thread, the search on
// its queue and the delivery, beside a plain lower-case substring loop over the same names.
// Bar: 5 ms for one keystroke.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BenchMain.h"
#include "chat/RealtimeSearchUtil.h"

namespace {

std::vector<std::string> names() {
    const char* latin[] = {"Anna", "bert", "Carl", "dora", "Emil", "FRANK", "gina", "Hugo", "iris", "Jan"};
    const char* han[] = {"王伟", "李芳", "张娜", "刘强", "陈静", "杨洋", "赵磊", "黄艳"};
    std::vector<std::string> out;
    out.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        std::string n = i % 3 == 0 ? han[i % 8] : latin[i % 10];
        n += std::to_string(i);
        out.push_back(std::move(n));
    }
    return out;
}

void BM_RealtimeSearchKeystroke(benchmark::State& state) {
    const auto all = names();
    auto& util = RealtimeSearchUtil::currentUtil();
    std::size_t found = 0;
    for (auto _ : state) {
        std::atomic<bool> done{false};
        util.realtimeSearchWithSource<std::string>(all, std::string("An"), nullptr, [&](std::vector<std::string> r) {
            found += r.size();
            done.store(true);
        });
        while (!done.load()) std::this_thread::yield();
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_RealtimeSearchKeystroke)->Unit(benchmark::kMillisecond);

void BM_PlainLowerCaseLoop(benchmark::State& state) {
    const auto all = names();
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<std::string> out;
        for (const auto& n : all) {
            std::string lower = n;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower.find("an") != std::string::npos) out.push_back(n);
        }
        found += out.size();
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_PlainLowerCaseLoop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* plain = f.find("BM_PlainLowerCaseLoop");
        const auto* search = f.find("BM_RealtimeSearchKeystroke");
        bench::printTable("one keystroke over 10,000 names", "ms",
                          {{"plain lower-case substring loop (baseline)", plain ? plain->realTime : 0},
                           {"realtime search (snapshot, queue, delivery)", search ? search->realTime : 0}});
        if (search) std::printf("  bar 5 ms: %s\n", search->realTime <= 5 ? "met" : "MISSED");
        return true;
    });
}
