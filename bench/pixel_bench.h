// The benchmark program of a planar YUV 4:2:0 kernel, shared by
// rgb32_bench.cpp and yuy2_bench.cpp.
//
// Every contender converts the same pictures at the picture sizes of the
// recorders, hot, cold and in playback, in each row order the kernel has:
//   - hot: one picture over and over, so that it stays in the caches;
//   - cold: a ring of pictures (sources and destinations) of at least
//     COLD_BYTES, one after the other, so that no level of cache holds the
//     next one;
//   - playback (for the kernels that draw into display surfaces): the path
//     a picture really takes, for 1, 8 and 32 players. Each player has a
//     decoder context of the decoder library and a surface of the size and
//     pitch the display backends hand out; round robin, as the playback
//     threads take turns on a core, the next player's next frame is decoded
//     (not timed: it leaves the planes in the caches as they are when the
//     picture is drawn) and then drawn into its surface (timed).
// Every contender is told the working set of its setting (one picture, the
// ring, or all players' planes and surfaces), as the library's draw is.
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
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "bench_summary.h"
#include "kadclib.h"
#include "kadclib/encoder.h"
#include "tools/test_pattern.h"

namespace kapl::bench {

struct Size {
    const char* name;
    uint32_t width;
    uint32_t height;
};

inline constexpr Size SIZES[] = {
    {"352x288", 352, 288}, {"704x576", 704, 576}, {"1920x1080", 1920, 1080}};

enum class Temperature { kHot, kCold, kPlayback };

// What a benchmark cycles through: players counts only in playback.
struct Setting {
    Temperature temperature;
    int players;
};

// In benchmark names ("hot", "cold", "playback-8").
inline std::string Name(const Setting& setting) {
    switch (setting.temperature) {
        case Temperature::kHot:
            return "hot";
        case Temperature::kCold:
            return "cold";
        case Temperature::kPlayback:
            break;
    }
    return "playback-" + std::to_string(setting.players);
}

// In the summary ("hot", "cold", "playback, 8 players").
inline std::string WorkName(const Setting& setting) {
    if (setting.temperature != Temperature::kPlayback) return Name(setting);
    return "playback, " + std::to_string(setting.players) +
           (setting.players == 1 ? " player" : " players");
}

inline constexpr int PLAYBACK_PLAYERS[] = {1, 8, 32};

// What a job converts: planes and a destination of bytesPerPixel bytes a
// pixel, and the working set of the setting (see destination.h).
struct Planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int32_t lumaPitch, chromaPitch;
    int32_t width, height;
    uint8_t* out;
    int32_t outPitch;
    size_t workingSetBytes;
};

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
    Planes View(size_t workingSetBytes) {
        return {y.data(), u.data(), v.data(),   width,    chromaWidth,
                width,    height,   out.data(), outPitch, workingSetBytes};
    }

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
        workingSetBytes_ = count * first.Bytes();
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

    // The bytes the ring goes through.
    size_t WorkingSetBytes() const { return workingSetBytes_; }

  private:
    std::vector<Picture> pictures_;
    std::vector<uint8_t> hotCopySource_;
    size_t workingSetBytes_ = 0;
    size_t next_ = 0;
};

// A T of a size, bytes a pixel and one more setting, made on first use and
// kept: with --benchmark_enable_random_interleaving the repetitions of all
// benchmarks run in a random order, so that a busy spell of the machine
// spreads over all contenders instead of hitting one, and every ring of
// pictures or set of players is needed again and again.
template <typename T, typename Extra>
T& MadeOnce(const Size& size, int32_t bytesPerPixel, Extra extra) {
    using Key = std::tuple<const Size*, int32_t, Extra>;
    static std::map<Key, std::unique_ptr<T>> made;
    std::unique_ptr<T>& entry = made[Key{&size, bytesPerPixel, extra}];
    if (!entry) entry = std::make_unique<T>(size, bytesPerPixel, extra);
    return *entry;
}

// The frames of a size and temperature.
inline Frames& SharedFrames(const Size& size, int32_t bytesPerPixel, Temperature temperature) {
    return MadeOnce<Frames>(size, bytesPerPixel, temperature);
}

// Players in playback: each its decoder context and surface, the frames of
// the test pattern at the size (a key frame, then delta frames) decoded in
// turn.
class PlaybackPlayers {
  public:
    PlaybackPlayers(const Size& size, int32_t bytesPerPixel, int players)
        : width_(static_cast<int32_t>(size.width)), height_(static_cast<int32_t>(size.height)) {
        KADC_InitSDK();
        // Rows of whole pixel pairs, as the display backends make them.
        pitch_ = (width_ + 1) / 2 * 2 * bytesPerPixel;
        const size_t surfaceBytes = static_cast<size_t>(pitch_) * static_cast<size_t>(height_);
        const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        // As the library's draw counts it: the surface, the planes and the
        // decoder's reference picture.
        workingSetBytes_ =
            static_cast<size_t>(players) * (surfaceBytes + 2 * (pixels + pixels / 2));
        for (int i = 0; i < players; ++i) {
            DecoderOpenParams params{};
            params.width = width_;
            params.height = height_;
            DecoderContext* context = KADC_DecodeOpen(&params);
            if (context == nullptr) return;
            players_.push_back({context, AlignedBytes(surfaceBytes), 0});
            std::memset(players_.back().surface.data(), 0, surfaceBytes);
        }
        ok_ = true;
    }
    ~PlaybackPlayers() {
        for (Player& player : players_) KADC_DecodeClose(player.context);
        KADC_ReleaseSDK();
    }
    PlaybackPlayers(const PlaybackPlayers&) = delete;
    PlaybackPlayers& operator=(const PlaybackPlayers&) = delete;

