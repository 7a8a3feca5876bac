// Video preview: the player's surface, drawing each picture into it, the
// blit onto the screen, the clipper, and how lost or busy surfaces are
// handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kadclib/encoder.h"
#include "pixel/rgb32.h"
#include "pixel/yuy2.h"
#include "tests/unit/playback_fixture.h"
#include "tests/unit/slot_snapshot.h"
#include "video/display_output.h"

namespace kapl::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Calls = std::vector<std::string>;

// Turns a plain number into a window handle. The tests use it only as a label: the fake display
// prints it in its call log, so 0xA1 comes back as "moveTarget 0xa1".
KAPL_WINDOW WindowOf(uintptr_t value) {
    return reinterpret_cast<KAPL_WINDOW>(value);
}

const KAPL_WINDOW kWindowA = WindowOf(0xA1);
const KAPL_WINDOW kWindowB = WindowOf(0xB2);
// Read as left, top, right and bottom edges this is 352 by 288. The fake display prints it in the
// same order, so the expected strings of the blits repeat these four numbers.
constexpr KAPL_RECT SCREEN_RECT{10, 20, 362, 308};

class VideoOutput : public PlaybackTest {
  protected:
    // Makes a player and opens it as a stream, so that it knows its picture size before preview is
    // asked for. The check is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    static int OpenStreamPlayer(int width, int height) {
        const int player = KAPL_CreatePlayer();
        const HeaderData header{KAPL_MAGIC, width, height, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        return player;
    }
    // Wraps the payload in a record and writes it to the stream. Tests read the display log and
    // the callback log straight after this returns, so they count on the picture being decoded and
    // drawn inside the call.
    static void Send(int player, uint32_t type, const Bytes& payload) {
        const Bytes packet = tools::EncodeRecord(type, payload);
        KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()), 0);
    }
    // A flat fake picture of `value`.
    static void SendPicture(int player, uint8_t value) {
        // The fake decoder turns 16 equal bytes into a picture whose samples all have that value,
        // which lets a test tell from one byte of the surface which picture was drawn last.
        // FakeDecoder::BAD_PLANES_BYTE is set apart for the fault test and must not be used as an
        // ordinary value.
        Send(player, tools::TYPE_KEY, Bytes(16, value));
    }
    // A player of `width` x `height` with its preview on in window A.
    int PreviewPlayer(int width = 32, int height = 16) {
        const int player = OpenStreamPlayer(width, height);
        EXPECT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
        EXPECT_EQ(g_players[player].videoOn.get(), 1);
        // Drops the calls made while the preview was set up, so a test's expected log starts at
        // its first picture. The clipper is on window A by then, which is why no "moveTarget"
        // shows up in those logs.
        fake_.display.clearCalls();
        return player;
    }
    Calls DisplayCalls() const { return fake_.display.calls(); }
};

TEST_F(VideoOutput, PreviewIsRefusedForABadIndexOrAFreeSlot) {
    // The whole player table is compared before and after, so a refused call must not only return
    // 0 but also leave every slot as it was.
    const auto before = TableSnapshot();
    fake_.display.clearCalls();
    EXPECT_EQ(KAPL_SetVideoPreview(-1, kWindowA, &SCREEN_RECT, 1), 0);
    EXPECT_EQ(KAPL_SetVideoPreview(32, kWindowA, &SCREEN_RECT, 1), 0);
    EXPECT_EQ(KAPL_SetVideoPreview(3, kWindowA, &SCREEN_RECT, 1), 0);  // never handed out
    EXPECT_EQ(KAPL_RefreshWindow(-1), 0);
    EXPECT_EQ(KAPL_RefreshWindow(32), 0);
    EXPECT_EQ(TableSnapshot(), before);
    EXPECT_EQ(DisplayCalls(), Calls{});
}

TEST_F(VideoOutput, PreviewBeforeAnythingIsOpenStaysOff) {
    const int player = KAPL_CreatePlayer();
    fake_.display.clearCalls();
    // The result is 1 although the preview stays off: it does not tell whether a surface was made.
    // That has to be read from videoOn.
    EXPECT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    EXPECT_EQ(g_players[player].videoOn.get(), 0);
    EXPECT_EQ(g_players[player].surface.get(), nullptr);
    // No header has been read, so the size is still 0x0. Both formats are tried in turn, and with
    // no surface gained the clipper is not moved either.
    EXPECT_EQ(DisplayCalls(), (Calls{"createSurface YUY2 0x0", "createSurface RGB32 0x0"}));
}

