// Callbacks that steer the application, on the real DLL under Wine: real
// threads and clock, DirectDraw drawing into real windows, and a UI thread
// with a message loop that callbacks reach with SendMessage. Every call must
// return: a call that hangs is named by a watchdog, which ends the program
// instead of letting it run into the test runner's time limit. Timing bounds
// are generous: the suite runs under Wine, also on two cores.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/win/flat_recordings.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int SIDE = 32;
constexpr UINT NOTICE_MESSAGE = WM_APP + 21;
constexpr UINT PAINT_REQUEST = WM_APP + 22;

// The longest any single call may take. A call waits at most for a playback
// thread to finish its frame, or for a shutdown under way; KAPL_InitSDK makes
// the DirectDraw and DirectSound objects, which takes Wine a third of a second
// on an idle machine. On a loaded two-core machine that grows, so the bound is
// twice the native one.
constexpr DWORD CALL_BOUND_MS = 2000;

// ---- Ending the program when something hangs.

[[noreturn]] void EndForHang(const std::string& what) {
    std::fprintf(stderr, "never returned: %s\n", what.c_str());
    std::fflush(stderr);
    // Not ExitProcess: a hung thread may hold the loader's lock, which the
    // detach notifications would wait for.
    TerminateProcess(GetCurrentProcess(), 3);
    std::abort();
}