    bool ok() const { return ok_; }

    // Decodes the next player's next frame; the planes and its surface.
    // A frame the decoder refuses leaves ok() false.
    Planes DecodeNext() {
        Player& player = players_[next_];
        next_ = (next_ + 1) % players_.size();
        const Payload& payload = Payloads(width_, height_)[player.frame];
        player.frame = (player.frame + 1) % Payloads(width_, height_).size();
        DecoderContext* context = player.context;
        context->frameType = payload.type;
        context->inputLength = static_cast<uint32_t>(payload.bytes.size());
        std::memcpy(context->inputBuffer, payload.bytes.data(), payload.bytes.size());
        if (payload.bytes.empty() || payload.bytes.size() > context->inputCapacity ||
            KADC_DecodeOneFrame(context) != 0) {
            ok_ = false;
        }
        return {context->planeY,
                context->planeU,
                context->planeV,
                context->lumaPitch,
                context->chromaPitch,
                width_,
                height_,
                player.surface.data(),
                pitch_,
                workingSetBytes_};
    }

  private:
    struct Payload {
        uint32_t type;
        std::vector<uint8_t> bytes;
    };
    struct Player {
        DecoderContext* context;
        AlignedBytes surface;
        size_t frame;
    };

    // One second of the pattern at a size, encoded once.
    static const std::vector<Payload>& Payloads(int32_t width, int32_t height) {
        static std::map<std::pair<int32_t, int32_t>, std::vector<Payload>> made;
        std::vector<Payload>& payloads = made[{width, height}];
        if (payloads.empty()) {
            kadc::Encoder encoder(width, height);
            kadc::Picture picture(width, height);
            for (int frame = 0; frame < 25; ++frame) {
                kapl::tools::DrawTestPattern(frame, picture);
                payloads.push_back(
                    {frame == 0 ? kadc::KEY_FRAME_TYPE : 0u,
                     encoder.encode(picture.view(), frame == 0).value_or(std::vector<uint8_t>{})});
            }
        }
        return payloads;
    }

    int32_t width_, height_, pitch_ = 0;
    size_t workingSetBytes_ = 0;
    std::vector<Player> players_;
    size_t next_ = 0;
    bool ok_ = false;
};

// The players of a size and count.
inline PlaybackPlayers& SharedPlayers(const Size& size, int32_t bytesPerPixel, int players) {
    return MadeOnce<PlaybackPlayers>(size, bytesPerPixel, players);
}

// One conversion of a picture into its destination; bottomUp says the row
// order of the destination.
using Job = std::function<void(const Planes& planes, bool bottomUp)>;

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
    bool playback;          // also runs the playback path
    // The first contender is ours as users get it, the one the summary rows
    // compare.
    std::vector<Contender> contenders;
};

inline std::string Work(const Kernel& kernel, const Setting& setting, bool bottomUp,
                        const Size& size) {
    std::string work = std::string(kernel.name) + " " + WorkName(setting);
    if (kernel.bottomUp) work += bottomUp ? " bottom-up" : " top-down";
    return work + " " + size.name;
}

inline std::string BenchmarkName(const Kernel& kernel, const Setting& setting, bool bottomUp,
                                 const Size& size, const Contender& contender) {
    std::string name = std::string(kernel.name) + "/" + Name(setting);
    if (kernel.bottomUp) name += bottomUp ? "/bottom-up" : "/top-down";
    return name + "/" + size.name + "/" + contender.name;
}

// Two rounds of the 32 players.
inline constexpr int64_t PLAYBACK_WARM_UP_FRAMES = 64;

// The playback path: decoding untimed, drawing timed (manual time).
inline void RunPlayback(benchmark::State& state, const Kernel& kernel, const Job& job,
                        const Size& size, int players, bool bottomUp) {
    PlaybackPlayers& playback = SharedPlayers(size, kernel.bytesPerPixel, players);
    if (!playback.ok()) {
        state.SkipWithError("the decoder library cannot play the pictures");
        return;
    }
    // The caches as the last rounds of playback leave them, not as the
    // benchmark before this one did: frames drawn untimed first.
    for (int64_t i = 0; i < PLAYBACK_WARM_UP_FRAMES; ++i) job(playback.DecodeNext(), bottomUp);
    size_t outBytes = 0;
    for (auto _ : state) {
        const Planes planes = playback.DecodeNext();
        const auto start = std::chrono::steady_clock::now();
        job(planes, bottomUp);
        benchmark::ClobberMemory();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        outBytes = static_cast<size_t>(planes.outPitch) * static_cast<size_t>(planes.height);
    }
    if (!playback.ok()) state.SkipWithError("the decoder library refused a frame");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(outBytes));
}

