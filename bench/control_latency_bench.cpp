// The latency of control calls while players play: the wall time of
// KAPL_Stop, KAPL_Play, KAPL_OpenFile, KAPL_ReleasePlayer and KAPL_ReleaseSDK
// on the application's thread, with 1 and with 32 players playing the
// players benchmark's recording in real time (real encoder, real decoder,
// real pacing).
//
// Each round takes one of the players in turn and, while it plays, stops it,
// plays it, opens the recording again over the playing one, plays it,
// releases it, and makes a new player in its place that plays. Every call
// that meets a playing player comes a random time, from 0 to one frame
// interval, after a picture of that player: the calls meet its playback
// thread at every point of its frame (in its pacing wait, reading, decoding,
// handing a picture over). The other players play on meanwhile. Then the
// library is shut down with all its players playing (at a random point of a
// frame of one of them) and started again with as many, over and over.
//
// Prints, for each call and player count, the median and the 99th
// percentile as summary rows (see bench_summary.h) beside the goals: a
// median under 1 ms, a 99th percentile under one frame interval (40 ms).
// The rows are measurements, not pass or fail. The same program builds
// natively and for Windows (run under Wine), so the rows name the platform
// they were measured on.
//
// On Windows, KAPL_ReleaseSDK gives back a DirectDraw 7 object, and under
// Wine most of its time is DirectDraw's own release. So the Windows build
// also makes the same DirectDraw objects as the library's display (the
// object at the normal cooperative level, the primary surface, a clipper
// attached to it) by themselves, leaves them as long as the library's lived
// in the shutdowns' sessions, and times their release in the library's
// order: rows of KAPL_ReleaseSDK beside that release, the price any
// application that uses DirectDraw pays. The goal rows stay as they are.
//
// Usage: kapl_bench_control [--platform NAME] [--rounds N] [--releases N]
//                           [--players N]... [--work DIR]
//   --rounds N    rounds of the player calls per player count (default 200:
//                 200 each of KAPL_Stop, KAPL_OpenFile, KAPL_ReleasePlayer,
//                 600 of KAPL_Play)
//   --releases N  shutdowns per player count (default 50)
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/real_time.h"
#include "kaplsdk.h"

#ifdef _WIN32
#include <ddraw.h>
#endif

namespace {

using kapl::bench::FRAME_SECONDS;
using kapl::bench::FRAMES_PER_SECOND;
using kapl::bench::Now;
using kapl::bench::SleepSeconds;

// Long enough that a player which plays on while the others are steered
// never reaches the end of the recording before its turn comes again.
constexpr int RECORDING_SECONDS = 60;
// The longest a player may take to show a picture after KAPL_Play.
constexpr double FIRST_FRAME_TIMEOUT_SECONDS = 3.0;

// ---- What the frame callback records.

// The times of a player's pictures, in a ring that the reader reads well
// behind the writer: one writer per player (its playback thread).
struct FrameStamps {
    static constexpr int RING = 4096;
    double times[RING] = {};  // callback times, s
    std::atomic<int> count{0};
};

FrameStamps g_stamps[KAPL_MAX_PLAYERS];

void KAPL_CALLBACK OnFrame(int player, unsigned char*, unsigned char*, unsigned char*, int, int) {
    const double now = Now();
    if (player < 0 || player >= KAPL_MAX_PLAYERS) return;
    FrameStamps& stamps = g_stamps[player];
    const int n = stamps.count.load(std::memory_order_relaxed);
    stamps.times[n % FrameStamps::RING] = now;
    stamps.count.store(n + 1, std::memory_order_release);
}

int FrameCount(int player) {
    return g_stamps[player].count.load(std::memory_order_acquire);
}

// ---- The calls.

// The call kinds, in the order of the rows.
enum Call { kStop, kPlay, kReleasePlayer, kOpenFile, kReleaseSdk, kCalls };
const char* const CALL_NAMES[kCalls] = {"KAPL_Stop", "KAPL_Play", "KAPL_ReleasePlayer",
                                        "KAPL_OpenFile", "KAPL_ReleaseSDK"};

struct Latencies {
    std::vector<double> ms[kCalls];
    // How long each shut-down start of the library had lived when
    // KAPL_ReleaseSDK was called, s.
    std::vector<double> lifetimes;
};

// The reason of the last refusal, for a message.
std::string LastError() {
    char reason[256] = {};
    KAPL_GetLastErrorText(reason, sizeof reason);
    return reason;
}

class Session {
  public:
    Session(std::string path, Latencies& latencies)
        : path_(std::move(path)), latencies_(latencies) {}

    // Starts the library with `count` players playing. False, with a
    // message, when one of them cannot play.
    bool Start(int count) {
        started_ = Now();
        KAPL_InitSDK();  // 0 without a display device: the callback gets the pictures
        KAPL_SetCallBack(&OnFrame);
        players_.clear();
        for (int i = 0; i < count; ++i) {
            const int index = KAPL_CreatePlayer();
            if (index < 0 || !KAPL_OpenFile(index, path_.c_str())) {
                std::fprintf(stderr, "player %d: %s\n", i, LastError().c_str());
                return false;
            }
            players_.push_back(index);
            if (!Play(index, false)) return false;
        }
        for (int index : players_) {
            if (!WaitForFrameAfter(index, frameBase_[index])) return false;
        }
        return true;
    }

