// The playback thread: delivery, numbering, the end of a recording, damage,
// the read window, pacing, and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "playback/lifecycle.h"
#include "tests/unit/playback_fixture.h"

namespace kapl::testing {
namespace {

using Values = std::vector<uint8_t>;

class Playback : public PlaybackTest {};

TEST_F(Playback, SkipsToTheFirstKeyFrameCountingWhatItSkips) {
    RecordingBuilder recording;
    // The two deltas before key 10 are skipped but counted, so 10 is frame 3 and the last record,
    // 21, is frame 6; neither audio record adds to the count.
    recording.delta(1).audio().delta(2).key(10).audio().delta(11).key(20).delta(21);
    int player = -1;
    // Audio before the first key frame is skipped, not played.
    EXPECT_EQ(PlayToEnd(recording, &player), (Values{10, 11, 20, 21}));
    std::vector<int32_t> numbers;
    for (const Delivered& d : FrameLog::Frames()) numbers.push_back(d.frameNumber);
    EXPECT_EQ(numbers, (std::vector<int32_t>{3, 4, 5, 6}));
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 6);

    const std::vector<Notice> ends = EndNotices();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].window, kNoticeWindow);
    EXPECT_EQ(ends[0].message, NOTICE_MESSAGE);
    EXPECT_EQ(ends[0].wParam, static_cast<uintptr_t>(player));
    EXPECT_EQ(g_players[player].running.get(), 0);
}

TEST_F(Playback, AudioRecordsAreNeverCounted) {
    RecordingBuilder recording;
    recording.audio().audio();
    // Taken before the key is appended, so it is where that record starts.
    const uint64_t keyOffset = recording.offset();
    recording.key(5).audio().delta(6);
    int player = -1;
    EXPECT_EQ(PlayToEnd(recording, &player), (Values{5, 6}));
    EXPECT_EQ(FrameLog::Frames()[0].frameNumber, 1);
    int offset = 0, number = -1;
    EXPECT_EQ(KAPL_GetKeyFramePos(player, &offset, &number), 1);
    EXPECT_EQ(offset, static_cast<int>(keyOffset));
    // A key frame's number is the count of frames before it, here 0, while the frame number seen
    // in its callback, 1, already includes it.
    EXPECT_EQ(number, 0);
}

// The four ways a recording ends.
struct Ending {
    const char* name;
    // Writes everything after the file header, not just the end.
    std::function<void(RecordingBuilder&)> tail;
    Values delivered;
};

class PlaybackEnd : public PlaybackTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(PlaybackEnd, PostsOneNotice) {
    RecordingBuilder recording;
    GetParam().tail(recording);
    EXPECT_EQ(PlayToEnd(recording), GetParam().delivered);
    EXPECT_EQ(EndNotices().size(), 1u);
}

