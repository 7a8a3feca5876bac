// Audio preview: the sound device and each player's ring, where blocks are
// written, when a ring starts and stops, and what a failing device costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audio/ring_watch.h"
#include "playback/lifecycle.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Handles that are only numbers to these tests: the fake device's call log prints the first as
// 0x51. The second differs so that a test can switch audio on again with another window.
const KAPL_WINDOW WINDOW = reinterpret_cast<KAPL_WINDOW>(0x51);
const KAPL_WINDOW kOtherWindow = reinterpret_cast<KAPL_WINDOW>(0x52);

class AudioOutput : public PlaybackTest {
  protected:
    // A stream player past its first key frame, its audio preview on.
    int AudioPlayer() {
        const int player = KAPL_CreatePlayer();
        const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        Send(player, tools::TYPE_KEY, 1);
        EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 1);
        return player;
    }
    static void Send(int player, uint32_t type, uint8_t value, uint32_t length = 16) {
        const Bytes packet = tools::EncodeRecord(type, Bytes(length, value));
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    static void Block(int player, uint8_t value = 0x90) {
        Send(player, tools::TYPE_AUDIO, value, 320);
    }
    static void Video(int player) { Send(player, tools::TYPE_DELTA, 2); }
    Calls SoundCalls() const { return fake_.sound.calls(); }
    // The calls that move a ring: everything but the writes.
    Calls RingMoves() const {
        Calls moves;
        for (const std::string& call : SoundCalls())
            if (call.rfind("write ", 0) != 0) moves.push_back(call);
        return moves;
    }
    // The offsets at which blocks were written, in order.
    std::vector<int> LockOffsets() const {
        std::vector<int> offsets;
        for (const std::string& call : SoundCalls())
            if (call.rfind("write ", 0) == 0)
                offsets.push_back(std::stoi(call.substr(call.find(' ', 6) + 1)));
        return offsets;
    }
};

TEST_F(AudioOutput, SwitchingOnMakesTheDeviceAndARing) {
    const int player = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 1);
    EXPECT_EQ(SoundCalls(), (Calls{"open", "createRing 0x51"}));
    EXPECT_NE(g_players[player].soundBuffer.get(), nullptr);
    EXPECT_EQ(g_players[player].audioOn.get(), 1);
    EXPECT_EQ(g_players[player].soundPlaying.get(), 0);
}

TEST_F(AudioOutput, SwitchingOffStopsTheRingAndOnAgainKeepsIt) {
    const int player = AudioPlayer();
    platform::SoundRing* ring = g_players[player].soundBuffer.get();
    for (int i = 0; i < 4; ++i) Block(player);
    ASSERT_EQ(g_players[player].soundPlaying.get(), 1);
    fake_.sound.clearCalls();
    EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 0), 1);
    EXPECT_EQ(SoundCalls(), Calls{"stop ring#1"});
    EXPECT_EQ(g_players[player].audioOn.get(), 0);
    EXPECT_EQ(g_players[player].soundPlaying.get(), 1);  // kept
    Block(player);
    Video(player);
    EXPECT_EQ(SoundCalls(), Calls{"stop ring#1"});  // nothing written or counted while off

    fake_.sound.clearCalls();
    EXPECT_EQ(KAPL_SetAudioPreview(player, kOtherWindow, 1), 1);
    EXPECT_EQ(SoundCalls(), Calls{});  // the same ring, no new cooperative level
    EXPECT_EQ(g_players[player].soundBuffer.get(), ring);
    EXPECT_EQ(g_players[player].soundPlaying.get(), 0);  // primes anew
}

// Positions are byte offsets into the ring and multiples of 320. `moves` holds the calls expected
// besides locks and unlocks, and `writePosAfter` is startPos plus 1280, less 32000 when that
// passes the end.
struct PrimingCase {
    const char* name;
    int startPos;
    std::vector<int> offsets;  // of the four blocks
    Calls moves;
    int writePosAfter;
};