    // One round of the player calls on the `turn`th player.
    bool Round(int turn) {
        int& index = players_[static_cast<size_t>(turn) % players_.size()];
        if (!AtRandomPointOfFrame(index)) return false;
        Time(kStop, [&] { return KAPL_Stop(index); });
        if (!Play(index, true)) return false;

        if (!AtRandomPointOfFrame(index)) return false;
        if (!Time(kOpenFile, [&] { return KAPL_OpenFile(index, path_.c_str()); })) {
            std::fprintf(stderr, "player %d: KAPL_OpenFile: %s\n", index, LastError().c_str());
            return false;
        }
        if (!Play(index, true)) return false;

        if (!AtRandomPointOfFrame(index)) return false;
        Time(kReleasePlayer, [&] { return KAPL_ReleasePlayer(index); });
        index = KAPL_CreatePlayer();
        if (index < 0 || !KAPL_OpenFile(index, path_.c_str())) {
            std::fprintf(stderr, "new player: %s\n", LastError().c_str());
            return false;
        }
        return Play(index, true);
    }

    // Shuts the library down at a random point of a frame of the `turn`th
    // player, all players playing.
    bool Release(int turn) {
        const int index = players_[static_cast<size_t>(turn) % players_.size()];
        if (!AtRandomPointOfFrame(index)) return false;
        latencies_.lifetimes.push_back(Now() - started_);
        Time(kReleaseSdk, [] {
            KAPL_ReleaseSDK();
            return true;
        });
        players_.clear();
        return true;
    }

    // True when every player shows pictures still (none has reached the end
    // of the recording, which would leave fewer players playing).
    bool AllPlaying() {
        std::vector<int> before;
        for (int index : players_) before.push_back(FrameCount(index));
        SleepSeconds(4 * FRAME_SECONDS);
        for (size_t i = 0; i < players_.size(); ++i) {
            if (FrameCount(players_[i]) == before[i]) {
                std::fprintf(stderr, "player %d no longer plays\n", players_[i]);
                return false;
            }
        }
        return true;
    }

  private:
    // Times `call` in ms into the call's latencies; its result.
    template <class F>
    bool Time(Call kind, F call) {
        const double start = Now();
        const bool ok = call() != 0;
        latencies_.ms[kind].push_back((Now() - start) * 1e3);
        return ok;
    }

    bool Play(int index, bool timed) {
        frameBase_[index] = FrameCount(index);
        const auto play = [&] { return KAPL_Play(index); };
        const bool ok = timed ? Time(kPlay, play) : play() != 0;
        if (!ok) std::fprintf(stderr, "player %d: KAPL_Play: %s\n", index, LastError().c_str());
        return ok;
    }

    // Waits until the player has shown more than `count` pictures.
    bool WaitForFrameAfter(int index, int count) {
        const double deadline = Now() + FIRST_FRAME_TIMEOUT_SECONDS;
        while (FrameCount(index) <= count) {
            if (Now() > deadline) {
                std::fprintf(stderr, "player %d shows no picture\n", index);
                return false;
            }
            SleepSeconds(0.001);
        }
        return true;
    }

    // Waits for the player's next picture (its first one after KAPL_Play),
    // then until a time drawn evenly from one frame interval after it (at
    // once if noticing the picture took longer).
    bool AtRandomPointOfFrame(int index) {
        if (!WaitForFrameAfter(index, std::max(frameBase_[index], FrameCount(index)))) {
            return false;
        }
        const int n = FrameCount(index);
        const double last = g_stamps[index].times[(n - 1) % FrameStamps::RING];
        const double due = last + std::uniform_real_distribution<double>(0, FRAME_SECONDS)(random_);
        const double wait = due - Now();
        if (wait > 0) SleepSeconds(wait);
        return true;
    }

