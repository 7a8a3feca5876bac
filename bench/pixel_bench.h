// The benchmark program of a planar YUV 4:2:0 kernel, shared by
// rgb32_bench.cpp and yuy2_bench.cpp.
//
// Every contender converts the same pictures at the picture sizes of the
// recorders, hot and cold, in each row order the kernel has:
//   - hot: one picture over and over, so that it stays in the caches;
//   - cold: a ring of pictures (sources and destinations) of at least
//     COLD_BYTES, one after the other, so that no level of cache holds the
//     next one.
// The contenders are ours (the dispatched entry point, which is what users
// get, and each level and strategy of it), the peers (libyuv at each of its
// instruction set levels, swscale where it has the conversion) and a memcpy
// of as many bytes as the output. Each runs five times; the fastest
// repetition counts.
//
// After the runs the program prints a table per kernel and one summary row
// per work and peer (see bench_summary.h): ours dispatched against the
// fastest contender of each peer.
//
// A program describes its kernel in a Kernel and hands it to
// RunPixelBenchmarks from main.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench_summary.h"

namespace kapl::bench {

struct Size {
    const char* name;
    uint32_t width;
    uint32_t height;
};

inline constexpr Size SIZES[] = {
    {"352x288", 352, 288}, {"704x576", 704, 576}, {"1920x1080", 1920, 1080}};

enum class Temperature { kHot, kCold };

inline const char* Name(Temperature temperature) {
    return temperature == Temperature::kHot ? "hot" : "cold";
}

// The bytes a cold ring of pictures spans at least: past every cache level
// of the machines we run on.
inline constexpr size_t COLD_BYTES = size_t{128} << 20;

// Bytes that start at a multiple of 64, like a display surface or any
// page-aligned buffer, also when copied.
class AlignedBytes {
  public:
    explicit AlignedBytes(size_t size) : storage_(size + ALIGNMENT) {}
    AlignedBytes(const AlignedBytes& other) : storage_(other.storage_.size()) {
        std::memcpy(data(), other.data(), size());
    }
    AlignedBytes(AlignedBytes&&) = default;
    AlignedBytes& operator=(const AlignedBytes&) = delete;

    uint8_t* data() { return storage_.data() + Offset(); }
    const uint8_t* data() const { return storage_.data() + Offset(); }
    size_t size() const { return storage_.size() - ALIGNMENT; }

  private:
    static constexpr size_t ALIGNMENT = 64;
    size_t Offset() const {
        return ALIGNMENT - reinterpret_cast<uintptr_t>(storage_.data()) % ALIGNMENT;
    }
    std::vector<uint8_t> storage_;
};

// A picture with tight pitches and its destination of bytesPerPixel bytes a
// pixel, aligned to 64 bytes.
struct Picture {
    Picture(const Size& size, int32_t bytesPerPixel)
        : width(static_cast<int32_t>(size.width)),
          height(static_cast<int32_t>(size.height)),
          chromaWidth((width + 1) / 2),
          outPitch(bytesPerPixel * width),
          y(static_cast<size_t>(width) * height),
          u(static_cast<size_t>(chromaWidth) * ((height + 1) / 2)),
          v(u.size()),
          out(static_cast<size_t>(outPitch) * height) {}

    size_t Bytes() const { return y.size() + u.size() + v.size() + out.size(); }

    int32_t width, height, chromaWidth, outPitch;
    std::vector<uint8_t> y, u, v;
    AlignedBytes out;
};

// The pictures of one size that a benchmark cycles through: one when hot,
// a ring of at least COLD_BYTES when cold. All hold the same random samples;
// every byte has been written before the first run, so no run pays for
// faulting pages in.
class Frames {
  public:
    Frames(const Size& size, int32_t bytesPerPixel, Temperature temperature) {
        Picture first(size, bytesPerPixel);
        std::mt19937 random(1);
        for (auto* plane : {&first.y, &first.u, &first.v}) {
            for (auto& sample : *plane) sample = static_cast<uint8_t>(random());
        }
        const size_t count = temperature == Temperature::kHot
                                 ? 1
                                 : std::max<size_t>(2, COLD_BYTES / first.Bytes() + 1);
        pictures_.reserve(count);
        pictures_.push_back(std::move(first));
        while (pictures_.size() < count) pictures_.push_back(pictures_.front());
        if (temperature == Temperature::kHot) hotCopySource_.assign(pictures_[0].out.size(), 0x5A);
        // Every destination byte written once, so that no run faults pages in.
        for (Picture& picture : pictures_) std::memset(picture.out.data(), 0, picture.out.size());
    }