class Priming : public AudioOutput, public ::testing::WithParamInterface<PrimingCase> {};

TEST_P(Priming, TheFourthBlockStartsTheRingFourBlocksBehind) {
    const PrimingCase& c = GetParam();
    const int player = AudioPlayer();
    g_players[player].ringWritePos.set(c.startPos);
    fake_.sound.clearCalls();
    for (int i = 0; i < 4; ++i) Block(player, static_cast<uint8_t>(0x81 + i));
    EXPECT_EQ(LockOffsets(), c.offsets);
    EXPECT_EQ(RingMoves(), c.moves);
    EXPECT_EQ(g_players[player].ringWritePos.get(), c.writePosAfter);
    EXPECT_EQ(g_players[player].ringPrimeCount.get(), 0);
    EXPECT_EQ(g_players[player].soundPlaying.get(), 1);
    // The bytes went into the ring unchanged, each block at its offset.
    const Bytes ring = fake_.sound.ringBytes(g_players[player].soundBuffer.get());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Bytes(ring.begin() + c.offsets[i], ring.begin() + c.offsets[i] + 320),
                  Bytes(320, static_cast<uint8_t>(0x81 + i)));
}

// In AcrossTheEnd the second block ends at 32000 and the position wraps to 0, which sets the play
// position to 32000 - 1280 = 30720 although the ring isn't playing yet. The start then sets it to
// 640 - 1280 + 32000 = 31360. AtZero shows that writing at offset 0 does not by itself cause the
// first of these moves; the wrap does.
INSTANTIATE_TEST_SUITE_P(
    Starts, Priming,
    ::testing::Values(
        PrimingCase{
            "AtZero", 0, {0, 320, 640, 960}, {"setPlayPosition ring#1 0", "play ring#1"}, 1280},
        PrimingCase{"AtSixForty",
                    640,
                    {640, 960, 1280, 1600},
                    {"setPlayPosition ring#1 640", "play ring#1"},
                    1920},
        PrimingCase{"AcrossTheEnd",
                    31360,
                    {31360, 31680, 0, 320},
                    {"setPlayPosition ring#1 30720", "setPlayPosition ring#1 31360", "play ring#1"},
                    640}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioOutput, APlayingRingGetsItsLeadBackAtEveryWrap) {
    const int player = AudioPlayer();
    for (int i = 0; i < 4; ++i) Block(player);
    g_players[player].ringWritePos.set(31680);
    fake_.sound.clearCalls();
    Block(player);
    Block(player);
    EXPECT_EQ(LockOffsets(), (std::vector<int>{31680, 0}));
    EXPECT_EQ(RingMoves(), Calls{"setPlayPosition ring#1 30720"});
}

// Each audio block sets the count of video frames back, so three rounds of four frames and a block
// never reach five, though they hold twelve frames. After the stop, soundPlaying is 0: further
// frames make no second stop call, and four new blocks are needed before the ring plays again.
TEST_F(AudioOutput, TheFifthVideoFrameWithoutAudioStopsTheRingOnce) {
    const int player = AudioPlayer();
    for (int i = 0; i < 4; ++i) Block(player);
    // Never more than four frames between blocks: never stopped.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) Video(player);
        Block(player);
    }
    fake_.sound.clearCalls();
    for (int i = 0; i < 4; ++i) Video(player);
    EXPECT_EQ(SoundCalls(), Calls{});
    Video(player);
    EXPECT_EQ(SoundCalls(), Calls{"stop ring#1"});
    EXPECT_EQ(g_players[player].soundPlaying.get(), 0);
    Video(player);
    EXPECT_EQ(SoundCalls().size(), 1u);
    for (int i = 0; i < 4; ++i) Block(player);
    EXPECT_EQ(RingMoves().back(), "play ring#1");
}

