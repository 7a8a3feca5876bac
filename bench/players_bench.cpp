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
//     second, beside as many threads that only wake every 40 ms.
// The same program builds natively and for Windows (run under Wine), so the
// rows name the platform they were measured on.
//
// Usage: kapl_bench_players [--platform NAME] [--seconds S] [--players N]...
//                           [--work DIR] [--verbose]
//   --verbose  also prints each player's KAPL_Play time and first frame
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "bench/real_time.h"
#include "kaplsdk.h"

namespace {

using kapl::bench::FRAME_SECONDS;
using kapl::bench::FRAMES_PER_SECOND;
using kapl::bench::Now;
using kapl::bench::SleepSeconds;
using kapl::bench::WriteRecording;

// ---- CPU time.

#ifdef _WIN32
double ProcessCpuSeconds() {
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}
#else
double ProcessCpuSeconds() {
    return kapl::bench::ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}
#endif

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
    int frames = 0;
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
    const double cpuStart = ProcessCpuSeconds();
    const double wallStart = Now();
    SleepSeconds(seconds - (wallStart - start));
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = Now() - wallStart;
    KAPL_ReleaseSDK();

    Figures figures;
    figures.cpuPercent = 100.0 * cpu / wall;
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
// in % of one core. Under Wine the process's CPU time moves in steps of
// 10 ms, so a floor below one step over the run reads 0 and its row shows no
// peer.
double MeasureWakingThreads(int threads, double seconds) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) SleepSeconds(FRAME_SECONDS);
        });
    }
    SleepSeconds(0.5);
    const double cpuStart = ProcessCpuSeconds();
    const double wallStart = Now();
    SleepSeconds(seconds);
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const double wall = Now() - wallStart;
    stop.store(true);
    for (auto& thread : pool) thread.join();
    return 100.0 * cpu / wall;
}

void Row(const std::string& work, double ours, const char* peer, double peerValue,
         const char* unit) {
    std::printf("kapl-bench-row|%s|%.3f|%s|%.3f|%s\n", work.c_str(), ours, peer, peerValue, unit);
}

}  // namespace

int main(int argc, char** argv) {
    std::string platform =
#ifdef _WIN32
        "windows";
#else
        "native";
#endif
    double seconds = 10;
    std::vector<int> counts;
    std::string work = ".";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--platform" && i + 1 < argc) {
            platform = argv[++i];
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::max(3.0, std::atof(argv[++i]));
        } else if (arg == "--players" && i + 1 < argc) {
            counts.push_back(std::clamp(std::atoi(argv[++i]), 1, int{KAPL_MAX_PLAYERS}));
        } else if (arg == "--verbose") {
            g_verbose = true;
        } else if (arg == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: %s [--platform NAME] [--seconds S] [--players N]... [--work DIR] "
                         "[--verbose]\n",
                         argv[0]);
            return 2;
        }
    }
    if (counts.empty()) counts = {1, 8, 32};

    const std::string path = work + "/players-bench.kap";
    const int frames = static_cast<int>((seconds + 10) * FRAMES_PER_SECOND);
    if (!WriteRecording(path, frames)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }

    bool ok = true;
    for (int players : counts) {
        Figures f;
        if (!MeasurePlayers(path, players, seconds, &f)) {
            ok = false;
            continue;
        }
        const double floor = MeasureWakingThreads(players, std::min(seconds, 5.0));
        std::printf(
            "%s, %d players: %d frames; pacing error mean %.3f ms, max %.3f ms, drift "
            "%+.3f ms; first frame %.1f ms; CPU %.2f%% (threads waking every 40 ms: "
            "%.2f%%)\n",
            platform.c_str(), players, f.frames, f.meanAbsErrorMs, f.maxErrorMs, f.driftMs,
            f.firstFrameMs, f.cpuPercent, floor);
        const std::string label = std::to_string(players) +
                                  (players == 1 ? " player" : " players") + ", " + platform + ": ";
        Row(label + "pacing, mean abs error", f.meanAbsErrorMs, "goal", 1.0, "ms");
        Row(label + "pacing, max error", f.maxErrorMs, "goal", 5.0, "ms");
        Row(label + "pacing, drift (abs)", std::fabs(f.driftMs), "-", 0.0, "ms");
        Row(label + "first frame after Play (max)", f.firstFrameMs, "goal", 50.0, "ms");
        Row(label + "CPU, of one core", f.cpuPercent,
            (std::to_string(players) + " threads waking every 40 ms").c_str(), floor, "%");
    }
    std::remove(path.c_str());
    return ok ? 0 : 1;
}
