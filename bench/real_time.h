// What the benchmarks that play players in real time share: their common
// command-line options, a wall clock that resolves a microsecond, the
// process's CPU time, sleeping, and the recording they play. They are plain
// programs on the public header and the library, built natively and for
// Windows (run under Wine) alike.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "CLI/CLI.hpp"
#include "kaplsdk.h"
#include "tools/test_pattern.h"

namespace kapl::bench {

// The options every real-time benchmark takes.
struct RealTimeOptions {
    // The name the summary rows give the platform they were measured on.
    std::string platform =
#ifdef _WIN32
        "windows";
#else
        "native";
#endif
    std::string work = ".";    // where the recording is written
    std::vector<int> players;  // the player counts to measure; the program's own when none
};

// Adds --platform, --work and --players to `app`, filling `options`.
inline void AddRealTimeOptions(CLI::App& app, RealTimeOptions& options) {
    app.add_option("--platform", options.platform,
                   "the platform's name in the summary rows (default: native, or windows)");
    app.add_option("--work", options.work, "the folder the recording is written to")
        ->capture_default_str();
    app.add_option("--players", options.players,
                   "a player count to measure (repeatable; default: the program's own)")
        ->check(CLI::Range(1, int{KAPL_MAX_PLAYERS}));
}

// The recording: the moving test pattern, encoded by the real encoder.
constexpr int WIDTH = 352;
constexpr int HEIGHT = 288;
constexpr int KEY_FRAME_EVERY = 25;
constexpr double FRAME_SECONDS = 0.040;  // 25 frames a second
constexpr int FRAMES_PER_SECOND = 25;

inline bool WriteRecording(const std::string& path, int frames) {
    return kapl::tools::WriteTestPatternRecording(path, WIDTH, HEIGHT, frames, KEY_FRAME_EVERY) !=
           0;
}

#ifdef _WIN32
// The performance counter, s.
inline double Now() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / frequency;
}

inline void SleepSeconds(double seconds) {
    Sleep(static_cast<DWORD>(seconds * 1000));
}

// The CPU time of the whole process (every thread, user and kernel), s.
inline double ProcessCpuSeconds() {
    FILETIME creation, exit, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}
#else
inline double ClockSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The monotonic clock, s.
inline double Now() {
    return ClockSeconds(CLOCK_MONOTONIC);
}

// The CPU time of the whole process (every thread, user and kernel), s.
inline double ProcessCpuSeconds() {
    return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

inline void SleepSeconds(double seconds) {
    timespec t{static_cast<time_t>(seconds), static_cast<long>(std::fmod(seconds, 1.0) * 1e9)};
    while (nanosleep(&t, &t) != 0) {
    }
}
#endif

}  // namespace kapl::bench
