// The ally list's search as the member types: each keystroke filters 5,000 ally records by
// account in any case (MyAllyViewController::matching, which hands back the matching records),
// beside a plain case-insensitive substring scan of the same account names (indices only) and
// ICU's case folding of the names and the typed text. The short pass uses 500 records.
#include <benchmark/benchmark.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "wallet/MyAllyViewController.h"

namespace {

// What the member types, one keystroke at a time.
const std::vector<std::string> kKeystrokes{"a", "aL", "aLy", "aLy1", "aLy12"};

std::size_t records() { return bench::rounds(2) == 1 ? 500 : 5000; }

std::vector<api::SchemeMember> allies() {
    std::vector<api::SchemeMember> out;
    const char* stems[] = {"Ally", "bob", "ALYSSA", "carol", "mALYk"};
    for (std::size_t i = 0; i < records(); ++i) {
        api::SchemeMember m;
        m.memberName = i % 2 ? "138" + std::to_string(10000000 + i) : stems[i % 5] + std::to_string(i);
        m.storeName = "Store " + std::to_string(i);
        m.gradeName = "金牌";
        m.sex = i % 3 ? "男" : "女";
        m.avatar = "avatar/" + std::to_string(i) + ".jpg";
        m.time = 1500000000 + static_cast<long long>(i);
        out.push_back(m);
    }
    return out;
}

void BM_AllySearch(benchmark::State& state) {
    const auto all = allies();
    std::size_t shown = 0;
    for (auto _ : state)
        for (const auto& typed : kKeystrokes) shown += MyAllyViewController::matching(all, typed).size();
    benchmark::DoNotOptimize(shown);
    state.SetItemsProcessed(int64_t(state.iterations() * kKeystrokes.size()));
}
BENCHMARK(BM_AllySearch)->Unit(benchmark::kMicrosecond);

// The plain scan: ASCII case-insensitive std::search over the names, the indices of the hits.
void BM_PlainScan(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& m : allies()) names.push_back(*m.memberName);
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    std::size_t shown = 0;
    std::vector<std::size_t> hits;
    for (auto _ : state)
        for (const auto& typed : kKeystrokes) {
            hits.clear();
            for (std::size_t i = 0; i < names.size(); ++i)
                if (std::search(names[i].begin(), names[i].end(), typed.begin(), typed.end(), same) != names[i].end())
                    hits.push_back(i);
            shown += hits.size();
        }
    benchmark::DoNotOptimize(shown);
    state.SetItemsProcessed(int64_t(state.iterations() * kKeystrokes.size()));
}
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMicrosecond);

// ICU: both sides case-folded (full Unicode folding) each keystroke, then indexOf.
void BM_ICUFoldScan(benchmark::State& state) {
    std::vector<std::string> names;
    for (const auto& m : allies()) names.push_back(*m.memberName);
    std::size_t shown = 0;
    std::vector<std::size_t> hits;
    for (auto _ : state)
        for (const auto& typed : kKeystrokes) {
            hits.clear();
            icu::UnicodeString needle = icu::UnicodeString::fromUTF8(typed);
            needle.foldCase();
            for (std::size_t i = 0; i < names.size(); ++i) {
                icu::UnicodeString name = icu::UnicodeString::fromUTF8(names[i]);
                if (name.foldCase().indexOf(needle) >= 0) hits.push_back(i);
            }
            shown += hits.size();
        }
    benchmark::DoNotOptimize(shown);
    state.SetItemsProcessed(int64_t(state.iterations() * kKeystrokes.size()));
}
BENCHMARK(BM_ICUFoldScan)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const double keys = double(kKeystrokes.size());
        const auto perKey = [&](const char* name) { return f.realTime(name) / keys; };
        bench::printTable(std::to_string(records()) + " allies searched, per keystroke", "us",
                          {{"plain case-insensitive scan (baseline)", perKey("BM_PlainScan")},
                           {"ICU case folding and indexOf", perKey("BM_ICUFoldScan")},
                           {"ally search (records handed back)", perKey("BM_AllySearch")}});
        return true;
    });
}
