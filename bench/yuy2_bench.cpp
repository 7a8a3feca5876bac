// PackYuv420ToYuy2, dispatched and each variant, beside libyuv's I420ToYUY2
// (the same packing) and a memcpy of the same number of output bytes, at the
// picture sizes of the recorders. Each runs five times; the fastest
// repetition counts, since other work on the machine only ever adds time.
// After the runs a summary gives the ratios of the times.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pixel/yuy2.h"

namespace {

struct Size {
    const char* name;
    uint32_t width;
    uint32_t height;
};

constexpr Size kSizes[] = {{"352x288", 352, 288}, {"704x576", 704, 576}, {"1920x1080", 1920, 1080}};

// A random picture with tight pitches and its destination.
struct Picture {
    explicit Picture(const Size& size)
        : width(static_cast<int32_t>(size.width)),
          height(static_cast<int32_t>(size.height)),
          chromaWidth((width + 1) / 2),
          y(static_cast<size_t>(width) * height),
          u(static_cast<size_t>(chromaWidth) * ((height + 1) / 2)),
          v(u.size()),
          out(static_cast<size_t>(width) * 2 * height) {
        std::mt19937 random(1);
        for (auto* plane : {&y, &u, &v}) {
            for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
        }
    }

    int32_t width, height, chromaWidth;
    std::vector<uint8_t> y, u, v, out;
};

void SetCounters(benchmark::State& state, const Picture& picture) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.out.size()));
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(picture.width) * picture.height,
                           benchmark::Counter::kIsIterationInvariantRate);
}

void RunOurs(benchmark::State& state, kapl::Yuy2Function function, const Size& size) {
    Picture p(size);
    for (auto _ : state) {
        function(p.out.data(), 2 * p.width, p.y.data(), p.u.data(), p.v.data(), p.width,
                 p.chromaWidth, size.width, size.height);
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

void RunLibyuv(benchmark::State& state, const Size& size) {
    Picture p(size);
    for (auto _ : state) {
        libyuv::I420ToYUY2(p.y.data(), p.width, p.u.data(), p.chromaWidth, p.v.data(),
                           p.chromaWidth, p.out.data(), 2 * p.width, p.width, p.height);
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

void RunMemcpy(benchmark::State& state, const Size& size) {
    Picture p(size);
    std::vector<uint8_t> source(p.out.size(), 0x5A);
    for (auto _ : state) {
        std::memcpy(p.out.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

std::string Name(const char* what, const Size& size) {
    return std::string(what) + "/" + size.name;
}

constexpr int kRepetitions = 5;

double Fastest(const std::vector<double>& values) {
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Prints as usual and keeps the fastest time per iteration of every
// benchmark, from the repetitions or from their "min" statistic.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool fastest = run.run_type == Run::RT_Iteration || run.aggregate_name == "min";
            if (!fastest || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            auto [entry, inserted] = seconds_.try_emplace(run.run_name.function_name, seconds);
            if (!inserted && seconds < entry->second) entry->second = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Fastest time per iteration of a benchmark, 0 when it did not run.
    double Seconds(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0.0 : it->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

void PrintSummary(const SummaryReporter& reporter) {
    std::printf(
        "\nTime per picture in microseconds; ratios are our time over theirs "
        "(below 1: we are faster).\n");
    std::printf("%-10s %-10s %10s %10s %10s %12s %12s\n", "size", "ours", "ours us", "libyuv us",
                "memcpy us", "ours/libyuv", "ours/memcpy");
    std::vector<std::string> ours = {"dispatched"};
    for (const kapl::Yuy2Variant& variant : kapl::Yuy2Variants()) {
        if (variant.supported) ours.push_back(variant.name);
    }
    for (const Size& size : kSizes) {
        const double libyuv = reporter.Seconds(Name("libyuv_I420ToYUY2", size));
        const double copy = reporter.Seconds(Name("memcpy", size));
        for (const std::string& name : ours) {
            const double time = reporter.Seconds(Name(("yuy2_" + name).c_str(), size));
            if (time == 0.0) continue;
            std::printf("%-10s %-10s %10.1f %10.1f %10.1f %12.3f %12.3f\n", size.name, name.c_str(),
                        time * 1e6, libyuv * 1e6, copy * 1e6, libyuv > 0 ? time / libyuv : 0.0,
                        copy > 0 ? time / copy : 0.0);
        }
    }
}

void Repeat(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly()
        ->ComputeStatistics("min", Fastest);
}

}  // namespace

int main(int argc, char** argv) {
    for (const Size& size : kSizes) {
        Repeat(benchmark::RegisterBenchmark(Name("yuy2_dispatched", size).c_str(), RunOurs,
                                            &kapl::PackYuv420ToYuy2, size));
        for (const kapl::Yuy2Variant& variant : kapl::Yuy2Variants()) {
            if (!variant.supported) continue;
            const std::string name = "yuy2_" + std::string(variant.name);
            Repeat(benchmark::RegisterBenchmark(Name(name.c_str(), size).c_str(), RunOurs,
                                                variant.function, size));
        }
        Repeat(
            benchmark::RegisterBenchmark(Name("libyuv_I420ToYUY2", size).c_str(), RunLibyuv, size));
        Repeat(benchmark::RegisterBenchmark(Name("memcpy", size).c_str(), RunMemcpy, size));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
