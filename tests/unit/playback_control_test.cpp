// Steering a playing file player: pause, step, seek, key-frame-only play and
// speed, and the position it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "format/key_frame_scan.h"
#include "format/record_reader.h"
#include "platform/platform.h"
#include "playback/player_thread.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

using Values = std::vector<uint8_t>;

// Steers playback threads over recordings made for each test and reads the effect from the
// delivered frame values, the sleeps a fake clock recorded and the fields of the player's slot.
// KeyedRecording() derives a frame's value from its number, so a value tells which record was
// shown. PlayAndHoldAt() stops the thread at a known frame, and SeekFromTheHold() posts a seek
// from within that hold. The tests then resume and wait for the hold or the end, or look at stored
// requests where no thread runs. Seek and Speed repeat one sequence over a table of cases.
constexpr uint32_t HOLD_POLL_MS = 10;  // the held thread's poll

class Control : public PlaybackTest {
  protected:
    // A recording of `frames` video frames, each followed by an audio block,
    // with key frames at the given frame numbers. Frame n carries value n % 200.
    RecordingBuilder KeyedRecording(int frames, const std::vector<int>& keys) {
        RecordingBuilder recording;
        // The offsets belong to the latest recording, so those of an earlier call are dropped.
        keyOffsets_.clear();
        for (int n = 0; n < frames; ++n) {
            const bool key = std::find(keys.begin(), keys.end(), n) != keys.end();
            // Taken before the record is appended, so it is the position where the key frame's
            // record starts.
            if (key) keyOffsets_.push_back(recording.offset());
            // Frame 0 carries 1, frame 199 carries 200, and frame 200 starts again at 1. Below 200
            // frames a value therefore names one frame, and it is the frame's number plus one.
            recording.video(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                            static_cast<uint8_t>(n % 200 + 1));
            recording.audio();
        }
        return recording;
    }
    // Plays until the frame of `value` has been delivered, and holds there.
    int PlayAndHoldAt(const RecordingBuilder& recording, uint8_t value) {
        const int player = OpenPlayer(recording);
        // Pausing from inside the delivery fixes the frame at which the thread holds; a pause from
        // the test's own thread would land on whichever record was in hand.
        FrameLog::onFrame = [player, value](const Delivered& d) {
            if (d.value == value) KAPL_Pause(player);
        };
        EXPECT_EQ(KAPL_Play(player), 1);
        EXPECT_TRUE(WaitForHold(player));
        // Replaced after the hold is confirmed, when the thread is not delivering frames and so
        // not using the callback.
        FrameLog::onFrame = nullptr;
        return player;
    }
    // Asks for a seek from inside the held thread's next poll, so that the
    // thread wakes to the whole request and not to half of it.
    void SeekFromTheHold(int player, int target, int pauseAfter) {
        // Shared ownership keeps the flag alive for the posted function even if the wait below
        // gives up and this method returns first.
        auto asked = std::make_shared<std::atomic<bool>>(false);
        fake_.clock.runInNextSleepOf(HOLD_POLL_MS, [=] {
            EXPECT_EQ(KAPL_GotoKeyFrame(player, target, pauseAfter), 1);
            *asked = true;
        });
        // Returns when the seek has been asked for, not when it has been carried out; callers wait
        // for its effect themselves.
        ASSERT_TRUE(WaitUntil([&] { return asked->load(); }));
    }
    std::vector<uint64_t> keyOffsets_;
};

TEST_F(Control, PauseHoldsAfterTheRecordInHandAndPlayResumes) {
    const int player = PlayAndHoldAt(KeyedRecording(6, {0}), 3);
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 3}));
    // The frame of value 3 is number 2 counting from zero, so the reported position is the count
    // of frames played so far.
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 3);
    fake_.clock.clearSleeps();
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 3, 4, 5, 6}));
    // The clock restarts: the first frame after the hold waits one interval
    // (after the hold's last polls, which may come after clearSleeps()).
    std::vector<uint32_t> sleeps = PlaybackSleeps();
    sleeps.erase(sleeps.begin(),
                 std::find_if(sleeps.begin(), sleeps.end(), [](uint32_t s) { return s != 10; }));
    ASSERT_FALSE(sleeps.empty());
    EXPECT_EQ(sleeps.front(), 40u);
    EXPECT_EQ(EndNotices().size(), 1u);
}

