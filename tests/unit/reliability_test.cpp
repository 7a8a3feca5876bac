// Calls from several application threads on one player, size changes under a
// pending snapshot, long waits, calls before start-up and the sound stop
// against the ring's start: each case is a fault an integrator met.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kaplsdk.h"
#include "playback/player_thread.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/unit/playback_fixture.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x5151);

class Reliability : public PlaybackTest {
  protected:
    int OpenStreamPlayer(int32_t width, int32_t height) {
        const int player = KAPL_CreatePlayer();
        EXPECT_EQ(OpenStreamAt(player, width, height), 1);
        return player;
    }
    int OpenStreamAt(int player, int32_t width, int32_t height) {
        header_ = HeaderData{KAPL_MAGIC, width, height, 0, 0, 0};
        return KAPL_OpenStream(player, &header_, 0);
    }
    void SendKey(int player, uint8_t value) {
        const Bytes packet = tools::EncodeRecord(tools::TYPE_KEY, Bytes(16, value));
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    static RecordingBuilder SizedRecording(int32_t width, int32_t height, int frames) {
        RecordingBuilder recording({width, height, 0, 0, 0});
        recording.key(1);
        for (int n = 1; n < frames; ++n) recording.delta(static_cast<uint8_t>(n + 1));
        return recording;
    }
    // Runs `body` on `threads` threads at once, `trials` times.
    static void RaceTrials(int trials, int threads, const std::function<void(int)>& body) {
        for (int trial = 0; trial < trials; ++trial) {
            std::atomic<int> ready{0};
            std::vector<std::thread> running;
            for (int t = 0; t < threads; ++t) {
                running.emplace_back([&, t] {
                    ready.fetch_add(1);
                    while (ready.load() < threads) {
                    }
                    body(t);
                });
            }
            for (std::thread& thread : running) thread.join();
        }
    }

    HeaderData header_{};
};

// A snapshot requested at one size is never written at another: the
// application sized its buffer for the size it was told.
TEST_F(Reliability, SnapshotAcrossASizeChangeIsDroppedNotWrittenPastTheBuffer) {
    struct Reopen {
        const char* name;
        bool asRecording;
    };
    for (const Reopen& reopen : {Reopen{"stream", false}, Reopen{"recording", true}}) {
        SCOPED_TRACE(reopen.name);
        FrameLog::Reset();
        KAPL_SetCallBack(&FrameLog::Callback);
        const int player = OpenStreamPlayer(16, 16);
        // Ends at an inaccessible page: a write past it faults, and the
        // fault costs the pictures up to the next key frame.
        GuardedBuffer buffer(16 * 16 * 4, GuardedBuffer::Edge::kEnd);
        ASSERT_EQ(KAPL_GetBitmap(player, buffer.data()), 1);
        if (reopen.asRecording) {
            KAPL_CloseStream(player);
            ASSERT_EQ(KAPL_OpenFile(player, SizedRecording(64, 64, 3).write().c_str()), 1);
            ASSERT_EQ(KAPL_Play(player), 1);
            ASSERT_TRUE(WaitForEnd(player));
        } else {
            ASSERT_EQ(OpenStreamAt(player, 64, 64), 1);
            SendKey(player, 1);
            const Bytes delta = tools::EncodeRecord(tools::TYPE_DELTA, Bytes(16, 2));
            KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(delta.data()),
                                       0);
        }
        EXPECT_EQ(g_players[player].snapshotPending.get(), 0);  // dropped
        EXPECT_EQ(FrameLog::Values(), reopen.asRecording ? (Bytes{1, 2, 3}) : (Bytes{1, 2}));
        KAPL_ReleasePlayer(player);
    }
    for (const Notice& n : fake_.notifier.notices()) EXPECT_NE(n.lParam, NOTIFY_SNAPSHOT_READY);
}

// Reopening at a larger size from the stream's own frame callback: the
// pending snapshot is served from the picture that was decoded, at its size.
TEST_F(Reliability, ReopenFromTheFrameCallbackServesTheSnapshotAtThePicturesSize) {
    const int player = OpenStreamPlayer(16, 16);
    GuardedBuffer buffer(16 * 16 * 4, GuardedBuffer::Edge::kEnd);
    ASSERT_EQ(KAPL_GetBitmap(player, buffer.data()), 1);
    FrameLog::onFrame = [&](const Delivered&) { OpenStreamAt(player, 64, 64); };
    SendKey(player, 5);
    FrameLog::onFrame = nullptr;
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    EXPECT_EQ(fake_.notifier.notices().size(), 1u);  // served
    EXPECT_EQ(g_players[player].width.get(), 64);
}

