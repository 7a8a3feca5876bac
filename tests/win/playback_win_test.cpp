// The real KAPLSDK.dll and KADCLIB.dll under Wine, with the real clock,
// threads, structured exception handling and window messages: playback,
// live streams and snapshots. Timing bounds are generous.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "pixel/rgb32.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- A window that collects the library's notices.

constexpr UINT NOTICE_MESSAGE = WM_APP + 7;

// One notice as the window received it: the player's number comes in wParam and the kind of notice
// in lParam.
struct Notice {
    WPARAM player;
    LPARAM code;
};

// Needs no lock: Windows calls the window procedure on the thread that made the window, which is
// the test's own, and the tests read the list there too.
std::vector<Notice> g_notices;

// Runs only when the test's thread dispatches messages, so a posted notice is not counted before
// the next PumpUntil.
LRESULT CALLBACK NoticeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == NOTICE_MESSAGE) {
        g_notices.push_back({wParam, lParam});
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// The class is registered once for all tests, the window made anew for each. It is never shown,
// which does not keep posted messages from reaching it.
HWND MakeNoticeWindow() {
    static ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = NoticeProc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "KaplNoticeTest";
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    return CreateWindowA("KaplNoticeTest", "notices", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                         nullptr, GetModuleHandleA(nullptr), nullptr);
}

// Pumps this thread's messages until `done` holds or `timeoutMs` passes.
template <typename Condition>
bool PumpUntil(Condition done, DWORD timeoutMs) {
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32.
    const DWORD start = GetTickCount();
    for (;;) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        // Tested after the queue is emptied and before the time limit, so a condition met by the
        // last message still counts. A condition that is always false turns the function into a
        // wait that keeps messages flowing.
        if (done()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        // Leaves the processor to the library's threads between two looks.
        Sleep(2);
    }
}

// Counts the notices of all players since SetUp, which empties the list.
size_t CountNotices(LPARAM code) {
    return static_cast<size_t>(std::count_if(g_notices.begin(), g_notices.end(),
                                             [code](const Notice& n) { return n.code == code; }));
}

// ---- What the frame callback receives.

struct Frame {
    int player;
    uint8_t value;  // first luma sample
    // Time of the call by GetTickCount, which moves in steps of several milliseconds, so the pace
    // tests need some slack.
    DWORD tick;
    // The thread that the callback ran on; for a stream it has to be the one that feeds it.
    DWORD thread;
};

// Guards g_frames, since the callback can add a frame on a playback thread while the test reads.
std::mutex g_framesMutex;
std::vector<Frame> g_frames;
// What a test wants done inside the callback. It is a plain function pointer, so its lambdas
// capture nothing and work through globals. It is read without a lock and therefore set before
// Play or the first packet.
void (*g_onFrame)(int player, unsigned char* y, unsigned char* u, unsigned char* v, int lumaPitch,
                  int chromaPitch) = nullptr;

// Notes the frame first and runs the test's hook second, so a frame whose hook faults is still in
// the list. The lock is given up before the hook: a fault under it could leave the mutex locked
// and block the next Frames().
void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char* u, unsigned char* v,
                           int lumaPitch, int chromaPitch) {
    {
        std::lock_guard lock(g_framesMutex);
        g_frames.push_back({player, y[0], GetTickCount(), GetCurrentThreadId()});
    }
    if (g_onFrame) g_onFrame(player, y, u, v, lumaPitch, chromaPitch);
}

// Returns a copy, so that a test can walk it while further frames arrive.
std::vector<Frame> Frames() {
    std::lock_guard lock(g_framesMutex);
    return g_frames;
}

Bytes Values() {
    Bytes values;
    for (const Frame& f : Frames()) values.push_back(f.value);
    return values;
}

// ---- Recordings made with the real encoder.

constexpr int SIDE = 32;

// Payload of a flat picture of `value` (luma and chroma).
Bytes FlatFrame(kadc::Encoder& encoder, uint8_t value, bool key) {
    // The planes are filled completely, so the first luma sample, which OnFrame notes, stands for
    // the whole picture and identifies the frame.
    kadc::Picture picture(encoder.width(), encoder.height());
    std::fill(picture.y.begin(), picture.y.end(), value);
    std::fill(picture.u.begin(), picture.u.end(), value);
    std::fill(picture.v.begin(), picture.v.end(), value);
    return *encoder.encode(picture.view(), key);
}

