// Callbacks that steer the application: each case is a way in which an
// integrator's callbacks, or threads that a callback waits for, call the
// library about any player. Every call must return: a case that hangs is
// ended by a watchdog that names it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kaplsdk.h"
#include "playback/lifecycle.h"
#include "playback/player_thread.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/sync_ui_thread.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using SteadyClock = std::chrono::steady_clock;

const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x5151);

// Aborts the test program, naming `what`, unless disarmed within `seconds`:
// a call that never returns fails here instead of running into the test
// runner's time limit.
class Watchdog {
  public:
    Watchdog(std::string what, int seconds = 60)
        : what_(std::move(what)), thread_([this, seconds] {
              std::unique_lock lock(mutex_);
              if (!disarmed_.wait_for(lock, std::chrono::seconds(seconds),
                                      [this] { return done_; })) {
                  std::fprintf(stderr, "never returned: %s\n", what_.c_str());
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        disarmed_.notify_all();
        thread_.join();
    }

  private:
    std::string what_;
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};

// Two threads meet: each waits (up to a bound) until both have arrived.
class Meeting {
  public:
    explicit Meeting(int parties) : parties_(parties) {}
    bool arrive() {
        arrived_.fetch_add(1);
        return WaitUntil([&] { return arrived_.load() >= parties_; },
                         std::chrono::milliseconds(10000));
    }

  private:
    const int parties_;
    std::atomic<int> arrived_{0};
};

RecordingBuilder LongRecording(int frames = 200) {
    RecordingBuilder recording;
    for (int n = 0; n < frames; ++n) {
        if (n % 10 == 0) {
            recording.key(static_cast<uint8_t>(n % 200 + 1));
        } else {
            recording.delta(static_cast<uint8_t>(n % 200 + 1));
        }
    }
    return recording;
}

class ControlPlane : public PlaybackTest {
  protected:
    int OpenStreamPlayer(int32_t width = 352, int32_t height = 288) {
        const int player = KAPL_CreatePlayer();
        header_ = HeaderData{KAPL_MAGIC, width, height, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header_, 0), 1);
        return player;
    }
    void SendKey(int player, uint8_t value) {
        const Bytes packet = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, value));
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    void ExpectNothingLeft() {
        EXPECT_EQ(fake_.files.openHandles(), 0);
        EXPECT_EQ(fake_.display.liveObjects(), 0);
        EXPECT_EQ(fake_.sound.liveObjects(), 0);
        EXPECT_EQ(fake_.decoder.liveContexts(), 0);
        EXPECT_EQ(LivePlaybackThreads(), 0);
    }

    HeaderData header_{};
};

// A "stop all channels" rule of a synchronised multi-channel player: two
// players' callbacks stop each other at the same moment.
TEST_F(ControlPlane, TwoFrameCallbacksStopEachOtherAtOnce) {
    const int a = OpenPlayer(LongRecording());
    const int b = OpenPlayer(LongRecording());
    Meeting meeting(2);
    std::atomic<int> stops{0};
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.value != 3) return;
        meeting.arrive();
        EXPECT_EQ(KAPL_Stop(frame.index == a ? b : a), 1);
        stops.fetch_add(1);
    };
    Watchdog watchdog("two callbacks stopping each other");
    ASSERT_EQ(KAPL_Play(a), 1);
    ASSERT_EQ(KAPL_Play(b), 1);
    ASSERT_TRUE(WaitForEnd(a));
    ASSERT_TRUE(WaitForEnd(b));
    EXPECT_EQ(stops.load(), 2);
    EXPECT_TRUE(EndNotices().empty());  // stopped, not ended by themselves
}

// KAPL_ReleaseSDK on the application's thread while a callback calls it too:
// both return, the library is released once, and it starts again.
TEST_F(ControlPlane, ReleaseSdkOnTheApplicationThreadMeetsOneFromACallback) {
    const int player = OpenPlayer(LongRecording());
    OpenPlayer(LongRecording());
    std::atomic<bool> inCallback{false}, applicationCalled{false};
    std::atomic<int> callbackResult{-1};
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.index != player || frame.value != 3) return;
        inCallback = true;
        WaitUntil([&] { return applicationCalled.load(); });
        // The application's shutdown is under way and waits for this thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        callbackResult = KAPL_ReleaseSDK();
    };
    Watchdog watchdog("KAPL_ReleaseSDK on two threads at once");
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }));
    applicationCalled = true;
    EXPECT_EQ(KAPL_ReleaseSDK(), 1);
    EXPECT_TRUE(WaitUntil([&] { return callbackResult.load() != -1; }));
    EXPECT_EQ(callbackResult.load(), 1);
    EXPECT_EQ(fake_.decoder.releases(), 1);
    ExpectNothingLeft();
    FrameLog::onFrame = nullptr;
    EXPECT_EQ(KAPL_InitSDK(), 1);
}

