// Players in real time: 1, 8 and 32 players play the same recording through
// the library as an application uses it, and the frame callback stamps every
// picture with a clock that resolves a microsecond. Prints summary rows (see
// bench_summary.h) of
//   - pacing: each frame's callback time against its due time, every 40 ms
//     on from the player's schedule (the median offset of its first second
//     of frames, so that one late first frame does not move all the others):
//     the mean absolute error, the largest error, and the drift (the mean
//     error of the last second of frames; worst player, signed: negative is
//     early);
//   - the time from KAPL_Play to the player's first frame (the largest);
//   - the process's CPU time per wall second over the run after its first
//     second, beside as many threads that only wake every 40 ms (each a
//     timed condition wait, as a player's pacing is);
//   - that CPU time less what decoding the same frames costs the decoder
//     library alone (measured in the same run, after the players: as many
//     frames of the same recording as the players showed meanwhile, each
//     player's on its own decoder context, round robin), which is what the
//     library adds to decoding, beside the same floor;
//   - that CPU time less the CPU time the players' own threads spent inside
//     the decoder's decode call in the same run (each call timed on its
//     thread's CPU clock by a thin wrapper the library's calls go through,
//     see "Decoding inside the players" below): what the library and the
//     system add around the decoding the players really did, beside the
//     same floor. That decoding costs more than the tight loop's: a
//     player's decoder context has left the caches in the 40 ms since its
//     last frame, and its thread often wakes on another core than the one
//     that last used it.
//     Natively always; under Windows only with --time-decodes true.
// The same program builds natively and for Windows (run under Wine), so the
// rows name the platform they were measured on.
//
// Usage: kapl_bench_players [--platform NAME] [--seconds S] [--players N]...
//                           [--work DIR] [--time-decodes BOOL] [--verbose]
//                           (--help tells more)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <time.h>
#endif

#include "bench/real_time.h"
#include "kadclib.h"
#include "kadclib/encoder.h"
#include "kaplsdk.h"
#include "tools/test_pattern.h"