// Frames of the given values; `keys` marks the key frames. Each video frame
// is followed by an audio block.
testing::RecordingBuilder FlatRecording(const Bytes& values, const std::vector<bool>& keys,
                                        int32_t frameRateFlag = 0) {
    testing::RecordingBuilder recording({SIDE, SIDE, frameRateFlag, 0, 0});
    // One encoder makes all frames in playing order, so that each delta frame follows the picture
    // it builds on.
    kadc::Encoder encoder(SIDE, SIDE);
    // `keys` needs at least as many entries as `values`; it is indexed without a check.
    for (size_t i = 0; i < values.size(); ++i) {
        const bool key = keys[i];
        recording.record(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         FlatFrame(encoder, values[i], key));
        recording.audio();
    }
    return recording;
}

// Starts the library for each test with a notice window and the frame callback attached, and
// empties what an earlier test collected. Frames arrive through OnFrame at once, notices only
// while the test pumps messages.
class DllPlayback : public ::testing::Test {
  protected:
    void SetUp() override {
        // If this fails, the test body is skipped but TearDown still runs, with window_ still
        // null.
        ASSERT_EQ(sdk_.InitSDK(), 1);
        window_ = MakeNoticeWindow();
        sdk_.RegisterNotify(window_, NOTICE_MESSAGE);
        sdk_.SetCallBack(&OnFrame);
        g_notices.clear();
        {
            std::lock_guard lock(g_framesMutex);
            g_frames.clear();
        }
        g_onFrame = nullptr;
    }
    void TearDown() override {
        // The library goes first, so that a player still running does not lose its hook or its
        // notice window in the middle of a frame.
        sdk_.ReleaseSDK();
        g_onFrame = nullptr;
        DestroyWindow(window_);
    }
    int Open(const testing::RecordingBuilder& recording) {
        const int player = sdk_.CreatePlayer();
        // EXPECT, because the ASSERT macros need a function that returns void. After a failed open
        // the player is returned all the same.
        EXPECT_EQ(sdk_.OpenFile(player, recording.write().c_str()), 1);
        return player;
    }
    bool PumpUntilEnd(DWORD timeoutMs = 30000) {
        // The limit matters only on failure: the wait ends with the first end notice.
        return PumpUntil([] { return CountNotices(NOTIFY_PLAYBACK_END) > 0; }, timeoutMs);
    }

    const Sdk& sdk_ = LoadSdk();
    HWND window_ = nullptr;
};

// The rate flag of the recording's header and the milliseconds between two frames that it should
// give: 40 for 25 frames a second, 33 for 30.
struct Rate {
    int32_t flag;
    DWORD interval;
};

class DllPace : public DllPlayback, public ::testing::WithParamInterface<Rate> {};

TEST_P(DllPace, PlaysAtTheRecordingsPaceToTheEndNotice) {
    constexpr int FRAMES = 40;
    Bytes values;
    std::vector<bool> keys;
    for (int i = 0; i < FRAMES; ++i) {
        // Values 1 to 40, each used once, so a lost, repeated or misplaced frame shows up in the
        // comparison.
        values.push_back(static_cast<uint8_t>(i + 1));
        keys.push_back(i % 10 == 0);
    }
    const int player = Open(FlatRecording(values, keys, GetParam().flag));
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(PumpUntilEnd());
    const std::vector<Frame> frames = Frames();
    // Ends the test here if frames are missing, so front() and back() below have something to
    // return.
    ASSERT_EQ(Values(), values);
    const DWORD span = frames.back().tick - frames.front().tick;
    // Forty frames have 39 gaps: 1560 ms at 40 ms and 1287 ms at 33 ms. The accepted spans are
    // then 1500 to 3120 ms and 1227 to 2574 ms. The slack below is there because a late first
    // frame or a coarse tick shortens the span.
    const DWORD expected = (FRAMES - 1) * GetParam().interval;
    EXPECT_GE(span, expected - 60);
    EXPECT_LE(span, expected * 2);
    ASSERT_EQ(CountNotices(NOTIFY_PLAYBACK_END), 1u);
    EXPECT_EQ(g_notices.back().player, static_cast<WPARAM>(player));
    EXPECT_EQ(sdk_.GetCurFrameNum(player), FRAMES);
}