// A shutdown asked for from a callback, then KAPL_InitSDK on the application's
// thread: the start carries the shutdown out and starts the library again.
TEST_F(ControlPlane, InitSdkAfterAShutdownAskedFromACallbackStartsAgain) {
    const int player = OpenPlayer(LongRecording());
    std::atomic<bool> asked{false};
    std::atomic<bool> letGo{false};
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.value != 2) return;
        EXPECT_EQ(KAPL_ReleaseSDK(), 1);
        asked = true;
        WaitUntil([&] { return letGo.load(); }, std::chrono::milliseconds(200));
    };
    Watchdog watchdog("KAPL_InitSDK after a shutdown asked from a callback");
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return asked.load(); }));
    EXPECT_EQ(KAPL_CreatePlayer(), -1);  // refused while the shutdown is pending
    letGo = true;
    EXPECT_EQ(KAPL_InitSDK(), 1);
    EXPECT_EQ(fake_.decoder.releases(), 1);
    EXPECT_EQ(KAPL_CreatePlayer(), 0);
}

// A stream's callback hands work to the UI thread synchronously, and the UI
// thread calls the library for that stream.
TEST_F(ControlPlane, StreamCallbackWaitingForTheUiThreadThatCallsTheLibrary) {
    const int player = OpenStreamPlayer();
    const KAPL_RECT rect{0, 0, 352, 288};
    ASSERT_EQ(KAPL_SetVideoPreview(player, WINDOW, &rect, 1), 1);
    SyncUiThread ui;
    std::vector<int> results;
    FrameLog::onFrame = [&](const Delivered& frame) {
        ui.send([&] {
            results.push_back(KAPL_RefreshWindow(frame.index));
            results.push_back(KAPL_SetVideoPreview(frame.index, WINDOW, &rect, 1));
            results.push_back(KAPL_GetCurFrameNum(frame.index));
            int width = 0, height = 0;
            results.push_back(KAPL_GetBitmapSize(frame.index, &width, &height));
        });
    };
    {
        Watchdog watchdog("a packet whose callback waits for the UI thread");
        SendKey(player, 7);
        SendKey(player, 8);
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 0, 1, 1, 1, 0, 1}));
    EXPECT_EQ(FrameLog::Values(), (Bytes{7, 8}));
}

// A callback passes the library a bad pointer in a call about another
// player: the fault is survived, and nothing of the other player stays locked.
struct BadCall {
    const char* name;
    std::function<void(int other)> call;
};

void PrintTo(const BadCall& call, std::ostream* out) {
    *out << call.name;
}

class BadPointerFromACallback : public ControlPlane,
                                public ::testing::WithParamInterface<BadCall> {};

