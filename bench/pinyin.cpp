// Pinyin of 10,000 Chinese names (two or three characters, some with Latin letters) through the
// kit's tables, beside ICU's Han-Latin transform of the same names (to plain upper-case ASCII,
// the kit's output form, and Han-Latin alone); and the section letters of the same names.
#include <benchmark/benchmark.h>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "chatkit/util/VelkChineseToPinyin.h"

namespace {

// Builds the same 10,000 names on each call, since the seed is fixed, so every benchmark works on
// equal input. A name is one family character and one or two given characters, and every tenth (i
// = 0, 10, 20 and so on) gets " Lee" as Latin text.
std::vector<std::string> names() {
    const char* family[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴", "徐", "孙", "胡", "朱",
                            "高", "林", "何", "郭", "马", "罗", "梁", "宋", "郑", "谢", "韩", "唐", "冯", "于"};
    const char* given[] = {"伟", "芳", "娜", "秀", "英", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳",
                           "杰", "娟", "涛", "明", "超", "霞", "平", "刚", "桂", "兰", "晨", "曦", "鑫", "淼"};
    std::vector<std::string> out;
    out.reserve(10000);
    unsigned seed = 12345;
    // A linear congruential step: the unsigned product wraps modulo 2^32, and bits 16 to 30 become
    // the draw, 0 to 32767. The first draw from 12345 is 21468, and 21468 % 28 = 20 picks 梁. The
    // 28 must match the length of both arrays.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
    for (int i = 0; i < 10000; ++i) {
        std::string n = family[next() % 28];
        n += given[next() % 28];
        if (next() % 2) n += given[next() % 28];
        if (i % 10 == 0) n += " Lee";
        out.push_back(std::move(n));
    }
    return out;
}

// Returns null when ICU can't build the transform, so callers test the pointer before use. The
// caller owns the result.
std::unique_ptr<icu::Transliterator> transliterator(const char* id) {
    // ICU calls do nothing when handed a status that already holds an error, so it must start as
    // U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
    // The move is needed: a conditional expression doesn't move a local by itself, and a
    // unique_ptr can't be copied.
    return U_SUCCESS(status) ? std::move(t) : nullptr;
}

void BM_KitPinyin(benchmark::State& state) {
    // Built before the timed loop, so making the names isn't measured.
    const auto all = names();
    std::size_t total = 0;
    for (auto _ : state)
        for (const auto& n : all) total += VelkChineseToPinyin::pinyinFromChineseString(n)->size();
    // Keeps the sum in use, so the compiler can't drop the calls that feed it.
    benchmark::DoNotOptimize(total);
    // Gives the items_per_second counter that main reads for its table.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_KitPinyin)->Unit(benchmark::kMillisecond);

void BM_KitSectionTitle(benchmark::State& state) {
    const auto all = names();
    int total = 0;
    for (auto _ : state)
        for (const auto& n : all) total += VelkChineseToPinyin::sortSectionTitle(n);
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_KitSectionTitle)->Unit(benchmark::kMillisecond);

// Shared body of both ICU benchmarks. The transform is made once, outside the loop, so only its
// use is timed.
void icuRun(benchmark::State& state, const char* id) {
    const auto all = names();
    const auto t = transliterator(id);
    if (!t) {
        state.SkipWithError("ICU transform unavailable");
        return;
    }
    std::size_t total = 0;
    for (auto _ : state) {
        for (const auto& n : all) {
            // transliterate edits its string in place, so each name needs a fresh one. The
            // conversions from and back to UTF-8 are timed too, as the kit takes UTF-8 directly.
            icu::UnicodeString s = icu::UnicodeString::fromUTF8(n);
            t->transliterate(s);
            std::string out;
            s.toUTF8String(out);
            total += out.size();
        }
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(all.size()));
}

// The parts apply from left to right: 张 becomes zhāng, then zhang, then ZHANG.
void BM_ICUHanLatinASCII(benchmark::State& state) { icuRun(state, "Han-Latin; Latin-ASCII; Upper"); }
BENCHMARK(BM_ICUHanLatinASCII)->Unit(benchmark::kMillisecond);

void BM_ICUHanLatin(benchmark::State& state) { icuRun(state, "Han-Latin"); }
BENCHMARK(BM_ICUHanLatin)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The same name both ways, for the reader.
    const std::string sample = "张伟 Lee";
    // Without the transform the sample line is left out and the benchmarks still run.
    if (const auto t = transliterator("Han-Latin; Latin-ASCII; Upper")) {
        icu::UnicodeString s = icu::UnicodeString::fromUTF8(sample);
        t->transliterate(s);
        std::string icu;
        s.toUTF8String(icu);
        std::printf("\"%s\": kit %s, ICU %s\n", sample.c_str(),
                    VelkChineseToPinyin::pinyinFromChineseString(sample)->c_str(), icu.c_str());
    }
    return bench::runAndSummarise(argc, argv, [](const bench::Figures& f) {
        bench::printTable("pinyin of 10,000 names", "names/s",
                          {{"ICU Han-Latin; Latin-ASCII; Upper (baseline)",
                            f.counter("BM_ICUHanLatinASCII", "items_per_second")},
                           {"ICU Han-Latin alone", f.counter("BM_ICUHanLatin", "items_per_second")},
                           {"kit tables (GB18030 walk)", f.counter("BM_KitPinyin", "items_per_second")},
                           {"kit section letter", f.counter("BM_KitSectionTitle", "items_per_second")}});
        return true;
    });
}