TEST_F(Control, StepLetsExactlyOneRecordThroughAudioIncluded) {
    RecordingBuilder recording;
    recording.key(1).delta(2).audio().delta(3).delta(4);
    const int player = PlayAndHoldAt(recording, 2);
    PlayerSlot& slot = g_players[player];

    // The audio block uses up the whole step, so it takes a second one to show frame 3.
    KAPL_StepForward(player);  // the audio block: no new picture
    ASSERT_TRUE(WaitForHold(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2}));
    KAPL_StepForward(player);
    ASSERT_TRUE(WaitForHold(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 3}));
    EXPECT_EQ(slot.pauseState.get(), PAUSE_HOLD);
    KAPL_Play(player);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2, 3, 4}));
}

TEST_F(Control, StepWhilePlayingLetsTheNextRecordThroughThenHolds) {
    RecordingBuilder recording;
    recording.key(1).delta(2).delta(3).delta(4);
    const int player = OpenPlayer(recording);
    // Asked for while frame 1 is being delivered and the thread is running, so the step covers
    // record 2, and 3 and 4 stay unplayed.
    FrameLog::onFrame = [player](const Delivered& d) {
        if (d.value == 1) KAPL_StepForward(player);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForHold(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 2}));
}

// Key frames at 0, 50 and 100 of 150 frames: where each target lands.
struct SeekCase {
    int target;
    int keyFrameNumber;
};

// Control already brings the test base class, so the parameter comes through the interface class,
// which adds no second one.
class Seek : public Control, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seek, WithPauseShowsTheKeyFrameThenHolds) {
    const RecordingBuilder recording = KeyedRecording(150, {0, 50, 100});
    const int player = PlayAndHoldAt(recording, 6);
    // Forgets the frames shown before the seek, so the values below belong to it alone.
    FrameLog::Reset();
    SeekFromTheHold(player, GetParam().target, 1);
    // The thread was holding before the seek too, so a hold by itself proves nothing. A delivered
    // frame and a cleared request show that this hold is the one after the seek.
    ASSERT_TRUE(WaitUntil([&] {
        return !FrameLog::Frames().empty() && g_players[player].pauseState.get() == PAUSE_HOLD &&
               g_players[player].seekRequest.get() == SEEK_NONE;
    }));
    ASSERT_TRUE(WaitForHold(player));
    const int key = GetParam().keyFrameNumber;
    // Target 51 lands on key frame 50, which carries the value 51 and leaves the position at 51,
    // one past the key frame's number.
    EXPECT_EQ(FrameLog::Values(), (Values{static_cast<uint8_t>(key + 1)}));
    EXPECT_EQ(KAPL_GetCurFrameNum(player), key + 1);
    int offset = 0, number = 0;
    KAPL_GetKeyFramePos(player, &offset, &number);
    EXPECT_EQ(number, key);
    // Key frames 0, 50 and 100 were recorded as entries 0, 1 and 2.
    EXPECT_EQ(static_cast<uint64_t>(offset), keyOffsets_[key / 50]);
}

TEST_P(Seek, WithPlayGoesOnFromTheKeyFrame) {
    const RecordingBuilder recording = KeyedRecording(150, {0, 50, 100});
    const int player = PlayAndHoldAt(recording, 6);
    FrameLog::Reset();
    SeekFromTheHold(player, GetParam().target, 0);
    ASSERT_TRUE(WaitForEnd(player));
    const Values values = FrameLog::Values();
    // Playing from key frame 50 to the end shows frames 50 to 149, which is 150 - 50 = 100 values
    // starting at 51.
    ASSERT_EQ(values.size(), static_cast<size_t>(150 - GetParam().keyFrameNumber));
    EXPECT_EQ(values.front(), GetParam().keyFrameNumber + 1);
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 150);
}

// A seek lands on the last key frame strictly before its target: 51 gives 50, but 50 gives 0.
// Target 0 has none before it and lands on the first. A target past the end and -1 both land on
// the last key frame, 100.
INSTANTIATE_TEST_SUITE_P(Targets, Seek,
                         ::testing::Values(SeekCase{0, 0}, SeekCase{1, 0}, SeekCase{50, 0},
                                           SeekCase{51, 50}, SeekCase{100, 50}, SeekCase{101, 100},
                                           SeekCase{1000000, 100}, SeekCase{-1, 100}),
                         [](const auto& info) {
                             // The index keeps the names apart where several cases land on one key
                             // frame. The target itself cannot be used, as the minus sign of -1 is
                             // not allowed in a test name.
                             return "To" + std::to_string(info.index) + "LandsOn" +
                                    std::to_string(info.param.keyFrameNumber);
                         });