// Whatever follows the last whole record costs that record too: 1, 2, 3 and one stray byte deliver
// 1 and 2, the same as when 3 itself is cut short by five bytes. Only the exact end delivers all
// three.
INSTANTIATE_TEST_SUITE_P(
    Forms, PlaybackEnd,
    ::testing::Values(
        Ending{"ExactEnd", [](RecordingBuilder& r) { r.key(1).delta(2).delta(3); }, {1, 2, 3}},
        Ending{"CutShortLastRecord",
               [](RecordingBuilder& r) { r.key(1).delta(2).delta(3).cut(5); },
               {1, 2}},
        Ending{"OneStrayByte",
               [](RecordingBuilder& r) { r.key(1).delta(2).delta(3).bytes({0x4B}); },
               {1, 2}},
        Ending{"SevenStrayBytes",
               [](RecordingBuilder& r) { r.key(1).delta(2).delta(3).bytes(Values(7, 0)); },
               {1, 2}},
        Ending{"HeaderWithoutRecord", [](RecordingBuilder&) {}, {}},
        Ending{"HalfAFrameWord",
               [](RecordingBuilder& r) {
                   // These are too few bytes for a record, so nothing is delivered, but the notice
                   // must come all the same.
                   r.bytes({0x4B, 0x41, 0x50, 0x04, 1});
               },
               {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, KeyFrameThatEndsTheFileKeepsItsTrueOffset) {
    RecordingBuilder recording;
    recording.key(1).delta(2);
    const uint64_t lastKey = recording.offset();
    recording.key(3);
    int player = -1;
    EXPECT_EQ(PlayToEnd(recording, &player), (Values{1, 2, 3}));
    // No record follows the last key, and still its own start must be kept; its number is 2 for
    // the two frames before it.
    EXPECT_EQ(g_players[player].keyFrameOffset.get(), lastKey);
    EXPECT_EQ(g_players[player].keyFrameNumber.get(), 2);
}

TEST_F(Playback, DamagedFrameWordIsPassedOverThenWaitsForAKeyFrame) {
    RecordingBuilder recording;
    recording.key(1).delta(2);
    // Only the type is wrong; the payload is as long as the word says. The deltas after it are not
    // decoded, because a delta builds on the pictures before it and one of those may be lost.
    recording.rawRecord(tools::MakeFrameWord(9, 16), Values(16, 0x33));  // invalid type
    recording.delta(3).audio().delta(4).key(5).delta(6);
    EXPECT_EQ(PlayToEnd(recording), (Values{1, 2, 5, 6}));
    std::vector<int32_t> numbers;
    for (const Delivered& d : FrameLog::Frames()) numbers.push_back(d.frameNumber);
    // The damaged record is not counted; 3 and 4 are skipped and counted.
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 5, 6}));
}

TEST_F(Playback, FailedDecodeIsNeitherCountedNorFollowedByAWait) {
    RecordingBuilder recording;
    // Unlike a damaged record, a decode that merely fails does not make playback look for a key
    // frame: delta 3 is delivered next, as frame 2.
    recording.key(1).delta(FakeDecoder::FAIL_BYTE).delta(3);
    int player = -1;
    EXPECT_EQ(PlayToEnd(recording, &player), (Values{1, 3}));
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 2);
}

constexpr uint64_t WINDOW_END = 64 + 1048576;  // file offset just past the first window

TEST_F(Playback, MagicStraddlingTheWindowEndIsNotFound) {
    RecordingBuilder recording;
    recording.key(1);
    recording.rawRecord(tools::MakeFrameWord(9, 0), {});  // damage: resynchronise from here
    // Filler up to two bytes before the window's end, then a record whose
    // magic is split across it, then a whole record.
    recording.bytes(Values(WINDOW_END - 2 - recording.offset(), 0));
    const Values straddling = tools::EncodeRecord(tools::TYPE_KEY, Values(16, 7));
    recording.bytes(straddling);
    // Checks the filler's arithmetic: two bytes of the record lie before the window's end and the
    // rest after it. If the offsets drifted, the magic would no longer be split and the case would
    // prove nothing.
    ASSERT_EQ(recording.offset(), WINDOW_END + straddling.size() - 2);
    recording.key(8).delta(9);
    // Key 7 is whole in the file and would end the search if it were found; its absence shows that
    // the search looks for the magic within one window at a time.
    EXPECT_EQ(PlayToEnd(recording), (Values{1, 8, 9}));
}