// Two players with audio on each play their own sound: each ring takes its
// own blocks one after the other, with no gap and no stale block between
// them, and starts at its own fourth block.
TEST_F(AudioOutput, EachRingHasItsOwnPositionAndStartCount) {
    const int a = AudioPlayer();
    const int b = AudioPlayer();
    fake_.sound.clearCalls();
    for (int i = 0; i < 3; ++i) {
        Block(a, static_cast<uint8_t>(0xA0 + i));
        Block(b, static_cast<uint8_t>(0xB0 + i));
    }
    EXPECT_EQ(LockOffsets(), (std::vector<int>{0, 0, 320, 320, 640, 640}));
    EXPECT_EQ(RingMoves(), Calls{});
    Block(b, 0xB3);  // B's fourth block starts B's ring, not A's
    EXPECT_EQ(RingMoves(), (Calls{"setPlayPosition ring#2 0", "play ring#2"}));
    EXPECT_EQ(g_players[a].soundPlaying.get(), 0);
    Block(a, 0xA3);
    EXPECT_EQ(RingMoves().back(), "play ring#1");
    for (const auto& [player, first] : {std::pair{a, 0xA0}, std::pair{b, 0xB0}}) {
        const Bytes ring = fake_.sound.ringBytes(g_players[player].soundBuffer.get());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(Bytes(ring.begin() + i * 320, ring.begin() + (i + 1) * 320),
                      Bytes(320, static_cast<uint8_t>(first + i)))
                << "player " << player << " block " << i;
    }
}

TEST_F(AudioOutput, PlayersOnTwoThreadsEachFillTheirOwnRingInOrder) {
    const int a = AudioPlayer();
    const int b = AudioPlayer();
    fake_.sound.clearCalls();
    auto feed = [](int player) {
        for (int i = 0; i < 100; ++i) Block(player, static_cast<uint8_t>(i));
    };
    std::thread first(feed, a), second(feed, b);
    first.join();
    second.join();
    for (int player : {a, b}) {
        EXPECT_EQ(g_players[player].ringWritePos.get(), 0);  // a whole ring: back at its start
        const Bytes ring = fake_.sound.ringBytes(g_players[player].soundBuffer.get());
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(ring[static_cast<size_t>(i) * 320], i) << "player " << player;
    }
}

TEST_F(AudioOutput, ALostRingIsRestoredAndAFailedLockStillMovesOn) {
    const int player = AudioPlayer();
    fake_.sound.clearCalls();
    fake_.sound.lostWrites = 1;
    Block(player, 0x11);
    EXPECT_EQ(SoundCalls(), (Calls{"write ring#1 0 320", "restore ring#1", "write ring#1 0 320"}));
    fake_.sound.failWrites = true;
    for (int i = 0; i < 3; ++i) Block(player, 0x22);  // not written, but counted
    fake_.sound.failWrites = false;
    EXPECT_EQ(g_players[player].ringWritePos.get(), 1280);
    EXPECT_EQ(RingMoves(), (Calls{"restore ring#1", "setPlayPosition ring#1 0", "play ring#1"}));
    const Bytes ring = fake_.sound.ringBytes(g_players[player].soundBuffer.get());
    EXPECT_EQ(Bytes(ring.begin(), ring.begin() + 320), Bytes(320, 0x11));
    EXPECT_EQ(Bytes(ring.begin() + 320, ring.begin() + 1280), Bytes(960, 0));
}

TEST_F(AudioOutput, WithoutADeviceAudioIsOnButNothingIsPlayed) {
    fake_.sound.failOpen = true;
    const int player = AudioPlayer();
    EXPECT_EQ(g_players[player].audioOn.get(), 1);
    EXPECT_EQ(g_players[player].soundBuffer.get(), nullptr);
    for (int i = 0; i < 6; ++i) Block(player);
    for (int i = 0; i < 6; ++i) Video(player);
    EXPECT_EQ(SoundCalls(), Calls{"open"});  // the fake, then the table's "no device"
    // A later call tries again.
    fake_.sound.failOpen = false;
    EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 1);
    EXPECT_EQ(SoundCalls().back(), "createRing 0x51");
}

