// The real KAPLSDK.dll under Wine: its exports, the slot table, opening
// recordings through the Win32 file API, and the display device.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/fixtures/recording_builder.h"
#include "tests/win/sdk_library.h"

namespace kapl::wintest {
namespace {

// Checks the DLL's outer frame from a caller's side: which exports resolve, and how start,
// shutdown, player slots, registration and file opening answer through the function pointers
// LoadSdk hands out. The export test walks a table of names and ordinals built from the same list
// that declares those pointers. The other tests share a fixture that starts the library before
// each test and releases it afterwards, so slots taken in one test are free again in the next.
struct Export {
    const char* name;
    int ordinal;
};

// Every export of the export table with its ordinal.
constexpr Export EXPORTS[] = {
#define KAPL_EXPORT_ENTRY(name, ordinal, bytes) {"KAPL_" #name, ordinal},
#include "kaplsdk_exports.inc"
#undef KAPL_EXPORT_ENTRY
};

TEST(DllExports, EachIsFoundByNameAndByItsOrdinal) {
    const HMODULE module = LoadSdk().module;
    for (const Export& e : EXPORTS) {
        FARPROC byName = GetProcAddress(module, e.name);
        // GetProcAddress reads a pointer whose high word is zero as an ordinal, which is what
        // MAKEINTRESOURCEA makes of the number.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
        EXPECT_NE(byName, nullptr) << e.name;
        EXPECT_EQ(byName, byOrdinal) << e.name << " at ordinal " << e.ordinal;
    }
    // Ordinal 28, the decorated stdcall spellings and DllMain must all fail to resolve.
    EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(28)), nullptr);
    EXPECT_EQ(GetProcAddress(module, "_KAPL_InitSDK@0"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "KAPL_OpenFile@8"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "DllMain"), nullptr);
}

class DllFrame : public ::testing::Test {
  protected:
    // The result is kept, not asserted, so that one test can judge it on its own.
    void SetUp() override { initResult_ = sdk_.InitSDK(); }
    void TearDown() override { sdk_.ReleaseSDK(); }

    const Sdk& sdk_ = LoadSdk();
    int initResult_ = -1;
};

TEST_F(DllFrame, StartsWithWinesDirectDraw) {
    EXPECT_EQ(initResult_, 1);
}

TEST_F(DllFrame, SlotTable) {
    for (int expected = 0; expected < MAX_PLAYERS; ++expected)
        EXPECT_EQ(sdk_.CreatePlayer(), expected);
    EXPECT_EQ(sdk_.CreatePlayer(), -1);
    // The table is full here, so slot 5 becomes the one free slot and the next create has to
    // return it.
    EXPECT_EQ(sdk_.ReleasePlayer(5), 1);
    EXPECT_EQ(sdk_.CreatePlayer(), 5);
    EXPECT_EQ(sdk_.ReleasePlayer(-1), 0);
    EXPECT_EQ(sdk_.ReleasePlayer(32), 0);
}

TEST_F(DllFrame, NotifyAndCallbackHandBackWhatTheyGet) {
    HWND window = reinterpret_cast<HWND>(0x1234);
    EXPECT_EQ(sdk_.RegisterNotify(window, WM_APP + 1), window);
    FrameCallback callback = [](int, unsigned char*, unsigned char*, unsigned char*, int, int) {};
    EXPECT_EQ(sdk_.SetCallBack(callback), callback);
    // Null comes back although a callback was set just before: the call returns its argument, not
    // the previous callback.
    EXPECT_EQ(sdk_.SetCallBack(nullptr), nullptr);
}

TEST_F(DllFrame, OpensRecordingsThroughTheFileApi) {
    const int player = sdk_.CreatePlayer();
    testing::RecordingBuilder good({352, 288, 1, 77, 0});
    good.key().delta().audio();
    // The builder was given three records, so reading back 250 shows that the total comes from the
    // header and is not counted.
    good.setTotalFrames(250);
    ASSERT_EQ(sdk_.OpenFile(player, good.write().c_str()), 1);
    HeaderData header{};
    ASSERT_EQ(sdk_.GetHeaderData(player, &header), 1);
    EXPECT_EQ(header.magic, KAPL_MAGIC);
    EXPECT_EQ(header.width, 352);
    EXPECT_EQ(header.height, 288);
    EXPECT_EQ(header.totalFrames, 250);
    EXPECT_EQ(header.frameRateFlag, 1);
    EXPECT_EQ(header.headerExtra, 77);

    EXPECT_EQ(sdk_.OpenFile(player, testing::RecordingBuilder().write().c_str()), 1);  // 64 bytes

    std::vector<uint8_t> tenBytes = testing::RecordingBuilder().build();
    tenBytes.resize(10);
    EXPECT_EQ(sdk_.OpenFile(player, testing::WriteTempFile(tenBytes).c_str()), 0);
    std::vector<uint8_t> wrongMagic = good.build();
    // Spoils the first byte of the magic alone; the rest stays a valid recording.
    wrongMagic[0] = 'X';
    const std::string wrongPath = testing::WriteTempFile(wrongMagic);
    EXPECT_EQ(sdk_.OpenFile(player, wrongPath.c_str()), 0);
    // The refused file's handle is closed: it can be deleted at once.
    EXPECT_TRUE(DeleteFileA(wrongPath.c_str()));
    EXPECT_EQ(sdk_.OpenFile(player, "C:\\no\\such\\recording.kap"), 0);
    EXPECT_EQ(sdk_.OpenFile(32, good.write().c_str()), 0);
}

TEST_F(DllFrame, StartsAgainAfterShutdownAndWithoutOne) {
    EXPECT_EQ(sdk_.ReleaseSDK(), 0);
    EXPECT_EQ(sdk_.InitSDK(), 1);
    EXPECT_EQ(sdk_.CreatePlayer(), 0);
    EXPECT_EQ(sdk_.InitSDK(), 1);  // second start: the first is shut down first
    // Slot 0 again, although the first start had handed it out: the restart emptied the table.
    EXPECT_EQ(sdk_.CreatePlayer(), 0);
}

}  // namespace
}  // namespace kapl::wintest