TEST_F(Playback, RecordsCrossingTheWindowAreReadWhole) {
    RecordingBuilder recording;
    std::vector<uint64_t> keyOffsets;
    for (uint8_t value = 1; value <= 12; ++value) {
        // Keys fall on 1, 5 and 9; the last has eight frames before it, hence the number 8 below.
        if (value % 4 == 1) keyOffsets.push_back(recording.offset());
        // Three such payloads take 900,000 of the window's 1,048,576 bytes, so the fourth record
        // already crosses its end, and the twelve together need more than three windows.
        recording.video(value % 4 == 1 ? tools::TYPE_KEY : tools::TYPE_DELTA, value, 300000);
        recording.audio();
    }
    int player = -1;
    EXPECT_EQ(PlayToEnd(recording, &player), (Values{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_EQ(g_players[player].keyFrameOffset.get(), keyOffsets.back());
    EXPECT_EQ(g_players[player].keyFrameNumber.get(), 8);
    for (const FakeDecoder::Decode& d : fake_.decoder.decodes()) EXPECT_EQ(d.inputLength, 300000u);
}

// A decoder that admits more than the read window holds does not make such a
// record end playback: it is damage, skipped to the next key frame.
TEST_F(Playback, PayloadThatCanNeverFitTheWindowIsSkippedAsDamage) {
    // 0xFFFFF is 1,048,575, so the decoder would admit the 1,048,570 bytes below. The window of
    // 1,048,576 has just six bytes left beside them, too few for the rest of the record.
    fake_.decoder.inputCapacity = 0xFFFFF;
    RecordingBuilder recording;
    recording.key(1).video(tools::TYPE_DELTA, 2, 1048570).delta(3).key(4).delta(5);
    EXPECT_EQ(PlayToEnd(recording), (Values{1, 4, 5}));
    EXPECT_EQ(EndNotices().size(), 1u);
}

// Pacing: the first frame waits one interval, the next ones keep to a
// schedule of one interval each.
struct Pace {
    // 0 stands for 40 ms a frame; 1 and -7 both give 33, so the sign does not matter.
    int32_t frameRateFlag;
    uint32_t interval;
};

class PlaybackPace : public PlaybackTest, public ::testing::WithParamInterface<Pace> {};

TEST_P(PlaybackPace, FramesAreOneIntervalApart) {
    RecordingBuilder recording({352, 288, GetParam().frameRateFlag, 0, 0});
    recording.key(1).audio().delta(2).audio().delta(3).delta(4);
    PlayToEnd(recording);
    const std::vector<Delivered> frames = FrameLog::Frames();
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 1; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].tick - frames[i - 1].tick, GetParam().interval);
    // Four sleeps for four frames: the first frame has its wait too, and the audio records in
    // between add none.
    EXPECT_EQ(PlaybackSleeps(), std::vector<uint32_t>(4, GetParam().interval));
}

INSTANTIATE_TEST_SUITE_P(Rates, PlaybackPace,
                         ::testing::Values(Pace{0, 40}, Pace{1, 33}, Pace{-7, 33}),
                         [](const auto& info) {
                             // The suffix keeps the names apart, as 1 and -7 share 33 ms and test
                             // names within a suite must be unique.
                             return std::to_string(info.param.interval) + "ms" +
                                    (info.param.frameRateFlag < 0 ? "Negative" : "");
                         });

TEST_F(Playback, LateFramesAreDecodedAtOnceWithoutMovingTheSchedule) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3).delta(4);
    // The second frame's delivery takes 100 ms: frames 3 and 4 are due by
    // then and wait no more; the schedule stays 40 ms a frame.
    FrameLog::onFrame = [this](const Delivered& d) {
        // With play at 0, frame 2 is delivered at 80 and the clock then jumps to 180. Frames 3 and
        // 4 were due at 120 and 160, so both come at 180 without a sleep. The tick of frame 2 was
        // logged before the jump, which gives the difference of 100.
        if (d.value == 2) fake_.clock.set(fake_.clock.tickCount() + 100);
    };
    PlayToEnd(recording);
    const std::vector<Delivered> frames = FrameLog::Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[2].tick, frames[1].tick + 100);
    EXPECT_EQ(frames[3].tick, frames[2].tick);
    EXPECT_EQ(PlaybackSleeps(), (std::vector<uint32_t>{40, 40}));
}

struct StartCase {
    uint32_t setupMs;  // virtual time the thread's start takes before its first frame
    std::vector<uint32_t> sleeps;
};