TEST_P(BadPointerFromACallback, LeavesNoLockOfTheOtherPlayerHeld) {
    const BadCall& bad = GetParam();
    const int player = OpenPlayer(LongRecording(20));
    const int other = OpenPlayer(LongRecording());
    std::atomic<int> faulted{0};
    std::vector<int> after;
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.index != player) return;
        if (frame.value == 2) {
            faulted.fetch_add(1);
            bad.call(other);
        } else if (frame.value == 11) {
            // The next key frame, on the same thread: nothing it took stays.
            char reason[64];
            after.push_back(KAPL_GetLastErrorText(reason, sizeof reason) >= 0);
            after.push_back(KAPL_SetVideoPreview(other, WINDOW, nullptr, 0));
            after.push_back(KAPL_RefreshWindow(other));
        }
    };
    Watchdog watchdog(std::string("the other player after a bad pointer in ") + bad.name);
    ASSERT_EQ(KAPL_Play(other), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(faulted.load(), 1);
    EXPECT_EQ(after, (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(KAPL_Stop(other), 1);
    EXPECT_EQ(KAPL_SetVideoPreview(other, WINDOW, nullptr, 0), 1);
    EXPECT_EQ(KAPL_Play(other), 1);
    EXPECT_EQ(KAPL_ReleasePlayer(other), 1);
    char reason[64];
    EXPECT_GE(KAPL_GetLastErrorText(reason, sizeof reason), 0);
    EXPECT_EQ(KAPL_ReleaseSDK(), 1);
    ExpectNothingLeft();
}

const auto* const BAD_RECT = reinterpret_cast<const KAPL_RECT*>(uintptr_t{64});
const auto* const BAD_HEADER = reinterpret_cast<const HeaderData*>(uintptr_t{64});
const auto* const BAD_PATH = reinterpret_cast<const char*>(uintptr_t{64});
auto* const BAD_BUFFER = reinterpret_cast<char*>(uintptr_t{64});

INSTANTIATE_TEST_SUITE_P(
    Calls, BadPointerFromACallback,
    ::testing::Values(BadCall{"SetVideoPreview",
                              [](int other) { KAPL_SetVideoPreview(other, WINDOW, BAD_RECT, 1); }},
                      BadCall{"OpenStream",
                              [](int other) { KAPL_OpenStream(other, BAD_HEADER, 0); }},
                      BadCall{"OpenFile", [](int other) { KAPL_OpenFile(other, BAD_PATH); }},
                      BadCall{"GetLastErrorText",
                              [](int other) {
                                  KAPL_Play(-1 - other);  // a reason to copy
                                  KAPL_GetLastErrorText(BAD_BUFFER, 64);
                              }}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// After KAPL_ReleaseSDK, as before the first KAPL_InitSDK, every call that
// opens, starts or makes something is refused with a reason, and nothing is
// opened or made.
TEST_F(ControlPlane, AfterReleaseSdkCallsThatOpenStartOrMakeAreRefused) {
    const std::string path = LongRecording(5).write();
    const int player = OpenPlayer(LongRecording(5));
    KAPL_ReleaseSDK();
    const int opens = fake_.files.opens.load();
    const int decoderOpens = fake_.decoder.opens();
    const HeaderData header{KAPL_MAGIC, 352, 288, 0, 0, 0};
    const KAPL_RECT rect{0, 0, 352, 288};
    struct Case {
        const char* name;
        std::function<int()> call;
        int refused;
    };
    const Case cases[] = {
        {"OpenFile", [&] { return KAPL_OpenFile(player, path.c_str()); }, 0},
        {"OpenFileUtf8", [&] { return KAPL_OpenFileUtf8(player, path.c_str()); }, 0},
        {"Play", [&] { return KAPL_Play(player); }, 0},
        {"OpenStream", [&] { return KAPL_OpenStream(player, &header, 0); }, 0},
        {"CreatePlayer", [&] { return KAPL_CreatePlayer(); }, -1},
        {"SetVideoPreview", [&] { return KAPL_SetVideoPreview(player, WINDOW, &rect, 1); }, 0},
        {"SetAudioPreview", [&] { return KAPL_SetAudioPreview(player, WINDOW, 1); }, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.refused) << c.name;
        char reason[128] = "";
        KAPL_GetLastErrorText(reason, sizeof reason);
        EXPECT_NE(std::string(reason).find("not started"), std::string::npos)
            << c.name << ": " << reason;
    }
    SendKey(player, 1);  // a packet after the shutdown is passed over
    EXPECT_EQ(fake_.files.opens.load(), opens);
    EXPECT_EQ(fake_.decoder.opens(), decoderOpens);
    EXPECT_EQ(fake_.display.liveObjects(), 0);
    EXPECT_EQ(fake_.sound.liveObjects(), 0);
    EXPECT_EQ(LivePlaybackThreads(), 0);
    EXPECT_EQ(KAPL_InitSDK(), 1);  // and the library starts again
}

// A player slowed to a frame every 40 << 25 ms (15 days) obeys every request
// within one wait slice and a frame: the next frame comes at once, and the
// one after it follows the request.
struct SlowRequest {
    const char* name;
    std::function<void(int player)> ask;
    // The frame value that shows the request was obeyed (0: the next frame).
    uint8_t awaited;
    int32_t pauseAfter;  // pauseState once obeyed
};

void PrintTo(const SlowRequest& request, std::ostream* out) {
    *out << request.name;
}

class SlowedPlayer : public ControlPlane, public ::testing::WithParamInterface<SlowRequest> {};

TEST_P(SlowedPlayer, ObeysTheRequestWithinASliceAndAFrame) {
    const SlowRequest& request = GetParam();
    const int player = OpenPlayer(LongRecording(60));
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitUntil([] { return FrameLog::Frames().size() >= 2; }));
    KAPL_SetFPS(player, 0, 25);
    // In the slowed wait: slices of 40 ms.
    ASSERT_TRUE(WaitUntil([&] {
        int slices = 0;
        for (uint32_t ms : fake_.clock.sleepsOf(playbackThread_.load())) slices += ms == 40;
        return slices >= 5;
    }));
    const size_t before = FrameLog::Frames().size();
    const uint32_t askedAt = fake_.clock.tickCount();
    request.ask(player);
    uint32_t obeyedAt = 0;
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<Delivered> frames = FrameLog::Frames();
        for (size_t i = before; i < frames.size(); ++i) {
            if (request.awaited == 0 || frames[i].value == request.awaited) {
                obeyedAt = frames[i].tick;
                return true;
            }
        }
        return false;
    })) << request.name;
    // Virtual time: one slice for the frame in the slowed wait, then at most
    // two frame intervals.
    EXPECT_LE(obeyedAt - askedAt, 40u + 2 * 40u) << request.name;
    EXPECT_TRUE(WaitUntil([&] { return g_players[player].pauseState.get() == request.pauseAfter; }))
        << request.name;
    KAPL_Stop(player);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SlowedPlayer,
    ::testing::Values(SlowRequest{"NormalSpeed", [](int p) { KAPL_SetFPS(p, 0, 0); }, 0,
                                  PAUSE_NONE},
                      SlowRequest{"Pause", [](int p) { KAPL_Pause(p); }, 0, PAUSE_HOLD},
                      SlowRequest{"Step", [](int p) { KAPL_StepForward(p); }, 0, PAUSE_HOLD},
                      SlowRequest{"Seek",
                                  [](int p) {
                                      KAPL_SetFPS(p, 0, 0);
                                      KAPL_GotoKeyFrame(p, 41, 0);
                                  },
                                  41, PAUSE_NONE}),
    [](const ::testing::TestParamInfo<SlowRequest>& info) { return std::string(info.param.name); });