TEST_F(VideoOutput, EachPictureIsPackedLockedAndBlittedWithTheCropTakenOff) {
    const int player = OpenStreamPlayer(32, 16);
    fake_.display.clearCalls();
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    // The clipper is moved when the preview is switched on, not at the first picture.
    EXPECT_EQ(DisplayCalls(), (Calls{"createSurface YUY2 32x16", "moveTarget 0xa1"}));
    EXPECT_EQ(g_players[player].surfaceFormat.get(),
              static_cast<int32_t>(platform::SurfaceFormat::kYuy2));
    fake_.display.clearCalls();

    SendPicture(player, 7);
    SendPicture(player, 9);
    // The source is smaller than the picture because of the crop in force when none was set: 32 -
    // 4 = 28 wide and 16 - 2 = 14 high. The surface is unlocked before it is shown.
    const Calls one = {"lock surface#1", "unlock surface#1",
                       "show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)"};
    Calls both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(DisplayCalls(), both);  // the clipper is already on window A
    EXPECT_EQ(g_players[player].frameOnSurface.get(), 1);
    EXPECT_EQ(FrameLog::Values(), (Bytes{7, 9}));  // the callback still gets every picture

    const FakeDisplay::SurfaceView view = fake_.display.surface(g_players[player].surface.get());
    // A YUY2 pixel takes two bytes, so 32 pixels fill 64 bytes of each row. The rest of the pitch
    // must keep the 0xCD the fake surface was filled with, which shows that drawing does not run
    // past the picture's width.
    for (int row = 0; row < 16; ++row) {
        const auto start = view.memory.begin() + row * view.pitch;
        EXPECT_EQ(Bytes(start, start + 64), Bytes(64, 9)) << "row " << row;
        EXPECT_EQ(Bytes(start + 64, start + view.pitch), Bytes(view.pitch - 64, 0xCD));
    }
}

// The crop comes off the width in full and off the height by half: a crop of 8 on 352x288 gives
// 352 - 8 = 344 and 288 - 4 = 284.
TEST_F(VideoOutput, CropIsTakenOffTheRightAndHalfOfItOffTheBottom) {
    const int player = PreviewPlayer(352, 288);
    struct Case {
        int crop;
        const char* source;
    };
    for (const Case& c :
         {Case{4, "(0,0,348,286)"}, Case{8, "(0,0,344,284)"}, Case{0, "(0,0,352,288)"}}) {
        // The crop is changed while the preview is on and must hold from the next picture, with
        // the same surface: it narrows the source of the blit and does not size the surface.
        // Ending with 0 checks that a crop can be taken back.
        KAPL_SetVideoCrop(player, c.crop);
        fake_.display.clearCalls();
        SendPicture(player, 1);
        // Only the last call is compared, since the lock and unlock before it do not depend on the
        // crop.
        EXPECT_EQ(DisplayCalls().back(),
                  std::string("show surface#1 ") + c.source + " 0xa1 (10,20,362,308)")
            << "crop " << c.crop;
    }
}

struct LockCase {
    const char* name;
    // How many lock attempts in a row report the surface as lost. A draw tries at most twice, so 1
    // lets the second attempt succeed and 2 makes both fail.
    int lostLocks;
    bool busy;
    // The full display log expected for the one picture, from its first lock on.
    Calls calls;
    int frameOnSurface;
};

class LockFailure : public VideoOutput, public ::testing::WithParamInterface<LockCase> {};