class PlaybackStart : public PlaybackTest, public ::testing::WithParamInterface<StartCase> {};

// The first frame is due an interval after KAPL_Play, however long the
// thread took to start: its start is part of the first wait, and a start
// longer than an interval shows the first frame at once. The frames after
// it keep their interval.
TEST_P(PlaybackStart, FirstFrameIsDueAnIntervalAfterPlay) {
    RecordingBuilder recording;
    recording.key(1).audio().delta(2).delta(3);
    const int player = OpenPlayer(recording);
    // The clock moves while the thread opens its decoder, after KAPL_Play was called. With 25 ms
    // gone the first sleep is 15; with 300 gone there is none, and the later frames come at 340
    // and 380: a late start moves the schedule, though a late frame does not.
    fake_.decoder.onOpen = [this] {
        fake_.clock.set(fake_.clock.tickCount() + GetParam().setupMs);
    };
    const uint32_t playedAt = fake_.clock.tickCount();
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    const std::vector<Delivered> frames = FrameLog::Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].tick - playedAt, std::max(40u, GetParam().setupMs));
    EXPECT_EQ(frames[1].tick - frames[0].tick, 40u);
    EXPECT_EQ(frames[2].tick - frames[1].tick, 40u);
    EXPECT_EQ(PlaybackSleeps(), GetParam().sleeps);
}

INSTANTIATE_TEST_SUITE_P(Setups, PlaybackStart,
                         ::testing::Values(StartCase{0, {40, 40, 40}}, StartCase{25, {15, 40, 40}},
                                           StartCase{39, {1, 40, 40}}, StartCase{40, {40, 40}},
                                           StartCase{300, {40, 40}}),
                         [](const auto& info) {
                             return std::to_string(info.param.setupMs) + "msSetup";
                         });

// Each playing thread holds the timer period of precise waits; a stop, the
// end of the recording and the release of the library give each hold back.
TEST_F(Playback, PlayingThreadsHoldPreciseWaitsUntilTheyEnd) {
    RecordingBuilder longRecording;
    // Long enough that the first two players are still playing when the third, with its single
    // frame, has ended.
    for (int i = 0; i < 20000; ++i) longRecording.key(1);
    const int first = OpenPlayer(longRecording);
    const int second = OpenPlayer(longRecording);
    const int third = OpenPlayer(RecordingBuilder().key(1));
    EXPECT_EQ(fake_.clock.preciseWaitsHeld(), 0);
    for (int player : {first, second, third}) ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(third));
    // preciseWaitHolds counts the holds ever taken and preciseWaitsHeld those not yet given back:
    // 3 and 2 here. Without this wait a long player's thread might not have taken its hold when
    // the count is read.
    ASSERT_TRUE(WaitUntil([this] { return fake_.clock.preciseWaitHolds() == 3; }));
    EXPECT_EQ(fake_.clock.preciseWaitsHeld(), 2);
    EXPECT_EQ(KAPL_Stop(first), 1);
    EXPECT_EQ(fake_.clock.preciseWaitsHeld(), 1);
    EXPECT_EQ(KAPL_ReleaseSDK(), 1);
    EXPECT_EQ(fake_.clock.preciseWaitsHeld(), 0);
    EXPECT_EQ(fake_.clock.preciseWaitHolds(), 3);
    EXPECT_EQ(KAPL_InitSDK(), 1);  // for the fixture's own release
}

TEST_F(Playback, CallbackFaultSkipsToTheNextKeyFrame) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3).audio().key(4).delta(5);
    int player = OpenPlayer(recording);
    // Room for one 352 x 288 picture at four bytes a pixel. It has to outlive the thread that
    // fills it, which WaitForEnd below sees to.
    uint8_t snapshot[352 * 288 * 4];
    FrameLog::onFrame = [&](const Delivered& d) {
        if (d.value != 2) return;
        g_players[player].snapshotBuffer.set(snapshot);
        g_players[player].snapshotPending.set(1);
        RaiseAccessViolation();
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // 2 was counted before its callback faulted; 3 is skipped and counted.
    std::vector<int32_t> numbers;
    for (const Delivered& d : FrameLog::Frames()) numbers.push_back(d.frameNumber);
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 4, 5}));
    EXPECT_EQ(numbers, (std::vector<int32_t>{1, 2, 4, 5}));
    // The snapshot placed inside the faulting callback was served by 4.
    EXPECT_EQ(g_players[player].snapshotPending.get(), 0);
    EXPECT_EQ(EndNotices().size(), 1u);
}