    const std::string path_;
    Latencies& latencies_;
    std::vector<int> players_;
    double started_ = 0;  // when the library was last started, s
    int frameBase_[KAPL_MAX_PLAYERS] = {};
    std::mt19937 random_{20240611};
};

// ---- Figures.

// The value below which `fraction` of the values lie (nearest rank).
double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t rank =
        static_cast<size_t>(std::ceil(fraction * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

void Row(const std::string& work, double ours, const char* peer, double peerValue,
         const char* unit) {
    std::printf("kapl-bench-row|%s|%.3f|%s|%.3f|%s\n", work.c_str(), ours, peer, peerValue, unit);
}

#ifdef _WIN32
// ---- DirectDraw alone.

// Makes what the library's display makes at KAPL_InitSDK, leaves it for
// `idleSeconds` and releases it in the library's order; the release's wall
// time in ms, or a negative value when DirectDraw has no device here.
double DirectDrawReleaseMs(double idleSeconds) {
    void* made = nullptr;
    if (FAILED(DirectDrawCreateEx(nullptr, &made, IID_IDirectDraw7, nullptr)) || made == nullptr)
        return -1;
    auto* ddraw = static_cast<IDirectDraw7*>(made);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawClipper* clipper = nullptr;
    DDSURFACEDESC2 desc{};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DDSD_CAPS;
    desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (SUCCEEDED(ddraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL)) &&
        SUCCEEDED(ddraw->CreateSurface(&desc, &primary, nullptr)) && primary != nullptr &&
        SUCCEEDED(ddraw->CreateClipper(0, &clipper, nullptr)) && clipper != nullptr) {
        primary->SetClipper(clipper);
    }
    SleepSeconds(idleSeconds);
    const double start = Now();
    if (clipper != nullptr) clipper->Release();
    if (primary != nullptr) primary->Release();
    ddraw->Release();
    return (Now() - start) * 1e3;
}

// As many DirectDraw releases as the library had shutdowns, each after the
// lifetime of the start it shut down; empty when DirectDraw has no device.
std::vector<double> DirectDrawReleasesMs(const std::vector<double>& lifetimes) {
    std::vector<double> ms;
    for (double lifetime : lifetimes) {
        const double release = DirectDrawReleaseMs(lifetime);
        if (release < 0) return {};
        ms.push_back(release);
    }
    return ms;
}
#endif

bool Measure(const std::string& path, const std::string& platform, int players, int rounds,
             int releases) {
    Latencies latencies;
    Session session(path, latencies);
    bool ok = session.Start(players);
    for (int turn = 0; ok && turn < rounds; ++turn) ok = session.Round(turn);
    ok = ok && session.AllPlaying();
    for (int turn = 0; ok && turn < releases; ++turn) {
        ok = session.Release(turn) && session.Start(players);
    }
    KAPL_ReleaseSDK();
    if (!ok) return false;

    const std::string label =
        std::to_string(players) + (players == 1 ? " player, " : " players, ") + platform + ": ";
    for (int kind = 0; kind < kCalls; ++kind) {
        const std::vector<double>& ms = latencies.ms[kind];
        const double median = Percentile(ms, 0.5);
        const double p99 = Percentile(ms, 0.99);
        std::printf(
            "%s%-18s %4zu calls: min %.3f, p10 %.3f, median %.3f, p90 %.3f, p99 %.3f, "
            "max %.3f ms\n",
            label.c_str(), CALL_NAMES[kind], ms.size(), Percentile(ms, 0), Percentile(ms, 0.1),
            median, Percentile(ms, 0.9), p99, Percentile(ms, 1.0));
        Row(label + CALL_NAMES[kind] + ", median", median, "goal", 1.0, "ms");
        Row(label + CALL_NAMES[kind] + ", p99", p99, "goal", FRAME_SECONDS * 1e3, "ms");
    }
#ifdef _WIN32
    // With no player left, no DirectDraw object of the library's is alive.
    const std::vector<double> ddraw = DirectDrawReleasesMs(latencies.lifetimes);
    if (!ddraw.empty()) {
        const std::vector<double>& sdk = latencies.ms[kReleaseSdk];
        const char* const peer = "DirectDraw 7 made and released alone";
        std::printf(
            "%sDirectDraw 7 alone  %4zu releases (object, primary surface, clipper; each after "
            "the lifetime of a shut-down start, median %.0f ms): min %.3f, median %.3f, p90 %.3f, "
            "p99 %.3f, max %.3f ms\n",
            label.c_str(), ddraw.size(), Percentile(latencies.lifetimes, 0.5) * 1e3,
            Percentile(ddraw, 0), Percentile(ddraw, 0.5), Percentile(ddraw, 0.9),
            Percentile(ddraw, 0.99), Percentile(ddraw, 1.0));
        Row(label + "KAPL_ReleaseSDK beside DirectDraw alone, median", Percentile(sdk, 0.5), peer,
            Percentile(ddraw, 0.5), "ms");
        Row(label + "KAPL_ReleaseSDK beside DirectDraw alone, p99", Percentile(sdk, 0.99), peer,
            Percentile(ddraw, 0.99), "ms");
    }
#endif
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The latency of control calls while players play."};
    kapl::bench::RealTimeOptions options;
    kapl::bench::AddRealTimeOptions(app, options);
    int rounds = 200;
    int releases = 50;
    app.add_option("--rounds", rounds, "rounds of the player calls per player count")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("--releases", releases, "shutdowns per player count")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);
    std::vector<int> counts = options.players;
    if (counts.empty()) counts = {1, 32};
    const std::string& platform = options.platform;
    const std::string& work = options.work;

    const std::string path = work + "/control-bench.kap";
    if (!kapl::bench::WriteRecording(path, RECORDING_SECONDS * FRAMES_PER_SECOND)) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    bool ok = true;
    for (int players : counts) ok = Measure(path, platform, players, rounds, releases) && ok;
    std::remove(path.c_str());
    return ok ? 0 : 1;
}
