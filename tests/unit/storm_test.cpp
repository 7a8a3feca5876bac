// Many application threads making random calls on the same 32 players, with
// frame callbacks that steer their own players; and a thousand starts and
// shutdowns of the library. Run under the address, thread and
// undefined-behaviour sanitizers by the test command: a report, a call that
// takes a second (five under the thread sanitizer), or a handle, surface,
// sound buffer or decoder context left after KAPL_ReleaseSDK fails them.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/testing_seam.h"
#include "kaplsdk.h"
#include "platform/posix/backends_posix.h"
#include "playback/player_thread.h"
#include "tests/fakes/fake_platform.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/unit/sync_ui_thread.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x5151);
constexpr int MAX_WIDTH = 64;
constexpr int MAX_HEIGHT = 32;

// How long the storm blows, in seconds (KAPL_STORM_SECONDS, 3 by default).
double StormSeconds() {
    const char* text = std::getenv("KAPL_STORM_SECONDS");
    return text != nullptr ? std::atof(text) : 3.0;
}

RecordingBuilder StormRecording(int32_t width, int32_t height) {
    RecordingBuilder recording({width, height, 0, 0, 0});
    for (int n = 0; n < 40; ++n) {
        if (n % 5 == 0) {
            recording.key(static_cast<uint8_t>(n + 1));
        } else {
            recording.delta(static_cast<uint8_t>(n + 1));
        }
        if (n % 2 == 0) recording.audio(0x90);
    }
    return recording;
}

// The longest any call may take in the storm, in microseconds. A call waits
// at most for a playback to end (a poll or two); the thread sanitizer makes
// every step many times slower, and the test command runs many tests at once.
#if defined(__SANITIZE_THREAD__)
constexpr int64_t LONGEST_CALL_US = 5000000;
#else
constexpr int64_t LONGEST_CALL_US = 1000000;
#endif

// Starts and shutdowns of the lifetime test (KAPL_LIFETIME_CYCLES, 1000 by
// default).
int LifetimeCycles() {
    const char* text = std::getenv("KAPL_LIFETIME_CYCLES");
    return text != nullptr ? std::atoi(text) : 1000;
}

int CountOpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) ++count;
        closedir(dir);
    }
    return count;
}

// A frame callback that now and then steers its own player, as applications
// do (pause at a frame, stop at the end of a clip, ask for a snapshot).
std::atomic<uint32_t> g_callbackSeed{1};
uint8_t g_callbackBuffers[MAX_PLAYERS][MAX_WIDTH * MAX_HEIGHT * 4];

void KAPL_CALLBACK SteeringCallback(int index, unsigned char*, unsigned char*, unsigned char*, int,
                                    int) {
    const uint32_t roll = g_callbackSeed.fetch_add(2654435761u) >> 24;
    switch (roll % 16) {
        case 0:
            KAPL_Stop(index);
            break;
        case 1:
            KAPL_Pause(index);
            break;
        case 2:
            KAPL_Play(index);
            break;
        case 3:
            KAPL_GetBitmap(index, g_callbackBuffers[index]);
            break;
        case 4:
            KAPL_StepForward(index);
            break;
        default:
            break;
    }
}

struct CallTimes {
    std::atomic<int64_t> longestMicroseconds{0};
    std::atomic<int> longestCall{-1};
    std::atomic<int64_t> calls{0};

    void note(int call, SteadyClock::duration took) {
        const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(took).count();
        ++calls;
        int64_t longest = longestMicroseconds.load();
        while (us > longest && !longestMicroseconds.compare_exchange_weak(longest, us)) {
        }
        if (us >= longest) longestCall = call;
    }
};

// One call of a storm thread: which call, on which player.
struct StormCall {
    int call;
    int player;
};