TEST_F(Playback, DecoderFaultSkipsToTheNextKeyFrame) {
    RecordingBuilder recording;
    // A fault inside the decoder costs the frames up to the next key: 3 is dropped here, where
    // after a plain decode failure it would be delivered.
    recording.key(1).delta(FakeDecoder::FAULT_BYTE).delta(3).key(4);
    EXPECT_EQ(PlayToEnd(recording), (Values{1, 4}));
}

TEST_F(Playback, DecoderThatCannotOpenEndsAtOnce) {
    fake_.decoder.refuseOpen = true;
    int player = -1;
    // The recording itself could be played, so the one notice and the stopped slot come from the
    // decoder's refusal alone.
    EXPECT_EQ(PlayToEnd(RecordingBuilder().key(1), &player), Values{});
    EXPECT_EQ(EndNotices().size(), 1u);
    EXPECT_EQ(fake_.decoder.lastOpenSize(), (std::pair<int32_t, int32_t>{352, 288}));
    EXPECT_EQ(g_players[player].running.get(), 0);
}

TEST_F(Playback, UnsupportedPictureSizeIsRefusedAtOpen) {
    for (const RecordingBuilder& recording :
         {RecordingBuilder({0, 288, 0, 0, 0}), RecordingBuilder({100000, 288, 0, 0, 0})}) {
        // key() changes the builder, and the elements of the list are const. The key is added so
        // that the size is the only reason to refuse.
        RecordingBuilder copy = recording;
        const int player = KAPL_CreatePlayer();
        EXPECT_EQ(KAPL_OpenFile(player, copy.key(1).write().c_str()), 0);
        EXPECT_EQ(KAPL_Play(player), 0);  // nothing to play
    }
    EXPECT_EQ(fake_.decoder.opens(), 0);  // refused before the decoder library is asked
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_TRUE(EndNotices().empty());
}

TEST_F(Playback, PlayRefusesAPlayerWithoutRecording) {
    EXPECT_EQ(KAPL_Play(-1), 0);
    EXPECT_EQ(KAPL_Play(32), 0);
    EXPECT_EQ(KAPL_Play(KAPL_CreatePlayer()), 0);
    EXPECT_EQ(fake_.threads.started.load(), 0);
}

TEST_F(Playback, ThreadThatCannotStartLeavesTheSlotStopped) {
    const int player = OpenPlayer(RecordingBuilder().key(1));
    PlayerSlot& slot = g_players[player];
    // These stand for requests left over from before; KAPL_Play must clear them even when its
    // thread cannot start, or they would act on the next playback.
    slot.pauseState.set(PAUSE_HOLD);
    slot.paceTarget.set(400);
    slot.seekRequest.set(SEEK_AND_PLAY);
    fake_.threads.refuseStart = true;
    EXPECT_EQ(KAPL_Play(player), 0);
    EXPECT_EQ(slot.pauseState.get(), PAUSE_NONE);
    EXPECT_EQ(slot.paceTarget.get(), 0u);
    EXPECT_EQ(slot.seekRequest.get(), SEEK_NONE);
    EXPECT_EQ(slot.running.get(), 0);
    EXPECT_FALSE(PlaybackAlive(slot));
    fake_.threads.refuseStart = false;
    EXPECT_EQ(KAPL_Play(player), 1);
    EXPECT_TRUE(WaitForEnd(player));
}

