// Frame words, opening recordings and their header data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/records.h"
#include "kaplsdk.h"
#include "slots/player_slot.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/unit/sdk_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

// One row of the frame word table. `frameType` and `inputLength` are checked after refusals as
// well as successes, so a row also pins down how much of the context a refused word changes.
struct FrameWordCase {
    const char* name;
    uint32_t word;
    uint32_t capacity;
    int result;
    uint32_t frameType;
    uint32_t inputLength;  // what inputLength holds afterwards (preset to 0xAAAA)
};

// The leading `::` is needed: inside `kapl::testing`, a bare `testing` would name this namespace
// and not GoogleTest's.
class FrameWordRule : public ::testing::TestWithParam<FrameWordCase> {};

TEST_P(FrameWordRule, AcceptsOrRefuses) {
    const FrameWordCase& c = GetParam();
    DecoderContext context{};
    context.inputCapacity = c.capacity;
    // A preset that no row's length equals, so a length that was never stored can be told from one
    // that was stored and then refused.
    context.inputLength = 0xAAAA;
    uint8_t bytes[4];
    std::memcpy(bytes, &c.word, 4);
    EXPECT_EQ(ParseFrameWord(&context, bytes), c.result);
    EXPECT_EQ(context.frameType, c.frameType);
    EXPECT_EQ(context.inputLength, c.inputLength);
}

// `constexpr` shorthand for the raw 32-bit value; `high` fills the bits that the parser is
// expected to ignore.
constexpr uint32_t Word(uint32_t type, uint32_t length, uint32_t high = 0) {
    return FrameWord::Make(type, length, high).value;
}

// The refused rows fix the order of the checks. The type is stored first, and a type above 4 ends
// the parse there: Word(15, 0) leaves 0xAAAA although its length is bad too. The length is stored
// before it is judged, so 0 and 1001 remain in the context beside the -1. In BeyondTheReadWindow
// the capacity of 0xFFFFF (1048575) would admit 1048565, so only the window's limit of 1048564 can
// refuse it.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameWordRule,
    ::testing::Values(
        FrameWordCase{"Audio320", Word(2, 320), 1000, 0, 2, 320},
        FrameWordCase{"KeyWithHighBitsSet", Word(1, 320, 0xFF), 1000, 0, 1, 320},
        FrameWordCase{"KeyWithHighBitsClear", Word(1, 320), 1000, 0, 1, 320},
        FrameWordCase{"Type0", Word(0, 5), 1000, 0, 0, 5},
        FrameWordCase{"Type4", Word(4, 5), 1000, 0, 4, 5},
        FrameWordCase{"Type5RefusedLengthUntouched", Word(5, 10), 1000, -1, 5, 0xAAAA},
        FrameWordCase{"Type15Refused", Word(15, 0), 1000, -1, 15, 0xAAAA},
        FrameWordCase{"LengthZeroRefused", Word(1, 0), 1000, -1, 1, 0},
        FrameWordCase{"LengthAtCapacity", Word(1, 1000), 1000, 0, 1, 1000},
        FrameWordCase{"LengthAboveCapacity", Word(1, 1001), 1000, -1, 1, 1001},
        FrameWordCase{"LargestLength", Word(3, 1048564), 0xFFFFF, 0, 3, 1048564},
        // A decoder that admits more than the read window holds
        // is held to the window.
        FrameWordCase{"BeyondTheReadWindow", Word(3, 1048565), 0xFFFFF, -1, 3, 1048565},
        FrameWordCase{"LongestWordBeyondTheWindow", Word(3, 0xFFFFF), 0xFFFFFFFF, -1, 3, 0xFFFFF}),
    [](const auto& info) { return std::string(info.param.name); });

using OpenFile = SdkTest;

