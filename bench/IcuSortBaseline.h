#pragma once
// The baseline the section benchmarks run beside: an ICU "zh_CN" collator sorting the same
// names alone (each round converts them from UTF-8 and sorts them).
#include <benchmark/benchmark.h>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace bench {

inline void icuCollatorSort(benchmark::State& state, const std::vector<std::string>& names) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icu::Locale("zh_CN"), status));
    if (U_FAILURE(status)) {
        state.SkipWithError("no ICU collator");
        return;
    }
    for (auto _ : state) {
        std::vector<icu::UnicodeString> texts;
        for (const auto& n : names) texts.push_back(icu::UnicodeString::fromUTF8(n));
        std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
            UErrorCode s = U_ZERO_ERROR;
            return collator->compare(a, b, s) == UCOL_LESS;
        });
        benchmark::DoNotOptimize(texts.data());
    }
}

}  // namespace bench
