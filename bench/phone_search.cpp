// One keystroke of the phone tab's two searches over 10,000 contacts (the import's own records:
// Chinese and Latin names, mobile numbers, some stored with "+86" and blanks): the dialer's
// keypad search (initials, then cleaned numbers, highlights, a number listed once) and the
// contacts page's case-insensitive name-or-number search, each beside a plain substring scan of
// the same strings. Bar: 5 ms per keystroke.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "phone/QQContactsImport.h"
#include "phone/QQKeypadSearch.h"

namespace {

std::vector<QQContactModel> contacts(bool sections) {
    const char* last[] = {"王", "李", "张", "刘", "陈", "Brown", "smith", "杨", "赵", "Garcia"};
    const char* first[] = {"伟", "芳", "娜", "强", "Anna", "静", "磊", "Tom"};
    std::vector<platform::services::ABPerson> people;
    people.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        std::string number = std::to_string(13800000000LL + i * 7919LL % 100000000LL);
        if (i % 5 == 0) number = "+86 " + number.substr(0, 3) + " " + number.substr(3, 4) + " " + number.substr(7);
        people.push_back({.lastName = last[i % 10], .firstName = first[i % 8], .phoneNumbers = {number}});
    }
    const auto archives = QQContactsImport::build(people);
    std::vector<QQContactModel> out;
    if (!sections) {
        for (const auto& r : archives.searchSource) out.push_back(QQContactModel::decode(r));
        return out;
    }
    for (const char c : std::string(QQContactsImport::kSectionLetters))
        for (const auto& r : archives.contacts[std::string(1, c)]) out.push_back(QQContactModel::decode(r));
    return out;
}

void BM_KeypadSearch(benchmark::State& state) {
    const auto source = contacts(false);
    std::size_t found = 0;
    for (auto _ : state) found += QQKeypadSearch(source, "26").size();
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_KeypadSearch)->Unit(benchmark::kMillisecond);

void BM_ContactsSearch(benchmark::State& state) {
    const auto source = contacts(true);
    std::size_t found = 0;
    for (auto _ : state) found += QQContactsSearch(source, "138").size();
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_ContactsSearch)->Unit(benchmark::kMillisecond);

// The baseline: std::string::find over the same digits and numbers, no highlights, no folding.
void BM_PlainSubstringScan(benchmark::State& state) {
    const auto source = contacts(false);
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<const QQContactModel*> out;
        for (const auto& c : source)
            if (c.numName->find("26") != std::string::npos || c.phoneNumber->find("26") != std::string::npos)
                out.push_back(&c);
        found += out.size();
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_PlainSubstringScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        const auto* plain = f.find("BM_PlainSubstringScan");
        const auto* keypad = f.find("BM_KeypadSearch");
        const auto* text = f.find("BM_ContactsSearch");
        bench::printTable("one keystroke over 10,000 contacts", "ms",
                          {{"plain substring scan (baseline)", plain ? plain->realTime : 0},
                           {"keypad search (initials, numbers, highlights)", keypad ? keypad->realTime : 0},
                           {"contacts search (case-folded name or number)", text ? text->realTime : 0}});
        for (const auto* run : {keypad, text})
            if (run) std::printf("  bar 5 ms: %s\n", run->realTime <= 5 ? "met" : "MISSED");
        return true;
    });
}