inline void RunContender(benchmark::State& state, const Kernel* kernel, const Contender* contender,
                         const Size* size, Setting setting, bool bottomUp) {
    const Job job = contender->make(*size, bottomUp);
    if (contender->family != kMemcpy && !job) {
        state.SkipWithError("the contender could not be set up");
        return;
    }
    if (setting.temperature == Temperature::kPlayback) {
        RunPlayback(state, *kernel, job, *size, setting.players, bottomUp);
        return;
    }
    Frames& frames = SharedFrames(*size, kernel->bytesPerPixel, setting.temperature);
    size_t outBytes = 0;
    if (contender->family != kMemcpy) {
        for (auto _ : state) {
            Picture& picture = frames.Next();
            job(picture.View(frames.WorkingSetBytes()), bottomUp);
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
    std::vector<Setting> settings = {{Temperature::kHot, 1}, {Temperature::kCold, 1}};
    if (kernel.playback) {
        for (const int players : PLAYBACK_PLAYERS) {
            settings.push_back({Temperature::kPlayback, players});
        }
    }
    for (const Size& size : SIZES) {
        for (const Setting& setting : settings) {
            for (const bool bottomUp : {false, true}) {
                if (bottomUp && !kernel.bottomUp) continue;
                visit(size, setting, bottomUp);
            }
        }
    }
}

// Whether a contender only informs: ours at one level or with one strategy,
// beside ours as users get it (the first contender, the one the summary rows
// compare). They run only when asked for (--all_contenders).
inline bool OnlyInforms(const Kernel& kernel, const Contender& contender) {
    return contender.family == kOurs && &contender != &kernel.contenders.front();
}

// Iterations of one repetition on the playback path, a fixed number: the
// decoding between the timed draws takes many times longer than the draws,
// so running until a minimum of timed time would spend most of the run
// decoding. Whole rounds of the 32 players, some 3e8 pixels drawn (7 to
// 30 ms of timed drawing on the machines we know), at least ten rounds.
inline int64_t PlaybackIterations(const Size& size) {
    const int64_t pixels = static_cast<int64_t>(size.width) * size.height;
    const int64_t rounds = std::max<int64_t>(10, 300'000'000 / pixels / 32);
    return rounds * 32;
}

// Whether a contender runs in playback: ours and the peers' fastest levels,
// not the plain C ones (nor a memcpy, which has no planes to read).
inline bool RunsInPlayback(const Contender& contender) {
    const auto endsWith = [&](const char* tail) {
        const std::string end(tail);
        return contender.name.size() >= end.size() &&
               contender.name.compare(contender.name.size() - end.size(), end.size(), end) == 0;
    };
    return contender.family != kMemcpy && !endsWith("_c") && !endsWith("_scalar");
}

// The table of every contender per work, with the ratio of its time to the
// fastest peer's, then the summary rows.
inline void PrintSummary(const Kernel& kernel, const FastestReporter& reporter) {
    std::printf("\nMicroseconds per picture; ratio = time / the fastest peer's time.\n");
    ForEachWork(kernel, [&](const Size& size, const Setting& setting, bool bottomUp) {
        const std::string work = Work(kernel, setting, bottomUp, size);
        const auto seconds = [&](const Contender& contender) {
            return reporter.Seconds(BenchmarkName(kernel, setting, bottomUp, size, contender));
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
// Returns the exit status of main. Besides Google Benchmark's options:
// --all_contenders also runs the contenders that only inform (OnlyInforms).
inline int RunPixelBenchmarks(int argc, char** argv, const Kernel& kernel) {
    bool allContenders = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--all_contenders") == 0) {
            allContenders = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    argv[argc] = nullptr;
    ForEachWork(kernel, [&](const Size& size, const Setting& setting, bool bottomUp) {
        const bool playback = setting.temperature == Temperature::kPlayback;
        for (const Contender& contender : kernel.contenders) {
            if (playback && !RunsInPlayback(contender)) continue;
            if (!allContenders && OnlyInforms(kernel, contender)) continue;
            auto* benchmark = benchmark::RegisterBenchmark(
                BenchmarkName(kernel, setting, bottomUp, size, contender).c_str(), &RunContender,
                &kernel, &contender, &size, setting, bottomUp);
            benchmark->Unit(benchmark::kMicrosecond);
            if (playback) {
                benchmark->Iterations(PlaybackIterations(size))->UseManualTime();
            } else {
                benchmark->MinTime(0.1);
            }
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