// Each header value is distinct and, but for the last, nonzero, so a swapped or unread field
// shows. The total is set apart from the three records added, which proves that it is taken from
// the header and not counted.
TEST_F(OpenFile, TakesTheHeaderIntoTheSlot) {
    RecordingBuilder recording({704, 576, 1, 0x5A5A, 0});
    recording.key().delta().audio();
    recording.setTotalFrames(1234);
    const int index = KAPL_CreatePlayer();
    // The open has to overwrite this with 0; a number left at 77 would belong to no record of the
    // new file.
    g_players[index].keyFrameNumber.set(77);  // of an earlier recording
    ASSERT_EQ(KAPL_OpenFile(index, recording.write().c_str()), 1);
    const PlayerSlot& slot = g_players[index];
    EXPECT_NE(slot.file.get(), platform::NO_FILE);
    EXPECT_EQ(slot.streamMode.get(), 0);
    EXPECT_EQ(slot.width.get(), 704);
    EXPECT_EQ(slot.height.get(), 576);
    EXPECT_EQ(slot.frameRateFlag.get(), 1);
    EXPECT_EQ(slot.headerExtra.get(), 0x5A5A);
    EXPECT_EQ(slot.totalFrames.get(), 1234);
    EXPECT_EQ(slot.keyFrameOffset.get(), 64u);
    EXPECT_EQ(slot.keyFrameNumber.get(), 0);
    EXPECT_EQ(slot.srcRect.get(), (platform::Rect{0, 0, 704, 576}));

    // The same values again through the public call, which fills in the magic as well.
    HeaderData header{};
    EXPECT_EQ(KAPL_GetHeaderData(index, &header), 1);
    EXPECT_EQ(header.magic, KAPL_MAGIC);
    EXPECT_EQ(header.width, 704);
    EXPECT_EQ(header.height, 576);
    EXPECT_EQ(header.totalFrames, 1234);
    EXPECT_EQ(header.frameRateFlag, 1);
    EXPECT_EQ(header.headerExtra, 0x5A5A);
}

// Opening needs no record at all, so a recording without a key frame is not refused at this point.
TEST_F(OpenFile, HeaderOnlyRecordingOpens) {
    const int index = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_OpenFile(index, RecordingBuilder().write().c_str()), 1);
}

struct BadFile {
    const char* name;
    std::vector<uint8_t> bytes;
};

// `SdkTest` is already a GoogleTest fixture, so the parameter comes from `WithParamInterface`;
// `TestWithParam` would bring in a second `Test` base.
class OpenFileRefuses : public SdkTest, public ::testing::WithParamInterface<BadFile> {};

// A result of 0 isn't enough: the slot must hold no file and the fake must count no open handle,
// or each refused file would leak one.
TEST_P(OpenFileRefuses, AndClosesTheHandle) {
    const int index = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_OpenFile(index, WriteTempFile(GetParam().bytes).c_str()), 0);
    EXPECT_EQ(g_players[index].file.get(), platform::NO_FILE);
    EXPECT_EQ(fake_.files.openHandles(), 0);
}

// Zeros behind a correct magic, so that a short file isn't refused for its magic. `size` must be
// at least 4, which is why the empty case passes `{}` instead.
std::vector<uint8_t> WithMagic(size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    bytes[0] = 'K';
    bytes[1] = 'A';
    bytes[2] = 'P';
    bytes[3] = 4;
    return bytes;
}

// A complete recording with a key frame, spoiled only in the fourth byte: 5 where `WithMagic` puts
// 4.
std::vector<uint8_t> WrongMagic() {
    std::vector<uint8_t> bytes = RecordingBuilder().key().build();
    bytes[3] = 5;
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(Files, OpenFileRefuses,
                         ::testing::Values(BadFile{"Empty", {}}, BadFile{"TenBytes", WithMagic(10)},
                                           BadFile{"SixtyThreeBytes", WithMagic(63)},
                                           BadFile{"WrongMagic", WrongMagic()}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenFile, MissingFileAndNullPathAreRefused) {
    const int index = KAPL_CreatePlayer();
    EXPECT_EQ(KAPL_OpenFile(index, "/nonexistent/recording.kap"), 0);
    EXPECT_EQ(KAPL_OpenFile(index, nullptr), 0);
    EXPECT_EQ(g_players[index].file.get(), platform::NO_FILE);
}

// The recording itself is good, so the failing read is the only cause for the refusal.
TEST_F(OpenFile, FailedReadOfTheHeaderIsRefused) {
    const int index = KAPL_CreatePlayer();
    fake_.files.failReads = true;
    EXPECT_EQ(KAPL_OpenFile(index, RecordingBuilder().key().write().c_str()), 0);
    EXPECT_EQ(fake_.files.openHandles(), 0);
}

// A refused open doesn't fall back to the recording before it: the first file is closed too, which
// leaves no handle from either call.
TEST_F(OpenFile, FailedOpenLeavesTheSlotWithoutItsEarlierRecording) {
    const int index = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder().key().write().c_str()), 1);
    EXPECT_EQ(KAPL_OpenFile(index, WriteTempFile(WrongMagic()).c_str()), 0);
    EXPECT_EQ(g_players[index].file.get(), platform::NO_FILE);
    EXPECT_EQ(fake_.files.openHandles(), 0);
}