// A call made on a decoding thread about another player whose thread is
// ending asks for the work and returns; the ending thread carries it out.
TEST_F(ControlPlane, OpenAndPlayFromAnotherPlayersCallbackAreCarriedOutAsItEnds) {
    const int player = OpenPlayer(LongRecording(20));
    const int other = OpenPlayer(LongRecording());
    const std::string next = RecordingBuilder().key(99).delta(98).write();
    std::vector<int> results;
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.index != player || frame.value != 3) return;
        results.push_back(KAPL_Stop(other));
        results.push_back(KAPL_OpenFile(other, next.c_str()));
        results.push_back(KAPL_Play(other));
    };
    Watchdog watchdog("open and play from another player's callback");
    ASSERT_EQ(KAPL_Play(other), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1}));
    ASSERT_TRUE(WaitUntil([&] {
        for (const Delivered& d : FrameLog::Frames())
            if (d.index == other && d.value == 98) return true;
        return false;
    }));
    ASSERT_TRUE(WaitForEnd(other));
    EXPECT_EQ(fake_.files.openHandles(), 2);  // the player's own and the new one
    EXPECT_EQ(fake_.files.badCloses.load(), 0);
    EXPECT_EQ(fake_.files.badUses.load(), 0);
}

// Releases from another player's callback: the player with a thread is
// released by that thread as it ends, a stream player at once.
TEST_F(ControlPlane, ReleasePlayerFromAnotherPlayersCallback) {
    const int player = OpenPlayer(LongRecording(20));
    const int playing = OpenPlayer(LongRecording());
    const int stream = OpenStreamPlayer();
    FrameLog::onFrame = [&](const Delivered& frame) {
        if (frame.index != player || frame.value != 3) return;
        EXPECT_EQ(KAPL_ReleasePlayer(playing), 1);
        EXPECT_EQ(KAPL_ReleasePlayer(stream), 1);
        EXPECT_EQ(g_players[stream].id.get(), -1);
    };
    Watchdog watchdog("releases from another player's callback");
    ASSERT_EQ(KAPL_Play(playing), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    ASSERT_TRUE(WaitForEnd(playing));
    EXPECT_EQ(g_players[playing].id.get(), -1);
    EXPECT_EQ(fake_.files.openHandles(), 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

#ifdef KAPL_LOCK_CHECKS
// Debug and sanitizer builds check the locks: the application entered with a
// library mutex held, or a mutex taken out of rank order, aborts at once
// with a message instead of deadlocking some day.
TEST(LockChecksDeathTest, AbortOnACallbackUnderALockAndOnRanksOutOfOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            platform::MutexHolder hold(g_players[3].control);
            platform::CheckNoLockHeld("the frame callback");
        },
        "the application called while a library mutex is held: the frame callback");
    EXPECT_DEATH(
        {
            platform::Mutex library(platform::LockRank::kLibrary);
            platform::MutexHolder slot(g_players[3].control);
            library.lock();
        },
        "out of rank order");
    EXPECT_DEATH(
        {
            platform::MutexHolder first(g_players[3].control);
            platform::MutexHolder second(g_players[4].control);
        },
        "out of rank order");
}
#endif

}  // namespace
}  // namespace kapl::testing
