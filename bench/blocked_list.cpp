// The blocked list's letter sections for 1,000 user names (Latin names and phone numbers, as
// the service keeps them): pinyin first letters, collation sections and the in-section order,
// beside an ICU collator sort of the same names alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "IcuSortBaseline.h"
#include "chat/BlackListViewController.h"

namespace {

std::vector<std::string> names() {
    const char* latin[] = {"anna", "Bert", "carl", "Dora", "emil", "zed", "Yuki"};
    std::vector<std::string> out;
    for (int i = 0; i < 1000; ++i)
        out.push_back(i % 3 == 0 ? "139" + std::to_string(10000000 + i) + "8" : latin[i % 7] + std::to_string(i) + "8");
    return out;
}

void BM_BlockedSections(benchmark::State& state) {
    const auto all = names();
    auto screen = BlackListViewController::make(nullptr);
    std::size_t rows = 0;
    for (auto _ : state)
        for (const auto& section : screen->sortDataArray(all)) rows += section.size();
    benchmark::DoNotOptimize(rows);
}
BENCHMARK(BM_BlockedSections)->Unit(benchmark::kMillisecond);

void BM_ICUCollatorSort(benchmark::State& state) { bench::icuCollatorSort(state, names()); }
BENCHMARK(BM_ICUCollatorSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* icu = f.find("BM_ICUCollatorSort");
        const auto* sections = f.find("BM_BlockedSections");
        bench::printTable("1,000 blocked names into letter sections", "ms",
                          {{"ICU collator sort of the names (baseline)", icu ? icu->realTime : 0},
                           {"blocked sections (pinyin, collation, order)", sections ? sections->realTime : 0}});
        return true;
    });
}