namespace {

using kapl::bench::FRAME_SECONDS;
using kapl::bench::FRAMES_PER_SECOND;
using kapl::bench::Now;
using kapl::bench::ProcessCpuSeconds;
using kapl::bench::SleepSeconds;
using kapl::bench::WriteRecording;

// ---- Decoding inside the players.
//
// The library's calls of KADC_DecodeOneFrame go through TimedDecode, which
// forwards to the decoder library's own and, while the players are
// measured, adds the CPU time of the calling thread spent in the call. The
// decoding-alone loop calls the decoder library's function directly.
// - Natively the program defines KADC_DecodeOneFrame itself and exports it,
//   so the library's reference binds to it (the executable comes first in
//   the lookup); the real one is the next definition (dlsym RTLD_NEXT). The
//   thread's CPU clock (CLOCK_THREAD_CPUTIME_ID) resolves a nanosecond;
//   reading it is a system call, two per frame, counted in the players' CPU.
// - Under Windows the program points KAPLSDK.dll's import of
//   KADC_DecodeOneFrame at TimedDecode, only when asked (--time-decodes
//   true): GetThreadTimes moves in steps of the system's timer (15.6 ms;
//   10 ms under Wine), so each call's time is 0 or a step and the sum is
//   only a sample of the decoding time, and under Wine each reading costs
//   several microseconds (it reads the thread's times from /proc), which
//   would raise the players' CPU time that the other rows report. Wine has
//   no thread cycle counter (QueryThreadCycleTime fails).

using DecodeFunction = int(KADC_CALL*)(DecoderContext*);

bool g_decodesRouted = false;  // the library's decodes go through TimedDecode
std::atomic<bool> g_timingDecodes{false};
std::atomic<int64_t> g_decodeNanoseconds{0};
std::atomic<int64_t> g_timedDecodes{0};

#ifdef _WIN32
DecodeFunction g_realDecode = &KADC_DecodeOneFrame;

int64_t ThreadCpuNanoseconds() {
    FILETIME creation, exit, kernel, user;
    GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    return (ticks(kernel) + ticks(user)) * 100;
}
#else
DecodeFunction RealDecodeFunction() {
    return reinterpret_cast<DecodeFunction>(dlsym(RTLD_NEXT, "KADC_DecodeOneFrame"));
}
const DecodeFunction g_realDecode = RealDecodeFunction();

int64_t ThreadCpuNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
#endif

int KADC_CALL TimedDecode(DecoderContext* context) {
    if (!g_timingDecodes.load(std::memory_order_relaxed)) return g_realDecode(context);
    const int64_t start = ThreadCpuNanoseconds();
    const int result = g_realDecode(context);
    g_decodeNanoseconds.fetch_add(ThreadCpuNanoseconds() - start, std::memory_order_relaxed);
    g_timedDecodes.fetch_add(1, std::memory_order_relaxed);
    return result;
}

#ifdef _WIN32
// Points the library's import of KADC_DecodeOneFrame at TimedDecode. False
// when the import is not found (the row is then left out).
bool RouteLibraryDecodes() {
    auto* base = reinterpret_cast<uint8_t*>(GetModuleHandleA("KAPLSDK.dll"));
    if (base == nullptr) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return false;
    for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "KADCLIB.dll") != 0)
            continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (lstrcmpA(reinterpret_cast<const char*>(name->Name), "KADC_DecodeOneFrame") != 0)
                continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                                &old))
                return false;
            g_realDecode = reinterpret_cast<DecodeFunction>(slots->u1.Function);
            slots->u1.Function = static_cast<decltype(slots->u1.Function)>(
                reinterpret_cast<uintptr_t>(&TimedDecode));
            VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            return true;
        }
    }
    return false;
}
#else
bool RouteLibraryDecodes() {
    return g_realDecode != nullptr;
}
#endif

}  // namespace

#ifndef _WIN32
// The library's calls bind to this definition (the program exports it).
extern "C" int KADC_DecodeOneFrame(DecoderContext* context) {
    return TimedDecode(context);
}
#endif

