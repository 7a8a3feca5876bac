// What every benchmark program shares: a reporter that keeps the fastest
// repetition of each benchmark, and the summary rows that scripts/bench.sh
// gathers from all programs into one table.
//
// A summary row is one line of its own on standard output:
//
//   kapl-bench-row|<work>|<ours>|<peer>|<peer's value>|<unit>
//
// where both values are in <unit> and lower is better (a time, or a cost),
// so the table's ratio is ours / the peer's. Any program may print such
// lines; the script needs nothing else from it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace kapl::bench {

inline void PrintTableRow(const std::string& work, double ours, const std::string& peer,
                          double peerValue, const char* unit) {
    if (ours <= 0 || peerValue <= 0) return;  // one of them did not run
    std::printf("kapl-bench-row|%s|%.3f|%s|%.3f|%s\n", work.c_str(), ours, peer.c_str(), peerValue,
                unit);
}

inline double Fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Repetitions whose fastest one counts: other work on the machine only ever
// adds time.
inline void Repeat(benchmark::internal::Benchmark* benchmark, int repetitions = 5) {
    benchmark->Repetitions(repetitions)->DisplayAggregatesOnly()->ComputeStatistics("min", Fastest);
}

// Prints as usual and keeps the fastest time per iteration of every
// benchmark, from single runs, from repetitions or from their "min"
// statistic.
class FastestReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool fastest = run.run_type == Run::RT_Iteration || run.aggregate_name == "min";
            if (!fastest || run.iterations == 0 || run.error_occurred) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, inserted] = seconds_.try_emplace(run.run_name.function_name, seconds);
            if (!inserted && seconds < entry->second) entry->second = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Fastest time per iteration of a benchmark in seconds, 0 when it did
    // not run.
    double Seconds(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace kapl::bench
