#pragma once
// The main of every benchmark program: runs the benchmarks chosen on the command line with
// the console output, keeps each run's figures, then lets the program print its summary of
// them (its figures beside the baselines' and the ratios).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// The figures of every run, by benchmark name.
class Figures {
public:
    struct Run {
        double realTime = 0;  // per iteration, in the benchmark's time unit
        std::map<std::string, double> counters;
    };

    // The run named `prefix`, or the first whose name continues it after a "/" ("BM_Parse"
    // finds "BM_Parse/iterations:20" but not "BM_ParseAll"; "BM_Insert/1/" finds
    // "BM_Insert/1/iterations:5").
    const Run* find(std::string_view prefix) const {
        for (const auto& [name, run] : runs_) {
            const std::string_view n(name);
            if (n.substr(0, prefix.size()) != prefix) continue;
            if (n.size() == prefix.size() || prefix.back() == '/' || n[prefix.size()] == '/') return &run;
        }
        return nullptr;
    }
    // Its counter ("bytes_per_second", "items_per_second" or the benchmark's own); 0 if none.
    double counter(std::string_view prefix, const std::string& name) const {
        const Run* run = find(prefix);
        if (run == nullptr) return 0;
        const auto it = run->counters.find(name);
        return it == run->counters.end() ? 0 : it->second;
    }
    double realTime(std::string_view prefix) const {
        const Run* run = find(prefix);
        return run ? run->realTime : 0;
    }

    void add(const std::string& name, Run run) { runs_[name] = std::move(run); }

private:
    std::map<std::string, Run> runs_;
};

inline double ratio(double a, double b) { return b > 0 ? a / b : 0.0; }

// One figure of several contenders: each row with its value and its ratio to the first row's
// (a row without a figure prints "n/a").
inline void printTable(const std::string& title, const char* unit,
                       const std::vector<std::pair<std::string, double>>& rows) {
    if (rows.empty()) return;
    std::printf("\n%-44s %12s %10s\n", title.c_str(), unit, rows.size() > 1 ? "ratio" : "");
    const double first = rows.front().second;
    for (const auto& [name, value] : rows) {
        if (value <= 0) {
            std::printf("  %-42s %12s\n", name.c_str(), "n/a");
            continue;
        }
        std::printf("  %-42s %12.2f %10.2f\n", name.c_str(), value, ratio(value, first));
    }
}

class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            Figures::Run figures;
            figures.realTime = run.GetAdjustedRealTime();
            for (const auto& [name, counter] : run.counters) figures.counters[name] = counter.value;
            figures_.add(run.benchmark_name(), std::move(figures));
        }
    }
    const Figures& figures() const { return figures_; }

private:
    Figures figures_;
};

// Runs the benchmarks, then `summarise` with their figures. Returns the program's exit code:
// 1 for an unknown argument or when `summarise` says the run failed (returns false).
inline int runAndSummarise(int argc, char** argv, const std::function<bool(const Figures&)>& summarise) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const bool ok = summarise(reporter.figures());
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Rounds for a benchmark with a fixed count: `full`, or 1 in the short pass that
// scripts/bench runs when BENCH_MIN_TIME is below 0.1 s (it only proves the programs run).
inline int rounds(int full) {
    const char* minTime = std::getenv("BENCH_MIN_TIME");
    return minTime != nullptr && std::atof(minTime) < 0.1 ? 1 : full;
}

// CPU time of this process so far, all its threads (not the services it started), seconds.
inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The median of some samples (0 for none).
inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace bench