// Puts a surface in the slot without playing anything. It takes its size from the slot, so call it
// only after an open has set the width and height.
platform::DisplaySurface* GiveSurface(FakeDisplay& display, PlayerSlot& slot) {
    platform::DisplaySurface* surface =
        display.createSurface(platform::SurfaceFormat::kYuy2, slot.width.get(), slot.height.get());
    slot.surface.set(surface);
    return surface;
}

// The surface is kept, but the zoom is not: the source rectangle returns to the full 352x288. One
// open handle at the end means that the first file was closed.
TEST_F(OpenFile, SecondRecordingOfTheSameSizeKeepsTheSurface) {
    const int index = KAPL_CreatePlayer();
    PlayerSlot& slot = g_players[index];
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder({352, 288, 0, 0, 0}).write().c_str()), 1);
    platform::DisplaySurface* surface = GiveSurface(fake_.display, slot);
    slot.srcRect.set({10, 10, 100, 100});  // zoomed in
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder({352, 288, 0, 0, 0}).write().c_str()), 1);
    EXPECT_EQ(slot.surface.get(), surface);
    EXPECT_EQ(slot.srcRect.get(), (platform::Rect{0, 0, 352, 288}));
    EXPECT_EQ(fake_.files.openHandles(), 1);
}

// Only the width differs, 352 against 704, which is enough to make the surface unusable. The count
// of live objects shows that it was really released and not just dropped from the slot.
TEST_F(OpenFile, RecordingOfAnotherSizeReleasesTheSurface) {
    const int index = KAPL_CreatePlayer();
    PlayerSlot& slot = g_players[index];
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder({352, 288, 0, 0, 0}).write().c_str()), 1);
    GiveSurface(fake_.display, slot);
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder({704, 288, 0, 0, 0}).write().c_str()), 1);
    EXPECT_EQ(slot.surface.get(), nullptr);
    EXPECT_EQ(fake_.display.liveObjects(), 1);  // the device
}

// The stream is set up by hand in the slot's fields. Its decoder context comes from the fake
// library, so the fake's live count can show that opening a file closed it.
TEST_F(OpenFile, ClosesAStreamOpenOnTheSlot) {
    const int index = KAPL_CreatePlayer();
    PlayerSlot& slot = g_players[index];
    slot.width.set(352);
    slot.height.set(288);
    slot.streamMode.set(1);
    DecoderOpenParams params{};
    params.width = 352;
    params.height = 288;
    slot.decoder.set(fake_.decoder.library().open(&params));
    slot.decoderActive.set(1);
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder().key().write().c_str()), 1);
    EXPECT_EQ(slot.streamMode.get(), 0);
    EXPECT_EQ(slot.decoderActive.get(), 0);
    EXPECT_EQ(fake_.decoder.liveContexts(), 0);
}

// The recording is written before the snapshot, and the whole table is compared afterwards. No
// file may be opened either: the index is refused before the path is used. The 99 shows that a
// refused call leaves the caller's struct alone.
TEST_F(OpenFile, RefusedIndexChangesNothing) {
    const std::string path = RecordingBuilder().key().write();
    const auto before = TableSnapshot();
    EXPECT_EQ(KAPL_OpenFile(-1, path.c_str()), 0);
    EXPECT_EQ(KAPL_OpenFile(32, path.c_str()), 0);
    HeaderData header{};
    header.width = 99;
    EXPECT_EQ(KAPL_GetHeaderData(-1, &header), 0);
    EXPECT_EQ(KAPL_GetHeaderData(32, &header), 0);
    EXPECT_EQ(header.width, 99);
    EXPECT_EQ(TableSnapshot(), before);
    EXPECT_EQ(fake_.files.opens.load(), 0);
}

TEST_F(OpenFile, HeaderDataOfAnUntouchedSlotIsTheMagicAndZeros) {
    HeaderData header{};
    // Preset to -1 so that the zeros expected below must have been written by the call.
    header.width = header.height = header.totalFrames = header.frameRateFlag = -1;
    header.headerExtra = -1;
    EXPECT_EQ(KAPL_GetHeaderData(KAPL_CreatePlayer(), &header), 1);
    EXPECT_EQ(header.magic, KAPL_MAGIC);
    EXPECT_EQ(header.width, 0);
    EXPECT_EQ(header.height, 0);
    EXPECT_EQ(header.totalFrames, 0);
    EXPECT_EQ(header.frameRateFlag, 0);
    EXPECT_EQ(header.headerExtra, 0);
    EXPECT_EQ(KAPL_GetHeaderData(0, nullptr), 1);  // nothing written, no crash
}

}  // namespace
}  // namespace kapl::testing