TEST_F(AudioOutput, ARingThatCannotBeMadeIsReported) {
    fake_.sound.failRing = true;
    const int player = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 0);
    EXPECT_EQ(g_players[player].audioOn.get(), 0);
    EXPECT_EQ(g_sound.get(), &fake_.sound);  // the device stays
    fake_.sound.failRing = false;
    fake_.sound.clearCalls();
    EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 1);
    EXPECT_EQ(SoundCalls(), Calls{"createRing 0x51"});  // on the device already open
}

// The values just outside 0 to 31 are tried, one switching on and one switching off. The result is
// 1, as for success, so the unchanged table and the empty call log are what show that the call did
// nothing.
TEST_F(AudioOutput, ARefusedIndexChangesNothing) {
    const auto before = TableSnapshot();
    EXPECT_EQ(KAPL_SetAudioPreview(-1, WINDOW, 1), 1);
    EXPECT_EQ(KAPL_SetAudioPreview(32, WINDOW, 0), 1);
    EXPECT_EQ(TableSnapshot(), before);
    EXPECT_EQ(SoundCalls(), Calls{});
}

TEST_F(AudioOutput, ANewRingIsWrittenFromItsStart) {
    const int player = AudioPlayer();
    Block(player);
    Block(player);
    KAPL_ReleaseSDK();
    EXPECT_EQ(g_sound.get(), nullptr);
    KAPL_InitSDK();
    const int again = AudioPlayer();
    fake_.sound.clearCalls();
    for (int i = 0; i < 4; ++i) Block(again);  // its own four blocks start it
    EXPECT_EQ(LockOffsets(), (std::vector<int>{0, 320, 640, 960}));
    EXPECT_EQ(RingMoves(), (Calls{"setPlayPosition ring#2 0", "play ring#2"}));
}

// File playback: the sound follows pause, play, seeks and the end.
class AudioPlayback : public AudioOutput {
  protected:
    // `frames` video frames, each followed by an audio block.
    static RecordingBuilder Recording(int frames) {
        // Frame i carries the value i + 1, so the callbacks can tell frames apart. Key frames fall
        // on i = 0, 10, 20 and so on, with the values 1, 11 and 21.
        RecordingBuilder recording;
        for (int i = 0; i < frames; ++i) {
            if (i % 10 == 0)
                recording.key(static_cast<uint8_t>(i + 1));
            else
                recording.delta(static_cast<uint8_t>(i + 1));
            recording.audio();
        }
        return recording;
    }
    // Plays up to the frame whose value is `holdAt` and pauses from that frame's own callback, so
    // that playback stops at a known place and not after some time. The callback must be set
    // before KAPL_Play, or the frame could pass unseen. It is removed once playback holds, so that
    // a later play or seek isn't paused again.
    int StartedPlayer(const RecordingBuilder& recording, uint8_t holdAt) {
        const int player = OpenPlayer(recording);
        EXPECT_EQ(KAPL_SetAudioPreview(player, WINDOW, 1), 1);
        FrameLog::onFrame = [player, holdAt](const Delivered& d) {
            if (d.value == holdAt) KAPL_Pause(player);
        };
        EXPECT_EQ(KAPL_Play(player), 1);
        EXPECT_TRUE(WaitForHold(player));
        FrameLog::onFrame = nullptr;
        return player;
    }
    size_t Plays() const {
        const Calls calls = SoundCalls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), "play ring#1"));
    }
};

