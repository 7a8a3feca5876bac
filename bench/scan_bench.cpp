// Magic scan over one 1 MiB read window, per variant, beside memchr of a
// byte the window does not hold (what a single-byte search costs) and memcpy
// of the same bytes (what touching every byte costs).
//
// Three windows: random bytes with no magic, the worst case of a
// resynchronisation since every position is tested; the same bytes with a
// magic every 64 KiB, scanned from each magic to the next as the playback
// thread would; and near misses "KA", 0, 0x04 over and over, with no magic,
// which gives the memchr variant a 'K' and the SIMD ones a candidate every
// four bytes: the bound of their extra work. After the runs a summary gives
// GB/s and the ratio of each speed to memchr's (above 1 is faster than
// memchr).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_summary.h"
#include "format/magic_scan.h"

namespace {

constexpr uint32_t WINDOW_BYTES = 1u << 20;
constexpr uint32_t MAGIC_STRIDE = 1u << 16;
constexpr uint8_t ABSENT_BYTE = 0xA5;

// Random bytes without ABSENT_BYTE and without a whole magic.
std::vector<uint8_t> RandomWindow() {
    std::mt19937 random(12345);
    std::vector<uint8_t> window(WINDOW_BYTES);
    for (uint8_t& byte : window) {
        byte = static_cast<uint8_t>(random());
        if (byte == ABSENT_BYTE) byte = 0x5A;
    }
    for (uint32_t p = 0; p + 4 <= WINDOW_BYTES; ++p) {
        if (std::memcmp(window.data() + p, kapl::MAGIC_BYTES, 4) == 0) window[p + 3] = 0;
    }
    return window;
}

const std::vector<uint8_t>& NoMagicWindow() {
    static const std::vector<uint8_t> window = RandomWindow();
    return window;
}

const std::vector<uint8_t>& SparseMagicWindow() {
    static const std::vector<uint8_t> window = [] {
        std::vector<uint8_t> bytes = RandomWindow();
        for (uint32_t p = MAGIC_STRIDE - 8; p + 4 <= WINDOW_BYTES; p += MAGIC_STRIDE) {
            std::memcpy(bytes.data() + p, kapl::MAGIC_BYTES, 4);
        }
        return bytes;
    }();
    return window;
}

const std::vector<uint8_t>& NearMissWindow() {
    static const std::vector<uint8_t> window = [] {
        std::vector<uint8_t> bytes(WINDOW_BYTES);
        for (uint32_t p = 0; p < WINDOW_BYTES; p += 4) {
            const uint8_t nearMiss[4] = {'K', 'A', 0x00, 0x04};
            std::memcpy(bytes.data() + p, nearMiss, 4);
        }
        return bytes;
    }();
    return window;
}

void SetWindowBytes(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * WINDOW_BYTES);
}

// Every magic of the window in turn, then the rest of it.
void RunScan(benchmark::State& state, kapl::MagicScanFunction scan,
             const std::vector<uint8_t>* window) {
    const uint8_t* bytes = window->data();
    for (auto _ : state) {
        uint32_t found = 0;
        for (uint32_t from = 0;; ++found) {
            const uint32_t p = scan(bytes, from, WINDOW_BYTES);
            if (p == kapl::MAGIC_NOT_FOUND) break;
            from = p + 1;
        }
        benchmark::DoNotOptimize(found);
    }
    SetWindowBytes(state);
}

void RunMemchr(benchmark::State& state) {
    const uint8_t* bytes = NoMagicWindow().data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        const void* found = std::memchr(bytes, ABSENT_BYTE, WINDOW_BYTES);
        benchmark::DoNotOptimize(found);
    }
    SetWindowBytes(state);
}

void RunMemcpy(benchmark::State& state) {
    const uint8_t* bytes = NoMagicWindow().data();
    std::vector<uint8_t> copy(WINDOW_BYTES);
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes, WINDOW_BYTES);
        benchmark::ClobberMemory();
    }
    SetWindowBytes(state);
}