INSTANTIATE_TEST_SUITE_P(Rates, DllPace, ::testing::Values(Rate{0, 40}, Rate{1, 33}),
                         [](const auto& info) {
                             // Test names may hold only letters and digits here and must differ
                             // between the parameters, so the rate is spelled out.
                             return info.param.flag ? "Thirty" : "TwentyFive";
                         });

int g_pausePlayer = -1;

// The third frame's callback pauses its own player, and Stop then comes from the test's thread
// while playback is held. Stop has to end the hold itself, without waiting for a frame.
TEST_F(DllPlayback, StopFromAHoldReturnsPromptlyWithoutNotice) {
    Bytes values(20);
    for (int i = 0; i < 20; ++i) values[i] = static_cast<uint8_t>(i + 1);
    const int player = Open(FlatRecording(values, std::vector<bool>(20, true)));
    g_pausePlayer = player;
    g_onFrame = [](int p, unsigned char* y, unsigned char*, unsigned char*, int, int) {
        if (y[0] == 3) LoadSdk().Pause(p);
    };
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(PumpUntil([] { return Frames().size() >= 3; }, 10000));
    // Five frame intervals of 40 ms: had the pause not held, frames 4 and later would turn up in
    // the last comparison.
    Sleep(200);
    const DWORD start = GetTickCount();
    EXPECT_EQ(sdk_.Stop(player), 1);
    EXPECT_LT(GetTickCount() - start, 1000u);
    // Gives a notice posted by mistake the chance to be dispatched; without the pumping, the count
    // of zero would prove nothing.
    PumpUntil([] { return false; }, 200);
    EXPECT_EQ(CountNotices(NOTIFY_PLAYBACK_END), 0u);
    EXPECT_EQ(Values(), (Bytes{1, 2, 3}));
}

// Frame 2 is in the list because OnFrame notes it before the hook faults. Frame 3 is a delta frame
// and is passed over, and playback goes on with key frame 4 and its delta frame 5.
TEST_F(DllPlayback, FaultingCallbackSkipsToTheNextKeyFrame) {
    const int player = Open(FlatRecording({1, 2, 3, 4, 5}, {true, false, false, true, false}));
    g_onFrame = [](int, unsigned char* y, unsigned char*, unsigned char*, int, int) {
        if (y[0] == 2) {
            // Being volatile, the address is not known to the compiler, which therefore has to
            // emit the store as written.
            volatile uintptr_t address = 64;  // in the unmapped first page
            *reinterpret_cast<volatile int*>(address) = 1;
        }
    };
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(PumpUntilEnd());
    EXPECT_EQ(Values(), (Bytes{1, 2, 4, 5}));
}

