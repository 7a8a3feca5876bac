// The notify callback (the two notices as calls) and the log callback (what
// the library does and why it drops data), and the pair of function and user
// pointer that both are published as.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "report/callback_pair.h"
#include "report/log.h"
#include "tests/unit/playback_fixture.h"

namespace kapl::testing {
namespace {

// One notice as it arrived. The user pointer is kept unread, so a test can compare it with the
// address it registered, and the thread is the id taken inside the callback.
struct Call {
    int index;
    int code;
    void* user;
    platform::ThreadId thread;
};

struct LogLine {
    int level;
    int index;
    std::string message;
};

// What the callbacks received, with the thread they ran on.
class CallbackLog {
  public:
    // Static, because the library takes a plain function pointer; the log is reached through the
    // user pointer, so a test that registers this must pass a CallbackLog. The lock is needed
    // because a notice can come on the playback thread while the test thread reads.
    static void KAPL_CALLBACK OnNotice(int index, int code, void* user) {
        auto* log = static_cast<CallbackLog*>(user);
        std::lock_guard lock(log->mutex_);
        log->notices_.push_back({index, code, user, CurrentThread()});
    }
    static void KAPL_CALLBACK OnLog(int level, int index, const char* message, void* user) {
        auto* log = static_cast<CallbackLog*>(user);
        std::lock_guard lock(log->mutex_);
        // The text is copied into a std::string, so the stored line does not depend on the
        // library's buffer after the callback returns.
        log->lines_.push_back({level, index, message});
    }
    // Returns a copy made under the lock, so the caller can index and compare it while callbacks
    // go on adding entries.
    std::vector<Call> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines whose message contains `part`.
    std::vector<LogLine> linesWith(const std::string& part) const {
        // Takes no lock here: lines() locks and copies, and locking the non-recursive mutex around
        // that call would deadlock. The matches keep their order of arrival, which the tests rely
        // on when they index them.
        std::vector<LogLine> found;
        for (const LogLine& line : lines())
            if (line.message.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    // Asks the fixture's fake thread service, so the ids can be compared with playbackThread_.
    // SetUp must have set `threads` before a callback or a test calls this.
    static platform::ThreadId CurrentThread() { return threads->currentThread(); }
    static platform::ThreadService* threads;

  private:
    mutable std::mutex mutex_;
    std::vector<Call> notices_;
    std::vector<LogLine> lines_;
};

platform::ThreadService* CallbackLog::threads = nullptr;

class Callbacks : public PlaybackTest {
  protected:
    void SetUp() override {
        PlaybackTest::SetUp();
        CallbackLog::threads = &fake_.threads;
    }
    // The base class tears down first, with the callbacks still set, so log_ may receive calls
    // until then. Both must be cleared before the fixture is destroyed, since they hold the
    // address of its member log_.
    void TearDown() override {
        PlaybackTest::TearDown();
        KAPL_SetNotifyCallback(nullptr, nullptr);
        KAPL_SetLogCallback(nullptr, nullptr);
    }
    CallbackLog log_;
};

TEST_F(Callbacks, EndNoticeComesOnThePlaybackThreadBesideTheWindowMessage) {
    EXPECT_EQ(KAPL_SetNotifyCallback(&CallbackLog::OnNotice, &log_), 1);
    int player = -1;
    PlayToEnd(RecordingBuilder().key(1).delta(2), &player);
    const std::vector<Call> calls = log_.notices();
    // Fatal on a mismatch, because the lines below index the first element.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, player);
    EXPECT_EQ(calls[0].code, KAPL_NOTIFY_PLAYBACK_END);
    EXPECT_EQ(calls[0].user, &log_);
    EXPECT_EQ(calls[0].thread, playbackThread_.load());
    EXPECT_EQ(EndNotices().size(), 1u);  // the window still gets its message
}

TEST_F(Callbacks, SnapshotNoticeComesWithoutAWindow) {
    // Takes away the notice window, so the callback is the sole receiver; the empty notifier list
    // at the end confirms it.
    KAPL_RegisterNotify(nullptr, 0);
    KAPL_SetNotifyCallback(&CallbackLog::OnNotice, &log_);
    const int player = KAPL_CreatePlayer();
    const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    std::vector<uint8_t> bitmap(32 * 16 * 4);
    // The bitmap is asked for before any packet has been written, so the request is still open
    // when the key frame arrives. The buffer holds 32 x 16 pixels of 4 bytes, 2048 bytes in all.
    ASSERT_EQ(KAPL_GetBitmap(player, bitmap.data()), 1);
    const std::vector<uint8_t> packet =
        tools::EncodeRecord(tools::TYPE_KEY, std::vector<uint8_t>(4, 7));
    KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    const std::vector<Call> calls = log_.notices();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].code, KAPL_NOTIFY_SNAPSHOT_READY);
    EXPECT_EQ(calls[0].index, player);
    // Inside the call that handed over the packet, on this thread.
    EXPECT_EQ(calls[0].thread, CallbackLog::CurrentThread());
    EXPECT_TRUE(fake_.notifier.notices().empty());
}

TEST_F(Callbacks, NullTurnsTheNoticesOffAndTheCallbackSurvivesARestart) {
    KAPL_SetNotifyCallback(&CallbackLog::OnNotice, &log_);
    KAPL_ReleaseSDK();
    KAPL_InitSDK();
    // After the restart the window and the frame callback are registered again but the notify
    // callback is not, so the one notice counted below shows that it outlived the release.
    KAPL_RegisterNotify(kNoticeWindow, NOTICE_MESSAGE);
    KAPL_SetCallBack(&FrameLog::Callback);
    PlayToEnd(RecordingBuilder().key(1));
    EXPECT_EQ(log_.notices().size(), 1u);

    // A null function turns the notices off even with a user pointer beside it. The second
    // playback leaves the callback count at 1 while the window's count rises to 2.
    EXPECT_EQ(KAPL_SetNotifyCallback(nullptr, &log_), 1);
    PlayToEnd(RecordingBuilder().key(1));
    EXPECT_EQ(log_.notices().size(), 1u);
    EXPECT_EQ(EndNotices().size(), 2u);
}

TEST_F(Callbacks, ReleasingThePlayerFromItsEndNoticeFreesTheSlot) {
    // Static, because a lambda that captures could not convert to the plain function pointer. The
    // assignment that follows resets it when the test is repeated in one process, where the
    // initialiser does not run again.
    static int released = -1;
    released = -1;
    KAPL_SetNotifyCallback(
        [](int index, int code, void*) {
            if (code == KAPL_NOTIFY_PLAYBACK_END) released = KAPL_ReleasePlayer(index);
        },
        nullptr);
    int player = -1;
    PlayToEnd(RecordingBuilder().key(1), &player);
    EXPECT_EQ(released, 1);
    // An id of -1 marks the slot as free.
    EXPECT_EQ(g_players[player].id.get(), -1);
    EXPECT_EQ(fake_.files.openHandles(), 0);
}

TEST(CallbackPairTest, ReadersNeverPairAFunctionWithAnotherOnesPointer) {
    using Function = void (*)(int);
    static int firstUser = 0, secondUser = 0;
    // The two bodies differ, so a linker that folds identical functions cannot give them one
    // address, which would make the comparison in the read loop meaningless.
    const Function first = [](int) {};
    const Function second = [](int) { ++secondUser; };
    CallbackPair<Function> pair;
    pair.set(first, &firstUser);

    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0};
    std::atomic<int> writes{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; !stop.load(); ++i) {
                // The writers alternate in opposite phase: at i = 0 writer 0 sets the first pair
                // and writer 1 the second, at i = 1 the other way round.
                if ((i + w) % 2 == 0)
                    pair.set(first, &firstUser);
                else
                    pair.set(second, &secondUser);
                writes.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    // Runs for at least a million reads and on until 1000 writes are counted, so writers that
    // start late cannot let the test pass with nothing to race against.
    for (int i = 0; i < 1000000 || writes.load() < 1000; ++i) {
        const auto value = pair.get();
        // A matching pair makes both sides equal. The first function with &secondUser gives true
        // != false and is counted as mixed.
        if ((value.function == first) != (value.user == &firstUser)) ++mixed;
    }
    stop = true;
    for (std::thread& writer : writers) writer.join();
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(Callbacks, NothingIsFormattedWithoutALogCallback) {
    int evaluated = 0;
    // Counts its own evaluations. KAPL_LOG has to leave its arguments unevaluated while no
    // callback is set, so the count stays 0, becomes 1 with a callback, and stays 1 once it is
    // removed.
    const auto argument = [&] { return ++evaluated; };
    KAPL_LOG(KAPL_LOG_INFO, 1, "value %d", argument());
    EXPECT_EQ(evaluated, 0);
    KAPL_SetLogCallback(&CallbackLog::OnLog, &log_);
    KAPL_LOG(KAPL_LOG_INFO, 1, "value %d", argument());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].message, "value 1");
    KAPL_SetLogCallback(nullptr, &log_);
    KAPL_LOG(KAPL_LOG_INFO, 1, "value %d", argument());
    EXPECT_EQ(evaluated, 1);
}

TEST_F(Callbacks, LogTellsWhyPlaybackDropsData) {
    KAPL_SetLogCallback(&CallbackLog::OnLog, &log_);
    RecordingBuilder recording;
    recording.delta(1);  // before the first key frame
    recording.key(2);
    // Must be taken before the record is appended: offset() is then where the damaged record
    // starts, and its frame word follows 4 bytes later.
    const uint64_t damage = recording.offset() + 4;  // the frame word of a type that is invalid
    recording.rawRecord(tools::MakeFrameWord(15, 4), {9, 9, 9, 9});
    recording.key(3).delta(FakeDecoder::FAULT_BYTE).delta(5).key(6);
    int player = -1;
    // Delta 1 has no key frame before it, the damaged record yields no picture, and delta 5
    // follows the fault without a new key frame. That leaves 2, 3 and 6.
    EXPECT_EQ(PlayToEnd(recording, &player), (std::vector<uint8_t>{2, 3, 6}));

    const std::vector<LogLine> waits = log_.linesWith("waiting for a key frame");
    ASSERT_GE(waits.size(), 2u);  // the delta before the first key frame, the one after the fault
    EXPECT_EQ(waits[0].level, KAPL_LOG_DEBUG);
    EXPECT_EQ(waits[0].index, player);

    const std::vector<LogLine> damaged = log_.linesWith("damaged record");
    ASSERT_EQ(damaged.size(), 1u);
    EXPECT_EQ(damaged[0].level, KAPL_LOG_WARNING);
    EXPECT_NE(damaged[0].message.find("offset " + std::to_string(damage)), std::string::npos)
        << damaged[0].message;

    const std::vector<LogLine> faults = log_.linesWith("fault");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].level, KAPL_LOG_ERROR);
    EXPECT_EQ(faults[0].index, player);
}