// Whatever happens to the lock, the callback must get the picture, and the failure must not carry
// over to the next one.
TEST_P(LockFailure, CostsThePictureButNotTheCallback) {
    const LockCase& c = GetParam();
    const int player = PreviewPlayer();
    fake_.display.lostLocks = c.lostLocks;
    fake_.display.busyLocks = c.busy;
    SendPicture(player, 5);
    // The busy state lasts until it is cleared, whereas the lost locks are used up by the attempts
    // and need no reset before the next picture.
    fake_.display.busyLocks = false;
    EXPECT_EQ(DisplayCalls(), c.calls);
    EXPECT_EQ(g_players[player].frameOnSurface.get(), c.frameOnSurface);
    EXPECT_EQ(FrameLog::Values(), Bytes{5});
    // The next picture is drawn again.
    fake_.display.clearCalls();
    SendPicture(player, 6);
    // Lock, unlock and show: a full draw with no restore left over from the failure before it.
    EXPECT_EQ(DisplayCalls().size(), 3u);
}

// A lost surface is restored once and locked once more. A busy one has lost nothing, so it is
// neither restored nor retried, and the picture is skipped. In both cases that draw nothing,
// frameOnSurface stays 0, so a refresh has nothing to show.
INSTANTIATE_TEST_SUITE_P(
    Cases, LockFailure,
    ::testing::Values(
        LockCase{"LostOnceIsRestoredAndDrawn", 1, false,
                 Calls{"lock surface#1", "restore surface#1", "lock surface#1", "unlock surface#1",
                       "show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)"},
                 1},
        LockCase{"LostTwiceDrawsNothing", 2, false,
                 Calls{"lock surface#1", "restore surface#1", "lock surface#1"}, 0},
        LockCase{"BusyIsNotRestoredAndDrawsNothing", 0, true, Calls{"lock surface#1"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct BlitCase {
    const char* name;
    platform::DeviceResult result;
    // The calls expected after the lock and unlock, which are the same in each case.
    Calls tail;
};

class BlitFailure : public VideoOutput, public ::testing::WithParamInterface<BlitCase> {};

TEST_P(BlitFailure, OnlyALostPrimaryIsRestoredAndTheBlitIsNotRepeated) {
    const int player = PreviewPlayer();
    fake_.display.showResult = GetParam().result;
    SendPicture(player, 1);
    Calls calls = DisplayCalls();
    calls.erase(calls.begin(), calls.begin() + 2);  // lock, unlock
    EXPECT_EQ(calls, GetParam().tail);
    // The picture did get into the surface and only its way to the screen failed, so it still
    // counts as held there.
    EXPECT_EQ(g_players[player].frameOnSurface.get(), 1);
}

// A lost primary is restored for the blits to come, while this picture's blit is not tried again.
// A busy blitter gets no follow-up call at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlitFailure,
    ::testing::Values(BlitCase{"LostPrimary", platform::SURFACE_LOST,
                               Calls{"show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)",
                                     "restoreScreen"}},
                      BlitCase{"BusyBlitter", platform::STILL_DRAWING,
                               Calls{"show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoOutput, PreviewOffKeepsTheSurfaceForARefresh) {
    const int player = PreviewPlayer();
    // Having a surface is not enough for a refresh: until a picture has been drawn into it, the
    // call returns 0 and nothing is blitted.
    EXPECT_EQ(KAPL_RefreshWindow(player), 0);  // nothing drawn yet
    SendPicture(player, 3);
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, nullptr, 0), 1);
    EXPECT_EQ(g_players[player].videoOn.get(), 0);
    fake_.display.clearCalls();
    SendPicture(player, 4);
    EXPECT_EQ(DisplayCalls(), Calls{});  // not drawn
    EXPECT_EQ(FrameLog::Values(), (Bytes{3, 4}));

    fake_.display.showResult = platform::SURFACE_LOST;  // let pass, nothing restored
    // The refresh returns 1 even though the blit reports a lost surface. It also works with the
    // preview off, using the rectangle given earlier, because the null one passed when switching
    // off did not replace it.
    EXPECT_EQ(KAPL_RefreshWindow(player), 1);
    EXPECT_EQ(DisplayCalls(), Calls{"show surface#1 (0,0,28,14) 0xa1 (10,20,362,308)"});
    const FakeDisplay::SurfaceView view = fake_.display.surface(g_players[player].surface.get());
    // Picture 4 reached the callback while the preview was off but was never drawn, so the surface
    // still holds 3.
    EXPECT_EQ(view.memory[0], 3);  // the last picture drawn

    // Switched on again: the same surface, a new rectangle, no new surface.
    constexpr KAPL_RECT other{0, 0, 64, 32};
    fake_.display.clearCalls();
    // The log stays empty because the picture size and the window are both unchanged: the surface
    // is reused and the clipper is already in place. Only the rectangle is new.
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &other, 1), 1);
    EXPECT_EQ(DisplayCalls(), Calls{});
    EXPECT_EQ(g_players[player].destRect.get(), (platform::Rect{0, 0, 64, 32}));
}

TEST_F(VideoOutput, NullDestinationKeepsTheLastOne) {
    const int player = OpenStreamPlayer(32, 16);
    // A null rectangle does not refuse the preview. With no earlier one to keep, the destination
    // stays all zero until a rectangle is given.
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, nullptr, 1), 1);
    EXPECT_EQ(g_players[player].videoOn.get(), 1);
    EXPECT_EQ(g_players[player].destRect.get(), platform::Rect{});  // never given
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, nullptr, 1), 1);
    EXPECT_EQ(g_players[player].destRect.get(), (platform::Rect{10, 20, 362, 308}));
}