// Seven blocks come before frame 8, more than the four needed, so the ring has started once before
// the pause. The pause leaves soundPlaying at 1, but playing on counts four blocks afresh and
// starts the ring a second time.
TEST_F(AudioPlayback, PauseStopsTheSoundAndPlayStartsItFourBlocksLater) {
    const int player = StartedPlayer(Recording(30), 8);
    EXPECT_EQ(Plays(), 1u);
    EXPECT_EQ(RingMoves().back(), "stop ring#1");  // the pause
    EXPECT_EQ(g_players[player].soundPlaying.get(), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(Plays(), 2u);
    EXPECT_EQ(RingMoves().back(), "stop ring#1");  // the end of the thread
}

// Key frames 0, 10 and 20 of the 30 leave at least ten blocks to the end, so whichever one the
// seek lands on, enough sound follows for a new start. The log is cleared after the pause so that
// its first move is the seek's stop.
TEST_F(AudioPlayback, ASeekThatPlaysOnStartsTheSoundAgain) {
    const int player = StartedPlayer(Recording(30), 8);
    fake_.sound.clearCalls();
    ASSERT_EQ(KAPL_GotoKeyFrame(player, 15, 0), 1);
    ASSERT_TRUE(WaitForEnd(player));
    const Calls moves = RingMoves();
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves.front(), "stop ring#1");  // the seek
    EXPECT_EQ(Plays(), 1u);                   // after the key frame's blocks
}

// A live stream's ring plays on only while packets come: the ring watch
// stops it once no packet has come for the ring's lead time. Time is the
// virtual clock's; the watch looks again when its real timeout runs out, so
// the waits below are for the watch's next look, not for time to pass.
class StreamRingWatch : public AudioOutput {
  protected:
    void TearDown() override {
        AudioOutput::TearDown();
        KAPL_SetLogCallback(nullptr, nullptr);
    }
    // A stream player whose ring plays: its fourth block has started it.
    int PlayingStream() {
        const int player = AudioPlayer();
        for (int i = 0; i < 4; ++i) Block(player);
        EXPECT_EQ(g_players[player].soundPlaying.get(), 1);
        return player;
    }
    uint32_t Now() { return fake_.clock.tickCount(); }
    // Moves the virtual clock to `tick` and waits until the watch has looked
    // at the rings at that time.
    bool WatchSees(uint32_t tick) {
        fake_.clock.set(tick);
        return WaitUntil([tick] { return RingWatchLookedAt() == tick; });
    }
    bool WaitForStop(int player) {
        return WaitUntil([player] { return g_players[player].soundPlaying.get() == 0; });
    }
    size_t Count(const std::string& call) const {
        const Calls calls = SoundCalls();
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), call));
    }

    struct LogLine {
        int level;
        int index;
        std::string message;
        platform::ThreadId thread;
    };
    static void KAPL_CALLBACK OnLog(int level, int index, const char* message, void* user) {
        auto* self = static_cast<StreamRingWatch*>(user);
        std::lock_guard lock(self->logMutex_);
        self->log_.push_back({level, index, message, self->fake_.threads.currentThread()});
    }
    std::vector<LogLine> StallEntries() {
        std::lock_guard lock(logMutex_);
        std::vector<LogLine> found;
        for (const LogLine& line : log_)
            if (line.message.find("no stream packet for 160 ms: sound stopped") !=
                std::string::npos)
                found.push_back(line);
        return found;
    }

    std::mutex logMutex_;
    std::vector<LogLine> log_;
};

TEST_F(StreamRingWatch, AStalledStreamsRingStopsOnceItsLeadTimeHasPassedAndNotBefore) {
    const int player = PlayingStream();
    ASSERT_TRUE(RingWatchAlive());
    const uint32_t last = Now();
    fake_.sound.clearCalls();
    ASSERT_TRUE(WatchSees(last + RING_LEAD_MS - 1));
    EXPECT_EQ(RingMoves(), Calls{});
    EXPECT_EQ(g_players[player].soundPlaying.get(), 1);

    fake_.clock.set(last + RING_LEAD_MS);
    ASSERT_TRUE(WaitForStop(player));
    EXPECT_EQ(RingMoves(), Calls{"stop ring#1"});
    EXPECT_EQ(g_players[player].audioOn.get(), 1);  // only the ring stopped
}