TEST_F(Control, SeekWithoutKeyFrameWaitsForOne) {
    RecordingBuilder recording;
    for (int n = 0; n < 10; ++n) recording.delta(static_cast<uint8_t>(n + 1));
    const int player = OpenPlayer(recording);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // Nothing to show, no key frame anywhere: the stored position is the first record.
    EXPECT_EQ(FrameLog::Values(), Values{});
    std::vector<uint8_t> readWindow(READ_WINDOW_SIZE);
    // Calls the scan directly on the file the player still has open, after its thread has ended.
    // The callback returns true throughout, so the scan is not stopped and has to reach the end of
    // the file by itself.
    const KeyFrameScan scan = ScanForKeyFrame(
        *platform::Services().files, g_players[player].file.get(), readWindow.data(), 5,
        [](const void*) { return true; }, nullptr);
    EXPECT_FALSE(scan.found);
    EXPECT_FALSE(scan.stopped);
    // With no key frame found, the result falls back to the first record: offset 64, just after
    // the file header, and number 0.
    EXPECT_EQ(scan.offset, 64u);
    EXPECT_EQ(scan.number, 0);
}

TEST_F(Control, CurrentFrameReportsAPendingSeeksTarget) {
    const int player = OpenPlayer(KeyedRecording(20, {0, 10}));
    EXPECT_EQ(KAPL_GotoKeyFrame(player, 17, 0), 1);  // no thread: the request waits
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 17);
    ASSERT_EQ(KAPL_Play(player), 1);  // drops it
    ASSERT_TRUE(WaitForEnd(player));
    // Value 1 is frame 0. Had the waiting seek to 17 survived the start, the first value would
    // have been 11, from key frame 10.
    EXPECT_EQ(FrameLog::Values().front(), 1);
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 20);
}

TEST_F(Control, KeyFrameOnlyPlayShowsKeyFramesAtItsInterval) {
    RecordingBuilder recording = KeyedRecording(30, {0, 10, 20});
    const int player = OpenPlayer(recording);
    EXPECT_EQ(KAPL_PlayKeyFrame(player, 250), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 11, 21}));
    // Each shown key frame waits the interval (in slices of 40 ms).
    const std::vector<Delivered> frames = FrameLog::Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].tick - frames[0].tick, 250u);
    EXPECT_EQ(frames[2].tick - frames[1].tick, 250u);
    const std::vector<uint32_t> sleeps = PlaybackSleeps();
    // Three key frames wait 250 ms each, the last one included. One such wait is six slices of 40
    // and one of 10, so no sleep exceeds 40.
    EXPECT_EQ(std::accumulate(sleeps.begin(), sleeps.end(), 0u), 750u);
    EXPECT_EQ(*std::max_element(sleeps.begin(), sleeps.end()), 40u);
    EXPECT_EQ(KAPL_GetCurFrameNum(player), 30);  // skipped frames are counted
}

TEST_F(Control, PlayKeyFrameLimitsTheInterval) {
    const int player = KAPL_CreatePlayer();
    struct {
        // Intervals above 10000 are stored as 10000. The -5 becomes a huge unsigned number and so
        // ends at the upper limit, not at 0.
        unsigned int given;
        uint32_t stored;
    } cases[] = {
        {0, 0}, {1, 1}, {10000, 10000}, {10001, 10000}, {static_cast<unsigned>(-5), 10000}};
    for (const auto& c : cases) {
        EXPECT_EQ(KAPL_PlayKeyFrame(player, c.given), 1);
        EXPECT_EQ(g_players[player].keyFrameInterval.get(), c.stored) << c.given;
    }
}

struct SpeedCase {
    int faster;
    int shift;
    uint32_t sleep;
};

class Speed : public Control, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(Speed, SleepsFortyMillisecondsShifted) {
    RecordingBuilder recording({352, 288, 1, 0, 0});  // 30 frames a second: the shift ignores it
    recording.key(1).delta(2).delta(3);
    const int player = OpenPlayer(recording);
    KAPL_SetFPS(player, GetParam().faster, GetParam().shift);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // Waits longer than a frame interval come in slices of 40 ms.
    std::vector<uint32_t> perFrame;
    uint32_t left = GetParam().sleep;
    // The body runs at least once, so a wait of 0 still yields one entry, matching a recorded
    // sleep of 0. A wait of 80 yields 40 and 40, and 1280 yields 32 slices.
    do {
        perFrame.push_back(std::min(left, 40u));
        left -= perFrame.back();
    } while (left > 0);
    std::vector<uint32_t> expected;
    for (int frame = 0; frame < 3; ++frame)
        expected.insert(expected.end(), perFrame.begin(), perFrame.end());
    EXPECT_EQ(PlaybackSleeps(), expected);
}

