/*
 * A frame callback appends each delivery to a mutex-guarded log, and tests read that log as copies
 * while playback threads may still be running. SetUp connects the log, the notice window and a
 * decode hook that remembers which thread decodes; TearDown stops the players before it drops the
 * log's hook. The waits poll in real time, since playback itself sleeps on the virtual clock.
 */
#include "tests/unit/playback_fixture.h"

namespace kapl::testing {

namespace {
std::mutex g_logMutex;
std::vector<Delivered> g_log;
}  // namespace

std::function<void(const Delivered&)> FrameLog::onFrame;
platform::Clock* FrameLog::clock = nullptr;

void KAPL_CALLBACK FrameLog::Callback(int index, unsigned char* y, unsigned char*, unsigned char*,
                                      int, int) {
    const Delivered frame{index, y[0], g_players[index].frameNumber.get(),
                          clock ? clock->tickCount() : 0};
    {
        std::lock_guard lock(g_logMutex);
        g_log.push_back(frame);
    }
    // Runs with the frame stored and the log unlocked: a hook may read the log without deadlocking
    // on the non-recursive mutex, and a hook that faults leaves no lock held.
    if (onFrame) onFrame(frame);
}

void FrameLog::Reset() {
    std::lock_guard lock(g_logMutex);
    g_log.clear();
    // The callback reads onFrame without the lock, so reset only while no thread is delivering.
    // The clock pointer is kept.
    onFrame = nullptr;
}

std::vector<Delivered> FrameLog::Frames() {
    std::lock_guard lock(g_logMutex);
    return g_log;
}

std::vector<uint8_t> FrameLog::Values() {
    std::vector<uint8_t> values;
    for (const Delivered& d : Frames()) values.push_back(d.value);
    return values;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

void PlaybackTest::SetUp() {
    SdkTest::SetUp();
    FrameLog::Reset();
    FrameLog::clock = &fake_.clock;
    KAPL_SetCallBack(&FrameLog::Callback);
    KAPL_RegisterNotify(kNoticeWindow, NOTICE_MESSAGE);
    fake_.decoder.onDecode = [this](const FakeDecoder::Decode& decode) {
        playbackThread_ = decode.thread;
    };
}

void PlaybackTest::TearDown() {
    for (int index = 0; index < MAX_PLAYERS; ++index) KAPL_Stop(index);
    FrameLog::Reset();
    SdkTest::TearDown();
}

int PlaybackTest::OpenPlayer(const RecordingBuilder& recording) {
    const int index = KAPL_CreatePlayer();
    EXPECT_GE(index, 0);
    EXPECT_EQ(KAPL_OpenFile(index, recording.write().c_str()), 1);
    return index;
}

std::vector<uint8_t> PlaybackTest::PlayToEnd(const RecordingBuilder& recording, int* player) {
    const int index = OpenPlayer(recording);
    if (player) *player = index;
    EXPECT_EQ(KAPL_Play(index), 1);
    EXPECT_TRUE(WaitForEnd(index));
    // Holds the values of all players since the last reset, not just this one's.
    return FrameLog::Values();
}

bool PlaybackTest::WaitForHold(int index, int polls) {
    // The hold polls every 10 ms; the virtual clock logs each poll.
    const auto holdPolls = [this] {
        int count = 0;
        for (const VirtualClock::Sleep& s : fake_.clock.sleeps())
            if (s.milliseconds == 10) ++count;
        return count;
    };
    // The 10 ms sleeps of any thread count, so this suits one held player at a time.
    const int before = holdPolls();
    return WaitUntil([&] {
        return holdPolls() >= before + polls && g_players[index].pauseState.get() == PAUSE_HOLD;
    });
}

std::vector<Notice> PlaybackTest::EndNotices() const {
    std::vector<Notice> ends;
    for (const Notice& n : fake_.notifier.notices())
        if (n.lParam == NOTIFY_PLAYBACK_END) ends.push_back(n);
    return ends;
}

std::vector<uint32_t> PlaybackTest::PlaybackSleeps() const {
    // The thread is that of the latest decode, so this suits tests with one playing thread.
    return fake_.clock.sleepsOf(playbackThread_);
}

}  // namespace kapl::testing
