// The real DLL under several application threads, callbacks of either
// calling convention, an unload right after KAPL_ReleaseSDK, and hundreds of
// starts and shutdowns: no call hangs, nothing is lost, no handle or memory
// is left behind. Timing bounds are generous.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/win/flat_recordings.h"
#include "tests/win/process_memory.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int SIDE = 32;

// `frames` flat frames, a key frame every `keyEvery`, an audio block after each.
std::string WriteRecording(int frames, int keyEvery = 10) {
    return WriteFlatRecording(SIDE, frames, keyEvery);
}

std::atomic<int> g_cdeclFrames{0};
std::atomic<int> g_stdcallFrames{0};
std::atomic<int> g_lastValue{-1};

void KAPL_CALLBACK CountCdecl(int, unsigned char* y, unsigned char*, unsigned char*, int, int) {
    g_lastValue = y[0];
    ++g_cdeclFrames;
}

// What VB6's AddressOf, a default C# delegate or a Delphi stdcall procedure
// hand in: the callee removes its 24 bytes of arguments.
void __stdcall CountStdcall(int, unsigned char* y, unsigned char*, unsigned char*, int, int) {
    g_lastValue = y[0];
    ++g_stdcallFrames;
}

std::atomic<int> g_stdcallNotices{0};
std::atomic<int> g_stdcallLogEntries{0};

void __stdcall CountNoticeStdcall(int, int code, void*) {
    if (code == NOTIFY_PLAYBACK_END) ++g_stdcallNotices;
}

void __stdcall CountLogStdcall(int, int, const char*, void*) {
    ++g_stdcallLogEntries;
}

DWORD HandleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

class DllReliability : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(sdk_.InitSDK(), 1);
        g_cdeclFrames = 0;
        g_stdcallFrames = 0;
    }
    void TearDown() override { sdk_.ReleaseSDK(); }

    // Plays `path` at 8 times the pace on a new player until `frames` has
    // reached `count` (or 20 s have passed).
    void PlayFast(const std::string& path, const std::atomic<int>& frames, int count) {
        const int player = sdk_.CreatePlayer();
        ASSERT_EQ(sdk_.OpenFile(player, path.c_str()), 1);
        sdk_.SetFPS(player, 1, 3);
        ASSERT_EQ(sdk_.Play(player), 1);
        const DWORD start = GetTickCount();
        while (frames.load() < count && GetTickCount() - start < 20000) Sleep(5);
        Sleep(50);  // and no more come
        sdk_.ReleasePlayer(player);
    }

    const Sdk& sdk_ = LoadSdk();
};

TEST_F(DllReliability, AStdcallFrameCallbackGetsEveryFrameLikeACdeclOne) {
    const std::string path = WriteRecording(100);
    sdk_.SetCallBack(&CountCdecl);
    PlayFast(path, g_cdeclFrames, 100);
    EXPECT_EQ(g_cdeclFrames.load(), 100);
    sdk_.SetCallBack(reinterpret_cast<FrameCallback>(reinterpret_cast<void*>(&CountStdcall)));
    PlayFast(path, g_stdcallFrames, 100);
    EXPECT_EQ(g_stdcallFrames.load(), 100);
    EXPECT_EQ(g_lastValue.load(), 100);
}