// Each packet, of any type, gives the stream another lead time: a feed that
// is never quiet for as long is never stopped, however long it runs. Audio
// and video packets take turns, so the five-frames rule stays out of it.
TEST_F(StreamRingWatch, AFeedThatIsNeverQuietForTheLeadTimeIsNeverStopped) {
    const int player = PlayingStream();
    fake_.sound.clearCalls();
    for (int packet = 0; packet < 8; ++packet) {
        ASSERT_TRUE(WatchSees(Now() + RING_LEAD_MS - 1)) << "packet " << packet;
        if (packet % 2) {
            Block(player);
        } else {
            Video(player);
        }
    }
    ASSERT_TRUE(WatchSees(Now() + RING_LEAD_MS - 1));
    EXPECT_EQ(Count("stop ring#1"), 0u);
    EXPECT_EQ(g_players[player].soundPlaying.get(), 1);
}

// After the stop the stream's next blocks prime the ring as after any stop,
// and the first of them logs the stop on the stream's own thread (the watch
// never calls the application). The watch, asleep with no ring to watch, is
// woken by the new start and stops the ring at the next stall again.
TEST_F(StreamRingWatch, APacketAfterTheStopStartsTheRingAgainAfterPriming) {
    KAPL_SetLogCallback(&StreamRingWatch::OnLog, this);
    const int player = PlayingStream();
    for (int stall = 0; stall < 2; ++stall) {
        fake_.clock.set(Now() + RING_LEAD_MS);
        ASSERT_TRUE(WaitForStop(player)) << "stall " << stall;
        EXPECT_EQ(StallEntries().size(), static_cast<size_t>(stall));
        fake_.sound.clearCalls();
        for (int i = 0; i < 3; ++i) Block(player);
        EXPECT_EQ(RingMoves(), Calls{});
        EXPECT_EQ(g_players[player].soundPlaying.get(), 0);
        Block(player);
        const int32_t playPos = (g_players[player].ringWritePos.get() - 1280 + 32000) % 32000;
        EXPECT_EQ(RingMoves(),
                  (Calls{"setPlayPosition ring#1 " + std::to_string(playPos), "play ring#1"}));
        const std::vector<LogLine> entries = StallEntries();
        ASSERT_EQ(entries.size(), static_cast<size_t>(stall + 1));
        EXPECT_EQ(entries.back().level, KAPL_LOG_INFO);
        EXPECT_EQ(entries.back().index, player);
        EXPECT_EQ(entries.back().thread, fake_.threads.currentThread());
    }
}

// A file player's ring is its playback thread's: the watch, looking while
// a recording's sound plays and a stream's ring is stale, stops the
// stream's ring only.
TEST_F(StreamRingWatch, AFilePlayersRingIsLeftAlone) {
    const int stream = PlayingStream();
    RecordingBuilder recording;
    for (int frame = 1; frame <= 12; ++frame) recording.key(static_cast<uint8_t>(frame)).audio();
    const int file = OpenPlayer(recording);
    ASSERT_EQ(KAPL_SetAudioPreview(file, WINDOW, 1), 1);
    bool watchLooked = false;
    Calls calls;
    FrameLog::onFrame = [&](const Delivered& frame) {
        // Seven blocks are in: the recording's ring plays.
        if (frame.index != file || frame.value != 8) return;
        const uint32_t later = fake_.clock.tickCount() + 10 * RING_LEAD_MS;
        fake_.clock.set(later);
        // Shorter than the wait for the end below: the callback never
        // outlives the test.
        watchLooked = WaitUntil([&] { return RingWatchLookedAt() == later; },
                                std::chrono::milliseconds(5000));
        calls = SoundCalls();
    };
    ASSERT_EQ(KAPL_Play(file), 1);
    ASSERT_TRUE(WaitForEnd(file));
    ASSERT_TRUE(watchLooked);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "play ring#2"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop ring#2"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop ring#1"), 1);
    EXPECT_EQ(g_players[stream].soundPlaying.get(), 0);
    EXPECT_EQ(Count("play ring#2"), 1u);  // never started again: never stopped before its end
}

