// The exports added in 1.1, on the real KAPLSDK.dll under Wine: the version
// and the DLLs' version resources, failure reasons from the Win32 file API,
// UTF-8 names opened through the wide API, and the notify and log callbacks
// on the real playback thread.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kadclib/encoder.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/win/sdk_library.h"
#include "tools/recording_writer.h"

namespace kapl::wintest {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads the reason left by the calling thread's last failed call, so it has to run on the thread
// that made that call.
std::string LastFailure() {
    char text[512];
    LoadSdk().GetLastErrorText(text, sizeof text);
    return text;
}

// A playable recording of `frames` flat 32 x 32 pictures, every fifth a key
// frame, made with the real encoder.
Bytes PlayableRecording(int frames) {
    // The first picture is a key frame because 0 % 5 is 0, so the deltas after it have a picture
    // to build on. Ten frames give keys at 0 and 5.
    testing::RecordingBuilder recording({32, 32, 0, 0, 0});
    kadc::Encoder encoder(32, 32);
    for (int i = 0; i < frames; ++i) {
        kadc::Picture picture(32, 32);
        // Brightness rises by 3 a picture, so neighbouring pictures differ. The cast wraps from
        // index 86 on, where 258 becomes 2.
        std::fill(picture.y.begin(), picture.y.end(), static_cast<uint8_t>(i * 3));
        std::fill(picture.u.begin(), picture.u.end(), 128);
        std::fill(picture.v.begin(), picture.v.end(), 128);
        const bool key = i % 5 == 0;
        // The record type and the encoder's key flag come from the same `key`, so the record's
        // label always matches how its picture was coded.
        recording.record(key ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         *encoder.encode(picture.view(), key));
    }
    return recording.build();
}

// Writes `bytes` to a file of the temporary directory named `name` (UTF-16,
// any characters); returns its full path as UTF-16.
std::wstring WriteWideFile(const std::wstring& name, const Bytes& bytes) {
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    // GetTempPathW ends its result with a backslash, so the name can be appended directly.
    const std::wstring path = std::wstring(directory) + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The file was created with share mode 0, so nobody else can open it until this handle is
    // closed.
    CloseHandle(file);
    return path;
}

std::string Utf8(const std::wstring& wide) {
    // With -1 as the input length the count includes the terminating null: "ğ" gives 2 bytes plus
    // 1, so 3. The second call writes that null into the string too, and the resize to length - 1
    // drops it.
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length - 1));
    return text;
}

// Gives each test an initialised SDK. TearDown also runs when a fatal assertion ends a test early,
// so the shutdown and the clearing of both callbacks don't depend on the test reaching its last
// line.
class DllAdditions : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(sdk_.InitSDK(), 1); }
    void TearDown() override {
        sdk_.ReleaseSDK();
        sdk_.SetNotifyCallback(nullptr, nullptr);
        sdk_.SetLogCallback(nullptr, nullptr);
    }
    const Sdk& sdk_ = LoadSdk();
};

TEST(DllVersion, ExportAndBothVersionResourcesTellTheHeadersVersion) {
    EXPECT_EQ(LoadSdk().GetVersion(), KAPL_VERSION);
    // These are bare file names, so the version API looks them up along the DLL search path.
    for (const char* module : {"KAPLSDK.dll", "KADCLIB.dll"}) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(module, &ignored);
        ASSERT_GT(size, 0u) << module << " has no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(module, 0, size, info.data()));
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        // The root block "\\" yields the fixed binary version. VerQueryValueA returns pointers
        // into `info`, which must therefore outlive `fixed` and `text`.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        // The high word holds the major number and the low word the minor one, so 1.1 is
        // 0x00010001. The patch number sits in the high word of the other half, whose low word
        // must be 0.
        EXPECT_EQ(fixed->dwFileVersionMS,
                  static_cast<DWORD>((KAPL_VERSION_MAJOR << 16) | KAPL_VERSION_MINOR))
            << module;
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(KAPL_VERSION_PATCH << 16)) << module;
        char* text = nullptr;
        // The block name is the language and code page in hex (US English, Unicode). Strings
        // stored under another pair would not be found.
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\FileVersion",
                                   reinterpret_cast<void**>(&text), &length));
        EXPECT_STREQ(text, KAPL_VERSION_STRING) << module;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                                   reinterpret_cast<void**>(&text), &length));
        // Tells the two DLLs apart: a resource copied from one to the other would pass the version
        // checks but fail here.
        EXPECT_STREQ(text, module);
    }
}