TEST_F(DllReliability, AStdcallFrameCallbackOnAStreamGetsEveryPicture) {
    sdk_.SetCallBack(reinterpret_cast<FrameCallback>(reinterpret_cast<void*>(&CountStdcall)));
    const int player = sdk_.CreatePlayer();
    HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
    ASSERT_EQ(sdk_.OpenStream(player, &header, 0), 1);
    kadc::Encoder encoder(SIDE, SIDE);
    for (int i = 0; i < 50; ++i) {
        const Bytes packet =
            tools::EncodeRecord(i % 10 == 0 ? tools::TYPE_KEY : tools::TYPE_DELTA,
                                FlatFrame(encoder, static_cast<uint8_t>(i + 1), i % 10 == 0));
        sdk_.WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    EXPECT_EQ(g_stdcallFrames.load(), 50);
    sdk_.ReleasePlayer(player);
}

// The notify and log callbacks tolerate stdcall functions too.
TEST_F(DllReliability, StdcallNotifyAndLogCallbacksWork) {
    g_stdcallNotices = 0;
    g_stdcallLogEntries = 0;
    sdk_.SetNotifyCallback(
        reinterpret_cast<KAPL_NotifyCallback>(reinterpret_cast<void*>(&CountNoticeStdcall)),
        nullptr);
    sdk_.SetLogCallback(
        reinterpret_cast<KAPL_LogCallback>(reinterpret_cast<void*>(&CountLogStdcall)), nullptr);
    const std::string path = WriteRecording(8, 4);
    sdk_.SetCallBack(&CountCdecl);
    const int player = sdk_.CreatePlayer();
    // Before a recording is open there is no picture size: the preview stays
    // off, and the log says why.
    sdk_.SetVideoPreview(player, nullptr, nullptr, 1);
    ASSERT_EQ(sdk_.OpenFile(player, path.c_str()), 1);
    sdk_.SetFPS(player, 1, 3);
    ASSERT_EQ(sdk_.Play(player), 1);
    const DWORD start = GetTickCount();
    while (g_stdcallNotices.load() == 0 && GetTickCount() - start < 20000) Sleep(5);
    sdk_.SetNotifyCallback(nullptr, nullptr);
    sdk_.SetLogCallback(nullptr, nullptr);
    EXPECT_EQ(g_stdcallNotices.load(), 1);
    EXPECT_GT(g_stdcallLogEntries.load(), 0);
    EXPECT_EQ(g_cdeclFrames.load(), 8);
    sdk_.ReleasePlayer(player);
}

// Random calls from several threads on all 32 players: every call returns
// within a second, and KAPL_ReleaseSDK leaves no handle behind.
TEST_F(DllReliability, StormOfCallsFromSeveralThreads) {
    const std::string small = WriteRecording(60, 5);
    sdk_.SetCallBack(&CountCdecl);
    const DWORD handles = HandleCount();
    constexpr int PLAYERS = KAPL_MAX_PLAYERS;
    for (int i = 0; i < PLAYERS; ++i) ASSERT_EQ(sdk_.CreatePlayer(), i);
    static uint8_t buffers[PLAYERS][SIDE * SIDE * 4];
    std::atomic<DWORD> longest{0};
    const DWORD deadline = GetTickCount() + 4000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(77 + t);
            kadc::Encoder encoder(SIDE, SIDE);
            const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 9, true));
            while (GetTickCount() < deadline) {
                const int p = static_cast<int>(random() % PLAYERS);
                const DWORD start = GetTickCount();
                switch (random() % 14) {
                    case 0:
                        sdk_.OpenFile(p, small.c_str());
                        break;
                    case 1:
                    case 2:
                        sdk_.Play(p);
                        break;
                    case 3:
                        sdk_.Pause(p);
                        break;
                    case 4:
                        sdk_.Stop(p);
                        break;
                    case 5:
                        sdk_.StepForward(p);
                        break;
                    case 6:
                        sdk_.GotoKeyFrame(p, static_cast<int>(random() % 60), 0);
                        break;
                    case 7:
                        sdk_.SetFPS(p, 1, static_cast<int>(random() % 4));
                        break;
                    case 8: {
                        HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
                        sdk_.OpenStream(p, &header, 0);
                        break;
                    }
                    case 9:
                        sdk_.WriteToStreamOneFrame(
                            p, reinterpret_cast<const StreamPacket*>(key.data()), 0);
                        break;
                    case 10:
                        sdk_.CloseStream(p);
                        break;
                    case 11:
                        sdk_.GetBitmap(p, buffers[p]);
                        break;
                    case 12:
                        sdk_.SetAudioPreview(p, nullptr, static_cast<int>(random() % 2));
                        break;
                    default:
                        sdk_.ReleasePlayer(p);
                        sdk_.CreatePlayer();
                        break;
                }
                const DWORD took = GetTickCount() - start;
                DWORD seen = longest.load();
                while (took > seen && !longest.compare_exchange_weak(seen, took)) {
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LT(longest.load(), 1000u);
    sdk_.ReleaseSDK();
    ASSERT_EQ(sdk_.InitSDK(), 1);
    // The sound device keeps a few handles of its own once made.
    EXPECT_LE(HandleCount(), handles + 16);
}

// 300 starts and shutdowns with playback, streams and previews: the handle
// count and the private memory of the process stay flat.
TEST_F(DllReliability, ThreeHundredLifetimesKeepHandlesAndMemoryFlat) {
    const std::string path = WriteRecording(20, 5);
    kadc::Encoder encoder(SIDE, SIDE);
    const Bytes key = tools::EncodeRecord(tools::TYPE_KEY, FlatFrame(encoder, 9, true));
    sdk_.ReleaseSDK();
    DWORD handlesAfterWarmUp = 0;
    int64_t memoryAfterWarmUp = 0;
    for (int cycle = 0; cycle < 300; ++cycle) {
        ASSERT_EQ(sdk_.InitSDK(), 1);
        const int file = sdk_.CreatePlayer();
        const int stream = sdk_.CreatePlayer();
        sdk_.OpenFile(file, path.c_str());
        sdk_.SetAudioPreview(file, nullptr, 1);
        sdk_.SetFPS(file, 1, 4);
        sdk_.Play(file);
        HeaderData header{KAPL_MAGIC, SIDE, SIDE, 0, 0, 0};
        sdk_.OpenStream(stream, &header, 0);
        sdk_.WriteToStreamOneFrame(stream, reinterpret_cast<const StreamPacket*>(key.data()), 0);
        if (cycle % 3 == 0) Sleep(5);
        sdk_.ReleaseSDK();
        if (cycle == 49) {
            handlesAfterWarmUp = HandleCount();
            memoryAfterWarmUp = PrivateBytes();
        }
    }
    EXPECT_LE(HandleCount(), handlesAfterWarmUp + 4);
    EXPECT_LE(PrivateBytes(), memoryAfterWarmUp + 4 * 1024 * 1024);
    ASSERT_EQ(sdk_.InitSDK(), 1);
}

// A second copy of the DLL, loaded and unloaded right after KAPL_ReleaseSDK
// while its players' threads have only just reported their end: no thread
// may still run its code when it is unmapped.
TEST(DllUnload, RightAfterReleaseSdkLeavesNoThreadInTheUnmappedCode) {
    char here[MAX_PATH];
    GetModuleFileNameA(LoadSdk().module, here, MAX_PATH);
    std::string copy = here;
    copy.replace(copy.rfind('\\') + 1, std::string::npos, "KAPLSDK-unload-test.dll");
    ASSERT_TRUE(CopyFileA(here, copy.c_str(), FALSE));
    const std::string path = WriteRecording(10, 2);
    for (int cycle = 0; cycle < 40; ++cycle) {
        HMODULE module = LoadLibraryA(copy.c_str());
        ASSERT_NE(module, nullptr);
        auto find = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(module, name));
        };
        auto init = reinterpret_cast<decltype(&KAPL_InitSDK)>(find("KAPL_InitSDK"));
        auto release = reinterpret_cast<decltype(&KAPL_ReleaseSDK)>(find("KAPL_ReleaseSDK"));
        auto create = reinterpret_cast<decltype(&KAPL_CreatePlayer)>(find("KAPL_CreatePlayer"));
        auto open = reinterpret_cast<decltype(&KAPL_OpenFile)>(find("KAPL_OpenFile"));
        auto play = reinterpret_cast<decltype(&KAPL_Play)>(find("KAPL_Play"));
        auto fps = reinterpret_cast<decltype(&KAPL_SetFPS)>(find("KAPL_SetFPS"));
        init();
        for (int p = 0; p < 6; ++p) {
            const int player = create();
            open(player, path.c_str());
            fps(player, 1, 5);
            play(player);
        }
        Sleep(static_cast<DWORD>(cycle % 4));
        release();
        ASSERT_TRUE(FreeLibrary(module));
    }
    Sleep(100);  // a thread left in the unmapped code would fault by now
    DeleteFileA(copy.c_str());
}

}  // namespace
}  // namespace kapl::wintest