TEST_F(VideoOutput, RefusedYuy2GivesAnRgb32Surface) {
    fake_.display.refuseYuy2 = true;
    const int player = OpenStreamPlayer(32, 16);
    fake_.display.clearCalls();
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    // YUY2 is asked for first and RGB32 only after it was refused. The clipper moves once a
    // surface exists, whichever format it has.
    EXPECT_EQ(DisplayCalls(),
              (Calls{"createSurface YUY2 32x16", "createSurface RGB32 32x16", "moveTarget 0xa1"}));
    EXPECT_EQ(g_players[player].surfaceFormat.get(),
              static_cast<int32_t>(platform::SurfaceFormat::kRgb32));

    // YUY2 is still refused from above, so the second player can get neither format. The first
    // player keeps the surface it already has.
    fake_.display.refuseRgb32 = true;
    const int second = OpenStreamPlayer(32, 16);
    ASSERT_EQ(KAPL_SetVideoPreview(second, kWindowA, &SCREEN_RECT, 1), 1);
    EXPECT_EQ(g_players[second].videoOn.get(), 0);  // neither format: preview stays off
    EXPECT_EQ(g_players[second].surface.get(), nullptr);
}

// The working set that the draws tell the pixel kernels: every surface with
// the planes drawn into it and the decoder's reference picture, from when it
// is made until it is released.
TEST_F(VideoOutput, TheDrawingWorkingSetCountsEachSurfaceAndItsPlanesWhileItLives) {
    // A 4:2:0 picture takes one and a half bytes a pixel, here 32 * 16 * 3 / 2 = 768. It is
    // doubled for the drawn planes and the decoder's reference picture, giving 1536 for each
    // player with a surface.
    constexpr size_t PLANES = 2 * (32 * 16 * 3 / 2);
    // The sum covers all players together, so it must start at 0 for the totals below to hold.
    EXPECT_EQ(DrawingWorkingSetBytes(), 0u);
    const int yuy2 = PreviewPlayer(32, 16);
    // YUY2 has two bytes a pixel: 1024 for the surface and 1536 for the planes, 2560 in all.
    EXPECT_EQ(DrawingWorkingSetBytes(), 32 * 16 * 2 + PLANES);
    fake_.display.refuseYuy2 = true;
    const int rgb32 = PreviewPlayer(32, 16);
    // The RGB32 player adds 2048 for its surface and another 1536 for its planes, which brings the
    // total to 6144.
    EXPECT_EQ(DrawingWorkingSetBytes(), 32 * 16 * 2 + 32 * 16 * 4 + 2 * PLANES);
    // Preview off keeps the surface, and so its bytes.
    ASSERT_EQ(KAPL_SetVideoPreview(rgb32, kWindowA, &SCREEN_RECT, 0), 1);
    EXPECT_EQ(DrawingWorkingSetBytes(), 32 * 16 * 2 + 32 * 16 * 4 + 2 * PLANES);

    HeaderData larger{KAPL_MAGIC, 64, 32, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(yuy2, &larger, 0), 1);  // its surface goes
    // The larger picture size drops the YUY2 surface and its planes with it, so only the RGB32
    // player's 2048 + 1536 = 3584 is left. The new size counts nothing until a surface is made for
    // it.
    EXPECT_EQ(DrawingWorkingSetBytes(), 32 * 16 * 4 + PLANES);
    ASSERT_EQ(KAPL_ReleasePlayer(rgb32), 1);
    EXPECT_EQ(DrawingWorkingSetBytes(), 0u);
    // A surface that cannot be made counts nothing.
    fake_.display.refuseRgb32 = true;
    // YUY2 has been refused since the second player was made, so with RGB32 refused too no surface
    // can be had, though the call still returns 1.
    ASSERT_EQ(KAPL_SetVideoPreview(yuy2, kWindowA, &SCREEN_RECT, 1), 1);
    EXPECT_EQ(DrawingWorkingSetBytes(), 0u);
    // A planar surface holds a copy of the picture's planes.
    fake_.display.refuseYuy2 = false;
    fake_.display.refuseRgb32 = false;
    fake_.display.planar = true;
    const int iyuv = PreviewPlayer(32, 16);
    EXPECT_EQ(g_players[iyuv].surfaceFormat.get(), int32_t(platform::SurfaceFormat::kIyuv));
    // The planar surface has the size of the picture itself, 768 bytes, so the total is 768 + 1536
    // = 2304.
    EXPECT_EQ(DrawingWorkingSetBytes(), 32 * 16 * 3 / 2 + PLANES);
}