TEST_F(Reliability, ConcurrentPlayOnAStoppedPlayerNeverMakesTwoThreads) {
    const int player = OpenPlayer(SizedRecording(16, 16, 400));
    std::atomic<int> concurrent{0};
    std::atomic<int> most{0};
    std::atomic<int> decodes{0};
    fake_.decoder.onDecode = [&](const FakeDecoder::Decode&) {
        decodes.fetch_add(1);
        const int now = concurrent.fetch_add(1) + 1;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        concurrent.fetch_sub(1);
    };
    for (int trial = 0; trial < 50; ++trial) {
        const int before = fake_.threads.started.load();
        const int decodesBefore = decodes.load();
        RaceTrials(1, 2, [&](int) { KAPL_Play(player); });
        EXPECT_EQ(fake_.threads.started.load() - before, 1) << "trial " << trial;
        // A thread started twice would decode twice at once from here on.
        EXPECT_TRUE(WaitUntil([&] { return decodes.load() > decodesBefore + 2; }));
        KAPL_Stop(player);
    }
    EXPECT_EQ(most.load(), 1);
}

// A stop that waits must end when the playback it waited for has ended, even
// while another thread keeps starting the player again.
TEST_F(Reliability, StopReturnsWhileAnotherThreadRestartsThePlayer) {
    const int player = OpenPlayer(SizedRecording(16, 16, 50));
    ASSERT_EQ(KAPL_Play(player), 1);
    KAPL_Pause(player);
    ASSERT_TRUE(WaitForHold(player));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        KAPL_Stop(player);
        stopped = true;
    });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!stopped && Clock::now() < deadline) {
        KAPL_Play(player);
        KAPL_Pause(player);
    }
    EXPECT_TRUE(stopped.load());
    KAPL_Stop(player);
    stopper.join();
}

// A fault guard that lets a test act on each thread that enters it, before
// the guarded body runs.
class HookedGuard final : public platform::FaultGuard {
  public:
    explicit HookedGuard(platform::FaultGuard& inner) : inner_(inner) {}
    bool run(Body body, void* context) override {
        if (onEnter) onEnter();
        return inner_.run(body, context);
    }
    void releaseHandlers() override { inner_.releaseHandlers(); }

    std::function<void()> onEnter;  // set while no guarded body runs

  private:
    platform::FaultGuard& inner_;
};

// A packet written to a file player just as its playback thread starts is
// passed over without marking anything: the thread stays known as the
// player's own, or a call from its frame callback would wait for the thread
// itself and never return.
TEST_F(Reliability, APacketAsThePlaybackThreadStartsLeavesItThePlayersOwnThread) {
    const int player = OpenPlayer(SizedRecording(16, 16, 3));
    std::atomic<bool> released{false};
    fake_.threads.beforeRun = [&] {
        while (!released) std::this_thread::yield();
    };
    std::mutex mutex;
    std::vector<bool> ownThread;
    FrameLog::onFrame = [&](const Delivered& frame) {
        std::lock_guard lock(mutex);
        ownThread.push_back(DecodesSlot(g_players[frame.index], fake_.threads.currentThread()));
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    SendKey(player, 9);  // a file player passes packets over
    released = true;
    ASSERT_TRUE(WaitForEnd(player));
    SendKey(player, 9);
    FrameLog::onFrame = nullptr;
    fake_.threads.beforeRun = nullptr;

    EXPECT_EQ(ownThread, std::vector<bool>(3, true));
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 2, 3}));
    EXPECT_EQ(g_players[player].packetThread.get(), 0u);
}

TEST_F(Reliability, ConcurrentOpenFileLeaksAndDoubleClosesNothing) {
    const int player = KAPL_CreatePlayer();
    const std::string a = SizedRecording(16, 16, 2).write();
    const std::string b = SizedRecording(32, 16, 2).write();
    RaceTrials(200, 3, [&](int t) { KAPL_OpenFile(player, t == 1 ? b.c_str() : a.c_str()); });
    EXPECT_EQ(fake_.files.openHandles(), 1);  // the one the slot holds
    KAPL_ReleasePlayer(player);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(fake_.files.badCloses.load(), 0);
}

// A KAPL_Play that comes while KAPL_OpenFile closes the earlier recording
// waits for the open to finish: no thread is left reading the closed file.
TEST_F(Reliability, PlayDuringOpenFileNeverLeavesAThreadOnAClosedFile) {
    const int player = KAPL_CreatePlayer();
    RecordingBuilder recording({16, 16, 0, 0, 0});
    recording.key(1);
    for (int n = 0; n < 20; ++n) recording.delta(2);
    const std::string path = recording.write();
    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    std::atomic<bool> played{false};
    std::thread player2;
    std::atomic<bool> once{false};
    fake_.files.onClose = [&] {
        if (once.exchange(true)) return;
        player2 = std::thread([&] {
            KAPL_Play(player);
            played = true;
        });
        // Give a Play that does not wait time to start its thread, and the
        // thread time to read.
        const int reads = fake_.files.reads.load();
        WaitUntil([&] { return played.load() && fake_.files.reads.load() > reads; },
                  std::chrono::milliseconds(50));
    };
    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    player2.join();
    fake_.files.onClose = nullptr;
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(fake_.files.badUses.load(), 0);
    EXPECT_EQ(FrameLog::Values().size(), 21u);  // the new recording, played whole
    KAPL_ReleasePlayer(player);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(fake_.files.badCloses.load(), 0);
}