namespace {

// ---- What the frame callback records.

struct PlayerStamps {
    std::vector<double> frames;  // callback times, s
    std::atomic<int> count{0};
    double play = 0;      // when KAPL_Play was called, s
    double returned = 0;  // when it returned, s
};

bool g_verbose = false;

PlayerStamps g_stamps[KAPL_MAX_PLAYERS];

// On each player's own playback thread: one writer per player.
void KAPL_CALLBACK OnFrame(int player, unsigned char*, unsigned char*, unsigned char*, int, int) {
    const double now = Now();
    if (player < 0 || player >= KAPL_MAX_PLAYERS) return;
    PlayerStamps& stamps = g_stamps[player];
    const int n = stamps.count.load(std::memory_order_relaxed);
    if (n >= static_cast<int>(stamps.frames.size())) return;
    stamps.frames[static_cast<size_t>(n)] = now;
    stamps.count.store(n + 1, std::memory_order_release);
}

// ---- Measuring.

struct Figures {
    double meanAbsErrorMs = 0;
    double maxErrorMs = 0;
    double driftMs = 0;  // worst player, signed
    double firstFrameMs = 0;
    double cpuPercent = 0;  // of one core
    // Of it, the players' threads inside the decoder's decode call; negative
    // when the library's decodes could not be timed.
    double decodingPercent = -1;
    int frames = 0;
    int measuredFrames = 0;  // shown while the CPU time was measured
    double measuredSeconds = 0;
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Plays `players` players for `seconds` and measures them.
bool MeasurePlayers(const std::string& path, int players, double seconds, Figures* out) {
    const size_t capacity = static_cast<size_t>((seconds + 5) * FRAMES_PER_SECOND);
    for (int i = 0; i < KAPL_MAX_PLAYERS; ++i) {
        g_stamps[i].frames.assign(capacity, 0.0);
        g_stamps[i].count.store(0);
    }
    KAPL_InitSDK();
    KAPL_SetCallBack(&OnFrame);
    std::vector<int> indices;
    for (int i = 0; i < players; ++i) {
        const int index = KAPL_CreatePlayer();
        if (index < 0 || !KAPL_OpenFile(index, path.c_str())) {
            char reason[256];
            KAPL_GetLastErrorText(reason, sizeof reason);
            std::fprintf(stderr, "player %d: %s\n", i, reason);
            KAPL_ReleaseSDK();
            return false;
        }
        indices.push_back(index);
    }
    const double start = Now();
    for (int index : indices) {
        g_stamps[index].play = Now();
        KAPL_Play(index);
        g_stamps[index].returned = Now();
    }
    SleepSeconds(1.0);
    g_decodeNanoseconds.store(0);
    g_timedDecodes.store(0);
    const double cpuStart = ProcessCpuSeconds();
    const double wallStart = Now();
    g_timingDecodes.store(g_decodesRouted);
    SleepSeconds(seconds - (wallStart - start));
    g_timingDecodes.store(false);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wallEnd = Now();
    const double wall = wallEnd - wallStart;
    KAPL_ReleaseSDK();

    Figures figures;
    figures.cpuPercent = 100.0 * cpu / wall;
    if (g_timedDecodes.load() > 0) {
        figures.decodingPercent =
            100.0 * static_cast<double>(g_decodeNanoseconds.load()) * 1e-9 / wall;
    }
    figures.measuredSeconds = wall;
    for (int index : indices) {
        const PlayerStamps& stamps = g_stamps[index];
        const int n = stamps.count.load(std::memory_order_acquire);
        for (int k = 0; k < n; ++k) {
            const double at = stamps.frames[static_cast<size_t>(k)];
            figures.measuredFrames += at >= wallStart && at < wallEnd ? 1 : 0;
        }
    }
    double sumAbs = 0;
    int counted = 0;
    for (int index : indices) {
        const PlayerStamps& stamps = g_stamps[index];
        const int n = stamps.count.load(std::memory_order_acquire);
        if (n < 2 * FRAMES_PER_SECOND) {
            std::fprintf(stderr, "player %d showed only %d frames\n", index, n);
            return false;
        }
        const double first = stamps.frames[0];
        if (g_verbose) {
            std::printf("  player %2d: KAPL_Play %.2f ms, first frame %.2f ms, then %.2f ms\n",
                        index, (stamps.returned - stamps.play) * 1e3, (first - stamps.play) * 1e3,
                        (stamps.frames[1] - first) * 1e3);
        }
        figures.firstFrameMs = std::max(figures.firstFrameMs, (first - stamps.play) * 1e3);
        std::vector<double> offsets;
        for (int k = 0; k < FRAMES_PER_SECOND; ++k) {
            offsets.push_back(stamps.frames[static_cast<size_t>(k)] - first - k * FRAME_SECONDS);
        }
        const double origin = first + Median(offsets);
        double lastSecond = 0;
        double worst = 0;
        int worstFrame = 0;
        for (int k = 1; k < n; ++k) {
            const double error = stamps.frames[static_cast<size_t>(k)] - origin - k * FRAME_SECONDS;
            sumAbs += std::fabs(error);
            ++counted;
            if (std::fabs(error) > std::fabs(worst)) worst = error, worstFrame = k;
            if (k >= n - FRAMES_PER_SECOND) lastSecond += error;
        }
        figures.maxErrorMs = std::max(figures.maxErrorMs, std::fabs(worst) * 1e3);
        if (g_verbose) {
            std::printf("  player %2d: largest error %+.2f ms, at frame %d\n", index, worst * 1e3,
                        worstFrame);
        }
        const double drift = lastSecond / FRAMES_PER_SECOND * 1e3;
        if (std::fabs(drift) > std::fabs(figures.driftMs)) figures.driftMs = drift;
        figures.frames += n;
    }
    figures.meanAbsErrorMs = counted ? sumAbs / counted * 1e3 : 0;
    *out = figures;
    return true;
}

// The floor of a player's cost: as many threads that only wake every 40 ms,
// each in a timed condition wait for its next due time, in % of one core.
// Under Wine the process's CPU time moves in steps of 10 ms, so a floor
// below one step over the run reads 0 and its row shows no peer.
double MeasureWakingThreads(int threads, double seconds) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stop = false;
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&] {
            const auto interval = std::chrono::microseconds(static_cast<int>(FRAME_SECONDS * 1e6));
            auto due = std::chrono::steady_clock::now();
            std::unique_lock<std::mutex> hold(mutex);
            for (;;) {
                due += interval;
                if (stopped.wait_until(hold, due, [&] { return stop; })) return;
            }
        });
    }
    SleepSeconds(0.5);
    const double cpuStart = ProcessCpuSeconds();
    const double wallStart = Now();
    SleepSeconds(seconds);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = Now() - wallStart;
    {
        std::lock_guard<std::mutex> hold(mutex);
        stop = true;
    }
    stopped.notify_all();
    for (auto& thread : pool) thread.join();
    return 100.0 * cpu / wall;
}

