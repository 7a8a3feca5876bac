// Zoom steps towards a point, the reset, the one step count shared by all
// players, and the crop.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "slots/player_slot.h"
#include "tests/unit/sdk_fixture.h"
#include "tests/unit/slot_snapshot.h"
#include "tools/recording_writer.h"

namespace kapl::testing {
namespace {

using Rect = platform::Rect;

// Tests zoom through the exported calls, then read the result straight from g_players and
// g_zoomSteps, because KAPL_ZoomIn returns only a status.
class ZoomCrop : public SdkTest {
  protected:
    // A stream player of 352 x 288, its window the whole picture, after a
    // reset of the step count.
    static int Player() {
        const int player = KAPL_CreatePlayer();
        const HeaderData header{KAPL_MAGIC, 352, 288, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        // Direction 0 sets the step count to 0. The count is global and outlives even a restart of
        // the library, so without this call a test would start from the steps an earlier one left.
        EXPECT_EQ(KAPL_ZoomIn(player, 0, 0, 0), 1);
        return player;
    }
    static Rect Window(int player) { return g_players[player].srcRect.get(); }
};

struct StepsCase {
    const char* name;
    int x, y;
    std::vector<Rect> windows;  // after each step
};

class ZoomSteps : public ZoomCrop, public ::testing::WithParamInterface<StepsCase> {};

// The same point is passed at each step, while the window carries over from the step before, so
// each expected window depends on the ones ahead of it.
TEST_P(ZoomSteps, NarrowTheWindowTowardsThePoint) {
    const int player = Player();
    for (size_t step = 0; step < GetParam().windows.size(); ++step) {
        EXPECT_EQ(KAPL_ZoomIn(player, 1, GetParam().x, GetParam().y), 1);
        EXPECT_EQ(Window(player), GetParam().windows[step]) << "step " << step + 1;
    }
    EXPECT_EQ(g_zoomSteps.get(), static_cast<int32_t>(GetParam().windows.size()));
}

// The expected values fit this rule for step n: left grows by (x - 352/4), clamped to 0..352/2 and
// divided by n, and right is left + 352/(n+1), but at most 352. Vertically the same holds with
// 288. For Centre, x - 88 is 88, so left goes 88, 88 + 44 = 132, 132 + 29 = 161, and right is 88 +
// 176 = 264, 132 + 117 = 249, 161 + 88 = 249. For BottomRight, 264 clamps to 176, so left goes
// 176, 264, 322, 366, while right stays at 352. Divisions drop the remainder.
INSTANTIATE_TEST_SUITE_P(
    Points, ZoomSteps,
    ::testing::Values(
        StepsCase{
            "Centre", 176, 144, {{88, 72, 264, 216}, {132, 108, 249, 204}, {161, 132, 249, 204}}},
        StepsCase{"TopLeft", 0, 0, {{0, 0, 176, 144}, {0, 0, 117, 96}, {0, 0, 88, 72}}},
        // Near the far corner the window narrows instead of moving back, and
        // the fourth step carries left past right.
        StepsCase{"BottomRight",
                  352,
                  288,
                  {{176, 144, 352, 288},
                   {264, 216, 352, 288},
                   {322, 264, 352, 288},
                   {366, 300, 352, 288}}},
        StepsCase{"AboveAQuarter", 100, 50, {{12, 0, 188, 144}}},
        // Points outside the picture clamp like its edges.
        StepsCase{"FarOutside", -100000, 100000, {{0, 144, 176, 288}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZoomCrop, ResetShowsTheWholePictureWhateverThePoint) {
    const int player = Player();
    KAPL_ZoomIn(player, 1, 176, 144);
    KAPL_ZoomIn(player, 1, 176, 144);
    EXPECT_EQ(KAPL_ZoomIn(player, 0, 12345, -7), 1);
    EXPECT_EQ(Window(player), (Rect{0, 0, 352, 288}));
    EXPECT_EQ(g_zoomSteps.get(), 0);
}

// B's first zoom is already step 2, so from the whole picture it moves left by 88/2 = 44 and is
// 352/3 = 117 wide. B's reset clears the count but not A's window: A's next zoom is step 1 again,
// taken from left 88, which gives 88 + 88 = 176.
TEST_F(ZoomCrop, TheStepCountIsSharedByAllPlayers) {
    const int a = Player();
    const int b = Player();
    KAPL_ZoomIn(a, 1, 176, 144);
    EXPECT_EQ(Window(a), (Rect{88, 72, 264, 216}));
    KAPL_ZoomIn(b, 1, 176, 144);  // step 2
    EXPECT_EQ(Window(b), (Rect{44, 36, 161, 132}));
    KAPL_ZoomIn(b, 0, 0, 0);  // resets the count for A too
    KAPL_ZoomIn(a, 1, 176, 144);
    EXPECT_EQ(Window(a), (Rect{176, 144, 352, 288}));
}

// The 240-line stream differs in size, which is what restores the window. The count stays at 1, so
// the next zoom is step 2 from the whole picture.
TEST_F(ZoomCrop, OpeningRestoresTheWindowButNotTheCount) {
    const int player = Player();
    KAPL_ZoomIn(player, 1, 176, 144);
    const HeaderData other{KAPL_MAGIC, 352, 240, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &other, 0), 1);
    EXPECT_EQ(Window(player), (Rect{0, 0, 352, 240}));
    const HeaderData back{KAPL_MAGIC, 352, 288, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &back, 0), 1);
    KAPL_ZoomIn(player, 1, 176, 144);  // step 2
    EXPECT_EQ(Window(player), (Rect{44, 36, 161, 132}));
    // A stream of the same size keeps the zoom window.
    ASSERT_EQ(KAPL_OpenStream(player, &back, 0), 1);
    EXPECT_EQ(Window(player), (Rect{44, 36, 161, 132}));
}

TEST_F(ZoomCrop, CropIsRoundedDownToAMultipleOfFour) {
    const int player = KAPL_CreatePlayer();
    EXPECT_EQ(g_players[player].crop.get(), 4u);  // after KAPL_InitSDK
    struct Case {
        int crop, stored;
    };
    // Rounding goes towards minus infinity, not towards zero: -5 becomes -8.
    for (const Case& c : {Case{7, 4}, Case{8, 8}, Case{0, 0}, Case{-5, -8}, Case{3, 0}}) {
        EXPECT_EQ(KAPL_SetVideoCrop(player, c.crop), c.stored) << c.crop;
        // The field is unsigned, so a stored -8 is compared as its 32-bit wraparound value.
        EXPECT_EQ(g_players[player].crop.get(), static_cast<uint32_t>(c.stored)) << c.crop;
    }
}

// The zoomed window is (88,72,264,216). A crop of 8 comes off the right in full, 264 - 8 = 256,
// and off the bottom by half, 216 - 4 = 212; left and top stay.
TEST_F(ZoomCrop, CropOfTheZoomedWindowIsTakenOffAtTheBlit) {
    const int player = Player();
    constexpr KAPL_RECT screen{0, 0, 704, 576};
    ASSERT_EQ(KAPL_SetVideoPreview(player, nullptr, &screen, 1), 1);
    KAPL_ZoomIn(player, 1, 176, 144);
    KAPL_SetVideoCrop(player, 8);
    const std::vector<uint8_t> packet =
        tools::EncodeRecord(tools::TYPE_KEY, std::vector<uint8_t>{1, 2, 3});
    KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    ASSERT_EQ(fake_.display.calls().back(), "show surface#1 (88,72,256,212) 0 (0,0,704,576)");
}

// KAPL_ZoomIn returns 1 even for a refused index, so only the snapshot and the count show that
// nothing happened. The count is 1 beforehand so that a reset getting through would be noticed.
TEST_F(ZoomCrop, ARefusedIndexChangesNothing) {
    const int player = Player();
    KAPL_ZoomIn(player, 1, 176, 144);
    const auto before = TableSnapshot();
    for (int index : {-1, 32}) {
        EXPECT_EQ(KAPL_ZoomIn(index, 1, 176, 144), 1);
        EXPECT_EQ(KAPL_ZoomIn(index, 0, 0, 0), 1);
        EXPECT_EQ(KAPL_SetVideoCrop(index, 16), 0);
    }
    EXPECT_EQ(TableSnapshot(), before);
    EXPECT_EQ(g_zoomSteps.get(), 1);
}

TEST_F(ZoomCrop, TheCountKeepsItsValueAcrossARestart) {
    const int player = Player();
    KAPL_ZoomIn(player, 1, 176, 144);
    KAPL_ReleaseSDK();
    KAPL_InitSDK();
    EXPECT_EQ(g_zoomSteps.get(), 1);
}

// A blit on another thread reads the zoom window whole: never some fields of
// one window and some of the next.
TEST(SharedRectTest, IsReadAsOneUnitWhileItIsWritten) {
    SharedRect shared;
    // The two windows differ in all four fields, so any mixture of them equals neither.
    const Rect a{1, 2, 3, 4}, b{-10, -20, -30, -40};
    // Set before the writer starts, so that an early read already finds one of the two windows.
    shared.set(a);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i) shared.set(i % 2 ? a : b);
        done = true;
    });
    size_t reads = 0;
    while (!done) {
        const Rect r = shared.get();
        ASSERT_TRUE(r == a || r == b)
            << r.left << "," << r.top << "," << r.right << "," << r.bottom;
        ++reads;
    }
    writer.join();
    // With no reads the loop would have checked nothing.
    EXPECT_GT(reads, 0u);
}

}  // namespace
}  // namespace kapl::testing