// 40 ms << 20 a frame: a stop still returns within a few polls.
TEST_F(Reliability, StopDuringALargeSlowDownReturnsWithinAFewPolls) {
    const int player = OpenPlayer(SizedRecording(16, 16, 3));
    KAPL_SetFPS(player, 0, 20);
    std::atomic<bool> waiting{false};
    fake_.clock.runInNextSleepOf(40, [&] { waiting = true; });
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return waiting.load(); }));
    KAPL_Stop(player);
    EXPECT_FALSE(PlaybackAlive(g_players[player]));
    // The wait went in slices, and the stop ended it before the frame.
    for (const VirtualClock::Sleep& sleep : fake_.clock.sleeps())
        EXPECT_LE(sleep.milliseconds, 40u);
    EXPECT_TRUE(FrameLog::Values().empty());
}

// The decoding thread had decided to start the ring (the fourth block) when
// the application paused: the ring must not play through the pause.
TEST_F(Reliability, PauseBetweenTheRingsPrimingAndItsStartKeepsItSilent) {
    RecordingBuilder recording;
    recording.key(1);
    for (int n = 0; n < 6; ++n) recording.audio(0x90);
    recording.delta(2);
    const int player = OpenPlayer(recording);
    ASSERT_EQ(KAPL_SetAudioPreview(player, nullptr, 1), 1);
    int unlocks = 0;
    fake_.sound.onWrite = [&] {
        if (++unlocks == 4) KAPL_Pause(player);  // after the fourth block is in the ring
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForHold(player));
    fake_.sound.onWrite = nullptr;
    const std::vector<std::string> calls = fake_.sound.calls();
    size_t lastStop = 0, lastPlay = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].rfind("stop ", 0) == 0) lastStop = i + 1;
        if (calls[i].rfind("play ", 0) == 0) lastPlay = i + 1;
    }
    EXPECT_GT(lastStop, lastPlay) << "the ring plays while the player is held";
    KAPL_Stop(player);
}

// A header whose picture size is beyond the limit is refused at open, with
// a reason, and leaves nothing sized from it: no surface, no decoder, no
// stream mode. The largest size allowed is taken.
TEST_F(Reliability, HeaderPictureSizesBeyondTheLimitAreRefusedAtOpen) {
    struct Case {
        int32_t width, height;
        bool taken;
    };
    const Case cases[] = {{65535, 65535, false}, {0x7FFFFFF0, 16, false}, {16, -2, false},
                          {0, 288, false},       {8193, 16, false},       {8192, 4353, false},
                          {8192, 4352, true},    {4352, 8192, true},      {16, 16, true}};
    const KAPL_RECT rect{0, 0, 64, 64};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int player = KAPL_CreatePlayer();
        RecordingBuilder recording({c.width, c.height, 0, 0, 0});
        recording.key(1);
        EXPECT_EQ(KAPL_OpenFile(player, recording.write().c_str()), c.taken ? 1 : 0);
        if (!c.taken) {
            char reason[256] = "";
            KAPL_GetLastErrorText(reason, sizeof reason);
            EXPECT_NE(std::string(reason).find("picture size"), std::string::npos) << reason;
            EXPECT_EQ(KAPL_SetVideoPreview(player, WINDOW, &rect, 1), 1);
            EXPECT_EQ(g_players[player].surface.get(), nullptr);
            EXPECT_EQ(g_players[player].width.get(), 0);
        }
        KAPL_ReleasePlayer(player);

        const int stream = KAPL_CreatePlayer();
        const HeaderData header{KAPL_MAGIC, c.width, c.height, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(stream, &header, 0), c.taken ? 1 : 0);
        if (!c.taken) {
            EXPECT_EQ(g_players[stream].streamMode.get(), 0);
            EXPECT_EQ(g_players[stream].width.get(), 0);
        }
        KAPL_ReleasePlayer(stream);
    }
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

// Signed arithmetic of the zoom window for the largest picture: no overflow
// (the undefined-behaviour sanitizer would stop here).
TEST_F(Reliability, ZoomOnTheLargestPictureStaysInRange) {
    const int player = KAPL_CreatePlayer();
    RecordingBuilder recording({KAPL_MAX_PICTURE_SIDE, 4352, 0, 0, 0});
    recording.key(1);
    ASSERT_EQ(KAPL_OpenFile(player, recording.write().c_str()), 1);
    KAPL_ZoomIn(player, 0, 0, 0);
    for (int step = 0; step < 3; ++step) KAPL_ZoomIn(player, 1, 0x7FFFFFF0, 0x7FFFFFF0);
    const platform::Rect window = g_players[player].srcRect.get();
    EXPECT_LE(window.left, window.right);
    EXPECT_LE(window.right, KAPL_MAX_PICTURE_SIDE);
    KAPL_ZoomIn(player, 0, 0, 0);
}

// Before the first KAPL_InitSDK the table already holds no file: nothing is
// closed or played. Run in a fresh process, where the library has never
// been started.
TEST(BeforeStart, CallsTouchNoDescriptor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool stdinOpen = fcntl(0, F_GETFD) != -1;
            KAPL_ReleasePlayer(5);
            const bool stillOpen = fcntl(0, F_GETFD) != -1;
            const int played = KAPL_Play(0);
            std::_Exit(stdinOpen && stillOpen && played == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kapl::testing