TEST_F(StreamRingWatch, StartsOnlyWhenAStreamsRingStartsPlaying) {
    RecordingBuilder recording;
    for (int frame = 1; frame <= 8; ++frame) recording.key(static_cast<uint8_t>(frame)).audio();
    const int file = OpenPlayer(recording);
    ASSERT_EQ(KAPL_SetAudioPreview(file, WINDOW, 1), 1);
    ASSERT_EQ(KAPL_Play(file), 1);
    ASSERT_TRUE(WaitForEnd(file));
    ASSERT_GE(Count("play ring#1"), 1u);
    const int stream = AudioPlayer();
    for (int i = 0; i < 3; ++i) Block(stream);
    EXPECT_FALSE(RingWatchAlive());
    EXPECT_EQ(fake_.threads.started.load(), 1);  // the playback thread alone
    Block(stream);
    EXPECT_TRUE(RingWatchAlive());
    EXPECT_EQ(fake_.threads.started.load(), 2);
    for (int i = 0; i < 8; ++i) Block(stream);  // one watch for every start
    const int other = AudioPlayer();
    for (int i = 0; i < 4; ++i) Block(other);
    EXPECT_EQ(fake_.threads.started.load(), 2);
}

// KAPL_ReleaseSDK ends the watch wherever it is called: from the
// application it has waited for the watch's thread when it returns; from a
// callback it only asks, and the thread that carries the shutdown out waits.
// Started again, the library starts a new watch with the next stream ring.
enum class ReleaseFrom { kApplication, kStreamCallback, kPlaybackCallback };

class RingWatchRelease : public StreamRingWatch,
                         public ::testing::WithParamInterface<ReleaseFrom> {};

TEST_P(RingWatchRelease, TheShutdownEndsTheWatchAndANewStartMakesANewOne) {
    const int stream = PlayingStream();
    ASSERT_TRUE(RingWatchAlive());
    std::atomic<int> released{-1};
    std::atomic<bool> asked{false};
    FrameLog::onFrame = [&](const Delivered&) {
        if (!asked.exchange(true)) released = KAPL_ReleaseSDK();
    };
    switch (GetParam()) {
        case ReleaseFrom::kApplication:
            FrameLog::onFrame = nullptr;
            released = KAPL_ReleaseSDK();
            break;
        case ReleaseFrom::kStreamCallback:
            Send(stream, tools::TYPE_DELTA, 2);  // the shutdown is done as the packet returns
            break;
        case ReleaseFrom::kPlaybackCallback: {
            const int file = OpenPlayer(RecordingBuilder().key(1).key(2));
            ASSERT_EQ(KAPL_Play(file), 1);
            ASSERT_TRUE(WaitUntil([] {
                return g_libraryState.acquire() == static_cast<int32_t>(LibraryState::kStopped);
            }));
            break;
        }
    }
    EXPECT_EQ(released.load(), 1);
    EXPECT_FALSE(RingWatchAlive());
    EXPECT_FALSE(LibraryReleasePending());
    EXPECT_EQ(fake_.sound.liveObjects(), 0);

    ASSERT_EQ(KAPL_InitSDK(), 1);
    const int again = PlayingStream();
    EXPECT_TRUE(RingWatchAlive());
    fake_.clock.set(Now() + RING_LEAD_MS);
    EXPECT_TRUE(WaitForStop(again));
}

INSTANTIATE_TEST_SUITE_P(From, RingWatchRelease,
                         ::testing::Values(ReleaseFrom::kApplication, ReleaseFrom::kStreamCallback,
                                           ReleaseFrom::kPlaybackCallback),
                         [](const auto& info) {
                             switch (info.param) {
                                 case ReleaseFrom::kApplication:
                                     return std::string("TheApplication");
                                 case ReleaseFrom::kStreamCallback:
                                     return std::string("AStreamsCallback");
                                 case ReleaseFrom::kPlaybackCallback:
                                     return std::string("APlaybackThreadsCallback");
                             }
                             return std::string();
                         });

}  // namespace
}  // namespace kapl::testing