TEST_F(Playback, StopRightAfterPlayEndsThePlaybackItStarted) {
    RecordingBuilder recording;
    for (int i = 0; i < 200; ++i) recording.key(1);
    const int player = OpenPlayer(recording);
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(KAPL_Play(player), 1);
        EXPECT_EQ(KAPL_Play(player), 1);  // goes on: still one thread
        EXPECT_EQ(KAPL_Stop(player), 1);
        // KAPL_Stop returns after the thread has ended, so this is asked without a wait.
        EXPECT_TRUE(ThreadEnded(player));
    }
    // Twenty rounds with two calls each start twenty threads, as the second call finds the
    // playback of the first.
    EXPECT_EQ(fake_.threads.started.load(), 20);
    EXPECT_TRUE(EndNotices().empty());
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

TEST_F(Playback, StopDuringHoldEndsWithoutNoticeAndPlayStartsOver) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    FrameLog::onFrame = [&](const Delivered& d) {
        // Pausing inside the callback of 2 holds the thread at a known place, so 3 is not
        // delivered before the stop.
        if (d.value == 2) KAPL_Pause(player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForHold(player));
    EXPECT_EQ(KAPL_Stop(player), 1);
    EXPECT_TRUE(ThreadEnded(player));
    EXPECT_TRUE(EndNotices().empty());
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2}));
    EXPECT_EQ(KAPL_Stop(player), 1);  // nothing to stop

    FrameLog::Reset();
    ASSERT_EQ(KAPL_Play(player), 1);  // from the first record, counting from 0
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 3}));
    EXPECT_EQ(FrameLog::Frames()[0].frameNumber, 1);
}

TEST_F(Playback, StopFromTheFrameCallbackDoesNotWaitForItself) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    int stopResult = -1;
    FrameLog::onFrame = [&](const Delivered& d) {
        // Waiting here for the thread's end would never return, since this is that thread. The
        // call returns 1 and the thread ends once the callback is over, so 3 is not delivered.
        if (d.value == 2) stopResult = KAPL_Stop(player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(stopResult, 1);
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2}));
    EXPECT_TRUE(EndNotices().empty());
}

TEST_F(Playback, ReleasePlayerFromTheFrameCallbackReleasesAtTheThreadsEnd) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    int releaseResult = -1;
    FrameLog::onFrame = [&](const Delivered& d) {
        if (d.value != 2) return;
        // The release is put off: the id and the file stay until the thread ends. Then the id is
        // -1 and the next KAPL_CreatePlayer gets the same index.
        releaseResult = KAPL_ReleasePlayer(player);
        // Nothing the thread still uses has gone.
        EXPECT_NE(g_players[player].file.get(), platform::NO_FILE);
        EXPECT_EQ(fake_.files.openHandles(), 1);
        EXPECT_EQ(g_players[player].id.get(), player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(releaseResult, 1);
    EXPECT_EQ(g_players[player].id.get(), -1);
    EXPECT_EQ(g_players[player].file.get(), platform::NO_FILE);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(KAPL_CreatePlayer(), player);
}

TEST_F(Playback, OpenFileFromTheFrameCallbackOpensAndStopsTheThread) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    const std::string other = RecordingBuilder().key(9).write();
    int openResult = -1;
    FrameLog::onFrame = [&](const Delivered& d) {
        // The thread that makes this call is the one reading the old file, so the call cannot wait
        // for it to finish; playback stops after the callback and 2 is not delivered.
        if (d.value == 1) openResult = KAPL_OpenFile(player, other.c_str());
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(openResult, 1);
    EXPECT_EQ(FrameLog::Values(), (Values{1}));
    EXPECT_TRUE(EndNotices().empty());
    // The thread closed the file it read as it ended; the new one is open.
    EXPECT_EQ(fake_.files.openHandles(), 1);
    FrameLog::Reset();
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Values{9}));
}