TEST_F(VideoOutput, ANewPictureSizeDropsTheSurfaceUntilPreviewIsAskedAgain) {
    const int player = PreviewPlayer(32, 16);
    SendPicture(player, 1);
    // Kept only to compare addresses after the stream is opened again.
    platform::DisplaySurface* first = g_players[player].surface.get();

    HeaderData same{KAPL_MAGIC, 32, 16, 0, 0, 0};
    ASSERT_EQ(KAPL_OpenStream(player, &same, 0), 1);
    EXPECT_EQ(g_players[player].surface.get(), first);  // kept, and the preview goes on

    HeaderData larger{KAPL_MAGIC, 64, 32, 0, 0, 0};
    fake_.display.clearCalls();
    ASSERT_EQ(KAPL_OpenStream(player, &larger, 0), 1);
    EXPECT_EQ(DisplayCalls(), Calls{"release surface#1"});
    EXPECT_EQ(g_players[player].surface.get(), nullptr);
    // The preview counts as on while there is no surface. Code that draws must therefore check the
    // surface and not rely on videoOn alone.
    EXPECT_EQ(g_players[player].videoOn.get(), 1);
    fake_.display.clearCalls();
    SendPicture(player, 2);
    EXPECT_EQ(DisplayCalls(), Calls{});  // nothing to draw into
    EXPECT_EQ(FrameLog::Values(), (Bytes{1, 2}));

    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    // The new surface has the new size, and no "moveTarget" follows because the clipper was not
    // touched when the old surface was released.
    EXPECT_EQ(DisplayCalls(), Calls{"createSurface YUY2 64x32"});
    // A new surface holds no picture until one is drawn into it.
    EXPECT_EQ(KAPL_RefreshWindow(player), 0);
    SendPicture(player, 3);
    EXPECT_EQ(KAPL_RefreshWindow(player), 1);
}

TEST_F(VideoOutput, TheClipperFollowsThePlayerBeingShown) {
    const int a = PreviewPlayer();
    const int b = OpenStreamPlayer(32, 16);
    ASSERT_EQ(KAPL_SetVideoPreview(b, kWindowB, &SCREEN_RECT, 1), 1);
    fake_.display.clearCalls();
    // Switching on b's preview left the clipper on window B. So the first picture of a moves it to
    // A, the second leaves it, the first of b moves it to B, and the last of a moves it back:
    // three moves for five pictures.
    for (int player : {a, a, b, b, a}) SendPicture(player, 1);
    Calls switches;
    for (const std::string& call : DisplayCalls())
        if (call.rfind("moveTarget", 0) == 0) switches.push_back(call);
    EXPECT_EQ(switches, (Calls{"moveTarget 0xa1", "moveTarget 0xb2", "moveTarget 0xa1"}));
    // Surfaces are numbered in the order they were made, so "surface#1" belongs to a and the other
    // one to b.
    for (const FakeDisplay::Shown& blit : fake_.display.shows())
        EXPECT_EQ(blit.targetWindow, blit.surface == "surface#1" ? kWindowA : kWindowB);
}