// Faster shifts 40 right: 20 for 1, 10 for 2, 1 for 5 and 0 for 6. Slower shifts it left: 80 for
// 1, 1280 for 5. Just the low five bits of the shift count, so 33 and -31 both act as 1 and give
// 20 and 80.
INSTANTIATE_TEST_SUITE_P(Shifts, Speed,
                         ::testing::Values(SpeedCase{1, 1, 20}, SpeedCase{1, 2, 10},
                                           SpeedCase{1, 5, 1}, SpeedCase{1, 6, 0},
                                           SpeedCase{0, 1, 80}, SpeedCase{0, 2, 160},
                                           SpeedCase{0, 5, 1280}, SpeedCase{1, 33, 20},
                                           SpeedCase{0, -31, 80}),
                         [](const auto& info) { return "Case" + std::to_string(info.index); });

TEST_F(Control, SetFpsWithShiftZeroRestartsTheClock) {
    const int player = KAPL_CreatePlayer();
    PlayerSlot& slot = g_players[player];
    // A non-zero target makes the difference visible: a shift of 3 leaves it at 480, a shift of 0
    // sets it back to 0.
    slot.paceTarget.set(480);
    KAPL_SetFPS(player, 1, 3);
    EXPECT_EQ(slot.paceTarget.get(), 480u);
    EXPECT_EQ(slot.speedShift.get(), 3);
    EXPECT_EQ(slot.speedUp.get(), 1);
    KAPL_SetFPS(player, 0, 0);
    EXPECT_EQ(slot.paceTarget.get(), 0u);
}

TEST_F(Control, AfterAHoldEndedBySeekLateFramesCatchUpBackToBack) {
    const RecordingBuilder recording = KeyedRecording(40, {0, 10});
    const int player = PlayAndHoldAt(recording, 5);
    // Hold for a while of virtual time: the schedule falls behind.
    ASSERT_TRUE(WaitForHold(player, 30));
    fake_.clock.clearSleeps();
    // Leaving the hold by a seek does not restart the clock as KAPL_Play() does, so the time spent
    // holding still counts as delay.
    SeekFromTheHold(player, 11, 0);
    ASSERT_TRUE(WaitForEnd(player));
    // No pacing sleep until the schedule is met again: the first frames
    // after the seek are decoded at once.
    const std::vector<uint32_t> sleeps = PlaybackSleeps();
    ASSERT_FALSE(sleeps.empty());
    // Target 11 lands on key frame 10, which leaves 30 frames to play. Fewer than 30 sleeps means
    // that some of them were shown without waiting.
    EXPECT_LT(sleeps.size(), 30u);
    EXPECT_EQ(FrameLog::Values().back(), 40);
}

TEST_F(Control, SettersChangeNothingForARefusedIndex) {
    // Several of these setters return nothing, so comparing the whole table is what shows that
    // they left the slots alone.
    const auto before = TableSnapshot();
    for (int index : {-1, 32}) {
        KAPL_Pause(index);
        KAPL_StepForward(index);
        KAPL_SetFPS(index, 1, 3);
        EXPECT_EQ(KAPL_GotoKeyFrame(index, 5, 1), 0);
        EXPECT_EQ(KAPL_PlayKeyFrame(index, 100), 0);
        EXPECT_EQ(KAPL_GetTotalFrames(index), 0);
        EXPECT_EQ(KAPL_GetCurFrameNum(index), 0);
        // The 7s are markers: a refused call must leave both outputs as they were.
        int offset = 7, number = 7;
        EXPECT_EQ(KAPL_GetKeyFramePos(index, &offset, &number), 0);
        EXPECT_EQ(offset, 7);
        EXPECT_EQ(number, 7);
        // Stop reports success even for a refused index, while the other calls here that return a
        // result give 0.
        EXPECT_EQ(KAPL_Stop(index), 1);
        EXPECT_EQ(KAPL_Play(index), 0);
    }
    EXPECT_EQ(TableSnapshot(), before);
}

TEST_F(Control, SettersOnAStoppedPlayerOnlyStoreTheirRequest) {
    const int player = OpenPlayer(KeyedRecording(3, {0}));
    PlayerSlot& slot = g_players[player];
    KAPL_Pause(player);
    EXPECT_EQ(slot.pauseState.get(), PAUSE_HOLD);
    KAPL_StepForward(player);
    EXPECT_EQ(slot.pauseState.get(), PAUSE_STEP);
    EXPECT_EQ(KAPL_GotoKeyFrame(player, 2, 1), 1);
    // The seek replaces the pending step: the pause state is cleared, and the wish to pause
    // afterwards lives on in the seek request.
    EXPECT_EQ(slot.pauseState.get(), PAUSE_NONE);
    EXPECT_EQ(slot.seekRequest.get(), SEEK_AND_PAUSE);
    EXPECT_EQ(slot.seekTarget.get(), 2);
    // The recording also holds three audio blocks, which are not counted as frames.
    EXPECT_EQ(KAPL_GetTotalFrames(player), 3);
}