// Ends the program, naming `what`, unless destroyed within `seconds`.
class Watchdog {
  public:
    explicit Watchdog(std::string what, int seconds = 60)
        : what_(std::move(what)), thread_([this, seconds] {
              std::unique_lock lock(mutex_);
              if (!disarmed_.wait_for(lock, std::chrono::seconds(seconds),
                                      [this] { return done_; })) {
                  EndForHang(what_);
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

template <typename Condition>
bool WaitUntil(Condition done, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(2);
    }
    return true;
}

// How long `call` takes, in ms.
template <typename Call>
DWORD MsOf(Call&& call) {
    const DWORD start = GetTickCount();
    call();
    return GetTickCount() - start;
}

void NoteLongest(std::atomic<DWORD>& longest, DWORD took) {
    DWORD seen = longest.load();
    while (took > seen && !longest.compare_exchange_weak(seen, took)) {
    }
}

std::string LastReason(const Sdk& sdk) {
    char reason[256] = "";
    sdk.GetLastErrorText(reason, sizeof reason);
    return reason;
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

// ---- Recordings and packets made with the real encoder.

// `frames` flat frames of the values 1, 2, ..., a key frame every `keyEvery`.
std::string WriteRecording(int frames, int keyEvery = 10) {
    return WriteFlatRecording(SIDE, frames, keyEvery);
}

const StreamPacket* AsPacket(const Bytes& packet) {
    return reinterpret_cast<const StreamPacket*>(packet.data());
}

// ---- What the frame and notify callbacks receive.

struct Frame {
    int player;
    uint8_t value;  // first luma sample
};

std::mutex g_framesMutex;
std::vector<Frame> g_frames;
std::atomic<std::function<void(int player, uint8_t value)>*> g_handler{nullptr};
std::atomic<int> g_ends[MAX_PLAYERS];

void KAPL_CALLBACK OnFrame(int player, unsigned char* y, unsigned char*, unsigned char*, int, int) {
    {
        std::lock_guard lock(g_framesMutex);
        g_frames.push_back({player, y[0]});
    }
    if (auto* handler = g_handler.load()) (*handler)(player, y[0]);
}

void KAPL_CALLBACK OnNotice(int player, int code, void*) {
    if (code == NOTIFY_PLAYBACK_END && player >= 0 && player < MAX_PLAYERS) ++g_ends[player];
}

// Log entries about a fault survived, per player.
std::atomic<int> g_faultEntries[MAX_PLAYERS];

void KAPL_CALLBACK OnLog(int, int player, const char* message, void*) {
    if (player >= 0 && player < MAX_PLAYERS && std::strstr(message, "fault") != nullptr)
        ++g_faultEntries[player];
}

std::vector<Frame> Frames() {
    std::lock_guard lock(g_framesMutex);
    return g_frames;
}

Bytes ValuesOf(int player) {
    Bytes values;
    for (const Frame& f : Frames())
        if (f.player == player) values.push_back(f.value);
    return values;
}

size_t CountOf(int player) {
    return ValuesOf(player).size();
}

bool Delivered(int player, uint8_t value, size_t from = 0) {
    const Bytes values = ValuesOf(player);
    return std::find(values.begin() + static_cast<std::ptrdiff_t>(std::min(from, values.size())),
                     values.end(), value) != values.end();
}

// Runs `handler` for every frame while it lives. Leaving, it shuts the
// library down first, which waits for every thread that could still call the
// handler, so the handler's captures outlive its last call.
class FrameHandler {
  public:
    explicit FrameHandler(std::function<void(int, uint8_t)> handler)
        : handler_(std::move(handler)) {
        g_handler = &handler_;
    }
    ~FrameHandler() {
        LoadSdk().ReleaseSDK();
        g_handler = nullptr;
    }
    FrameHandler(const FrameHandler&) = delete;
    FrameHandler& operator=(const FrameHandler&) = delete;

  private:
    std::function<void(int, uint8_t)> handler_;
};

// ---- Windows.

// A visible topmost window of 160 x 120 client pixels at (x, y) on the
// screen, without a background brush: what DirectDraw draws into it stays.
HWND MakeWindow(WNDPROC procedure, const char* className, int x, int y, void* user) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassA(&windowClass);  // fails harmlessly once registered
    HWND window = CreateWindowExA(WS_EX_TOPMOST, className, className, WS_POPUP | WS_VISIBLE, x, y,
                                  160, 120, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(user));
    return window;
}

RECT ScreenClientRect(HWND window) {
    RECT rect{};
    GetClientRect(window, &rect);
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

COLORREF ScreenPixel(int x, int y) {
    HDC screen = GetDC(nullptr);
    const COLORREF colour = GetPixel(screen, x, y);
    ReleaseDC(nullptr, screen);
    return colour;
}

// A UI thread with a window and a message loop. PAINT_REQUEST (wParam: a
// player), which callbacks send it with SendMessage, repaints the window at
// once (RedrawWindow with RDW_UPDATENOW), and its WM_PAINT hands the player
// to `paint`. The library's notices are posted to the window as
// NOTICE_MESSAGE and counted.
class UiThread {
  public:
    using Paint = std::function<void(HWND window, const RECT& destination, int player)>;

    explicit UiThread(Paint paint, int x = 300, int y = 200)
        : paint_(std::move(paint)), thread_([this, x, y] { run(x, y); }) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return window_ != nullptr; });
    }
    ~UiThread() {
        PostMessageA(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    HWND window() const { return window_; }
    RECT destination() const { return destination_; }
    int paints() const { return paints_.load(); }
    int notices() const { return notices_.load(); }

  private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<UiThread*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (self != nullptr) {
            switch (message) {
                case PAINT_REQUEST:
                    self->player_ = static_cast<int>(wParam);
                    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
                    self->player_ = -1;
                    return 1;
                case WM_PAINT: {
                    PAINTSTRUCT paint;
                    BeginPaint(window, &paint);
                    if (self->player_ >= 0) {
                        self->paint_(window, self->destination_, self->player_);
                        ++self->paints_;
                    }
                    EndPaint(window, &paint);
                    return 0;
                }
                case NOTICE_MESSAGE:
                    ++self->notices_;
                    return 0;
                case WM_DESTROY:
                    PostQuitMessage(0);
                    return 0;
                default:
                    break;
            }
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void run(int x, int y) {
        HWND window = MakeWindow(&Procedure, "KaplControlUi", x, y, this);
        UpdateWindow(window);
        destination_ = ScreenClientRect(window);
        {
            std::lock_guard lock(mutex_);
            window_ = window;
        }
        ready_.notify_all();
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    Paint paint_;
    std::mutex mutex_;
    std::condition_variable ready_;
    HWND window_ = nullptr;
    RECT destination_{};
    int player_ = -1;  // the player of the paint under way (UI thread only)
    std::atomic<int> paints_{0};
    std::atomic<int> notices_{0};
    std::thread thread_;
};

class DllControlPlane : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdk_.InitSDK(), 1);
        sdk_.SetCallBack(&OnFrame);
        sdk_.SetNotifyCallback(&OnNotice, nullptr);
        {
            std::lock_guard lock(g_framesMutex);
            g_frames.clear();
        }
        for (auto& ends : g_ends) ends = 0;
        for (auto& entries : g_faultEntries) entries = 0;
    }
    void TearDown() override {
        sdk_.ReleaseSDK();
        sdk_.SetNotifyCallback(nullptr, nullptr);
        sdk_.SetLogCallback(nullptr, nullptr);
        g_handler = nullptr;
    }
    int Open(const std::string& path) {
        const int player = sdk_.CreatePlayer();
        EXPECT_EQ(sdk_.OpenFile(player, path.c_str()), 1);
        return player;
    }
    // `call` returns within the bound; its result.
    template <typename Call>
    int Prompt(const char* name, Call&& call) {
        int result = 0;
        EXPECT_LT(MsOf([&] { result = call(); }), CALL_BOUND_MS) << name;
        return result;
    }

    const Sdk& sdk_ = LoadSdk();
};

// ---- Two players' callbacks stop each other at the same moment, as a
// synchronised multi-channel player's "stop all channels" rule does.

TEST_F(DllControlPlane, TwoFrameCallbacksStopEachOtherAtOnce) {
    const std::string path = WriteRecording(200);
    const int a = Open(path);
    const int b = Open(path);
    std::atomic<int> arrived{0}, stops{0};
    std::atomic<DWORD> longest{0};
    Watchdog watchdog("two frame callbacks stopping each other");
    FrameHandler handler([&](int player, uint8_t value) {
        if (value != 3) return;
        // Both callbacks are in, then both stop the other.
        arrived.fetch_add(1);
        WaitUntil([&] { return arrived.load() >= 2; }, 10000);
        int result = 0;
        NoteLongest(longest, MsOf([&] { result = LoadSdk().Stop(player == a ? b : a); }));
        if (result == 1) stops.fetch_add(1);
    });
    ASSERT_EQ(sdk_.Play(a), 1);
    ASSERT_EQ(sdk_.Play(b), 1);
    ASSERT_TRUE(WaitUntil([&] { return stops.load() == 2; }, 20000)) << stops.load();
    EXPECT_LT(longest.load(), CALL_BOUND_MS);
    // Both threads end: a stop here returns once they have, and no frame
    // comes after it.
    EXPECT_EQ(Prompt("Stop(a)", [&] { return sdk_.Stop(a); }), 1);
    EXPECT_EQ(Prompt("Stop(b)", [&] { return sdk_.Stop(b); }), 1);
    const size_t delivered = Frames().size();
    Sleep(300);
    EXPECT_EQ(Frames().size(), delivered);
    for (int player : {a, b}) {
        const Bytes values = ValuesOf(player);
        ASSERT_FALSE(values.empty());
        EXPECT_LE(values.back(), 6) << "player " << player << " played on after the stop";
    }
    EXPECT_EQ(g_ends[a].load() + g_ends[b].load(), 0);  // stopped, not ended by themselves
    // And both play again from their start.
    const size_t before = CountOf(a);
    EXPECT_EQ(Prompt("Play(a)", [&] { return sdk_.Play(a); }), 1);
    EXPECT_TRUE(WaitUntil([&] { return Delivered(a, 1, before); }, 5000));
    EXPECT_EQ(Prompt("Stop(a)", [&] { return sdk_.Stop(a); }), 1);
}

// ---- KAPL_ReleaseSDK on an application thread while a player's callback
// calls it too: both return, and the library starts again.

struct ReleaseMeeting {
    const char* name;
    bool callbackFirst;     // the callback's shutdown is asked for first
    bool applicationInits;  // the application calls KAPL_InitSDK, not KAPL_ReleaseSDK
    int applicationResult;  // what the application's call returns
};

void PrintTo(const ReleaseMeeting& meeting, std::ostream* out) {
    *out << meeting.name;
}

class DllReleaseMeeting : public DllControlPlane,
                          public ::testing::WithParamInterface<ReleaseMeeting> {};

TEST_P(DllReleaseMeeting, BothReturnAndTheLibraryStartsAgain) {
    const ReleaseMeeting& meeting = GetParam();
    const std::string path = WriteRecording(200);
    const int player = Open(path);
    const int other = Open(path);
    std::atomic<bool> inCallback{false}, applicationCalling{false};
    std::atomic<int> callbackResult{-1};
    std::atomic<DWORD> callbackTook{0};
    Watchdog watchdog(std::string("KAPL_ReleaseSDK on two threads at once: ") + meeting.name);
    FrameHandler handler([&](int index, uint8_t value) {
        if (index != player || value != 3 || inCallback.exchange(true)) return;
        if (meeting.callbackFirst) {
            callbackTook = MsOf([&] { callbackResult = LoadSdk().ReleaseSDK(); });
            // Still in the callback while the application's call meets the
            // asked-for shutdown.
            WaitUntil([&] { return applicationCalling.load(); }, 10000);
            Sleep(50);
        } else {
            // The application's shutdown is under way and waits for this thread.
            WaitUntil([&] { return applicationCalling.load(); }, 10000);
            Sleep(50);
            callbackTook = MsOf([&] { callbackResult = LoadSdk().ReleaseSDK(); });
        }
    });
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_EQ(sdk_.Play(other), 1);
    ASSERT_TRUE(WaitUntil([&] { return inCallback.load(); }, 10000));
    if (meeting.callbackFirst) {
        ASSERT_TRUE(WaitUntil([&] { return callbackResult.load() != -1; }, 10000));
        EXPECT_EQ(sdk_.CreatePlayer(), -1);  // refused while the shutdown is pending
        EXPECT_NE(LastReason(sdk_).find("not started"), std::string::npos) << LastReason(sdk_);
    }
    applicationCalling = true;
    int applicationResult = -1;
    const DWORD took = MsOf(
        [&] { applicationResult = meeting.applicationInits ? sdk_.InitSDK() : sdk_.ReleaseSDK(); });
    EXPECT_LT(took, CALL_BOUND_MS);
    EXPECT_EQ(applicationResult, meeting.applicationResult);
    ASSERT_TRUE(WaitUntil([&] { return callbackResult.load() != -1; }, 10000));
    EXPECT_EQ(callbackResult.load(), 1);
    EXPECT_LT(callbackTook.load(), CALL_BOUND_MS);
    EXPECT_EQ(g_ends[player].load() + g_ends[other].load(), 0);
    if (!meeting.applicationInits) {
        EXPECT_EQ(sdk_.CreatePlayer(), -1);
        EXPECT_EQ(Prompt("InitSDK", [&] { return sdk_.InitSDK(); }), 1);
    }

    // Started again: it plays, and a callback's KAPL_InitSDK is refused and
    // changes nothing.
    sdk_.SetCallBack(&OnFrame);
    const int again = sdk_.CreatePlayer();
    EXPECT_EQ(again, 0);
    ASSERT_EQ(sdk_.OpenFile(again, WriteRecording(20).c_str()), 1);
    std::atomic<int> initFromCallback{-1};
    FrameHandler restarted([&](int index, uint8_t value) {
        if (index == again && value == 2) initFromCallback = LoadSdk().InitSDK();
    });
    const size_t before = CountOf(again);
    ASSERT_EQ(sdk_.Play(again), 1);
    EXPECT_TRUE(WaitUntil([&] { return g_ends[again].load() == 1; }, 10000));
    EXPECT_EQ(initFromCallback.load(), 0);
    Bytes expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = static_cast<uint8_t>(i + 1);
    const Bytes values = ValuesOf(again);
    EXPECT_EQ(Bytes(values.begin() + static_cast<std::ptrdiff_t>(before), values.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Orders, DllReleaseMeeting,
                         ::testing::Values(ReleaseMeeting{"ApplicationFirst", false, false, 0},
                                           ReleaseMeeting{"CallbackFirst", true, false, 0},
                                           ReleaseMeeting{"CallbackFirstThenInitSdk", true, true,
                                                          1}),
                         [](const ::testing::TestParamInfo<ReleaseMeeting>& info) {
                             return std::string(info.param.name);
                         });

// ---- Callbacks that hand work to a UI thread synchronously (SendMessage)
// whose paint calls the library for the callback's player.

TEST_F(DllControlPlane, StreamCallbackSendsToTheUiThreadWhosePaintCallsTheLibrary) {
    constexpr int W = 64, H = 64;
    const int player = sdk_.CreatePlayer();
    HeaderData header{KAPL_MAGIC, W, H, 0, 0, 0};
    ASSERT_EQ(sdk_.OpenStream(player, &header, 0), 1);
    static uint8_t snapshot[W * H * 4];
    std::vector<int> results;  // the UI thread's, read once the packets are in
    UiThread ui([&](HWND window, const RECT& destination, int index) {
        const Sdk& sdk = LoadSdk();
        results.push_back(sdk.RefreshWindow(index));
        results.push_back(sdk.SetVideoPreview(index, window, &destination, 1));
        results.push_back(sdk.GetCurFrameNum(index));
        int width = 0, height = 0;
        results.push_back(sdk.GetBitmapSize(index, &width, &height));
        results.push_back(width == W && height == H);
        results.push_back(sdk.GetBitmap(index, snapshot));
    });
    const RECT destination = ui.destination();
    ASSERT_EQ(sdk_.SetVideoPreview(player, ui.window(), &destination, 1), 1);
    std::atomic<int> sent{0};
    Watchdog watchdog("stream packets whose callbacks wait for the UI thread");
    FrameHandler handler([&](int index, uint8_t) {
        SendMessageA(ui.window(), PAINT_REQUEST, static_cast<WPARAM>(index), 0);
        ++sent;
    });
    // Red pictures (BT.601: Y 81, U 90, V 240), the luma a step up each.
    kadc::Encoder encoder(W, H);
    constexpr int PACKETS = 6;
    for (int i = 0; i < PACKETS; ++i) {
        const Bytes packet =
            tools::EncodeRecord(i == 0 ? tools::TYPE_KEY : tools::TYPE_DELTA,
                                FlatFrame(encoder, static_cast<uint8_t>(81 + i), i == 0, 90, 240));
        EXPECT_EQ(Prompt("WriteToStreamOneFrame",
                         [&] { return sdk_.WriteToStreamOneFrame(player, AsPacket(packet), 0); }),
                  1);
    }
    EXPECT_EQ(sent.load(), PACKETS);
    EXPECT_EQ(ui.paints(), PACKETS);
    std::vector<int> expected;
    for (int i = 0; i < PACKETS; ++i) expected.insert(expected.end(), {1, 1, 0, 1, 1, 1});
    EXPECT_EQ(results, expected);
    EXPECT_EQ(ValuesOf(player), (Bytes{81, 82, 83, 84, 85, 86}));
    // What the paints showed is in the UI thread's window.
    const int x = (destination.left + destination.right) / 2;
    const int y = (destination.top + destination.bottom) / 2;
    const bool shown = WaitUntil(
        [&] {
            sdk_.RefreshWindow(player);
            const COLORREF c = ScreenPixel(x, y);
            return GetRValue(c) > 180 && GetGValue(c) < 80 && GetBValue(c) < 80;
        },
        3000);
    const COLORREF seen = ScreenPixel(x, y);
    EXPECT_TRUE(shown) << "screen pixel " << int(GetRValue(seen)) << "," << int(GetGValue(seen))
                       << "," << int(GetBValue(seen));
    EXPECT_EQ(Prompt("CloseStream", [&] { return sdk_.CloseStream(player); }), 1);
    EXPECT_EQ(Prompt("ReleasePlayer", [&] { return sdk_.ReleasePlayer(player); }), 1);
}

// The same from a playback thread while an application thread stops the
// player: the stop waits for the thread, whose callback waits for the UI
// thread, whose paint takes the player's lock.
TEST_F(DllControlPlane, FileCallbackSendsToTheUiThreadWhileAnotherThreadStopsThePlayer) {
    const int player = Open(WriteRecording(200));
    std::atomic<int> uiCalls{0};
    std::atomic<DWORD> uiLongest{0};
    UiThread ui([&](HWND window, const RECT& destination, int index) {
        const Sdk& sdk = LoadSdk();
        NoteLongest(uiLongest, MsOf([&] {
                        sdk.RefreshWindow(index);
                        sdk.SetVideoPreview(index, window, &destination, 1);
                        sdk.GetCurFrameNum(index);
                    }));
        ++uiCalls;
    });
    const RECT destination = ui.destination();
    ASSERT_EQ(sdk_.SetVideoPreview(player, ui.window(), &destination, 1), 1);
    std::atomic<bool> stopping{false};
    Watchdog watchdog("a stop while the player's callback waits for the UI thread");
    FrameHandler handler([&](int index, uint8_t value) {
        if (value == 3) {
            stopping = true;
            Sleep(100);  // the application's stop is under way
        }
        SendMessageA(ui.window(), PAINT_REQUEST, static_cast<WPARAM>(index), 0);
    });
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return stopping.load(); }, 10000));
    EXPECT_EQ(Prompt("Stop", [&] { return sdk_.Stop(player); }), 1);
    EXPECT_GE(uiCalls.load(), 3);
    EXPECT_LT(uiLongest.load(), CALL_BOUND_MS);
    EXPECT_LE(ValuesOf(player).back(), 5);
    EXPECT_EQ(Prompt("ReleasePlayer", [&] { return sdk_.ReleasePlayer(player); }), 1);
}

// ---- A callback passes a bad pointer in a call about another player: the
// fault is survived, and nothing of the other player stays locked.

struct BadCall {
    const char* name;
    void (*call)(const Sdk& sdk, int other, HWND window);
};

void PrintTo(const BadCall& call, std::ostream* out) {
    *out << call.name;
}

const auto* const BAD_RECT = reinterpret_cast<const RECT*>(uintptr_t{64});
const auto* const BAD_HEADER = reinterpret_cast<const HeaderData*>(uintptr_t{64});
const auto* const BAD_PATH = reinterpret_cast<const char*>(uintptr_t{64});
auto* const BAD_BUFFER = reinterpret_cast<char*>(uintptr_t{64});

LRESULT CALLBACK PlainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class DllBadPointerFromACallback : public DllControlPlane,
                                   public ::testing::WithParamInterface<BadCall> {};

TEST_P(DllBadPointerFromACallback, LeavesNothingOfTheOtherPlayerLocked) {
    const BadCall& bad = GetParam();
    HWND window = MakeWindow(&PlainProcedure, "KaplControlVideo", 500, 150, nullptr);
    const RECT destination = ScreenClientRect(window);
    const int player = Open(WriteRecording(20));
    const int other = Open(WriteRecording(200));
    ASSERT_EQ(sdk_.SetVideoPreview(other, window, &destination, 1), 1);
    ASSERT_EQ(sdk_.Play(other), 1);
    std::atomic<int> faulted{0};
    std::vector<int> after;  // the player's thread's, read once it has ended
    std::atomic<DWORD> longest{0};
    Watchdog watchdog(std::string("the other player after a bad pointer in ") + bad.name);
    FrameHandler handler([&](int index, uint8_t value) {
        if (index != player) return;
        const Sdk& sdk = LoadSdk();
        if (value == 2) {
            faulted.fetch_add(1);
            bad.call(sdk, other, window);
        } else if (value == 11) {
            // The next key frame, on the same thread: nothing it took stays.
            NoteLongest(longest, MsOf([&] {
                            char reason[64];
                            after.push_back(sdk.GetLastErrorText(reason, sizeof reason) >= 0);
                            after.push_back(sdk.SetVideoPreview(other, window, nullptr, 0));
                            after.push_back(sdk.SetVideoPreview(other, window, &destination, 1));
                            after.push_back(sdk.GetCurFrameNum(other) > 0);
                        }));
        }
    });
    sdk_.SetLogCallback(&OnLog, nullptr);
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return g_ends[player].load() == 1; }, 20000));
    EXPECT_EQ(faulted.load(), 1);
    EXPECT_EQ(after, (std::vector<int>{1, 1, 1, 1}));
    EXPECT_LT(longest.load(), CALL_BOUND_MS);
    // The fault was taken: the frame's record is skipped up to the next key
    // frame, and the player goes on to its end.
    EXPECT_EQ(g_faultEntries[player].load(), 1);
    Bytes expected{1, 2};
    for (uint8_t value = 11; value <= 20; ++value) expected.push_back(value);
    EXPECT_EQ(ValuesOf(player), expected);
    EXPECT_EQ(Prompt("Stop(other)", [&] { return sdk_.Stop(other); }), 1);
    EXPECT_EQ(Prompt("SetVideoPreview(other)",
                     [&] { return sdk_.SetVideoPreview(other, window, &destination, 0); }),
              1);
    const size_t before = CountOf(other);
    EXPECT_EQ(Prompt("Play(other)", [&] { return sdk_.Play(other); }), 1);
    EXPECT_TRUE(WaitUntil([&] { return Delivered(other, 1, before); }, 5000));
    EXPECT_EQ(Prompt("ReleasePlayer(other)", [&] { return sdk_.ReleasePlayer(other); }), 1);
    EXPECT_GE(Prompt("GetLastErrorText",
                     [&] {
                         char reason[64];
                         return sdk_.GetLastErrorText(reason, sizeof reason);
                     }),
              0);
    Prompt("ReleaseSDK", [&] { return sdk_.ReleaseSDK(); });
    DestroyWindow(window);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DllBadPointerFromACallback,
    ::testing::Values(BadCall{"SetVideoPreview",
                              [](const Sdk& sdk, int other, HWND window) {
                                  sdk.SetVideoPreview(other, window, BAD_RECT, 1);
                              }},
                      BadCall{"OpenFile", [](const Sdk& sdk, int other,
                                             HWND) { sdk.OpenFile(other, BAD_PATH); }},
                      BadCall{"OpenFileUtf8", [](const Sdk& sdk, int other,
                                                 HWND) { sdk.OpenFileUtf8(other, BAD_PATH); }},
                      BadCall{"OpenStream", [](const Sdk& sdk, int other,
                                               HWND) { sdk.OpenStream(other, BAD_HEADER, 0); }},
                      BadCall{"GetLastErrorText",
                              [](const Sdk& sdk, int other, HWND) {
                                  sdk.Play(-1 - other);  // a reason to copy
                                  sdk.GetLastErrorText(BAD_BUFFER, 64);
                              }}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

// ---- After KAPL_ReleaseSDK, as before the first KAPL_InitSDK, every call
// that opens, starts or makes something is refused with a reason, and
// nothing is opened or made.

// The exports of a module of the library.
Sdk ExportsOf(HMODULE module) {
    Sdk sdk;
    sdk.module = module;
    auto find = [&](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(module, name));
    };
#define KAPL_EXPORT_ENTRY(name, ordinal, bytes) \
    sdk.name = reinterpret_cast<decltype(sdk.name)>(find("KAPL_" #name));
#include "kaplsdk_exports.inc"
#undef KAPL_EXPORT_ENTRY
    return sdk;
}

struct RefusedCall {
    const char* name;
    std::function<int(const Sdk& sdk, int player)> call;
    int refused;
};

void ExpectEveryCallRefused(const Sdk& sdk, int player, const std::string& path, HWND window) {
    const HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
    const RECT rect = ScreenClientRect(window);
    const RefusedCall cases[] = {
        {"OpenFile", [&](const Sdk& s, int p) { return s.OpenFile(p, path.c_str()); }, 0},
        {"OpenFileUtf8", [&](const Sdk& s, int p) { return s.OpenFileUtf8(p, path.c_str()); }, 0},
        {"Play", [](const Sdk& s, int p) { return s.Play(p); }, 0},
        {"OpenStream", [&](const Sdk& s, int p) { return s.OpenStream(p, &header, 0); }, 0},
        {"CreatePlayer", [](const Sdk& s, int) { return s.CreatePlayer(); }, -1},
        {"SetVideoPreview",
         [&](const Sdk& s, int p) { return s.SetVideoPreview(p, window, &rect, 1); }, 0},
        {"SetAudioPreview", [&](const Sdk& s, int p) { return s.SetAudioPreview(p, window, 1); },
         0},
    };
    const DWORD handles = HandleCount();
    for (const RefusedCall& c : cases) {
        sdk.Play(-1);  // a reason of another kind before each call
        EXPECT_EQ(c.call(sdk, player), c.refused) << c.name;
        const std::string reason = LastReason(sdk);
        EXPECT_NE(reason.find("not started"), std::string::npos) << c.name << ": " << reason;
    }
    // A packet is passed over: no picture is delivered.
    kadc::Encoder encoder(SIDE, SIDE);
    const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 77, true));
    const size_t frames = Frames().size();
    sdk.WriteToStreamOneFrame(player, AsPacket(key), 0);
    EXPECT_EQ(Frames().size(), frames);
    // No file, device object or thread was made: no handle is held, and the
    // recording can be deleted at once.
    EXPECT_LE(HandleCount(), handles);
    EXPECT_TRUE(DeleteFileA(path.c_str())) << "the refused open holds the file";
}