// Builds a file with a small key frame, 4400 large records of which only the heads are written,
// and a second key frame with one delta frame behind them. The first frame's callback seeks to the
// end, so the empty payloads are not shown.
TEST_F(DllPlayback, SeekReachesAKeyFrameBeyondFourGiBOfASparseFile) {
    constexpr uint32_t PAYLOAD = 1000000;
    // 4400 records of 8 + 1000000 bytes take 4400035200 bytes, more than the 4294967296 that 32
    // bits can count.
    constexpr int BIG_RECORDS = 4400;
    kadc::Encoder encoder(SIDE, SIDE);
    const std::string path = testing::RecordingBuilder({SIDE, SIDE, 0, 0, 0}).write();
    // OPEN_EXISTING keeps the header that the builder has just written; the records are added
    // behind it, from offset 64 on.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    auto writeAt = [&](uint64_t offset, const Bytes& bytes) {
        LARGE_INTEGER to;
        to.QuadPart = static_cast<LONGLONG>(offset);
        SetFilePointerEx(file, to, nullptr, FILE_BEGIN);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    };
    const Bytes first = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 1, true));
    writeAt(64, first);
    uint64_t offset = 64 + first.size();
    const uint32_t bigWord = tools::MakeFrameWord(tools::TYPE_DELTA, PAYLOAD);
    for (int i = 0; i < BIG_RECORDS; ++i) {
        // The head of a record is eight bytes: four fixed ones, then the frame word with its type
        // and payload size, low byte first.
        writeAt(offset, {0x4B, 0x41, 0x50, 0x04, static_cast<uint8_t>(bigWord),
                         static_cast<uint8_t>(bigWord >> 8), static_cast<uint8_t>(bigWord >> 16),
                         static_cast<uint8_t>(bigWord >> 24)});
        // Steps over the payload without writing it, so the next write leaves a gap and the file
        // grows without gigabytes of data being sent.
        offset += 8 + PAYLOAD;
    }
    const uint64_t farKey = offset;
    // Checks the test's own premise: below this limit a 32-bit offset would pass as well.
    ASSERT_GT(farKey, uint64_t{1} << 32);
    Bytes tail = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 9, true));
    const Bytes last = tools::EncodeRecord(tools::TYPE_DELTA, FlatFrame(encoder, 10, false));
    tail.insert(tail.end(), last.begin(), last.end());
    writeAt(farKey, tail);
    // The handle shares nothing, so the player could not open the file while it is open.
    CloseHandle(file);

    const int player = sdk_.CreatePlayer();
    ASSERT_EQ(sdk_.OpenFile(player, path.c_str()), 1);
    g_pausePlayer = player;
    g_onFrame = [](int p, unsigned char* y, unsigned char*, unsigned char*, int, int) {
        // Counted from 0, the first key frame is 0, the large records are 1 to 4400, the far key
        // frame is 4401 and the last delta frame 4402. The seek names 4402, and playback is
        // expected to resume with the key frame before it, value 9.
        if (y[0] == 1) LoadSdk().GotoKeyFrame(p, BIG_RECORDS + 2, 0);
    };
    ASSERT_EQ(sdk_.Play(player), 1);
    // A longer limit than usual, for a file with thousands of records.
    ASSERT_TRUE(PumpUntilEnd(120000));
    EXPECT_EQ(Values(), (Bytes{1, 9, 10}));
    int keyOffset = 0, keyNumber = 0;
    EXPECT_EQ(sdk_.GetKeyFramePos(player, &keyOffset, &keyNumber), 1);
    // The offset comes back in an int, which holds only its low 32 bits, so both sides are
    // compared in that form.
    EXPECT_EQ(static_cast<uint32_t>(keyOffset), static_cast<uint32_t>(farKey));
    EXPECT_EQ(keyNumber, BIG_RECORDS + 1);
    // The player is released first, because DeleteFileA fails on a file that is still open without
    // delete sharing.
    sdk_.ReleasePlayer(player);
    DeleteFileA(path.c_str());
}

// Frames of a stream are decoded and handed to the callback within the write call, on the caller's
// thread. That is why the values are compared right after the last packet, without pumping or
// waiting.
TEST_F(DllPlayback, StreamFedFromTheApplicationThread) {
    const int player = sdk_.CreatePlayer();
    HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 5};
    ASSERT_EQ(sdk_.OpenStream(player, &header, 0), 1);
    kadc::Encoder encoder(SIDE, SIDE);
    // Packets that are dropped or come after CloseStream return 1 as well, so only the list of
    // frames shows which ones were used.
    auto send = [&](uint32_t type, const Bytes& payload) {
        const Bytes packet = tools::EncodeRecord(type, payload);
        EXPECT_EQ(sdk_.WriteToStreamOneFrame(
                      player, reinterpret_cast<const StreamPacket*>(packet.data()), 0),
                  1);
    };
    send(tools::TYPE_AUDIO, Bytes(320, 128));  // before the key frame: dropped
    // A second encoder makes a delta frame whose key frame is never sent. The first encoder's
    // state stays untouched, so its frames 10, 11 and 12 still follow one another.
    kadc::Encoder early(SIDE, SIDE);
    (void)FlatFrame(early, 3, true);
    send(tools::TYPE_DELTA, FlatFrame(early, 4, false));  // dropped
    send(tools::TYPE_KEY, FlatFrame(encoder, 10, true));
    send(tools::TYPE_DELTA, FlatFrame(encoder, 11, false));
    send(tools::TYPE_AUDIO, Bytes(100, 128));  // short audio: padded, not over-read
    send(tools::TYPE_DELTA, FlatFrame(encoder, 12, false));
    EXPECT_EQ(Values(), (Bytes{10, 11, 12}));
    for (const Frame& f : Frames()) EXPECT_EQ(f.thread, GetCurrentThreadId());
    EXPECT_EQ(sdk_.CloseStream(player), 1);
    send(tools::TYPE_KEY, FlatFrame(encoder, 13, true));  // closed: ignored
    EXPECT_EQ(Values(), (Bytes{10, 11, 12}));
}

// ---- What the log callback receives.

struct LogLine {
    int level;
    int player;
    // A copy of the text, so that the entry does not depend on how long the library keeps its own.
    std::string message;
    DWORD thread;
};