// Blows a storm: `threadCount` threads, each with random numbers of its own
// (seeded `seed` + its number), choose a call and make it until the storm's
// time is up, and each call is timed. A watchdog names the call a thread is
// stuck in when one never returns, instead of the test only running out of
// time.
void Blow(const char* name, unsigned threadCount, uint32_t seed, CallTimes& times,
          const std::function<StormCall(std::mt19937&)>& choose,
          const std::function<void(const StormCall&, std::mt19937&)>& make) {
    const auto deadline =
        SteadyClock::now() + std::chrono::milliseconds(static_cast<int>(StormSeconds() * 1000));
    std::vector<std::atomic<int>> inCall(threadCount), onPlayer(threadCount);
    for (unsigned t = 0; t < threadCount; ++t) inCall[t] = onPlayer[t] = -1;
    std::atomic<bool> joined{false};
    std::thread watchdog([&] {
        const auto limit = deadline + std::chrono::seconds(60);
        while (!joined && SteadyClock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (joined) return;
        for (unsigned t = 0; t < threadCount; ++t) {
            std::fprintf(stderr, "%s thread %u is still in call %d on player %d\n", name, t,
                         inCall[t].load(), onPlayer[t].load());
        }
        std::fflush(stderr);
        std::abort();
    });
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(seed + t);
            while (SteadyClock::now() < deadline) {
                const StormCall call = choose(random);
                const auto begin = SteadyClock::now();
                onPlayer[t] = call.player;
                inCall[t] = call.call;
                make(call, random);
                inCall[t] = -1;
                times.note(call.call, SteadyClock::now() - begin);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    joined = true;
    watchdog.join();
}

class Storm : public ::testing::Test {
  protected:
    void SetUp() override {
        services_ = fake_.services();
        services_.clock = &realClock_;  // pacing in real time, as in an application
        InstallServicesForTesting(&services_, fake_.decoderLibrary());
    }
    void TearDown() override { InstallServicesForTesting(nullptr); }

    void ExpectNothingLeft() {
        EXPECT_EQ(fake_.files.openHandles(), 0);
        EXPECT_EQ(fake_.files.badCloses.load(), 0);
        EXPECT_EQ(fake_.files.badUses.load(), 0);
        EXPECT_EQ(fake_.display.liveObjects(), 0);
        EXPECT_EQ(fake_.sound.liveObjects(), 0);
        EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    }

    FakePlatform fake_;
    platform::PosixClock realClock_;
    platform::Platform services_;
};

TEST_F(Storm, RandomCallsFromSeveralThreadsOnThirtyTwoPlayers) {
    const std::string small = StormRecording(32, 16).write();
    const std::string large = StormRecording(MAX_WIDTH, MAX_HEIGHT).write();
    const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, 0x31));
    const Bytes delta = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, 0x32));
    const Bytes audio = tools::EncodeRecord(tools::TYPE_AUDIO, Bytes(320, 0x90));
    const Bytes failing = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, FakeDecoder::FAIL_BYTE));
    static uint8_t buffers[MAX_PLAYERS][MAX_WIDTH * MAX_HEIGHT * 4];
    const KAPL_RECT rect{0, 0, 320, 240};

    ASSERT_EQ(KAPL_InitSDK(), 1);
    KAPL_RegisterNotify(WINDOW, 0x8400);
    KAPL_SetCallBack(&SteeringCallback);
    for (int i = 0; i < MAX_PLAYERS; ++i) ASSERT_EQ(KAPL_CreatePlayer(), i);

    CallTimes times;
    auto stream = [](int p, const Bytes& packet) {
        KAPL_WriteToStreamOneFrame(p, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    };
    Blow(
        "storm", 6, 1234, times,
        [](std::mt19937& random) {
            // Most calls go to a few players, so that they meet on them.
            const int p =
                static_cast<int>(random() % 4 == 0 ? random() % MAX_PLAYERS : random() % 4);
            return StormCall{static_cast<int>(random() % 24), p};
        },
        [&](const StormCall& c, std::mt19937& random) {
            const int p = c.player;
            switch (c.call) {
                case 0:
                    KAPL_OpenFile(p, (random() % 2 ? small : large).c_str());
                    break;
                case 1:
                case 2:
                    KAPL_Play(p);
                    break;
                case 3:
                    KAPL_Pause(p);
                    break;
                case 4:
                    KAPL_Stop(p);
                    break;
                case 5:
                    KAPL_StepForward(p);
                    break;
                case 6:
                    KAPL_GotoKeyFrame(p, static_cast<int>(random() % 50),
                                      static_cast<int>(random() % 2));
                    break;
                case 7:
                    KAPL_SetFPS(p, static_cast<int>(random() % 2), static_cast<int>(random() % 4));
                    break;
                case 8:
                    KAPL_PlayKeyFrame(p, random() % 3 == 0 ? 30 : 0);
                    break;
                case 9: {
                    const HeaderData header{KAPL_MAGIC,
                                            random() % 2 ? 32 : MAX_WIDTH,
                                            random() % 2 ? 16 : MAX_HEIGHT,
                                            0,
                                            0,
                                            0};
                    KAPL_OpenStream(p, &header, 0);
                    break;
                }
                case 10:
                    stream(p, key);
                    break;
                case 11:
                    stream(p, random() % 4 == 0 ? failing : delta);
                    break;
                case 12:
                    stream(p, audio);
                    break;
                case 13:
                    KAPL_CloseStream(p);
                    break;
                case 14:
                    KAPL_GetBitmap(p, buffers[p]);
                    break;
                case 15:
                    KAPL_SetVideoPreview(p, WINDOW, &rect, static_cast<int>(random() % 4 != 0));
                    break;
                case 16:
                    KAPL_SetAudioPreview(p, WINDOW, static_cast<int>(random() % 4 != 0));
                    break;
                case 17:
                    KAPL_RefreshWindow(p);
                    break;
                case 18:
                    KAPL_ZoomIn(p, static_cast<int>(random() % 3 != 0), 20, 10);
                    break;
                case 19:
                    KAPL_SetVideoCrop(p, static_cast<int>(random() % 16));
                    break;
                case 20: {
                    int offset = 0, number = 0, width = 0, height = 0;
                    HeaderData header{};
                    KAPL_GetCurFrameNum(p);
                    KAPL_GetTotalFrames(p);
                    KAPL_GetKeyFramePos(p, &offset, &number);
                    KAPL_GetBitmapSize(p, &width, &height);
                    KAPL_GetHeaderData(p, &header);
                    break;
                }
                case 21:
                    KAPL_ReleasePlayer(p);
                    KAPL_CreatePlayer();
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    break;
            }
        });

    const auto start = SteadyClock::now();
    KAPL_ReleaseSDK();
    times.note(-2, SteadyClock::now() - start);
    EXPECT_LT(times.longestMicroseconds.load(), LONGEST_CALL_US)
        << "call " << times.longestCall.load() << " of " << times.calls.load();
    ExpectNothingLeft();
}