// Prints as usual and keeps the fastest time per window of every benchmark.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            double& best = seconds_[run.benchmark_name()];
            if (best == 0 || seconds < best) best = seconds;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Fastest time per window of a benchmark in seconds, 0 when it did not
    // run.
    double Seconds(const std::string& name) const {
        const auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second;
    }

    // GB/s of a benchmark, 0 when it did not run.
    double GigabytesPerSecond(const std::string& name) const {
        const double seconds = Seconds(name);
        return seconds == 0 ? 0 : WINDOW_BYTES / seconds / 1e9;
    }

  private:
    std::map<std::string, double> seconds_;
};

void PrintSummary(const SummaryReporter& reporter, const std::vector<std::string>& scanners) {
    const double memchr = reporter.GigabytesPerSecond("memchr_absent_byte");
    const double memcpy = reporter.GigabytesPerSecond("memcpy");
    std::printf("\nGB/s over a %u KiB window; ratio = speed / memchr's speed\n",
                WINDOW_BYTES / 1024);
    std::printf("%-20s %9s %6s %19s %6s %12s %6s\n", "", "no magic", "ratio", "magic every 64 KiB",
                "ratio", "near misses", "ratio");
    const auto ratio = [memchr](double speed) { return memchr > 0 ? speed / memchr : 0; };
    for (const std::string& scanner : scanners) {
        const double none = reporter.GigabytesPerSecond("scan_" + scanner + "/no_magic");
        const double sparse = reporter.GigabytesPerSecond("scan_" + scanner + "/magic_every_64KiB");
        const double nearMisses = reporter.GigabytesPerSecond("scan_" + scanner + "/near_misses");
        if (none == 0 && sparse == 0 && nearMisses == 0) continue;
        std::printf("%-20s %9.2f %6.2f %19.2f %6.2f %12.2f %6.2f\n", ("scan_" + scanner).c_str(),
                    none, ratio(none), sparse, ratio(sparse), nearMisses, ratio(nearMisses));
    }
    if (memchr > 0) std::printf("%-20s %9.2f %6.2f\n", "memchr_absent_byte", memchr, 1.0);
    if (memcpy > 0) std::printf("%-20s %9.2f %6.2f\n", "memcpy", memcpy, ratio(memcpy));

    // The rows of the table of scripts/bench.sh: the dispatched scan of each
    // window against memchr of a byte it does not hold.
    const double memchrSeconds = reporter.Seconds("memchr_absent_byte");
    for (const char* window : {"no_magic", "magic_every_64KiB", "near_misses"}) {
        kapl::bench::PrintTableRow(std::string("magic scan 1 MiB, ") + window,
                                   reporter.Seconds(std::string("scan_dispatched/") + window) * 1e6,
                                   "memchr", memchrSeconds * 1e6, "us");
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::pair<std::string, kapl::MagicScanFunction>> scanners;
    for (const kapl::MagicScanVariant& variant : kapl::MagicScanVariants()) {
        if ((kapl::SupportedSimdLevels() & kapl::SimdLevelBit(variant.level)) != 0) {
            scanners.emplace_back(variant.name, variant.function);
        }
    }
    scanners.emplace_back("dispatched", &kapl::FindMagic);

    std::vector<std::string> names;
    for (const auto& [name, function] : scanners) {
        names.push_back(name);
        benchmark::RegisterBenchmark(("scan_" + name + "/no_magic").c_str(), RunScan, function,
                                     &NoMagicWindow());
        benchmark::RegisterBenchmark(("scan_" + name + "/magic_every_64KiB").c_str(), RunScan,
                                     function, &SparseMagicWindow());
        benchmark::RegisterBenchmark(("scan_" + name + "/near_misses").c_str(), RunScan, function,
                                     &NearMissWindow());
    }
    benchmark::RegisterBenchmark("memchr_absent_byte", RunMemchr);
    benchmark::RegisterBenchmark("memcpy", RunMemcpy);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(reporter, names);
    benchmark::Shutdown();
    return 0;
}