// Guards g_log, as the library may log from a thread of its own while the test searches the list.
std::mutex g_logMutex;
std::vector<LogLine> g_log;

void KAPL_CALLBACK OnLog(int level, int player, const char* message, void*) {
    std::lock_guard lock(g_logMutex);
    g_log.push_back({level, player, message, GetCurrentThreadId()});
}

// Returns copies of the matching lines in the order they were logged.
std::vector<LogLine> LogLinesWith(const std::string& part) {
    std::lock_guard lock(g_logMutex);
    std::vector<LogLine> found;
    for (const LogLine& line : g_log)
        if (line.message.find(part) != std::string::npos) found.push_back(line);
    return found;
}

// A live stream's feed that simply stops: its sound ring stops once no
// packet has come for its lead time (160 ms; the feed here is quiet for a
// whole second), and the stream's next block, which starts priming the ring
// again, logs the stop on the feeding thread. The shutdown ends the DLL's
// ring watch thread.
TEST_F(DllPlayback, AStalledStreamsSoundIsStoppedAndLoggedWithItsNextBlock) {
    {
        // SetUp does not empty this list, so lines of an earlier test have to go before the
        // callback is attached.
        std::lock_guard lock(g_logMutex);
        g_log.clear();
    }
    sdk_.SetLogCallback(&OnLog, nullptr);
    const int player = sdk_.CreatePlayer();
    HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
    ASSERT_EQ(sdk_.OpenStream(player, &header, 0), 1);
    kadc::Encoder encoder(SIDE, SIDE);
    auto send = [&](uint32_t type, const Bytes& payload) {
        const Bytes packet = tools::EncodeRecord(type, payload);
        sdk_.WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    };
    send(tools::TYPE_KEY, FlatFrame(encoder, 10, true));
    ASSERT_EQ(sdk_.SetAudioPreview(player, window_, 1), 1);
    // SetAudioPreview returns 1 even without a sound device; the log line is the only sign of it,
    // so this can be asked only after that call.
    if (!LogLinesWith("no sound device").empty()) {
        sdk_.SetLogCallback(nullptr, nullptr);
        GTEST_SKIP() << "DirectSound has no device here";
    }
    const std::string stall = "no stream packet for 160 ms: sound stopped";
    int block = 0;
    // Six blocks sent without a pause must not count as a stall, so the line may not be there yet.
    for (int i = 0; i < 6; ++i) send(tools::TYPE_AUDIO, tools::ToneBlock(block++));
    EXPECT_TRUE(LogLinesWith(stall).empty()) << "a feed without a pause was stopped";

    Sleep(1000);
    send(tools::TYPE_AUDIO, tools::ToneBlock(block++));
    std::vector<LogLine> entries = LogLinesWith(stall);
    ASSERT_EQ(entries.size(), 1u) << "the ring of the stalled stream was not stopped";
    EXPECT_EQ(entries[0].level, KAPL_LOG_INFO);
    EXPECT_EQ(entries[0].player, player);
    EXPECT_EQ(entries[0].thread, GetCurrentThreadId());
    // Together with the block that logged the stop these make four, which get the sound going
    // again so that the next pause has something to stop.
    for (int i = 0; i < 3; ++i) send(tools::TYPE_AUDIO, tools::ToneBlock(block++));

    // Started again, and stopped again at the next stall.
    Sleep(1000);
    send(tools::TYPE_AUDIO, tools::ToneBlock(block++));
    // The list still holds the first stop, so a second one makes two.
    EXPECT_EQ(LogLinesWith(stall).size(), 2u);
    // Shuts the library down while the log callback is still attached and detaches it afterwards.
    // TearDown then calls ReleaseSDK once more.
    EXPECT_EQ(sdk_.ReleaseSDK(), 0);
    sdk_.SetLogCallback(nullptr, nullptr);
}

// A copy of the picture of one frame, taken in the callback.
struct PictureCopy {
    Bytes y, u, v;
    int lumaPitch = 0, chromaPitch = 0;
};
// Filled by the hook on the seventh frame and read by the test without a lock, which works only
// because the player is paused from then on.
PictureCopy g_copy;