TEST_F(DllControlPlane, AfterReleaseSdkCallsThatOpenStartOrMakeAreRefused) {
    HWND window = MakeWindow(&PlainProcedure, "KaplControlVideo", 500, 150, nullptr);
    const int player = Open(WriteRecording(5));
    const int stream = sdk_.CreatePlayer();
    const HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
    ASSERT_EQ(sdk_.OpenStream(stream, &header, 0), 1);
    {
        Watchdog watchdog("calls after KAPL_ReleaseSDK");
        sdk_.ReleaseSDK();
        ExpectEveryCallRefused(sdk_, player, WriteRecording(5), window);
        ExpectEveryCallRefused(sdk_, stream, WriteRecording(5), window);
    }
    EXPECT_EQ(sdk_.InitSDK(), 1);  // and the library starts again
    EXPECT_EQ(sdk_.CreatePlayer(), 0);
    DestroyWindow(window);
}

TEST_F(DllControlPlane, BeforeTheFirstInitSdkCallsThatOpenStartOrMakeAreRefused) {
    HWND window = MakeWindow(&PlainProcedure, "KaplControlVideo", 500, 150, nullptr);
    // A copy of the library of its own, never started.
    char here[MAX_PATH];
    GetModuleFileNameA(sdk_.module, here, MAX_PATH);
    std::string copy = here;
    copy.replace(copy.rfind('\\') + 1, std::string::npos, "KAPLSDK-never-started.dll");
    ASSERT_TRUE(CopyFileA(here, copy.c_str(), FALSE));
    HMODULE module = LoadLibraryA(copy.c_str());
    ASSERT_NE(module, nullptr);
    {
        const Sdk fresh = ExportsOf(module);
        Watchdog watchdog("calls before the first KAPL_InitSDK");
        fresh.SetCallBack(&OnFrame);
        ExpectEveryCallRefused(fresh, 0, WriteRecording(5), window);
        ExpectEveryCallRefused(fresh, 31, WriteRecording(5), window);
        fresh.ReleaseSDK();
    }
    EXPECT_TRUE(FreeLibrary(module));
    DeleteFileA(copy.c_str());
    DestroyWindow(window);
}