// Each failing call is followed at once by a read of its reason, because the next failure replaces
// the text.
TEST_F(DllAdditions, ReasonsFromTheWin32FileApi) {
    const int player = sdk_.CreatePlayer();
    EXPECT_EQ(sdk_.OpenFile(player, "C:\\no\\such\\recording.kap"), 0);
    EXPECT_EQ(LastFailure(), "cannot open 'C:\\no\\such\\recording.kap': no such file");
    EXPECT_EQ(sdk_.OpenFile(player, "C:\\windows"), 0);
    EXPECT_EQ(LastFailure(), "cannot open 'C:\\windows': is a directory");
    EXPECT_EQ(sdk_.OpenFileUtf8(player, "C:\\windows"), 0);
    EXPECT_EQ(LastFailure(), "cannot open 'C:\\windows': is a directory");

    // Held open without sharing by another program.
    const std::string path = testing::RecordingBuilder().key().write();
    // Share mode 0 is enforced per handle, not per process, so a handle held by the test itself
    // blocks the SDK just as another program's would.
    HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(sdk_.OpenFile(player, path.c_str()), 0);
    EXPECT_EQ(LastFailure(), "cannot open '" + path + "': in use by another program");
    CloseHandle(holder);

    // The bytes FF and FE never occur in UTF-8. The reason must still repeat the name byte for
    // byte.
    EXPECT_EQ(sdk_.OpenFileUtf8(player, "C:\\\xFF\xFE.kap"), 0);  // not UTF-8
    EXPECT_EQ(LastFailure(), "cannot open 'C:\\\xFF\xFE.kap': not a valid file name");
    EXPECT_EQ(sdk_.GetCurFrameNum(77), 0);
    EXPECT_EQ(LastFailure(), "player 77: index out of range (players are 0 to 31)");
    char small[8];
    // The result is the full length of the reason without its null, 51 characters here, whatever
    // the buffer holds. The 8 bytes receive 7 characters and a null, "player ".
    EXPECT_EQ(sdk_.GetLastErrorText(small, sizeof small), 51);
    EXPECT_STREQ(small, "player ");
}

TEST_F(DllAdditions, OpensANonAsciiNameThroughTheWideApi) {
    // "Überwachung-監視-ğ.kap": no single code page has all of it.
    const std::wstring path =
        WriteWideFile(L"\u00DCberwachung-\u76E3\u8996-\u011F.kap", PlayableRecording(10));
    const int player = sdk_.CreatePlayer();
    ASSERT_EQ(sdk_.OpenFileUtf8(player, Utf8(path).c_str()), 1) << LastFailure();
    // The frame count and the width show that the contents were read, not merely that the open
    // succeeded.
    EXPECT_EQ(sdk_.GetTotalFrames(player), 10);
    HeaderData header{};
    sdk_.GetHeaderData(player, &header);
    EXPECT_EQ(header.width, 32);
    sdk_.ReleasePlayer(player);
    EXPECT_TRUE(DeleteFileW(path.c_str()));  // the player's handle is closed
}

// Filled by the SDK's callbacks and polled by the test thread, so every access takes `mutex`. A
// notice and its thread id are added under one lock, which keeps the two vectors matched index by
// index.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<int, int>> notices;  // player, code
    std::vector<DWORD> noticeThreads;
    std::vector<std::pair<int, std::string>> lines;  // level, message
};

void KAPL_CALLBACK OnNotice(int index, int code, void* user) {
    auto* received = static_cast<Received*>(user);
    std::lock_guard lock(received->mutex);
    received->notices.emplace_back(index, code);
    received->noticeThreads.push_back(GetCurrentThreadId());
}

void KAPL_CALLBACK OnLog(int level, int, const char* message, void* user) {
    auto* received = static_cast<Received*>(user);
    std::lock_guard lock(received->mutex);
    // The text is copied into a std::string, so `message` is not needed after the callback
    // returns.
    received->lines.emplace_back(level, message);
}