// Pauses on the seventh frame, keeps a copy of its planes, and asks for a snapshot of the held
// picture. Converting the copy with the library's own routine must give the same bytes.
TEST_F(DllPlayback, SnapshotOfTheSampleRecordingMatchesTheConverter) {
    constexpr int WIDTH = 352, HEIGHT = 288;
    testing::RecordingBuilder recording({WIDTH, HEIGHT, 0, 0, 0});
    kadc::Encoder encoder(WIDTH, HEIGHT);
    kadc::Picture picture(WIDTH, HEIGHT);
    for (int frame = 0; frame < 30; ++frame) {
        tools::DrawTestPattern(frame, picture);
        const bool key = frame % 25 == 0;
        recording.record(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         *encoder.encode(picture.view(), key));
        recording.record(tools::TYPE_AUDIO, tools::ToneBlock(frame));
    }
    const int player = Open(recording);
    g_pausePlayer = player;
    // Static, so that a lambda without captures can count with it; it keeps its value between runs
    // and is therefore set back below.
    static int delivered;
    delivered = 0;
    g_onFrame = [](int p, unsigned char* y, unsigned char* u, unsigned char* v, int lumaPitch,
                   int chromaPitch) {
        if (++delivered != 7) return;
        // Whole rows are copied with their padding, so the pitches stay valid for the copy. The
        // chroma planes have half the rows, 144 for a height of 288.
        g_copy.y.assign(y, y + lumaPitch * HEIGHT);
        g_copy.u.assign(u, u + chromaPitch * HEIGHT / 2);
        g_copy.v.assign(v, v + chromaPitch * HEIGHT / 2);
        g_copy.lumaPitch = lumaPitch;
        g_copy.chromaPitch = chromaPitch;
        LoadSdk().Pause(p);
    };
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(PumpUntil([] { return Frames().size() >= 7; }, 10000));
    // OnFrame notes a frame before it runs the hook, so the seventh frame can be counted while its
    // planes are still being copied. The pause lets the hook finish.
    Sleep(100);

    int width = 0, height = 0;
    ASSERT_EQ(sdk_.GetBitmapSize(player, &width, &height), 1);
    ASSERT_EQ(width, WIDTH);
    ASSERT_EQ(height, HEIGHT);
    // 352 x 288 pixels of 4 bytes make 405504 bytes. The filling differs from the zeros that
    // `expected` starts with, so a byte that neither side writes makes the comparison fail.
    Bytes snapshot(static_cast<size_t>(width) * height * 4, 0xEE);
    // This only places the request: the buffer has to stay where it is until the notice comes, and
    // is compared after that.
    ASSERT_EQ(sdk_.GetBitmap(player, snapshot.data()), 1);
    // Served from the held picture by the thread's next poll, and told to
    // this real window.
    ASSERT_TRUE(PumpUntil([] { return CountNotices(NOTIFY_SNAPSHOT_READY) > 0; }, 5000));
    // One notice in all, so no end of playback was reported while the picture was held.
    ASSERT_EQ(g_notices.size(), 1u);
    EXPECT_EQ(g_notices[0].player, static_cast<WPARAM>(player));
    EXPECT_EQ(g_notices[0].code, NOTIFY_SNAPSHOT_READY);

    Bytes expected(snapshot.size(), 0);
    ConvertYuv420ToRgb32(expected.data(), width * 4, g_copy.y.data(), g_copy.u.data(),
                         g_copy.v.data(), g_copy.lumaPitch, g_copy.chromaPitch, width, height, 1);
    EXPECT_TRUE(snapshot == expected) << "the snapshot differs from the converter's output";
    EXPECT_EQ(Frames().size(), 7u);  // still held
    sdk_.Stop(player);
}

// ---- Video and audio preview on Wine's DirectDraw and DirectSound.

// A visible window of 160 x 120 client pixels at (200, 150) on the screen;
// `destination` is its client area in screen coordinates.
HWND MakeVideoWindow(RECT* destination) {
    static ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = DefWindowProcA;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        windowClass.lpszClassName = "KaplVideoTest";
        return RegisterClassA(&windowClass);
    }();
    (void)registered;
    // Topmost, so that no ordinary window covers the pixel the test reads from the screen.
    HWND window =
        CreateWindowExA(WS_EX_TOPMOST, "KaplVideoTest", "video", WS_POPUP | WS_VISIBLE, 200, 150,
                        160, 120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    UpdateWindow(window);
    // Lets the window handle its first messages before anything is drawn into it.
    PumpUntil([] { return false; }, 200);
    GetClientRect(window, destination);
    // Converts the rectangle as two points, its upper left and lower right corners. Without a
    // border the client area is the whole window, so the result is (200, 150) to (360, 270).
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(destination), 2);
    return window;
}