// ---- A player slowed to a frame every 40 << 20 ms (about 12 hours) obeys a
// request within a wait slice and a frame: the next frame comes at once.

struct SlowRequest {
    const char* name;
    void (*ask)(const Sdk& sdk, int player);
    uint8_t awaited;  // the frame value that shows the request obeyed; 0: the next frame
    bool holds;       // held once obeyed
};

void PrintTo(const SlowRequest& request, std::ostream* out) {
    *out << request.name;
}

class DllSlowedPlayer : public DllControlPlane,
                        public ::testing::WithParamInterface<SlowRequest> {};

TEST_P(DllSlowedPlayer, ObeysTheRequestPromptly) {
    const SlowRequest& request = GetParam();
    const int player = Open(WriteRecording(120));
    Watchdog watchdog(std::string("a slowed player asked for ") + request.name);
    ASSERT_EQ(sdk_.Play(player), 1);
    ASSERT_TRUE(WaitUntil([&] { return CountOf(player) >= 2; }, 5000));
    sdk_.SetFPS(player, 0, 20);
    // In the slowed wait once no frame has come for 400 ms.
    size_t count = CountOf(player);
    for (int tries = 0; tries < 20; ++tries) {
        Sleep(400);
        const size_t now = CountOf(player);
        if (now == count) break;
        count = now;
    }
    ASSERT_EQ(CountOf(player), count);
    ASSERT_LT(ValuesOf(player).back(), 30);
    request.ask(sdk_, player);
    EXPECT_TRUE(WaitUntil(
        [&] {
            const size_t now = CountOf(player);
            return request.awaited == 0 ? now > count : Delivered(player, request.awaited, count);
        },
        2000))
        << request.name << ": no frame within 2 s";
    if (request.holds) {
        // Held: nothing comes even at the normal pace, until KAPL_Play.
        Sleep(100);
        const size_t held = CountOf(player);
        sdk_.SetFPS(player, 0, 0);
        Sleep(500);
        EXPECT_EQ(CountOf(player), held) << request.name;
        EXPECT_EQ(sdk_.Play(player), 1);
        EXPECT_TRUE(WaitUntil([&] { return CountOf(player) >= held + 5; }, 3000)) << request.name;
    } else {
        // At the normal pace from there on.
        const size_t obeyed = CountOf(player);
        EXPECT_TRUE(WaitUntil([&] { return CountOf(player) >= obeyed + 5; }, 3000)) << request.name;
    }
    EXPECT_EQ(Prompt("Stop", [&] { return sdk_.Stop(player); }), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DllSlowedPlayer,
    ::testing::Values(SlowRequest{"NormalSpeed", [](const Sdk& s, int p) { s.SetFPS(p, 0, 0); }, 0,
                                  false},
                      SlowRequest{"Pause", [](const Sdk& s, int p) { s.Pause(p); }, 0, true},
                      SlowRequest{"Step", [](const Sdk& s, int p) { s.StepForward(p); }, 0, true},
                      SlowRequest{"Seek",
                                  [](const Sdk& s, int p) {
                                      s.SetFPS(p, 0, 0);
                                      s.GotoKeyFrame(p, 41, 0);
                                  },
                                  41, false}),
    [](const ::testing::TestParamInfo<SlowRequest>& info) { return std::string(info.param.name); });

// ---- The cross-player storm: callbacks steer other players as a
// multi-channel application's do (stop, release, open, play, close, ask for
// snapshots, feed other streams, now and then shut the library down) and
// hand paints to the UI thread with SendMessage, whose paint answers with
// calls that never wait. Application threads make random calls meanwhile
// and start the library again when a callback has shut it down.

constexpr DWORD STORM_MS = 4000;
constexpr DWORD HANG_MS = 20000;  // a call this long never returns
constexpr int APPLICATION_THREADS = 4;

// What a thread is calling, for the watchdog. Callbacks of one player may
// overlap (a stream fed from two threads): they count.
struct InFlight {
    std::atomic<int> active{0};
    std::atomic<int> call{-1};
    std::atomic<int> player{-1};
    std::atomic<DWORD> since{0};
    void begin(int what, int index) {
        call = what;
        player = index;
        since = GetTickCount();
        ++active;
    }
    void end() { --active; }
};

// Marks: the application threads', the UI thread's, the final shutdown's,
// and the callbacks' of each player.
constexpr int UI_MARK = APPLICATION_THREADS;
constexpr int FINAL_MARK = APPLICATION_THREADS + 1;
constexpr int CALLBACK_MARKS = APPLICATION_THREADS + 2;
InFlight g_marks[CALLBACK_MARKS + MAX_PLAYERS];

const char* MarkName(int mark) {
    if (mark < APPLICATION_THREADS) return "application thread";
    if (mark == UI_MARK) return "UI thread";
    if (mark == FINAL_MARK) return "final KAPL_ReleaseSDK";
    return "frame callback";
}

struct CallTimes {
    std::atomic<DWORD> longest{0};
    std::atomic<int> longestCall{-1};
    std::atomic<int> calls{0};
    std::atomic<DWORD> perCall[400];
    void note(int call, DWORD took) {
        ++calls;
        if (call >= 0 && call < 400) NoteLongest(perCall[call], took);
        DWORD seen = longest.load();
        while (took > seen) {
            if (longest.compare_exchange_weak(seen, took)) {
                longestCall = call;
                break;
            }
        }
    }
};

CallTimes g_stormTimes;
std::string g_stormPath;
Bytes g_stormKey;
std::atomic<HWND> g_stormUi{nullptr};
std::atomic<bool> g_stormShutdowns{true};
std::atomic<uint32_t> g_stormSeed{12345};
std::atomic<int> g_stormShutdownsAsked{0};
std::atomic<int> g_stormFrames{0};
uint8_t g_callbackBuffers[MAX_PLAYERS][SIDE * SIDE * 4];
uint8_t g_uiBuffers[MAX_PLAYERS][SIDE * SIDE * 4];

// Calls of the callbacks are numbered 100 + case, of the UI thread 200 + step.
void KAPL_CALLBACK StormCallback(int index, unsigned char*, unsigned char*, unsigned char*, int,
                                 int) {
    const Sdk& sdk = LoadSdk();
    ++g_stormFrames;
    const uint32_t roll = g_stormSeed.fetch_add(2654435761u);
    const int other = static_cast<int>((roll >> 8) % MAX_PLAYERS);
    const int call = static_cast<int>((roll >> 16) % 32);
    if (call > 11 || index < 0 || index >= MAX_PLAYERS) return;
    InFlight& mark = g_marks[CALLBACK_MARKS + index];
    mark.begin(100 + call, other);
    const DWORD start = GetTickCount();
    switch (call) {
        case 0:
            sdk.Stop(other);
            break;
        case 1:
            sdk.ReleasePlayer(other);
            sdk.CreatePlayer();
            break;
        case 2:
            sdk.OpenFile(other, g_stormPath.c_str());
            break;
        case 3:
        case 4:
            sdk.Play(other);
            break;
        case 5:
            sdk.CloseStream(other);
            break;
        case 6:
            sdk.GetBitmap(other, g_callbackBuffers[other]);
            break;
        case 7:
            sdk.WriteToStreamOneFrame(other, AsPacket(g_stormKey), 0);
            break;
        case 8:
        case 9:
            if (HWND ui = g_stormUi.load())
                SendMessageA(ui, PAINT_REQUEST, static_cast<WPARAM>(index), 0);
            break;
        case 10:
            sdk.Stop(index);
            break;
        default:
            if ((roll & 0xFF) < 32 && g_stormShutdowns) {
                ++g_stormShutdownsAsked;
                sdk.ReleaseSDK();
            }
            break;
    }
    g_stormTimes.note(100 + call, GetTickCount() - start);
    mark.end();
}

// The UI thread's paint: calls that never wait for a player.
void StormPaint(HWND window, const RECT& destination, int index) {
    const Sdk& sdk = LoadSdk();
    InFlight& mark = g_marks[UI_MARK];
    auto step = [&](int number, auto&& call) {
        mark.begin(200 + number, index);
        g_stormTimes.note(200 + number, MsOf(call));
        mark.end();
    };
    int width = 0, height = 0;
    step(0, [&] { sdk.RefreshWindow(index); });
    step(1, [&] { sdk.SetVideoPreview(index, window, &destination, 1); });
    step(2, [&] { sdk.GetBitmapSize(index, &width, &height); });
    step(3, [&] { sdk.GetBitmap(index, g_uiBuffers[index]); });
    step(4, [&] { sdk.GetCurFrameNum(index); });
}

// Calls numbered 300 + step.
void StartStormLibrary(const Sdk& sdk, HWND ui) {
    g_stormTimes.note(300, MsOf([&] { sdk.InitSDK(); }));
    g_stormTimes.note(301, MsOf([&] { sdk.RegisterNotify(ui, NOTICE_MESSAGE); }));
    g_stormTimes.note(302, MsOf([&] { sdk.SetCallBack(&StormCallback); }));
    for (int i = 0; i < MAX_PLAYERS; ++i) g_stormTimes.note(303, MsOf([&] { sdk.CreatePlayer(); }));
}

TEST_F(DllControlPlane, StormOfCallbacksSteeringOtherPlayersAndAUiThread) {
    kadc::Encoder encoder(SIDE, SIDE);
    g_stormKey = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 0x31, true));
    const Bytes delta = tools::EncodeRecord(tools::TYPE_DELTA, FlatFrame(encoder, 0x32, false));
    g_stormPath = WriteRecording(40, 5);
    const DWORD handles = HandleCount();
    g_stormShutdowns = true;
    g_stormShutdownsAsked = 0;
    std::atomic<int> restarts{0};
    std::mutex restartMutex;
    std::atomic<bool> finished{false};
    {
        UiThread ui(&StormPaint);
        g_stormUi = ui.window();
        const RECT rect = ui.destination();
        const DWORD begun = GetTickCount();
        const DWORD deadline = begun + STORM_MS;
        // Names every call that has been under way for HANG_MS, and ends the
        // program; so does a storm that has not ended long after its time.
        std::thread watchdog([&] {
            while (!finished) {
                Sleep(50);
                bool hung = GetTickCount() - begun > STORM_MS + 3 * HANG_MS;
                for (InFlight& mark : g_marks)
                    hung |= mark.active > 0 && GetTickCount() - mark.since > HANG_MS;
                if (!hung) continue;
                std::string report = "the storm:";
                for (int m = 0; m < CALLBACK_MARKS + MAX_PLAYERS; ++m) {
                    if (g_marks[m].active <= 0) continue;
                    report += std::string("\n  ") + MarkName(m) + " " +
                              std::to_string(m < CALLBACK_MARKS ? m : m - CALLBACK_MARKS) +
                              " in call " + std::to_string(g_marks[m].call.load()) +
                              " about player " + std::to_string(g_marks[m].player.load()) +
                              " for " + std::to_string(GetTickCount() - g_marks[m].since) + " ms";
                }
                EndForHang(report);
            }
        });

        StartStormLibrary(sdk_, ui.window());
        std::vector<std::thread> threads;
        for (int t = 0; t < APPLICATION_THREADS; ++t) {
            threads.emplace_back([&, t] {
                std::mt19937 random(4321 + t);
                InFlight& mark = g_marks[t];
                while (static_cast<int>(deadline - GetTickCount()) > 0) {
                    const int p = static_cast<int>(random() % MAX_PLAYERS);
                    const int call = static_cast<int>(random() % 17);
                    int created = 0;
                    mark.begin(call, p);
                    const DWORD start = GetTickCount();
                    switch (call) {
                        case 0:
                            sdk_.OpenFile(p, g_stormPath.c_str());
                            break;
                        case 1:
                        case 2:
                            sdk_.Play(p);
                            break;
                        case 3:
                            sdk_.Stop(p);
                            break;
                        case 4: {
                            const HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
                            sdk_.OpenStream(p, &header, 0);
                            break;
                        }
                        case 5:
                        case 6:
                            sdk_.WriteToStreamOneFrame(p, AsPacket(g_stormKey), 0);
                            sdk_.WriteToStreamOneFrame(p, AsPacket(delta), 0);
                            break;
                        case 7:
                            sdk_.CloseStream(p);
                            break;
                        case 8:
                            sdk_.SetVideoPreview(p, ui.window(), &rect, 1);
                            break;
                        case 9:
                            sdk_.SetAudioPreview(p, ui.window(), 1);
                            break;
                        case 10:
                            sdk_.ReleasePlayer(p);
                            sdk_.CreatePlayer();
                            break;
                        case 11:
                            sdk_.GotoKeyFrame(p, static_cast<int>(random() % 40), 0);
                            break;
                        case 12:
                            sdk_.GetBitmap(p, g_callbackBuffers[p]);
                            break;
                        case 13:
                            created = sdk_.CreatePlayer();
                            break;
                        case 14:
                            sdk_.SetFPS(p, 1, static_cast<int>(random() % 4));
                            break;
                        default:
                            Sleep(1);
                            break;
                    }
                    g_stormTimes.note(call, GetTickCount() - start);
                    mark.end();
                    // A callback shut the library down: one of the threads
                    // starts it again, as an application's restart would.
                    auto notStarted = [&] {
                        return LastReason(sdk_).find("not started") != std::string::npos;
                    };
                    if (call == 13 && created == -1 && notStarted() && restarts < 200) {
                        std::lock_guard lock(restartMutex);
                        mark.begin(13, -1);
                        created = sdk_.CreatePlayer();
                        mark.end();
                        if (created == -1 && notStarted()) {
                            ++restarts;
                            mark.begin(300, -1);
                            StartStormLibrary(sdk_, ui.window());
                            mark.end();
                        }
                    }
                }
            });
        }
        for (std::thread& thread : threads) thread.join();

        g_stormShutdowns = false;
        g_marks[FINAL_MARK].begin(-2, -1);
        g_stormTimes.note(-2, MsOf([&] { sdk_.ReleaseSDK(); }));
        g_marks[FINAL_MARK].end();
        g_stormUi = nullptr;
        finished = true;
        watchdog.join();
        std::printf(
            "storm: %d calls, %d frames, %d paints, %d notices, %d shutdowns asked by "
            "callbacks, %d restarts, longest call %d: %lu ms\n",
            g_stormTimes.calls.load(), g_stormFrames.load(), ui.paints(), ui.notices(),
            g_stormShutdownsAsked.load(), restarts.load(), g_stormTimes.longestCall.load(),
            static_cast<unsigned long>(g_stormTimes.longest.load()));
        EXPECT_GT(ui.paints(), 0);
    }
    std::string slowest;
    for (int c = 0; c < 400; ++c) {
        if (g_stormTimes.perCall[c] < 100) continue;
        char entry[32];
        std::snprintf(entry, sizeof entry, " %d:%lums", c,
                      static_cast<unsigned long>(g_stormTimes.perCall[c].load()));
        slowest += entry;
    }
    EXPECT_LT(g_stormTimes.longest.load(), CALL_BOUND_MS)
        << "call " << g_stormTimes.longestCall.load() << " of " << g_stormTimes.calls.load()
        << "; calls of 100 ms or more:" << slowest;
    // The sound device keeps a few handles of its own once made.
    EXPECT_LE(HandleCount(), handles + 16);
    // And the library starts and plays again. The storm's players may have
    // ended with notices of their own to the same slots: count afresh.
    for (auto& ends : g_ends) ends = 0;
    {
        std::lock_guard lock(g_framesMutex);
        g_frames.clear();
    }
    ASSERT_EQ(sdk_.InitSDK(), 1);
    sdk_.SetCallBack(&OnFrame);
    const int player = Open(WriteRecording(10));
    ASSERT_EQ(sdk_.Play(player), 1);
    EXPECT_TRUE(WaitUntil([&] { return g_ends[player].load() == 1; }, 10000));
    EXPECT_EQ(ValuesOf(player), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

}  // namespace
}  // namespace kapl::wintest