// The clipper is shared by all players, so moving it and blitting have to happen as one step. If
// the other thread could move it in between, a blit would be recorded with the wrong target
// window.
TEST_F(VideoOutput, PlayersDrawnOnTwoThreadsAreEachClippedToTheirOwnWindow) {
    const int a = PreviewPlayer();
    const int b = OpenStreamPlayer(32, 16);
    ASSERT_EQ(KAPL_SetVideoPreview(b, kWindowB, &SCREEN_RECT, 1), 1);
    auto feed = [this](int player) {
        for (int i = 0; i < 300; ++i) SendPicture(player, 1);
    };
    std::thread first(feed, a), second(feed, b);
    first.join();
    second.join();
    const std::vector<FakeDisplay::Shown> blits = fake_.display.shows();
    // Two threads of 300 pictures each: none may be dropped because the other thread is busy
    // drawing.
    ASSERT_EQ(blits.size(), 600u);
    for (const FakeDisplay::Shown& blit : blits)
        ASSERT_EQ(blit.targetWindow, blit.surface == "surface#1" ? kWindowA : kWindowB);
}

TEST_F(VideoOutput, WithoutAClipperPicturesAreBlittedUnclipped) {
    KAPL_ReleaseSDK();
    // Set between release and init because the display is opened by KAPL_InitSDK. A missing
    // clipper does not make the init fail.
    fake_.display.noWindowTarget = true;
    ASSERT_EQ(KAPL_InitSDK(), 1);
    const int player = OpenStreamPlayer(32, 16);
    fake_.display.clearCalls();
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    SendPicture(player, 1);
    EXPECT_EQ(KAPL_RefreshWindow(player), 1);
    for (const std::string& call : DisplayCalls())
        EXPECT_EQ(call.rfind("moveTarget", 0), std::string::npos) << call;
    // One blit for the picture and one for the refresh.
    EXPECT_EQ(fake_.display.shows().size(), 2u);
}

TEST_F(VideoOutput, WithoutADisplayDevicePicturesStillReachTheCallback) {
    KAPL_ReleaseSDK();
    fake_.display.failOpen = true;
    // Init reports the missing display with 0, yet players can still be made, opened and fed
    // afterwards.
    ASSERT_EQ(KAPL_InitSDK(), 0);
    // FrameLog is filled through this callback, so it has to be set again after the SDK was
    // released.
    KAPL_SetCallBack(&FrameLog::Callback);
    const int player = OpenStreamPlayer(32, 16);
    EXPECT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    EXPECT_EQ(g_players[player].videoOn.get(), 0);
    SendPicture(player, 8);
    EXPECT_EQ(KAPL_RefreshWindow(player), 0);
    EXPECT_EQ(FrameLog::Values(), Bytes{8});
}

TEST_F(VideoOutput, AFaultWhileDrawingLeavesNeitherTheSurfaceLockedNorTheBlitTaken) {
    const int player = PreviewPlayer();
    // These planes make the packing fail while the surface is locked. The unlock must still be
    // logged, and no show may follow, as the surface holds no finished picture.
    Send(player, tools::TYPE_KEY, Bytes(16, FakeDecoder::BAD_PLANES_BYTE));
    EXPECT_EQ(DisplayCalls(), (Calls{"lock surface#1", "unlock surface#1"}));
    EXPECT_EQ(g_players[player].lockedSurface.get(), nullptr);

    // This fault strikes later, inside the blit, when the surface is already unlocked but the blit
    // shared by the players is taken.
    fake_.display.faultInShow = true;
    SendPicture(player, 2);
    fake_.display.faultInShow = false;
    fake_.display.clearCalls();
    // Both the player and another one, on another thread, draw again.
    const int other = OpenStreamPlayer(32, 16);
    ASSERT_EQ(KAPL_SetVideoPreview(other, kWindowB, &SCREEN_RECT, 1), 1);
    // Drawn on another thread because a lock left taken by this one would hold that thread up,
    // while this thread might not notice it.
    std::thread([&] { SendPicture(other, 3); }).join();
    SendPicture(player, 4);
    EXPECT_EQ(fake_.display.shows().size(), 2u);
    EXPECT_EQ(FrameLog::Values().back(), 4);
}