// Reads what is really on the screen, whoever drew it. Outside the screen GetPixel returns
// CLR_INVALID, whose parts are all 255, so it does not pass for red.
COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

TEST_F(DllPlayback, PreviewShowsAStreamPictureInItsWindow) {
    RECT destination{};
    HWND window = MakeVideoWindow(&destination);
    const int player = sdk_.CreatePlayer();
    HeaderData header{KAPL_MAGIC, 64, 64, 0, 0, 0};
    ASSERT_EQ(sdk_.OpenStream(player, &header, 0), 1);
    ASSERT_EQ(sdk_.SetVideoPreview(player, window, &destination, 1), 1);
    EXPECT_EQ(sdk_.RefreshWindow(player), 0);  // nothing drawn yet

    // A flat red picture (BT.601: Y 81, U 90, V 240).
    kadc::Encoder encoder(64, 64);
    kadc::Picture picture(64, 64);
    std::fill(picture.y.begin(), picture.y.end(), 81);
    std::fill(picture.u.begin(), picture.u.end(), 90);
    std::fill(picture.v.begin(), picture.v.end(), 240);
    const Bytes packet =
        tools::EncodeRecord(tools::TYPE_KEY, *encoder.encode(picture.view(), true));
    sdk_.WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    // The frame has arrived by the time the write call returns; its display on the screen is
    // waited for separately below.
    EXPECT_EQ(Values(), Bytes{81});

    const int x = (destination.left + destination.right) / 2;
    const int y = (destination.top + destination.bottom) / 2;
    // Draws again at each look, so a picture wiped out by a repaint of the window comes back. The
    // limits leave room around pure red (255, 0, 0) for rounding in the codec and the colour
    // conversion.
    auto isRed = [&] {
        sdk_.RefreshWindow(player);
        const COLORREF c = ScreenPixel(x, y);
        return GetRValue(c) > 180 && GetGValue(c) < 80 && GetBValue(c) < 80;
    };
    const bool shown = PumpUntil(isRed, 3000);
    const COLORREF seen = ScreenPixel(x, y);
    EXPECT_TRUE(shown) << "screen pixel " << int(GetRValue(seen)) << "," << int(GetGValue(seen))
                       << "," << int(GetBValue(seen));
    EXPECT_EQ(sdk_.RefreshWindow(player), 1);

    // Off: pictures are no longer drawn, the last one can still be shown.
    ASSERT_EQ(sdk_.SetVideoPreview(player, window, nullptr, 0), 1);
    EXPECT_EQ(sdk_.RefreshWindow(player), 1);
    EXPECT_EQ(sdk_.ZoomIn(player, 1, 32, 32), 1);
    // Unlike the calls around it, this one does not answer with 1: a crop of 9 is answered with 8.
    EXPECT_EQ(sdk_.SetVideoCrop(player, 9), 8);
    EXPECT_EQ(sdk_.RefreshWindow(player), 1);
    // The player goes before the window that its preview draws into.
    sdk_.ReleasePlayer(player);
    DestroyWindow(window);
}

// Checks that playback with sound switched on still delivers all 50 frames and reaches its end. It
// does not check what is heard.
TEST_F(DllPlayback, AudioPreviewPlaysTheRecordingsSound) {
    testing::RecordingBuilder recording({SIDE, SIDE, 0, 0, 0});
    kadc::Encoder encoder(SIDE, SIDE);
    for (int frame = 0; frame < 50; ++frame) {
        const bool key = frame % 25 == 0;
        recording.record(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         FlatFrame(encoder, static_cast<uint8_t>(frame), key));
        recording.record(tools::TYPE_AUDIO, tools::ToneBlock(frame));
    }
    const int player = Open(recording);
    ASSERT_EQ(sdk_.SetAudioPreview(player, window_, 1), 1);
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(PumpUntilEnd());
    EXPECT_EQ(Frames().size(), 50u);
    EXPECT_EQ(sdk_.SetAudioPreview(player, window_, 0), 1);
    // This test has not created a player 32; the call is expected to answer 1 all the same.
    EXPECT_EQ(sdk_.SetAudioPreview(32, window_, 1), 1);
}

}  // namespace
}  // namespace kapl::wintest