// A seek reaches key frames beyond 4 GiB: a sparse recording whose records
// between two key frames take 4.3 GB.
TEST_F(Control, SeekReachesAKeyFrameBeyondFourGiB) {
    constexpr uint32_t PAYLOAD = 1000000;
    // With 8 header bytes per record they span 4400 * 1000008 = 4400035200 bytes, above the
    // 4294967296 that 32 bits can address.
    constexpr int BIG_RECORDS = 4400;  // 4.4e9 bytes
    const std::string path = RecordingBuilder().write();
    {
        // Opened for update, because a mode that truncates would lose the file header that write()
        // has just produced.
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        const std::vector<uint8_t> first = tools::EncodeRecord(tools::TYPE_KEY, Values(16, 1));
        ASSERT_EQ(std::fseek(file, 64, SEEK_SET), 0);
        std::fwrite(first.data(), 1, first.size(), file);
        uint64_t offset = 64 + first.size();
        // The word announces the full payload length, so a reader steps over the unwritten bytes
        // as if they were data.
        const uint32_t bigWord = tools::MakeFrameWord(tools::TYPE_DELTA, PAYLOAD);
        for (int i = 0; i < BIG_RECORDS; ++i) {
            // Only the record header is written; the payload stays a hole.
            const uint8_t header[8] = {0x4B,
                                       0x41,
                                       0x50,
                                       0x04,
                                       static_cast<uint8_t>(bigWord),
                                       static_cast<uint8_t>(bigWord >> 8),
                                       static_cast<uint8_t>(bigWord >> 16),
                                       static_cast<uint8_t>(bigWord >> 24)};
            // Seeking past the end and writing there leaves a gap that takes little disk space and
            // reads as zeros. fseeko takes an off_t, where the long of fseek may have just 32
            // bits.
            ASSERT_EQ(fseeko(file, static_cast<off_t>(offset), SEEK_SET), 0);
            std::fwrite(header, 1, 8, file);
            offset += 8 + PAYLOAD;
        }
        keyOffsets_ = {64, offset};
        // The seek stands at the end of the last payload. The delta after it needs no seek of its
        // own, as the stream is already at the right place.
        const std::vector<uint8_t> tail = tools::EncodeRecord(tools::TYPE_KEY, Values(16, 9));
        ASSERT_EQ(fseeko(file, static_cast<off_t>(offset), SEEK_SET), 0);
        std::fwrite(tail.data(), 1, tail.size(), file);
        const std::vector<uint8_t> last = tools::EncodeRecord(tools::TYPE_DELTA, Values(16, 10));
        std::fwrite(last.data(), 1, last.size(), file);
        // Closing flushes the buffered records before the player opens the same path.
        std::fclose(file);
    }
    ASSERT_GT(keyOffsets_[1], uint64_t{1} << 32);
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    FrameLog::onFrame = [player](const Delivered& d) {
        // The key frame at the start is number 0, the big records are 1 to 4400, the second key
        // frame is 4401 and the last delta 4402. A target of 4402 therefore lands on 4401. Asking
        // during the first delivery spares playing the big records.
        if (d.value == 1) KAPL_GotoKeyFrame(player, BIG_RECORDS + 2, 0);
    };
    ASSERT_EQ(KAPL_Play(player), 1);
    // The scan reads all 4.4 GB through the read window: under a sanitizer on
    // a busy machine that alone takes tens of seconds.
    ASSERT_TRUE(WaitUntil([&] { return ThreadEnded(player); }, std::chrono::minutes(2)));
    EXPECT_EQ(FrameLog::Values(), (Values{1, 9, 10}));
    int offset = 0, number = 0;
    KAPL_GetKeyFramePos(player, &offset, &number);
    // The int output carries just the low 32 bits of the offset, so both sides are cut to that
    // width; the slot keeps the upper half, 1 here, in a field of its own.
    EXPECT_EQ(static_cast<uint32_t>(offset), static_cast<uint32_t>(keyOffsets_[1]));
    EXPECT_EQ(number, BIG_RECORDS + 1);
    EXPECT_EQ(g_players[player].keyFrameOffsetHigh.get(), keyOffsets_[1] >> 32);
    EXPECT_EQ(KAPL_GetCurFrameNum(player), BIG_RECORDS + 3);
}

}  // namespace
}  // namespace kapl::testing
