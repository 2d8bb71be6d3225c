// The contact list's friend sections for 2,000 buddies (Chinese, Latin and phone-number names):
// pinyin keys, collation sections and the in-section order, beside an ICU collator sort of the
// same names alone. Bar: 50 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "IcuSortBaseline.h"
#include "ChatService/KQChatManager/types/KQBuddy.h"
#include "chat/ContactSections.h"
#include "chatkit/lists/VelkUserModel.h"
#include "platform/ui/UILocalizedIndexedCollation.h"

namespace {

std::vector<std::string> names() {
    const char* han[] = {"王伟", "李芳", "张娜", "刘强", "陈静", "杨洋", "赵磊", "黄艳", "周杰", "吴敏"};
    const char* latin[] = {"anna", "Bert", "carl", "Dora", "emil"};
    std::vector<std::string> out;
    for (int i = 0; i < 2000; ++i) {
        // A phone-number name is "138" plus eight digits: i = 5 gives 13810000005. The largest
        // sum, 10001995, still has eight digits, so these names are all eleven characters long.
        if (i % 5 == 0)
            out.push_back("138" + std::to_string(10000000 + i));
        else if (i % 5 == 1)
            out.push_back(latin[i % 5]);
        else
            out.push_back(han[i % 10]);
    }
    return out;
}

// Names, entries and the collation are made before the loop, so only the sortContacts call and the
// sum are timed.
void BM_ContactSections(benchmark::State& state) {
    const auto all = names();
    std::vector<ContactEntry> entries;
    // The user name carries the index and is unique, while the display name all[i] can repeat, so
    // two entries with the same name still hold different buddies.
    for (std::size_t i = 0; i < all.size(); ++i)
        entries.push_back({VelkUserModel::initWithBuddy(KQBuddy::buddyWithUsername("1380013" + std::to_string(i))),
                           all[i]});
    const auto collation = ui::UILocalizedIndexedCollation::collationForLocale("zh_CN");
    std::size_t sections = 0;
    // The title counts add up over the iterations. The sum only gives the result a use, so that
    // the call cannot be dropped; it is not the section count of one sort.
    for (auto _ : state) sections += sortContacts(entries, *collation).titles.size();
    benchmark::DoNotOptimize(sections);
}
BENCHMARK(BM_ContactSections)->Unit(benchmark::kMillisecond);

void BM_ICUCollatorSort(benchmark::State& state) { bench::icuCollatorSort(state, names()); }
BENCHMARK(BM_ICUCollatorSort)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        // Both pointers are checked before use: a row without a figure prints as 0 and gets no
        // verdict.
        const auto* icu = f.find("BM_ICUCollatorSort");
        const auto* sections = f.find("BM_ContactSections");
        bench::printTable("2,000 buddies into letter sections", "ms",
                          {{"ICU collator sort of the names (baseline)", icu ? icu->realTime : 0},
                           {"contact sections (pinyin, collation, order)", sections ? sections->realTime : 0}});
        if (sections) std::printf("  bar 50 ms: %s\n", sections->realTime <= 50 ? "met" : "MISSED");
        return true;
    });
}
