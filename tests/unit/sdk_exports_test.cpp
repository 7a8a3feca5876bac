// The export table against the header, the version, and opening recordings
// by UTF-8 names.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/unit/playback_fixture.h"

namespace kapl::testing {
namespace {

template <typename Function>
struct ParameterCount;
template <typename Result, typename... Parameters>
struct ParameterCount<Result (*)(Parameters...)> {
    static constexpr int value = sizeof...(Parameters);
};

// Every parameter of every export is one 32-bit word on 32-bit Windows, so
// the table's stdcall byte count is four per parameter of the declaration.
#define KAPL_EXPORT_ENTRY(name, ordinal, bytes)                                 \
    static_assert(4 * ParameterCount<decltype(&KAPL_##name)>::value == (bytes), \
                  "KAPL_" #name ": the export table's byte count differs from the header");
#include "kaplsdk_exports.inc"
#undef KAPL_EXPORT_ENTRY

TEST(Version, TheLibraryReportsTheVersionOfItsHeader) {
    EXPECT_EQ(KAPL_GetVersion(), KAPL_VERSION);
    EXPECT_EQ(KAPL_VERSION,
              (KAPL_VERSION_MAJOR << 16) | (KAPL_VERSION_MINOR << 8) | KAPL_VERSION_PATCH);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", KAPL_VERSION_MAJOR, KAPL_VERSION_MINOR,
                  KAPL_VERSION_PATCH);
    EXPECT_STREQ(text, KAPL_VERSION_STRING);
    EXPECT_GE(KAPL_GetVersion(), 0x010100);  // the first version with this export
}

using Utf8Paths = PlaybackTest;

TEST_F(Utf8Paths, OpensANonAsciiNameAndTellsTheFileServiceItsEncoding) {
    // "Überwachung-監視.kap"
    const std::string name =
        "\xC3\x9C"
        "berwachung-\xE7\x9B\xA3\xE8\xA6\x96.kap";
    const std::string path = WriteTempFile(RecordingBuilder().key(1).delta(2).build(), name);
    ASSERT_NE(path.find(name), std::string::npos);
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFileUtf8(player, path.c_str()), 1);
    EXPECT_EQ(fake_.files.lastEncoding.load(), platform::PathEncoding::kUtf8);
    EXPECT_EQ(KAPL_GetTotalFrames(player), 2);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    EXPECT_EQ(FrameLog::Values(), (std::vector<uint8_t>{1, 2}));

    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);  // bytes as they are, natively
    EXPECT_EQ(fake_.files.lastEncoding.load(), platform::PathEncoding::kNarrow);
    EXPECT_EQ(fake_.files.openHandles(), 1);
}

TEST_F(Utf8Paths, FailsAsOpenFileDoes) {
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(player, RecordingBuilder().key().write().c_str()), 1);
    // A failed open leaves the player without its earlier recording, either way.
    EXPECT_EQ(KAPL_OpenFileUtf8(player, "/no/such/\xC3\xA9.kap"), 0);
    char text[200];
    KAPL_GetLastErrorText(text, sizeof text);
    EXPECT_STREQ(text, "cannot open '/no/such/\xC3\xA9.kap': no such file");
    EXPECT_EQ(KAPL_Play(player), 0);
    EXPECT_EQ(KAPL_OpenFileUtf8(player, nullptr), 0);
    EXPECT_EQ(KAPL_OpenFileUtf8(-1, "x"), 0);
    EXPECT_EQ(fake_.files.openHandles(), 0);
}

}  // namespace
}  // namespace kapl::testing