TEST_F(VideoOutput, PlaybackThreadDrawsEveryPictureOfARecording) {
    RecordingBuilder recording({32, 16, 0, 0, 0});
    recording.key(1).delta(2).audio().delta(3);
    const int player = OpenPlayer(recording);
    // The preview is switched on before playing starts, so that the first picture is drawn as
    // well.
    ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(WaitForEnd(player));
    // Three pictures, one key and two deltas. The audio record between them must not cause a blit.
    EXPECT_EQ(fake_.display.shows().size(), 3u);
    const FakeDisplay::SurfaceView view = fake_.display.surface(g_players[player].surface.get());
    EXPECT_EQ(view.memory[0], 3);
}

// With the real decoder: the surface holds exactly what the pixel routines
// make of the decoded picture, at the surface's own pitch.
class VideoOutputBytes : public VideoOutput, public ::testing::WithParamInterface<bool> {
  protected:
    // The payloads here come from the real encoder, which the fake decoder of the other tests
    // would not turn back into the picture.
    bool useRealDecoder() const override { return true; }
};

TEST_P(VideoOutputBytes, SurfaceHoldsThePackedOrConvertedPicture) {
    const bool rgb = GetParam();
    // Refusing YUY2 is how the test gets an RGB32 surface, since the format cannot be asked for
    // through the API call.
    fake_.display.refuseYuy2 = rgb;
    constexpr int WIDTH = 48, HEIGHT = 6;
    kadc::Picture picture(WIDTH, HEIGHT);
    // The fixed seed gives the same noise on each run, so a failure can be repeated. Noise also
    // makes swapped planes or shifted rows show up, which a flat picture would hide.
    std::mt19937 random(7);
    for (auto* plane : {&picture.y, &picture.u, &picture.v})
        for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
    kadc::Encoder encoder(WIDTH, HEIGHT);
    const Bytes payload = *encoder.encode(picture.view(), true);

    const int player = PreviewPlayer(WIDTH, HEIGHT);
    Send(player, tools::TYPE_KEY, payload);
    const FakeDisplay::SurfaceView view = fake_.display.surface(g_players[player].surface.get());
    ASSERT_EQ(view.format, rgb ? platform::SurfaceFormat::kRgb32 : platform::SurfaceFormat::kYuy2);

    // The whole memory is compared, padding included. Bytes beyond a row's pixels must keep the
    // 0xCD fill, so the expected buffer starts out with it too.
    Bytes expected(view.memory.size(), 0xCD);
    if (rgb) {
        // The expected bytes are made from the picture that went into the encoder, not from a
        // decoded one, so the comparison also needs the codec to return each sample unchanged.
        ConvertYuv420ToRgb32(expected.data(), view.pitch, picture.y.data(), picture.u.data(),
                             picture.v.data(), picture.lumaPitch, picture.chromaPitch, WIDTH,
                             HEIGHT, 0);
    } else {
        PackYuv420ToYuy2(expected.data(), view.pitch, picture.y.data(), picture.u.data(),
                         picture.v.data(), picture.lumaPitch, picture.chromaPitch, WIDTH, HEIGHT);
    }
    EXPECT_EQ(view.memory, expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoOutputBytes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rgb32" : "Yuy2"; });

// A display that shows planes is asked for a planar surface first; one that
// refuses it gets YUY2, as a display that shows none does.
TEST_F(VideoOutput, APlanarDisplayIsAskedForPlanesFirst) {
    struct Case {
        bool planar, refuseIyuv;
        Calls calls;
        platform::SurfaceFormat format;
    };
    // The order is IYUV, YUY2, RGB32, with IYUV left out when the display shows no planes. The
    // last two cases end with the same format and differ only in that first request.
    const Case cases[] = {
        {true, false, {"createSurface IYUV 33x17"}, platform::SurfaceFormat::kIyuv},
        {true,
         true,
         {"createSurface IYUV 33x17", "createSurface YUY2 33x17", "createSurface RGB32 33x17"},
         platform::SurfaceFormat::kRgb32},
        {false,
         false,
         {"createSurface YUY2 33x17", "createSurface RGB32 33x17"},
         platform::SurfaceFormat::kRgb32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("planar ") + (c.planar ? "yes" : "no") + ", IYUV refused " +
                     (c.refuseIyuv ? "yes" : "no"));
        // The fake display is shared by the cases, so each pass sets every flag it depends on.
        fake_.display.planar = c.planar;
        fake_.display.refuseIyuv = c.refuseIyuv;
        fake_.display.refuseYuy2 = true;  // an odd size: the SDL display refuses YUY2 for it
        const int player = OpenStreamPlayer(33, 17);
        fake_.display.clearCalls();
        ASSERT_EQ(KAPL_SetVideoPreview(player, kWindowA, &SCREEN_RECT, 1), 1);
        Calls created = DisplayCalls();
        // Only the requests for surfaces matter here. Whether the clipper moves as well depends on
        // where the pass before left it.
        created.erase(std::remove_if(created.begin(), created.end(),
                                     [](const std::string& call) {
                                         return call.rfind("createSurface", 0) != 0;
                                     }),
                      created.end());
        EXPECT_EQ(created, c.calls);
        EXPECT_EQ(g_players[player].surfaceFormat.get(), static_cast<int32_t>(c.format));
        KAPL_ReleasePlayer(player);
    }
}

// With the real decoder: a planar surface holds the decoded planes row by
// row at the surface's own pitches, odd sizes too, and nothing beyond each
// row's samples is written.
class VideoOutputPlanes : public VideoOutput {
  protected:
    bool useRealDecoder() const override { return true; }
};

TEST_F(VideoOutputPlanes, SurfaceHoldsTheDecodedPlanesAsTheyAre) {
    fake_.display.planar = true;
    // An even size, an odd one and the smallest. Chroma sizes round up: 37x7 has chroma planes of
    // 19x4, and 1x1 still has one sample in each.
    for (const auto& [width, height] : {std::pair{48, 6}, {37, 7}, {1, 1}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        kadc::Picture picture(width, height);
        std::mt19937 random(7);
        for (auto* plane : {&picture.y, &picture.u, &picture.v})
            for (uint8_t& sample : *plane) sample = static_cast<uint8_t>(random());
        kadc::Encoder encoder(width, height);
        const Bytes payload = *encoder.encode(picture.view(), true);

        const int player = PreviewPlayer(width, height);
        Send(player, tools::TYPE_KEY, payload);
        const FakeDisplay::SurfaceView view =
            fake_.display.surface(g_players[player].surface.get());
        ASSERT_EQ(view.format, platform::SurfaceFormat::kIyuv);

        Bytes expected(view.memory.size(), 0xCD);
        const int chromaWidth = (width + 1) / 2;
        const int chromaHeight = (height + 1) / 2;
        // The three planes lie one after another: height rows of luma at the luma pitch, then U,
        // then V, both at the chroma pitch. For 37x7, U starts after 7 luma rows and V 4 chroma
        // rows later.
        const size_t uAt = static_cast<size_t>(view.pitch) * height;
        const size_t vAt = uAt + static_cast<size_t>(view.chromaPitch) * chromaHeight;
        for (int row = 0; row < height; ++row) {
            // Rows are copied one at a time because the picture and the surface have pitches of
            // their own. Only width samples are copied, so the gap up to the surface's pitch keeps
            // its 0xCD.
            std::copy_n(picture.y.begin() + row * picture.lumaPitch, width,
                        expected.begin() + row * view.pitch);
        }
        for (int row = 0; row < chromaHeight; ++row) {
            std::copy_n(picture.u.begin() + row * picture.chromaPitch, chromaWidth,
                        expected.begin() + static_cast<ptrdiff_t>(uAt) + row * view.chromaPitch);
            std::copy_n(picture.v.begin() + row * picture.chromaPitch, chromaWidth,
                        expected.begin() + static_cast<ptrdiff_t>(vAt) + row * view.chromaPitch);
        }
        EXPECT_EQ(view.memory, expected);
        KAPL_ReleasePlayer(player);
    }
}

}  // namespace
}  // namespace kapl::testing