TEST_F(Callbacks, LogTellsOfAStreamFaultAndARestoredSurface) {
    KAPL_SetLogCallback(&CallbackLog::OnLog, &log_);
    const int player = KAPL_CreatePlayer();
    const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    const KAPL_RECT screen{0, 0, 32, 16};
    ASSERT_EQ(KAPL_SetVideoPreview(player, kNoticeWindow, &screen, 1), 1);
    const auto send = [&](uint32_t type, uint8_t value) {
        const std::vector<uint8_t> packet =
            tools::EncodeRecord(type, std::vector<uint8_t>(16, value));
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    };
    // Each packet meets one failure: a lost lock for the first, a lost screen surface for the
    // second, a decoder fault for the third. showResult is set back before the third, so that no
    // further surface line is logged and the count of two holds.
    fake_.display.lostLocks = 1;
    send(tools::TYPE_KEY, 5);
    fake_.display.showResult = platform::SURFACE_LOST;
    send(tools::TYPE_KEY, 6);
    fake_.display.showResult = platform::DEVICE_OK;
    send(tools::TYPE_KEY, FakeDecoder::FAULT_BYTE);

    const std::vector<LogLine> restored = log_.linesWith("surface lost");
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].message, "picture surface lost: restored");
    EXPECT_EQ(restored[1].message, "screen surface lost: restored");
    EXPECT_EQ(restored[0].level, KAPL_LOG_WARNING);
    EXPECT_EQ(restored[1].index, player);
    const std::vector<LogLine> faults = log_.linesWith("fault");
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_EQ(faults[0].level, KAPL_LOG_ERROR);
    EXPECT_EQ(faults[0].index, player);
}

TEST_F(Callbacks, PreviewsThatStayOffSayWhy) {
    KAPL_SetLogCallback(&CallbackLog::OnLog, &log_);
    const int player = KAPL_CreatePlayer();
    const HeaderData header{KAPL_MAGIC, 32, 16, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &header, 0), 1);
    // Both picture formats are refused, which leaves no surface to make, and the sound device
    // fails to open. The refusals must be in place before the previews are switched on.
    fake_.display.refuseYuy2 = true;
    fake_.display.refuseRgb32 = true;
    fake_.sound.failOpen = true;
    const KAPL_RECT screen{0, 0, 32, 16};
    // Both succeed as they always have; only the log tells.
    EXPECT_EQ(KAPL_SetVideoPreview(player, kNoticeWindow, &screen, 1), 1);
    EXPECT_EQ(KAPL_SetAudioPreview(player, kNoticeWindow, 1), 1);
    const std::vector<LogLine> video = log_.linesWith("video preview stays off");
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].message,
              "video preview stays off: no surface of the picture size can be made");
    EXPECT_EQ(video[0].index, player);
    ASSERT_EQ(log_.linesWith("no sound device").size(), 1u);
}

}  // namespace
}  // namespace kapl::testing