// The payloads of the recording's first frames, as WriteRecording encodes
// them: the test pattern, a key frame every KEY_FRAME_EVERY frames.
struct Payload {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

const std::vector<Payload>& RecordingPayloads() {
    static const std::vector<Payload> payloads = [] {
        std::vector<Payload> made;
        kadc::Encoder encoder(kapl::bench::WIDTH, kapl::bench::HEIGHT);
        kadc::Picture picture(kapl::bench::WIDTH, kapl::bench::HEIGHT);
        for (int frame = 0; frame < 4 * kapl::bench::KEY_FRAME_EVERY; ++frame) {
            const bool key = frame % kapl::bench::KEY_FRAME_EVERY == 0;
            kapl::tools::DrawTestPattern(frame, picture);
            made.push_back({key ? kadc::KEY_FRAME_TYPE : 0u,
                            encoder.encode(picture.view(), key).value_or(std::vector<uint8_t>{})});
        }
        return made;
    }();
    return payloads;
}

// What decoding `frames` frames of the recording costs the decoder library
// alone, spread over `players` decoder contexts round robin (each player's
// frames in order on its own context), in % of one core over `wall`
// seconds; a negative value when the decoder fails.
double MeasureDecodingAlone(int players, int frames, double wall) {
    const std::vector<Payload>& payloads = RecordingPayloads();
    KADC_InitSDK();
    std::vector<DecoderContext*> contexts;
    for (int i = 0; i < players; ++i) {
        DecoderOpenParams params{};
        params.width = kapl::bench::WIDTH;
        params.height = kapl::bench::HEIGHT;
        DecoderContext* context = KADC_DecodeOpen(&params);
        if (context == nullptr) break;
        contexts.push_back(context);
    }
    bool ok = static_cast<int>(contexts.size()) == players;
    const double cpuStart = ProcessCpuSeconds();
    for (int k = 0; ok && k < frames; ++k) {
        DecoderContext* context = contexts[static_cast<size_t>(k % players)];
        const Payload& payload = payloads[static_cast<size_t>(k / players) % payloads.size()];
        context->frameType = payload.type;
        context->inputLength = static_cast<uint32_t>(payload.bytes.size());
        std::memcpy(context->inputBuffer, payload.bytes.data(), payload.bytes.size());
        ok = g_realDecode(context) == 0;
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    for (DecoderContext* context : contexts) KADC_DecodeClose(context);
    KADC_ReleaseSDK();
    return ok ? 100.0 * cpu / wall : -1.0;
}

void Row(const std::string& work, double ours, const char* peer, double peerValue,
         const char* unit) {
    std::printf("kapl-bench-row|%s|%.3f|%s|%.3f|%s\n", work.c_str(), ours, peer, peerValue, unit);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Players in real time: pacing, the first frame, CPU time."};
    kapl::bench::RealTimeOptions options;
    kapl::bench::AddRealTimeOptions(app, options);
    double seconds = 10;
    app.add_option("--seconds", seconds, "how long each player count plays")
        ->capture_default_str()
        ->check(CLI::Range(3.0, 3600.0));
#ifdef _WIN32
    bool timeDecodes = false;
#else
    bool timeDecodes = true;
#endif
    app.add_option("--time-decodes", timeDecodes,
                   "time the players' decodes on their threads' CPU clocks (true or false; "
                   "under Windows coarse and, under Wine, costly)")
        ->capture_default_str();
    app.add_flag("--verbose", g_verbose, "also each player's KAPL_Play time and first frame");
    CLI11_PARSE(app, argc, argv);
    std::vector<int> counts = options.players;
    if (counts.empty()) counts = {1, 8, 32};
    const std::string& platform = options.platform;
    const std::string& work = options.work;

    const std::string path = work + "/players-bench.kap";
    const int frames = static_cast<int>((seconds + 10) * FRAMES_PER_SECOND);
    if (!WriteRecording(path, frames)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    g_decodesRouted = timeDecodes && RouteLibraryDecodes();
    if (timeDecodes && !g_decodesRouted) {
        std::fprintf(stderr, "the library's decodes cannot be timed\n");
    }
    bool ok = true;
    for (int players : counts) {
        Figures f;
        if (!MeasurePlayers(path, players, seconds, &f)) {
            ok = false;
            continue;
        }
        const double floor = MeasureWakingThreads(players, std::min(seconds, 5.0));
        const double decoding = MeasureDecodingAlone(players, f.measuredFrames, f.measuredSeconds);
        char ownDecoding[32] = "not timed";
        if (f.decodingPercent >= 0) {
            std::snprintf(ownDecoding, sizeof ownDecoding, "%.2f%%", f.decodingPercent);
        }
        std::printf(
            "%s, %d players: %d frames; pacing error mean %.3f ms, max %.3f ms, drift "
            "%+.3f ms; first frame %.1f ms; CPU %.2f%%, of it decoding alone %.2f%%, the "
            "players' own decoding %s (threads waking every 40 ms: %.2f%%)\n",
            platform.c_str(), players, f.frames, f.meanAbsErrorMs, f.maxErrorMs, f.driftMs,
            f.firstFrameMs, f.cpuPercent, decoding, ownDecoding, floor);
        const std::string label = std::to_string(players) +
                                  (players == 1 ? " player" : " players") + ", " + platform + ": ";
        Row(label + "pacing, mean abs error", f.meanAbsErrorMs, "goal", 1.0, "ms");
        Row(label + "pacing, max error", f.maxErrorMs, "goal", 5.0, "ms");
        Row(label + "pacing, drift (abs)", std::fabs(f.driftMs), "-", 0.0, "ms");
        Row(label + "first frame after Play (max)", f.firstFrameMs, "goal", 50.0, "ms");
        const std::string waking = std::to_string(players) + " threads waking every 40 ms";
        Row(label + "CPU, of one core", f.cpuPercent, waking.c_str(), floor, "%");
        if (decoding >= 0) {
            Row(label + "CPU beyond decoding, of one core", f.cpuPercent - decoding, waking.c_str(),
                floor, "%");
        }
        if (f.decodingPercent >= 0) {
            Row(label + "CPU beyond the players' own decoding, of one core",
                f.cpuPercent - f.decodingPercent, waking.c_str(), floor, "%");
        }
    }
    std::remove(path.c_str());
    return ok ? 0 : 1;
}
