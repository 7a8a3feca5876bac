// Library start and shutdown, the slot table, notices and the callback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/testing_seam.h"
#include "kaplsdk.h"
#include "report/notices.h"
#include "slots/player_slot.h"
#include "tests/fakes/fake_platform.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/unit/sdk_fixture.h"
#include "tests/unit/slot_snapshot.h"

namespace kapl::testing {
namespace {

// Drives the library through its public calls and checks what they leave behind in the global slot
// table, the display and callback globals and the call logs of a fake platform. Tests of the
// fixture begin with the library already started on the fake; they take slots, fill them through
// the API or by hand, then release the slot or the whole library and read the state back. The
// tests outside the fixture choose the services themselves, which has to happen before the start,
// and shut down on their own.
TEST(LibraryLoaded, NoSlotIsFreeBeforeTheFirstStart) {
    // The threadsafe style runs the test binary again for the child, where the default style would
    // only fork and bring along whatever earlier tests did to the globals.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process: the library has never been started.
    EXPECT_EXIT(std::exit(KAPL_CreatePlayer() == -1 && g_frameCallback.get() == nullptr ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

using Lifecycle = SdkTest;

// An id of -1 marks a free slot. Cleared does not mean zero throughout: crop starts at 4 and the
// file at NO_FILE.
TEST_F(Lifecycle, StartClearsEverySlot) {
    for (int index = 0; index < MAX_PLAYERS; ++index) {
        const PlayerSlot& slot = g_players[index];
        EXPECT_EQ(slot.id.get(), -1);
        EXPECT_EQ(slot.file.get(), platform::NO_FILE);
        EXPECT_EQ(slot.crop.get(), 4u);
        EXPECT_EQ(slot.width.get(), 0);
        EXPECT_EQ(slot.keyFrameOffset.get(), 0u);
        EXPECT_EQ(slot.snapshotPending.get(), 0);
    }
    EXPECT_NE(g_frameCallback.get(), nullptr);
    EXPECT_EQ(fake_.decoder.inits(), 1);
}

// Slots come out in ascending order, and -1 means that the table is full. With the table full,
// releasing 5 makes it the one free slot, so the next create must return 5 and the one after it
// -1.
TEST_F(Lifecycle, HandsOutEverySlotOnceThenRefuses) {
    for (int expected = 0; expected < MAX_PLAYERS; ++expected)
        EXPECT_EQ(KAPL_CreatePlayer(), expected);
    EXPECT_EQ(KAPL_CreatePlayer(), -1);
    EXPECT_EQ(KAPL_ReleasePlayer(5), 1);
    EXPECT_EQ(KAPL_CreatePlayer(), 5);
    EXPECT_EQ(KAPL_CreatePlayer(), -1);
}

// The snapshot shows that a refused call changes nothing in the table. A result of 1 says only
// that the index is in range, not that a player was there.
TEST_F(Lifecycle, ReleasePlayerRefusesIndexesOutOfRangeOnly) {
    const auto before = TableSnapshot();
    EXPECT_EQ(KAPL_ReleasePlayer(-1), 0);
    EXPECT_EQ(KAPL_ReleasePlayer(32), 0);
    EXPECT_EQ(TableSnapshot(), before);
    EXPECT_EQ(KAPL_ReleasePlayer(7), 1);  // free, in range
}

// A new user inherits crop, speed, key frame interval and pause state; only frameOnSurface and
// audioOn are back at 0. Code that takes a slot cannot count on the values of a fresh start.
TEST_F(Lifecycle, SlotHandedOutAgainKeepsItsEarlierUsersSettings) {
    const int index = KAPL_CreatePlayer();
    PlayerSlot& slot = g_players[index];
    slot.crop.set(8);
    slot.speedUp.set(1);
    slot.speedShift.set(2);
    slot.keyFrameInterval.set(500);
    slot.pauseState.set(PAUSE_HOLD);
    slot.frameOnSurface.set(1);
    slot.audioOn.set(1);
    ASSERT_EQ(KAPL_ReleasePlayer(index), 1);
    ASSERT_EQ(KAPL_CreatePlayer(), index);
    EXPECT_EQ(slot.crop.get(), 8u);
    EXPECT_EQ(slot.speedUp.get(), 1);
    EXPECT_EQ(slot.speedShift.get(), 2);
    EXPECT_EQ(slot.keyFrameInterval.get(), 500u);
    EXPECT_EQ(slot.pauseState.get(), PAUSE_HOLD);
    EXPECT_EQ(slot.frameOnSurface.get(), 0);
    EXPECT_EQ(slot.audioOn.get(), 0);
}

// The buffer belongs to the earlier user. A request still pending after the release would point
// the slot's next user at memory that may be gone.
TEST_F(Lifecycle, ReleasePlayerDropsAPendingSnapshotOfTheEarlierUser) {
    const int index = KAPL_CreatePlayer();
    uint8_t buffer[16];
    g_players[index].snapshotBuffer.set(buffer);
    g_players[index].snapshotPending.set(1);
    KAPL_ReleasePlayer(index);
    EXPECT_EQ(g_players[index].snapshotPending.get(), 0);
}

// Surface and ring are put into the slot by hand, so the test needs neither preview nor playback.
// The sound log is cleared after that, which leaves just the calls of the release: the ring is
// stopped before it is released.
TEST_F(Lifecycle, ReleasePlayerClosesTheFileAndReleasesSurfaceAndRing) {
    const int index = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(index, RecordingBuilder().key().write().c_str()), 1);
    PlayerSlot& slot = g_players[index];
    platform::DisplaySurface* surface =
        g_display.get()->createSurface(platform::SurfaceFormat::kYuy2, 352, 288);
    ASSERT_NE(surface, nullptr);
    slot.surface.set(surface);
    platform::SoundRing* ring = fake_.sound.createRing(nullptr);
    ASSERT_NE(ring, nullptr);
    slot.soundBuffer.set(ring);
    fake_.sound.clearCalls();

    EXPECT_EQ(KAPL_ReleasePlayer(index), 1);
    EXPECT_EQ(slot.file.get(), platform::NO_FILE);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(slot.surface.get(), nullptr);
    EXPECT_EQ(slot.soundBuffer.get(), nullptr);
    EXPECT_EQ(fake_.sound.calls(), (std::vector<std::string>{"stop ring#1", "release ring#1"}));
    EXPECT_EQ(slot.id.get(), -1);
}

// Both setters return the value just passed in, not the one it replaces, so a null result after
// passing null is no sign of failure. The window is a made-up number that serves only for
// comparison.
TEST_F(Lifecycle, RegisterNotifyAndSetCallBackHandBackWhatTheyGet) {
    auto* window = reinterpret_cast<KAPL_WINDOW>(0x1234);
    EXPECT_EQ(KAPL_RegisterNotify(window, 0x8001), window);
    EXPECT_EQ(g_notifyWindow.get(), window);
    EXPECT_EQ(g_notifyMessage.get(), 0x8001u);
    FrameCallback callback = [](int, unsigned char*, unsigned char*, unsigned char*, int, int) {};
    EXPECT_EQ(KAPL_SetCallBack(callback), callback);
    EXPECT_EQ(KAPL_SetCallBack(nullptr), nullptr);
    EXPECT_EQ(KAPL_RegisterNotify(nullptr, 0), nullptr);
}

// Of three posts one arrives: the first has no window yet, and the last comes after the window was
// set to null, even though the message number is still 0x400. The player index travels in wParam
// and the notice code in lParam.
TEST_F(Lifecycle, NoticesGoToTheRegisteredWindowOnly) {
    PostNotice(3, NOTIFY_PLAYBACK_END);  // no window yet
    auto* window = reinterpret_cast<KAPL_WINDOW>(0x77);
    KAPL_RegisterNotify(window, 0x400);
    PostNotice(3, NOTIFY_PLAYBACK_END);
    KAPL_RegisterNotify(nullptr, 0x400);
    PostNotice(4, NOTIFY_SNAPSHOT_READY);
    const std::vector<Notice> notices = fake_.notifier.notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].window, window);
    EXPECT_EQ(notices[0].message, 0x400u);
    EXPECT_EQ(notices[0].wParam, 3u);
    EXPECT_EQ(notices[0].lParam, NOTIFY_PLAYBACK_END);
}

TEST_F(Lifecycle, StartSetsUpTheDisplayDevice) {
    EXPECT_EQ(initResult_, 1);
    EXPECT_EQ(fake_.display.calls(), std::vector<std::string>{"open"});
    EXPECT_EQ(g_display.get(), &fake_.display);
}

// The player is left open on purpose, so shutdown itself has to close its file and surface. The 7
// is an arbitrary decoder result, chosen to differ from the usual 1 so that it can be recognised
// in the return value.
TEST_F(Lifecycle, ReleaseSdkReleasesDeviceObjectsInOrderAndReturnsTheDecoderResult) {
    const int player = KAPL_CreatePlayer();
    KAPL_OpenFile(player, RecordingBuilder().key().write().c_str());
    const KAPL_RECT screen{0, 0, 352, 288};
    ASSERT_EQ(KAPL_SetVideoPreview(player, reinterpret_cast<KAPL_WINDOW>(0xA1), &screen, 1), 1);
    fake_.display.clearCalls();
    fake_.decoder.releaseResult = 7;
    EXPECT_EQ(KAPL_ReleaseSDK(), 7);
    // The surface before the device that made it.
    EXPECT_EQ(fake_.display.calls(),
              (std::vector<std::string>{"release surface#1", "close device#1"}));
    EXPECT_EQ(fake_.display.liveObjects(), 0);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(g_display.get(), nullptr);
    EXPECT_EQ(fake_.decoder.releases(), 1);
}

// The second start shuts the first one down before it opens anything: the device is closed between
// the two opens, and the decoder counts one release against two inits. The table is empty again,
// so the next player gets slot 0.
TEST_F(Lifecycle, SecondStartWithoutShutdownReleasesTheFirst) {
    KAPL_OpenFile(KAPL_CreatePlayer(), RecordingBuilder().key().write().c_str());
    ASSERT_EQ(fake_.files.openHandles(), 1);
    EXPECT_EQ(KAPL_InitSDK(), 1);
    EXPECT_EQ(fake_.files.openHandles(), 0);
    EXPECT_EQ(fake_.decoder.releases(), 1);
    EXPECT_EQ(fake_.decoder.inits(), 2);
    EXPECT_EQ(fake_.display.calls(), (std::vector<std::string>{"open", "close device#1", "open"}));
    EXPECT_EQ(fake_.display.liveObjects(), 1);  // the second start's device
    EXPECT_EQ(KAPL_CreatePlayer(), 0);
}

// This setting belongs to the process, unlike the slots, which a start clears.
TEST_F(Lifecycle, TheZoomStepCountSurvivesShutdownAndStart) {
    g_zoomSteps.set(3);
    KAPL_ReleaseSDK();
    KAPL_InitSDK();
    EXPECT_EQ(g_zoomSteps.get(), 3);
}

// The display backends of a start: when the fake opens no device, the table's
// last entry (no device) is reached and the library starts without video;
// a device without a window target (DirectDraw without a clipper) is used.
struct DisplayOpening {
    const char* name;
    // Pointer to the fake's switch for this case, so that one test body can set up either display
    // condition.
    std::atomic<bool> FakeDisplay::*flag;
    // What KAPL_InitSDK returns: 1 with a display device, 0 without one. A 0 still leaves the
    // library started.
    int result;
    int liveObjects;  // display objects left after the start
};

// Not built on the SdkTest fixture, because that has already started the library when a test body
// runs, and the display switch must be set before the start.
class DisplaySetUp : public ::testing::TestWithParam<DisplayOpening> {};

TEST_P(DisplaySetUp, LeavesTheRestOfTheLibraryStarted) {
    FakePlatform fake;
    (fake.display.*GetParam().flag).store(true);
    const platform::Platform services = fake.services();
    InstallServicesForTesting(&services, fake.decoderLibrary());
    EXPECT_EQ(KAPL_InitSDK(), GetParam().result);
    EXPECT_EQ(fake.display.liveObjects(), GetParam().liveObjects);
    EXPECT_EQ(g_display.get() != nullptr, GetParam().result == 1);
    // In the NoDevice case the start returned 0, yet the decoder is initialised and slot 0 can be
    // handed out.
    EXPECT_EQ(fake.decoder.inits(), 1);
    EXPECT_EQ(KAPL_CreatePlayer(), 0);
    KAPL_ReleaseSDK();
    EXPECT_EQ(fake.display.liveObjects(), 0);
    // Takes the fake out before it goes out of scope, so that no later test starts on it.
    InstallServicesForTesting(nullptr);
}

// The case name becomes the end of the test name, as in LeavesTheRestOfTheLibraryStarted/NoDevice,
// so it may hold only letters, digits and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(EachBackend, DisplaySetUp,
                         ::testing::Values(DisplayOpening{"NoDevice", &FakeDisplay::failOpen, 0, 0},
                                           DisplayOpening{"NoWindowTarget",
                                                          &FakeDisplay::noWindowTarget, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Runs with no fake installed and gets the same result as NoDevice above: 0 from the start, but a
// usable slot table.
TEST(HeadlessPlatform, StartsWithoutADisplayDevice) {
    InstallServicesForTesting(nullptr);
    EXPECT_EQ(KAPL_InitSDK(), 0);
    EXPECT_EQ(KAPL_CreatePlayer(), 0);
    KAPL_ReleaseSDK();
}

}  // namespace
}  // namespace kapl::testing