// Callbacks that steer other players too, as a multi-channel application's
// do: they stop, release, open, play and close other players, ask for their
// snapshots, feed other streams and now and then shut the library down; and
// a UI thread answers synchronous messages from the callbacks (SendMessage,
// Control.Invoke) by calling the library. The application's threads make
// random calls meanwhile and start the library again when a callback has
// shut it down.
std::string g_crossPath;
std::atomic<bool> g_crossShutdowns{true};
Bytes g_crossKey;

std::atomic<SyncUiThread*> g_ui{nullptr};

// What the UI thread does on paint: calls that never wait for a player.
void PaintOnUi(int index) {
    static uint8_t buffers[MAX_PLAYERS][MAX_WIDTH * MAX_HEIGHT * 4];
    const KAPL_RECT rect{0, 0, 320, 240};
    int width = 0, height = 0;
    KAPL_RefreshWindow(index);
    KAPL_SetVideoPreview(index, WINDOW, &rect, 1);
    KAPL_GetBitmapSize(index, &width, &height);
    KAPL_GetBitmap(index, buffers[index]);
    KAPL_GetCurFrameNum(index);
    KAPL_ZoomIn(index, 1, 10, 10);
}

void KAPL_CALLBACK CrossCallback(int index, unsigned char*, unsigned char*, unsigned char*, int,
                                 int) {
    const uint32_t roll = g_callbackSeed.fetch_add(2654435761u);
    const int other = static_cast<int>((roll >> 8) % MAX_PLAYERS);
    switch ((roll >> 16) % 64) {
        case 0:
            KAPL_Stop(other);
            break;
        case 1:
            KAPL_ReleasePlayer(other);
            KAPL_CreatePlayer();
            break;
        case 2:
            KAPL_OpenFile(other, g_crossPath.c_str());
            break;
        case 3:
        case 4:
            KAPL_Play(other);
            break;
        case 5:
            KAPL_CloseStream(other);
            break;
        case 6:
            KAPL_GetBitmap(other, g_callbackBuffers[other]);
            break;
        case 7:
            KAPL_WriteToStreamOneFrame(other,
                                       reinterpret_cast<const StreamPacket*>(g_crossKey.data()), 0);
            break;
        case 8:
        case 9:
            if (SyncUiThread* ui = g_ui.load()) ui->send([index] { PaintOnUi(index); });
            break;
        case 10:
            KAPL_Stop(index);
            break;
        case 11:
            if ((roll & 0xFF) < 16 && g_crossShutdowns) KAPL_ReleaseSDK();
            break;
        default:
            break;
    }
}

