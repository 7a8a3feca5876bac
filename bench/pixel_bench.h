// The benchmark program of a planar YUV 4:2:0 kernel, shared by
// rgb32_bench.cpp and yuy2_bench.cpp. Ours, dispatched and each supported
// variant, runs beside a libyuv function of the same output and a memcpy of
// the same number of output bytes, at the picture sizes of the recorders.
// Each runs five times; the fastest repetition counts, since other work on
// the machine only ever adds time. After the runs a summary gives the ratios
// of the times.
//
// A program describes its kernel in a PixelKernel and hands it to
// RunPixelBenchmarks from main.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace kapl::bench {

struct Size {
    const char* name;
    uint32_t width;
    uint32_t height;
};

inline constexpr Size kSizes[] = {
    {"352x288", 352, 288}, {"704x576", 704, 576}, {"1920x1080", 1920, 1080}};

// A random picture with tight pitches and its destination of bytesPerPixel
// bytes a pixel.
struct Picture {
    Picture(const Size& size, int32_t bytesPerPixel)
        : width(static_cast<int32_t>(size.width)),
          height(static_cast<int32_t>(size.height)),
          chromaWidth((width + 1) / 2),
          outPitch(bytesPerPixel * width),
          y(static_cast<size_t>(width) * height),
          u(static_cast<size_t>(chromaWidth) * ((height + 1) / 2)),
          v(u.size()),
          out(static_cast<size_t>(outPitch) * height) {
        std::mt19937 random(1);
        for (auto* plane : {&y, &u, &v}) {
            for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
        }
    }

    int32_t width, height, chromaWidth, outPitch;
    std::vector<uint8_t> y, u, v, out;
};

// What the program needs to know about one kernel. Variant is the kernel's
// own variant struct: name, function and supported, in that order.
template <typename Variant>
struct PixelKernel {
    using Function = decltype(Variant::function);

    const char* prefix;      // our benchmarks are prefix_<variant>/<size>
    const char* libyuvName;  // the benchmark of the libyuv function, without the size
    int32_t bytesPerPixel;   // of the output
    Function dispatched;
    std::span<const Variant> (*variants)();
    // One call of ours, and of the libyuv function, from picture to picture.out.
    void (*convert)(Function function, Picture& picture);
    void (*convertLibyuv)(Picture& picture);
};

inline void SetCounters(benchmark::State& state, const Picture& picture) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(picture.out.size()));
    state.counters["pixels"] =
        benchmark::Counter(static_cast<double>(picture.width) * picture.height,
                           benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Variant>
void RunOurs(benchmark::State& state, const PixelKernel<Variant>* kernel,
             typename PixelKernel<Variant>::Function function, const Size& size) {
    Picture p(size, kernel->bytesPerPixel);
    for (auto _ : state) {
        kernel->convert(function, p);
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

template <typename Variant>
void RunLibyuv(benchmark::State& state, const PixelKernel<Variant>* kernel, const Size& size) {
    Picture p(size, kernel->bytesPerPixel);
    for (auto _ : state) {
        kernel->convertLibyuv(p);
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

inline void RunMemcpy(benchmark::State& state, int32_t bytesPerPixel, const Size& size) {
    Picture p(size, bytesPerPixel);
    std::vector<uint8_t> source(p.out.size(), 0x5A);
    for (auto _ : state) {
        std::memcpy(p.out.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetCounters(state, p);
}

inline std::string Name(const std::string& what, const Size& size) {
    return what + "/" + size.name;
}

// Ours in the order they run: the dispatched entry point, then every variant
// this machine supports.
template <typename Variant>
std::vector<Variant> Ours(const PixelKernel<Variant>& kernel) {
    std::vector<Variant> ours = {{"dispatched", kernel.dispatched, true}};
    for (const Variant& variant : kernel.variants()) {
        if (variant.supported) ours.push_back(variant);
    }
    return ours;
}

inline constexpr int kRepetitions = 5;

inline double Fastest(const std::vector<double>& values) {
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

template <typename Variant>
void PrintSummary(const PixelKernel<Variant>& kernel, const SummaryReporter& reporter) {
    std::printf(
        "\nTime per picture in microseconds; ratios are our time over theirs "
        "(below 1: we are faster).\n");
    std::printf("%-10s %-10s %10s %10s %10s %12s %12s\n", "size", "ours", "ours us", "libyuv us",
                "memcpy us", "ours/libyuv", "ours/memcpy");
    const std::vector<Variant> ours = Ours(kernel);
    for (const Size& size : kSizes) {
        const double libyuv = reporter.Seconds(Name(kernel.libyuvName, size));
        const double copy = reporter.Seconds(Name("memcpy", size));
        for (const Variant& variant : ours) {
            const double time =
                reporter.Seconds(Name(std::string(kernel.prefix) + "_" + variant.name, size));
            if (time == 0.0) continue;
            std::printf("%-10s %-10s %10.1f %10.1f %10.1f %12.3f %12.3f\n", size.name, variant.name,
                        time * 1e6, libyuv * 1e6, copy * 1e6, libyuv > 0 ? time / libyuv : 0.0,
                        copy > 0 ? time / copy : 0.0);
        }
    }
}

inline void Repeat(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(kRepetitions)
        ->DisplayAggregatesOnly()
        ->ComputeStatistics("min", Fastest);
}

// The whole program: registers the benchmarks of every size, runs the ones
// the command line selects and prints the summary. kernel must outlive the
// call. Returns the exit status of main.
template <typename Variant>
int RunPixelBenchmarks(int argc, char** argv, const PixelKernel<Variant>& kernel) {
    const std::vector<Variant> ours = Ours(kernel);
    for (const Size& size : kSizes) {
        for (const Variant& variant : ours) {
            const std::string name = std::string(kernel.prefix) + "_" + variant.name;
            Repeat(benchmark::RegisterBenchmark(Name(name, size).c_str(), &RunOurs<Variant>,
                                                &kernel, variant.function, size));
        }
        Repeat(benchmark::RegisterBenchmark(Name(kernel.libyuvName, size).c_str(),
                                            &RunLibyuv<Variant>, &kernel, size));
        Repeat(benchmark::RegisterBenchmark(Name("memcpy", size).c_str(), RunMemcpy,
                                            kernel.bytesPerPixel, size));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(kernel, reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kapl::bench