TEST_F(DllAdditions, NoticesAndLogComeOnThePlaybackThread) {
    Received received;
    ASSERT_EQ(sdk_.SetNotifyCallback(&OnNotice, &received), 1);
    ASSERT_EQ(sdk_.SetLogCallback(&OnLog, &received), 1);
    Bytes recording = PlayableRecording(10);
    // Damage after the header: a frame word of an invalid type.
    const Bytes damage = tools::EncodeRecord(15, Bytes(4, 9));
    // The damage goes in at byte 64 and the log is expected to name offset 68, four bytes further
    // on. Moving one means moving the other.
    recording.insert(recording.begin() + 64, damage.begin(), damage.end());
    const std::string path = testing::WriteTempFile(recording);
    const int player = sdk_.CreatePlayer();
    ASSERT_EQ(sdk_.OpenFile(player, path.c_str()), 1);
    std::vector<uint8_t> bitmap(32 * 32 * 4);
    // Asked for before Play, and its completion is announced by a notice. `bitmap` must therefore
    // stay alive while playback runs.
    ASSERT_EQ(sdk_.GetBitmap(player, bitmap.data()), 1);
    ASSERT_EQ(sdk_.Play(player), 1);
    const DWORD start = GetTickCount();
    // The lock is held only for the size check and released before the sleep, otherwise OnNotice
    // could not add anything.
    for (;;) {
        {
            std::lock_guard lock(received.mutex);
            if (received.notices.size() >= 2) break;
        }
        // The unsigned difference stays right even if the tick count wraps between the two
        // readings.
        ASSERT_LT(GetTickCount() - start, 20000u) << "no end notice";
        Sleep(5);
    }
    std::lock_guard lock(received.mutex);
    // Comparing the whole list also fixes the order: the snapshot notice comes before the end of
    // playback.
    EXPECT_EQ(received.notices,
              (std::vector<std::pair<int, int>>{{player, KAPL_NOTIFY_SNAPSHOT_READY},
                                                {player, KAPL_NOTIFY_PLAYBACK_END}}));
    // Indexes 0 and 1 exist, since the loop ends only with at least two notices.
    EXPECT_NE(received.noticeThreads[0], GetCurrentThreadId());
    EXPECT_EQ(received.noticeThreads[0], received.noticeThreads[1]);
    const bool damageLogged =
        std::any_of(received.lines.begin(), received.lines.end(), [](const auto& line) {
            return line.first == KAPL_LOG_WARNING &&
                   line.second.find("damaged record at file offset 68") != std::string::npos;
        });
    EXPECT_TRUE(damageLogged);
}

// A thread's reason goes as the thread ends: Windows hands a dead thread's
// id to a new thread soon, and that thread starts with no reason of its own.
TEST_F(DllAdditions, ANewThreadWithAReusedIdInheritsNoReason) {
    const Sdk& sdk = sdk_;
    DWORD failedId = 0;
    // Joining at once ends this thread before another starts, which frees its id for reuse. It
    // also makes the plain, non-atomic variables written inside readable here.
    std::thread([&] {
        failedId = GetCurrentThreadId();
        EXPECT_EQ(sdk.Play(-1), 0);
        char text[64];
        EXPECT_GT(sdk.GetLastErrorText(text, sizeof text), 0);
    }).join();
    bool reused = false;
    int inherited = 0;
    for (int attempt = 0; attempt < 5000 && !reused; ++attempt) {
        std::thread([&] {
            // A thread with any other id leaves without touching the results, so `inherited` is
            // set only by the one that got the old id.
            if (GetCurrentThreadId() != failedId) return;
            reused = true;
            char text[64];
            inherited = sdk.GetLastErrorText(text, sizeof text);
        }).join();
    }
    // Windows does not promise to reuse an id, so 5000 attempts without a match skip the test
    // rather than fail it.
    if (!reused) GTEST_SKIP() << "no thread got id " << failedId << " again";
    EXPECT_EQ(inherited, 0);
}

}  // namespace
}  // namespace kapl::wintest