TEST_F(Storm, CallbacksSteerOtherPlayersAndAUiThreadAnswersThem) {
    g_crossPath = StormRecording(32, 16).write();
    g_crossKey = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, 0x31));
    const Bytes delta = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, 0x32));
    const KAPL_RECT rect{0, 0, 320, 240};
    auto start = [] {
        KAPL_InitSDK();
        KAPL_RegisterNotify(WINDOW, 0x8400);
        KAPL_SetCallBack(&CrossCallback);
        for (int i = 0; i < MAX_PLAYERS; ++i) KAPL_CreatePlayer();
    };
    g_crossShutdowns = true;
    SyncUiThread ui;
    g_ui = &ui;
    start();

    CallTimes times;
    std::atomic<int> restarts{0};
    Blow(
        "cross storm", 5, 4321, times,
        [](std::mt19937& random) {
            const int p = static_cast<int>(random() % 8);
            return StormCall{static_cast<int>(random() % 14), p};
        },
        [&](const StormCall& c, std::mt19937& random) {
            const int p = c.player;
            switch (c.call) {
                case 0:
                    KAPL_OpenFile(p, g_crossPath.c_str());
                    break;
                case 1:
                case 2:
                    KAPL_Play(p);
                    break;
                case 3:
                    KAPL_Stop(p);
                    break;
                case 4: {
                    const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
                    KAPL_OpenStream(p, &header, 0);
                    break;
                }
                case 5:
                case 6:
                    KAPL_WriteToStreamOneFrame(
                        p, reinterpret_cast<const StreamPacket*>(g_crossKey.data()), 0);
                    KAPL_WriteToStreamOneFrame(
                        p, reinterpret_cast<const StreamPacket*>(delta.data()), 0);
                    break;
                case 7:
                    KAPL_CloseStream(p);
                    break;
                case 8:
                    KAPL_SetVideoPreview(p, WINDOW, &rect, 1);
                    break;
                case 9:
                    KAPL_SetAudioPreview(p, WINDOW, 1);
                    break;
                case 10:
                    KAPL_ReleasePlayer(p);
                    KAPL_CreatePlayer();
                    break;
                case 11:
                    KAPL_GotoKeyFrame(p, static_cast<int>(random() % 40), 0);
                    break;
                case 12:
                    // A callback shut the library down: start it again.
                    if (KAPL_CreatePlayer() == -1 && KAPL_GetTotalFrames(0) >= 0) {
                        int width = 0, height = 0;
                        if (KAPL_GetBitmapSize(p, &width, &height) && restarts < 1000) {
                            ++restarts;
                            start();
                        }
                    }
                    break;
                default:
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                    break;
            }
        });

    g_crossShutdowns = false;
    const auto begin = SteadyClock::now();
    KAPL_ReleaseSDK();
    times.note(-2, SteadyClock::now() - begin);
    g_ui = nullptr;
    EXPECT_LT(times.longestMicroseconds.load(), LONGEST_CALL_US)
        << "call " << times.longestCall.load() << " of " << times.calls.load();
    EXPECT_EQ(LivePlaybackThreads(), 0);
    ExpectNothingLeft();
}

// Start, play and shut down a thousand times (fewer where a sanitizer makes
// each start slow): no handle, object or memory
// is left behind (the leak sanitizer reports any block at exit).
TEST_F(Storm, AThousandLifetimesLeaveNothingBehind) {
    const std::string path = StormRecording(32, 16).write();
    const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, 0x31));
    const int descriptors = CountOpenDescriptors();
    const int cycles = LifetimeCycles();
    for (int cycle = 0; cycle < cycles; ++cycle) {
        ASSERT_EQ(KAPL_InitSDK(), 1);
        const int file = KAPL_CreatePlayer();
        const int stream = KAPL_CreatePlayer();
        KAPL_OpenFile(file, path.c_str());
        KAPL_SetAudioPreview(file, WINDOW, 1);
        const KAPL_RECT rect{0, 0, 64, 32};
        KAPL_SetVideoPreview(file, WINDOW, &rect, 1);
        KAPL_Play(file);
        const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
        KAPL_OpenStream(stream, &header, 0);
        KAPL_WriteToStreamOneFrame(stream, reinterpret_cast<const StreamPacket*>(key.data()), 0);
        if (cycle % 2) KAPL_ReleasePlayer(file);
        KAPL_ReleaseSDK();
        ASSERT_EQ(fake_.files.openHandles(), 0) << "cycle " << cycle;
        ASSERT_EQ(fake_.display.liveObjects(), 0) << "cycle " << cycle;
        ASSERT_EQ(fake_.sound.liveObjects(), 0) << "cycle " << cycle;
        ASSERT_EQ(fake_.decoder.liveContexts(), 0) << "cycle " << cycle;
    }
    EXPECT_EQ(CountOpenDescriptors(), descriptors);
    ExpectNothingLeft();
}

}  // namespace
}  // namespace kapl::testing