    Picture& Next() {
        Picture& picture = pictures_[next_];
        next_ = (next_ + 1) % pictures_.size();
        return picture;
    }

    // Output-sized bytes to copy from for the memcpy contender, as cold as
    // the picture itself: the destination half a ring away from the
    // picture, or a buffer of its own when hot.
    const uint8_t* CopySource(const Picture& picture) const {
        if (!hotCopySource_.empty()) return hotCopySource_.data();
        const size_t index = static_cast<size_t>(&picture - pictures_.data());
        return pictures_[(index + pictures_.size() / 2) % pictures_.size()].out.data();
    }

  private:
    std::vector<Picture> pictures_;
    std::vector<uint8_t> hotCopySource_;
    size_t next_ = 0;
};

// The frames of a size and temperature, made on first use and kept: with
// --benchmark_enable_random_interleaving the repetitions of all benchmarks
// run in a random order, so that a busy spell of the machine spreads over
// all contenders instead of hitting one, and every ring is needed again and
// again.
inline Frames& SharedFrames(const Size& size, int32_t bytesPerPixel, Temperature temperature) {
    using Key = std::tuple<const Size*, int32_t, Temperature>;
    static std::map<Key, std::unique_ptr<Frames>> frames;
    std::unique_ptr<Frames>& entry = frames[Key{&size, bytesPerPixel, temperature}];
    if (!entry) entry = std::make_unique<Frames>(size, bytesPerPixel, temperature);
    return *entry;
}

// One conversion of a picture into its destination; bottomUp says the row
// order of the destination.
using Job = std::function<void(Picture& picture, bool bottomUp)>;

// One contender. `family` groups the peers: the summary compares ours with
// the fastest of each family.
struct Contender {
    std::string family;  // kOurs, "libyuv", "swscale", "memcpy"
    std::string name;    // unique within the kernel, e.g. "ours", "ours_avx2", "libyuv_avx2"
    // Makes the job for one size and row order: where a contender sets state
    // up (a CPU flag mask, a conversion context) and the job owns it.
    std::function<Job(const Size& size, bool bottomUp)> make;
};

inline constexpr const char* kOurs = "ours";
inline constexpr const char* kMemcpy = "memcpy";

// The contender of memcpy of the output (the benchmark runs it itself).
inline Contender MemcpyContender() {
    return {kMemcpy, kMemcpy, [](const Size&, bool) -> Job { return nullptr; }};
}

struct Kernel {
    const char* name;       // "rgb32", "yuy2"
    int32_t bytesPerPixel;  // of the output
    bool bottomUp;          // also runs with the destination bottom-up
    // The first contender is ours as users get it, the one the summary rows
    // compare.
    std::vector<Contender> contenders;
};

inline std::string Work(const Kernel& kernel, Temperature temperature, bool bottomUp,
                        const Size& size) {
    std::string work = std::string(kernel.name) + " " + Name(temperature);
    if (kernel.bottomUp) work += bottomUp ? " bottom-up" : " top-down";
    return work + " " + size.name;
}

inline std::string BenchmarkName(const Kernel& kernel, Temperature temperature, bool bottomUp,
                                 const Size& size, const Contender& contender) {
    std::string name = std::string(kernel.name) + "/" + Name(temperature);
    if (kernel.bottomUp) name += bottomUp ? "/bottom-up" : "/top-down";
    return name + "/" + size.name + "/" + contender.name;
}

inline void RunContender(benchmark::State& state, const Kernel* kernel, const Contender* contender,
                         const Size* size, Temperature temperature, bool bottomUp) {
    Frames& frames = SharedFrames(*size, kernel->bytesPerPixel, temperature);
    const Job job = contender->make(*size, bottomUp);
    size_t outBytes = 0;
    if (contender->family != kMemcpy) {
        if (!job) {
            state.SkipWithError("the contender could not be set up");
            return;
        }
        for (auto _ : state) {
            Picture& picture = frames.Next();
            job(picture, bottomUp);
            benchmark::ClobberMemory();
            outBytes = picture.out.size();
        }
    } else {
        for (auto _ : state) {
            Picture& picture = frames.Next();
            std::memcpy(picture.out.data(), frames.CopySource(picture), picture.out.size());
            benchmark::ClobberMemory();
            outBytes = picture.out.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(outBytes));
    state.counters["pixels"] = benchmark::Counter(static_cast<double>(size->width) * size->height,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Visit>
void ForEachWork(const Kernel& kernel, Visit visit) {
    for (const Size& size : SIZES) {
        for (const Temperature temperature : {Temperature::kHot, Temperature::kCold}) {
            for (const bool bottomUp : {false, true}) {
                if (bottomUp && !kernel.bottomUp) continue;
                visit(size, temperature, bottomUp);
            }
        }
    }
}

// The table of every contender per work, with the ratio of its time to the
// fastest peer's, then the summary rows.
inline void PrintSummary(const Kernel& kernel, const FastestReporter& reporter) {
    std::printf("\nMicroseconds per picture; ratio = time / the fastest peer's time.\n");
    ForEachWork(kernel, [&](const Size& size, Temperature temperature, bool bottomUp) {
        const std::string work = Work(kernel, temperature, bottomUp, size);
        const auto seconds = [&](const Contender& contender) {
            return reporter.Seconds(BenchmarkName(kernel, temperature, bottomUp, size, contender));
        };
        // The fastest contender of each peer family.
        struct Best {
            const Contender* contender = nullptr;
            double seconds = 0;
        };
        std::vector<std::pair<std::string, Best>> peers;
        for (const Contender& contender : kernel.contenders) {
            const double time = seconds(contender);
            if (contender.family == kOurs || time == 0) continue;
            auto it = std::find_if(peers.begin(), peers.end(), [&](const auto& peer) {
                return peer.first == contender.family;
            });
            if (it == peers.end()) it = peers.insert(peers.end(), {contender.family, {}});
            if (it->second.contender == nullptr || time < it->second.seconds) {
                it->second = {&contender, time};
            }
        }
        double fastestPeer = 0;
        for (const auto& [family, best] : peers) {
            if (family == kMemcpy) continue;
            if (fastestPeer == 0 || best.seconds < fastestPeer) fastestPeer = best.seconds;
        }
        const double ours = seconds(kernel.contenders.front());
        const bool ran =
            std::any_of(kernel.contenders.begin(), kernel.contenders.end(),
                        [&](const Contender& contender) { return seconds(contender) > 0; });
        if (!ran) return;  // not selected on the command line
        std::printf("\n%s\n", work.c_str());
        for (const Contender& contender : kernel.contenders) {
            const double time = seconds(contender);
            if (time == 0) continue;
            std::printf("  %-28s %10.1f us %8.3f\n", contender.name.c_str(), time * 1e6,
                        fastestPeer > 0 ? time / fastestPeer : 0.0);
        }
        for (const auto& [family, best] : peers) {
            PrintTableRow(work, ours * 1e6, best.contender->name, best.seconds * 1e6, "us");
        }
    });
}

// The whole program: registers the benchmarks, runs the ones the command
// line selects and prints the summary. kernel must outlive the call.
// Returns the exit status of main.
inline int RunPixelBenchmarks(int argc, char** argv, const Kernel& kernel) {
    ForEachWork(kernel, [&](const Size& size, Temperature temperature, bool bottomUp) {
        for (const Contender& contender : kernel.contenders) {
            auto* benchmark = benchmark::RegisterBenchmark(
                BenchmarkName(kernel, temperature, bottomUp, size, contender).c_str(),
                &RunContender, &kernel, &contender, &size, temperature, bottomUp);
            benchmark->Unit(benchmark::kMicrosecond)->MinTime(0.1);
            Repeat(benchmark);
        }
    });
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FastestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintSummary(kernel, reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace kapl::bench