TEST_F(Playback, ReleaseSdkFromTheFrameCallbackFinishesWhenTheThreadEnds) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    const int other = OpenPlayer(RecordingBuilder().key(1));
    int releaseResult = -1;
    FrameLog::onFrame = [&](const Delivered& d) {
        if (d.index == player && d.value == 2) releaseResult = KAPL_ReleaseSDK();
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // The end of the playback and the end of the release are separate events, so the state below
    // is read only once both have come.
    ASSERT_TRUE(WaitUntil([] { return !LibraryReleasePending(); }));
    EXPECT_EQ(releaseResult, 1);
    EXPECT_EQ(fake_.decoder.releases(), 1);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    EXPECT_EQ(fake_.display.liveObjects(), 0);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(g_players[other].file.get(), platform::NO_FILE);
    EXPECT_EQ(KAPL_InitSDK(), 1);  // and the library starts again
}

TEST_F(Playback, ReleasePlayerWaitsForTheThread) {
    RecordingBuilder recording;
    for (int i = 0; i < 50; ++i) recording.key(1).delta(2);
    const int player = OpenPlayer(recording);
    ASSERT_EQ(KAPL_Play(player), 1);
    // Three delivered frames show that the thread is running, with most of its 100 frames still
    // ahead, so the release has something to wait for.
    ASSERT_TRUE(WaitUntil([] { return FrameLog::Frames().size() >= 3; }));
    EXPECT_EQ(KAPL_ReleasePlayer(player), 1);
    EXPECT_TRUE(ThreadEnded(player));
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_TRUE(EndNotices().empty());
    // The wait is on a condition: the application's thread never slept.
    EXPECT_TRUE(fake_.clock.sleepsOf(fake_.threads.currentThread()).empty());
}

TEST_F(Playback, OpenFileWhilePlayingStopsTheThreadWithoutNotice) {
    RecordingBuilder recording;
    for (int i = 0; i < 50; ++i) recording.key(1).delta(2);
    const int player = OpenPlayer(recording);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitUntil([] { return FrameLog::Frames().size() >= 3; }));
    // From outside the playback thread the call waits for its end, unlike the same call from the
    // callback, so a single open handle can be expected at once.
    EXPECT_EQ(KAPL_OpenFile(player, RecordingBuilder().key(7).write().c_str()), 1);
    EXPECT_TRUE(ThreadEnded(player));
    EXPECT_TRUE(EndNotices().empty());
    EXPECT_EQ(fake_.files.openHandles(), 1);
}

TEST_F(Playback, SeveralPlayersPlayAtOnce) {
    std::vector<int> players;
    for (int i = 0; i < 8; ++i) {
        RecordingBuilder recording;
        // The payload is the player's place plus one, which lets the check below find a frame
        // delivered under the wrong index; it relies on the eight players getting the indexes 0 to
        // 7.
        for (int f = 0; f < 30; ++f) recording.key(static_cast<uint8_t>(i + 1)).audio();
        players.push_back(OpenPlayer(recording));
    }
    for (int player : players) ASSERT_EQ(KAPL_Play(player), 1);
    for (int player : players) ASSERT_TRUE(WaitForEnd(player));
    std::vector<int> perPlayer(8, 0);
    for (const Delivered& d : FrameLog::Frames()) {
        EXPECT_EQ(d.value, d.index + 1);
        ++perPlayer[d.index];
    }
    EXPECT_EQ(perPlayer, std::vector<int>(8, 30));
    EXPECT_EQ(EndNotices().size(), 8u);
}

TEST_F(Playback, NullCallbackIsNoCallback) {
    KAPL_SetCallBack(nullptr);
    int player = -1;
    // Without a callback the log stays empty, but both frames are still decoded and counted, and
    // the end notice still comes.
    EXPECT_EQ(PlayToEnd(RecordingBuilder().key(1).delta(2), &player), Values{});
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 2);
    EXPECT_EQ(EndNotices().size(), 1u);
}

}  // namespace
}  // namespace kapl::testing
