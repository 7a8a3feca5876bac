// The viewer's parts that need neither the library nor a window: the script
// parser, the grid layout, the zoom mirror, the keys, the status text and
// the scene, the waits for pictures.
#include <gtest/gtest.h>

#include <set>

#include "tools/kaplview/keys.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/picture_wait.h"
#include "tools/kaplview/scene.h"
#include "tools/kaplview/script.h"
#include "tools/kaplview/status.h"
#include "tools/kaplview/zoom.h"

namespace kaplview {
namespace {

// ---- Waits for pictures, against a player the test moves by hand.

class FakeProbe final : public PlayerProbe {
  public:
    // The player number is ignored by the probe's methods, so players 7 and 8 in the tests below
    // read the same counters. A test that needs two players to behave differently can't use this
    // probe as it is.
    uint32_t picturesDelivered(int) override { return delivered; }
    int currentFrame(int) override { return frame; }
    int keyFrame(int) override { return key; }
    // A step is only counted. No picture follows by itself, so a test must raise `delivered` when
    // the step is meant to succeed.
    void stepForward(int) override { ++steps; }
    uint32_t delivered = 0;
    int frame = 0;
    int key = 0;
    int steps = 0;
};

// Time here is a plain value that the tests move, so nothing sleeps and the outcome doesn't depend
// on the machine's speed. `probe_` has to stay declared before `waits_`, because members are built
// in that order and `waits_` is built on the probe.
class Waits : public ::testing::Test {
  protected:
    using ms = std::chrono::milliseconds;
    // Starts a wait for player 7 that may last 1000 ms in total. `settle` is the shorter time
    // after which a step is repeated or a standing frame count is taken as stopped.
    void start(WaitKind kind, const char* what, int settle = 100) {
        waits_.start(7, kind, what, ms(settle), ms(1000), now_);
    }
    // Moves the clock and then checks exactly once. What the test sets on the probe beforehand is
    // therefore seen at the new time, and one long jump is still one check, not several.
    void after(int milliseconds) {
        now_ += ms(milliseconds);
        waits_.check(now_);
    }
    FakeProbe probe_;
    PictureWaits waits_{probe_};
    PictureWaits::Clock::time_point now_{};
};

// Starting the wait doesn't step by itself: at 50 ms the count is still 0, and only the check at
// 110 ms, past the settle time of 100, asks for another record.
TEST_F(Waits, AStepIsRepeatedUntilAPictureComesAndGivenUpAfterItsAttempts) {
    start(WaitKind::kStep, "step");
    after(50);
    EXPECT_EQ(probe_.steps, 0);
    after(60);  // settled without a picture: one more record
    EXPECT_EQ(probe_.steps, 1);
    ++probe_.delivered;
    after(10);
    EXPECT_FALSE(waits_.anyUnderWay());
    EXPECT_TRUE(waits_.failures().empty());

    // One picture has been delivered by now, yet this wait doesn't end on it: what counts is a
    // picture that comes after the start.
    start(WaitKind::kStep, "step");
    for (int i = 0; i < PictureWaits::STEP_ATTEMPTS; ++i) after(100);
    // The step that the caller made before the wait is the first attempt, so N attempts give N - 1
    // repeats, and the last settle time ends in the failure. The leading 1 is the repeat from the
    // first half of the test.
    EXPECT_EQ(probe_.steps, 1 + PictureWaits::STEP_ATTEMPTS - 1);
    EXPECT_EQ(waits_.failures(),
              std::vector<std::string>{"step: no further picture (the recording has ended)"});
}

// A delivered picture isn't enough for a seek, since one from before the seek may still arrive.
// The frame count must also have left the target 30 for the key frame: with key frame 24 the count
// reads 25, one past the frame shown.
TEST_F(Waits, ASeekEndsOnlyOnceItsKeyFrameIsShown) {
    probe_.frame = 30;  // the target, until the key frame is shown
    probe_.key = 24;
    start(WaitKind::kSeek, "seek 30");
    ++probe_.delivered;  // a picture of before the seek
    after(10);
    EXPECT_TRUE(waits_.anyUnderWay());
    probe_.frame = 25;
    after(10);
    EXPECT_FALSE(waits_.anyUnderWay());
    EXPECT_EQ(probe_.steps, 0);
}

// The checks fall at 60, 120, 180 and 230 ms. The change seen at 120 restarts the settle time, so
// at 180 only 60 ms have passed in stillness and the wait goes on, while at 230 it is 110 ms and
// the pause is done.
TEST_F(Waits, APauseEndsWhenTheFrameCountStandsStillForItsSettleTime) {
    probe_.frame = 10;
    start(WaitKind::kStill, "pause");
    after(60);
    probe_.frame = 11;  // the record in hand still plays
    after(60);
    EXPECT_TRUE(waits_.anyUnderWay());
    after(60);
    EXPECT_TRUE(waits_.anyUnderWay());
    after(50);
    EXPECT_FALSE(waits_.anyUnderWay());

    start(WaitKind::kStill, "pause");
    // Checks 90 ms apart, each with a new frame, never leave the 100 ms of stillness. Twelve of
    // them make 1080 ms, just past the deadline of 1000, so the wait fails instead of running on.
    for (int i = 0; i < 12; ++i) {
        ++probe_.frame;
        after(90);
    }
    EXPECT_EQ(waits_.failures(), std::vector<std::string>{"pause: playback did not stop"});
}

TEST_F(Waits, NoPictureBeforeTheDeadlineFailsAndTakingFailuresLeavesTheOthers) {
    start(WaitKind::kSeek, "cell 1");
    waits_.start(8, WaitKind::kStill, "pause", ms(5000), ms(5000), now_);
    after(1001);
    // Taking the failures hands them over and empties the list, but leaves waits that are still
    // running alone.
    EXPECT_EQ(waits_.takeFailures(), std::vector<std::string>{"cell 1: no picture came"});
    EXPECT_TRUE(waits_.failures().empty());
    EXPECT_TRUE(waits_.anyUnderWay());  // player 8's pause
    // A new wait of a player replaces its earlier one; a forgotten one is gone.
    waits_.start(8, WaitKind::kStep, "step", ms(100), ms(100), now_);
    // Settle time and deadline are both 100 ms here and both have passed. The deadline wins: the
    // wait fails with "no picture came" instead of repeating the step. The pause it replaced would
    // have run for 5000 ms and leaves no message.
    after(101);
    EXPECT_EQ(waits_.failures(), std::vector<std::string>{"step: no picture came"});
    // Forgetting a player drops its recorded failure too, not just a wait under way.
    waits_.forget(8);
    EXPECT_TRUE(waits_.failures().empty());
    EXPECT_FALSE(waits_.anyUnderWay());
}

// ---- Scripts

TEST(Script, ParsesEveryCommandWithItsArguments) {
    const auto parsed = ParseScript(
        "# a demo\n"
        "play\n"
        "\n"
        "  pause  \r\n"
        "step\n"
        "seek 30\n"
        "speed -2\n"
        "keyframes on\n"
        "zoom 100 50\n"
        "click 3 4\n"
        "unzoom\n"
        "crop 8\n"
        "grid 9\n"
        "cell 3\n"
        "audio off\n"
        "snapshot out/a.png\n"
        "screenshot my shots/b 1.png  \n"
        "key [\n"
        "wait 250\n"
        "quit");
    // The message after `<<` is evaluated only when the assertion fails. Reading the error out of
    // a successful result would throw.
    ASSERT_TRUE(std::holds_alternative<std::vector<Command>>(parsed))
        << std::get<ScriptError>(parsed).message;
    const auto& commands = std::get<std::vector<Command>>(parsed);
    // Fields that a command doesn't use are listed with their defaults, so the comparison also
    // shows that parsing one command leaves no values over from another.
    struct Expected {
        int line;
        CommandKind kind;
        int x, y;
        bool on;
        const char* text;
    };
    const Expected expected[] = {
        {2, CommandKind::kPlay, 0, 0, false, ""},
        {4, CommandKind::kPause, 0, 0, false, ""},
        {5, CommandKind::kStep, 0, 0, false, ""},
        {6, CommandKind::kSeek, 30, 0, false, ""},
        {7, CommandKind::kSpeed, -2, 0, false, ""},
        {8, CommandKind::kKeyFrames, 0, 0, true, ""},
        {9, CommandKind::kZoom, 100, 50, false, ""},
        {10, CommandKind::kClick, 3, 4, false, ""},
        {11, CommandKind::kUnzoom, 0, 0, false, ""},
        {12, CommandKind::kCrop, 8, 0, false, ""},
        {13, CommandKind::kGrid, 9, 0, false, ""},
        {14, CommandKind::kCell, 3, 0, false, ""},
        {15, CommandKind::kAudio, 0, 0, false, ""},
        {16, CommandKind::kSnapshot, 0, 0, false, "out/a.png"},
        {17, CommandKind::kScreenshot, 0, 0, false, "my shots/b 1.png"},
        {18, CommandKind::kKey, 0, 0, false, "["},
        {19, CommandKind::kWait, 250, 0, false, ""},
        {20, CommandKind::kQuit, 0, 0, false, ""},
    };
    // This must stop the test, because the loop runs over the parsed commands and would read past
    // `expected` if there were more of them.
    ASSERT_EQ(commands.size(), std::size(expected));
    for (size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].source);
        EXPECT_EQ(commands[i].line, expected[i].line);
        EXPECT_EQ(commands[i].kind, expected[i].kind);
        EXPECT_EQ(commands[i].x, expected[i].x);
        EXPECT_EQ(commands[i].y, expected[i].y);
        EXPECT_EQ(commands[i].on, expected[i].on);
        // A file name runs to the end of the line: the blank inside "my shots/b 1.png" is kept,
        // the ones after it are dropped.
        EXPECT_EQ(commands[i].text, expected[i].text);
    }
    EXPECT_EQ(commands[1].source, "pause");  // without the blanks and the CR
}

TEST(Script, ReportsTheFirstWrongLineByNumber) {
    // A wrong number of arguments, too few or too many, gets the usage text. The right number with
    // an unreadable or out-of-range value gets that value quoted, as with 'y' in "zoom 10 y".
    // Command names are case-sensitive, and a CR doesn't show up in the quoted word.
    const struct {
        const char* script;
        const char* message;
    } cases[] = {
        {"play\njump 3\n", "line 2: unknown command 'jump'"},
        {"# comment\n\nseek\n", "line 3: seek takes arguments: seek FRAME"},
        {"pause now\n", "line 1: pause takes no arguments"},
        {"seek -1\n", "line 1: bad argument '-1' (seek FRAME)"},
        {"seek 3x\n", "line 1: bad argument '3x' (seek FRAME)"},
        {"speed 5\n", "line 1: bad argument '5' (speed N (-4 .. 4))"},
        {"grid 3\n", "line 1: bad argument '3' (grid N (1, 4, 9 or 16))"},
        {"grid 25\n", "line 1: bad argument '25' (grid N (1, 4, 9 or 16))"},
        {"cell 0\n", "line 1: bad argument '0' (cell N (from 1))"},
        {"zoom 10\n", "line 1: zoom takes arguments: zoom X Y"},
        {"zoom 10 y\n", "line 1: bad argument 'y' (zoom X Y)"},
        {"keyframes yes\n", "line 1: bad argument 'yes' (keyframes on|off)"},
        {"audio\n", "line 1: audio takes arguments: audio on|off"},
        {"crop 65\n", "line 1: bad argument '65' (crop N (0 .. 64))"},
        {"screenshot shot.bmp\n", "line 1: bad argument 'shot.bmp' (screenshot FILE.png)"},
        {"key x\n", "line 1: unknown key 'x'"},
        {"play\r\nplay\r\nPlay\r\n", "line 3: unknown command 'Play'"},
        {"wait 1 2\n", "line 1: wait takes arguments: wait MS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto parsed = ParseScript(c.script);
        ASSERT_TRUE(std::holds_alternative<ScriptError>(parsed));
        EXPECT_EQ(std::get<ScriptError>(parsed).message, c.message);
    }
}

TEST(Script, AnEmptyScriptHasNoCommands) {
    // A script with nothing to do is a success with an empty list, not an error.
    for (const char* script : {"", "\n\n", "# nothing\n   \n"}) {
        const auto parsed = ParseScript(script);
        ASSERT_TRUE(std::holds_alternative<std::vector<Command>>(parsed));
        EXPECT_TRUE(std::get<std::vector<Command>>(parsed).empty());
    }
}

// ---- Grid layout

TEST(Layout, GridSizes) {
    EXPECT_TRUE(IsGridSize(1) && IsGridSize(4) && IsGridSize(9) && IsGridSize(16));
    // 25 is refused although it is a square: 16 cells are the most a grid has.
    EXPECT_FALSE(IsGridSize(0) || IsGridSize(2) || IsGridSize(8) || IsGridSize(25));
    EXPECT_EQ(NextGridSize(1), 4);
    EXPECT_EQ(NextGridSize(4), 9);
    EXPECT_EQ(NextGridSize(9), 16);
    EXPECT_EQ(NextGridSize(16), 1);
    // Each pair is the number of cells wanted and the smallest grid that holds them: 5 need the
    // grid of 9. None still gives one cell, and 40 get 16, so the caller can't count on a place
    // for every one.
    const int fits[][2] = {{0, 1}, {1, 1}, {2, 4}, {4, 4}, {5, 9}, {10, 16}, {16, 16}, {40, 16}};
    for (const auto& f : fits) EXPECT_EQ(GridSizeFor(f[0]), f[1]) << f[0];
}

TEST(Layout, CellsTileTheClientAreaWithTheirPartsInside) {
    for (const int count : {1, 4, 9, 16}) {
        // 701 x 499 divides evenly by none of 2, 3 and 4, so the leftover pixels must go to some
        // cell. At 320 x 240 sixteen cells are 80 x 60 each, and the video must still have some
        // height above the fixed status strip.
        for (const Size client : {Size{704, 652}, Size{701, 499}, Size{320, 240}}) {
            SCOPED_TRACE(std::to_string(count) + " cells over " + std::to_string(client.width) +
                         "x" + std::to_string(client.height));
            const auto cells = LayoutGrid(count, client);
            ASSERT_EQ(static_cast<int>(cells.size()), count);
            long long area = 0;
            for (size_t i = 0; i < cells.size(); ++i) {
                const CellLayout& c = cells[i];
                area += static_cast<long long>(c.cell.width()) * c.cell.height();
                // Video above the status strip, the strip's lines and the
                // slider in it, all within the cell.
                EXPECT_EQ(c.video.bottom, c.status.top);
                EXPECT_EQ(c.status.height(), STATUS_HEIGHT);
                EXPECT_EQ(c.title.height(), TEXT_LINE_HEIGHT);
                EXPECT_EQ(c.state.top, c.title.bottom);
                EXPECT_EQ(c.slider.top, c.state.bottom);
                EXPECT_EQ(c.slider.bottom, c.status.bottom);
                EXPECT_GE(c.video.left, c.cell.left);
                EXPECT_LE(c.video.right, c.cell.right);
                EXPECT_LE(c.status.bottom, c.cell.bottom);
                EXPECT_FALSE(c.video.empty());
                for (size_t j = 0; j < i; ++j) {
                    const Rect& o = cells[j].cell;
                    // Right and bottom edges are exclusive, so cells that share an edge value
                    // touch without overlapping.
                    const bool apart = c.cell.right <= o.left || o.right <= c.cell.left ||
                                       c.cell.bottom <= o.top || o.bottom <= c.cell.top;
                    EXPECT_TRUE(apart) << "cells " << j << " and " << i << " overlap";
                }
            }
            // Together with the overlap check this rules out gaps: cells that don't overlap inside
            // the client area can only add up to its full size if they cover it.
            EXPECT_EQ(area, static_cast<long long>(client.width) * client.height);
            // Row by row from the top left; the last cell reaches the corner.
            EXPECT_EQ(cells.front().cell.left, 0);
            EXPECT_EQ(cells.front().cell.top, 0);
            EXPECT_EQ(cells.back().cell.right, client.width);
            EXPECT_EQ(cells.back().cell.bottom, client.height);
            if (count > 1) {
                EXPECT_EQ(cells[1].cell.top, 0);
            }
        }
    }
}

TEST(Layout, PointsFindTheirCellAndSliderClicksTheirFrame) {
    // Four cells over 704 x 652 are 352 x 326 each, numbered row by row. The point 352,326 is
    // therefore the first pixel of the last cell, and x = 704 already lies outside.
    const auto cells = LayoutGrid(4, {704, 652});
    EXPECT_EQ(CellAt(cells, 0, 0), 0);
    EXPECT_EQ(CellAt(cells, 703, 0), 1);
    EXPECT_EQ(CellAt(cells, 0, 651), 2);
    EXPECT_EQ(CellAt(cells, 703, 651), 3);
    EXPECT_EQ(CellAt(cells, 352, 326), 3);
    EXPECT_EQ(CellAt(cells, 704, 10), std::nullopt);
    EXPECT_EQ(CellAt(cells, -1, 10), std::nullopt);

    // The 251 frames spread over the 100 steps between first and last column, so the last column
    // reaches frame 250. Column 150 is 50 steps in: 50 * 250 / 100 = 125.
    const Rect slider{100, 0, 201, 10};  // 101 columns
    EXPECT_EQ(SliderFrame(slider, 100, 251), 0);
    EXPECT_EQ(SliderFrame(slider, 150, 251), 125);
    EXPECT_EQ(SliderFrame(slider, 200, 251), 250);
    EXPECT_EQ(SliderFrame(slider, 50, 251), 0);     // left of it
    EXPECT_EQ(SliderFrame(slider, 999, 251), 250);  // right of it
    // A recording without frames gives frame 0.
    EXPECT_EQ(SliderFrame(slider, 150, 0), 0);
    // The knob follows the frame and stays inside.
    EXPECT_EQ(SliderKnob(slider, 0, 251).left, 100);
    EXPECT_EQ(SliderKnob(slider, 250, 251).right, 201);
    // The knob for frame 125 covers column 150, the same column whose click gives frame 125, so
    // clicking on the knob's place and drawing it agree.
    const Rect middle = SliderKnob(slider, 125, 251);
    EXPECT_LE(middle.left, 150);
    EXPECT_GT(middle.right, 150);
}

// ---- Zoom and crop as the library applies them

TEST(Zoom, StepsNarrowTheWindowTowardsThePointAsTheLibraryDoes) {
    ZoomSteps steps;
    PictureZoom zoom = PictureZoom::Whole({352, 288});
    // The crop comes off the right in full and off the bottom by half: 352 - 4 = 348 and 288 - 2 =
    // 286.
    EXPECT_EQ(ShownPart(zoom), (Rect{0, 0, 348, 286}));  // the default crop of 4
    // First step: half the picture, its corner the point's distance from a
    // quarter of each side.
    ZoomIn(zoom, steps, 176, 144);
    // The corner is 176 - 352 / 4 = 88 and 144 - 288 / 4 = 72, and the window is half of each
    // side, 176 x 144.
    EXPECT_EQ(zoom.window, (Rect{88, 72, 264, 216}));
    // Second step: a third, the corner moved by half the offset.
    ZoomIn(zoom, steps, 200, 100);
    // The size is a third of the whole picture, not of the current window: 352 / 3 = 117 rounded
    // down, and 288 / 3 = 96. The corner moves from 88,72 to 144,86.
    EXPECT_EQ(zoom.window,
              (Rect{88 + (200 - 88) / 2, 72 + (100 - 72) / 2, 88 + 56 + 117, 72 + 14 + 96}));
    // Points near the edges clamp the offset to 0 .. half the side.
    ZoomSteps fresh;
    PictureZoom corner = PictureZoom::Whole({352, 288});
    ZoomIn(corner, fresh, 0, 0);
    EXPECT_EQ(corner.window, (Rect{0, 0, 176, 144}));
    // Without this the next zoom would be a second step and take a third of the picture instead of
    // half.
    Unzoom(corner, fresh);
    ZoomIn(corner, fresh, 351, 287);
    EXPECT_EQ(corner.window, (Rect{176, 144, 352, 288}));
    // The count is one for all players: unzooming resets it.
    EXPECT_EQ(fresh.steps, 1);
    Unzoom(zoom, steps);
    EXPECT_EQ(steps.steps, 0);
    EXPECT_EQ(zoom.window, (Rect{0, 0, 352, 288}));
}

TEST(Zoom, CropIsStoredAsTheLibraryStoresIt) {
    // Each pair is the crop asked for and the crop stored, rounded down to a multiple of 4.
    // Negative values go down as well, so -1 becomes -4, not 0.
    const int crops[][2] = {{0, 0}, {3, 0}, {4, 4}, {9, 8}, {33, 32}, {-1, -4}};
    for (const auto& c : crops) EXPECT_EQ(StoredCrop(c[0]), c[1]) << c[0];
    PictureZoom zoom = PictureZoom::Whole({352, 288});
    zoom.crop = 32;
    EXPECT_EQ(ShownPart(zoom), (Rect{0, 0, 320, 272}));
    zoom.crop = 0;
    EXPECT_EQ(ShownPart(zoom), (Rect{0, 0, 352, 288}));
}

TEST(Zoom, AClickMapsToThePicturePointShownUnderIt) {
    PictureZoom zoom = PictureZoom::Whole({352, 288});
    zoom.crop = 0;
    const Rect video{10, 20, 10 + 704, 20 + 576};  // twice the picture's size
    // Each row is a click and the picture point expected. The origin is taken off and the rest
    // halved, rounding down: 362 - 10 = 352 gives 176, and 11 - 10 = 1 gives 0.
    const int points[][4] = {
        {10, 20, 0, 0},         {11, 21, 0, 0},       {12, 22, 1, 1},
        {713, 595, 351, 287},   {362, 308, 176, 144}, {0, 0, 0, 0},  // outside: clamped
        {9999, 9999, 351, 287},
    };
    for (const auto& p : points) {
        // No expected value is -1, so a result that was never written would show up.
        int x = -1, y = -1;
        PicturePointAt(zoom, video, p[0], p[1], x, y);
        EXPECT_EQ(x, p[2]) << p[0] << "," << p[1];
        EXPECT_EQ(y, p[3]) << p[0] << "," << p[1];
    }
    // Zoomed and cropped: the click lands in the part shown.
    ZoomSteps steps;
    zoom.crop = 8;
    ZoomIn(zoom, steps, 176, 144);  // window 88..264 x 72..216, shown 88..256 x 72..212
    int x = -1, y = -1;
    PicturePointAt(zoom, video, 10, 20, x, y);
    EXPECT_EQ(x, 88);
    EXPECT_EQ(y, 72);
    // The part shown is 168 x 140, stretched over the 704 x 576 area. The middle of the area lies
    // half of that part in, 84 and 70 from its corner.
    PicturePointAt(zoom, video, 10 + 352, 20 + 288, x, y);
    EXPECT_EQ(x, 88 + 84);
    EXPECT_EQ(y, 72 + 70);
}

// ---- Keys

TEST(Keys, EveryKeyOfTheHelpIsBoundOnceAndNamedForScripts) {
    std::set<Key> keys;
    std::set<std::string_view> names;
    // `insert` reports false for a value already in the set, which catches a key or a name bound
    // twice. Each name must also lead back to its own key and action.
    for (const KeyBinding& binding : KeyBindings()) {
        EXPECT_TRUE(keys.insert(binding.key).second) << binding.name;
        EXPECT_TRUE(names.insert(binding.name).second) << binding.name;
        EXPECT_EQ(KeyByName(binding.name), binding.key);
        EXPECT_EQ(ActionForKey(binding.key), binding.action);
    }
    const struct {
        const char* name;
        Action action;
    } wanted[] = {
        {"space", Action::kTogglePlay},  {"right", Action::kStep},  {"[", Action::kPreviousKey},
        {"]", Action::kNextKey},         {"up", Action::kFaster},   {"down", Action::kSlower},
        {"k", Action::kToggleKeyFrames}, {"z", Action::kUnzoom},    {"s", Action::kSnapshot},
        {"a", Action::kToggleAudio},     {"g", Action::kCycleGrid}, {"h", Action::kToggleHelp},
    };
    for (const auto& w : wanted) {
        const std::optional<Key> key = KeyByName(w.name);
        ASSERT_TRUE(key) << w.name;
        EXPECT_EQ(ActionForKey(*key), w.action) << w.name;
    }
    EXPECT_EQ(KeyByName("x"), std::nullopt);
    // The help shows each of them.
    std::string help;
    // The search below wants a newline before the name and a blank after it, so "s" can't be found
    // inside "space". The first help line has no newline before it, so a key described there would
    // not be found.
    for (const std::string& line : HelpLines()) help += line + "\n";
    for (const auto& w : wanted)
        EXPECT_NE(help.find(std::string("\n") + w.name + " "), std::string::npos) << w.name;
}

// ---- Status text

TEST(Status, TellsFrameTimeStateSpeedAndFlags) {
    EXPECT_EQ(FormatTime(0, 25), "00:00.00");
    EXPECT_EQ(FormatTime(25, 25), "00:01.00");
    EXPECT_EQ(FormatTime(26, 25), "00:01.04");
    EXPECT_EQ(FormatTime(30 * 61, 30), "01:01.00");
    // The speed is a power of two: 3 means 8 times, -2 means a quarter.
    EXPECT_EQ(FormatSpeed(0), "x1");
    EXPECT_EQ(FormatSpeed(3), "x8");
    EXPECT_EQ(FormatSpeed(-2), "x1/4");

    CellState cell;
    cell.file = "recordings/front door.kap";
    cell.state = PlayState::kPaused;
    cell.frame = 26;  // frame 25 shown: it starts at 1 s
    cell.totalFrames = 250;
    cell.zoom = PictureZoom::Whole({352, 288});
    EXPECT_EQ(CellTitle(cell, 0), "1 front door.kap");
    // The time belongs to the frame shown, 25, not to the count 26. The whole picture and the
    // default crop add no words to the line.
    EXPECT_EQ(CellStatus(cell), "frame 26/250 00:01.00 paused x1");
    cell.speed = -1;
    cell.keyFramesOnly = true;
    cell.audio = true;
    cell.zoom.window = {88, 72, 264, 216};
    cell.zoom.crop = 8;
    cell.state = PlayState::kPlaying;
    EXPECT_EQ(CellStatus(cell), "frame 26/250 00:01.00 playing x1/2 key audio zoom crop 8");
    cell.state = PlayState::kFailed;
    cell.error = "cannot open 'x.kap': no such file";
    // A failed cell shows only its error, although speed, audio and zoom are still set.
    EXPECT_EQ(CellStatus(cell), "error: cannot open 'x.kap': no such file");

    ViewerState state;
    state.cells = {CellState{}, cell};
    // The selection counts from 0 but the title from 1, so index 1 is shown as "2".
    state.selected = 1;
    state.message = "snapshot saved as a.png";
    EXPECT_EQ(WindowTitle(state),
              "kaplview: 2 front door.kap - error: cannot open 'x.kap': no such file - snapshot "
              "saved as a.png");
}

// ---- Scene

TEST(Scene, TextStaysOutOfTheVideoAreasAndTheHelpHidesThem) {
    ViewerState state;
    state.cells.resize(4);
    for (int i = 0; i < 4; ++i) {
        state.cells[i].player = i;
        state.cells[i].state = PlayState::kPlaying;
        state.cells[i].totalFrames = 100;
        state.cells[i].zoom = PictureZoom::Whole({352, 288});
    }
    // The failed cell has no player. It keeps its place in the layout but must give no video area.
    state.cells[2].player = -1;
    state.cells[2].state = PlayState::kFailed;
    state.cells[2].error = "no such file";
    const Size client{704, 652};
    const auto layout = LayoutGrid(4, client);
    const Scene scene = BuildScene(state, layout, client);
    ASSERT_EQ(scene.videos.size(), 3u);  // not the failed cell
    for (const VideoArea& video : scene.videos) {
        EXPECT_EQ(video.shown, (Rect{0, 0, 348, 286}));
        for (const DrawItem& item : scene.items) {
            const bool apart =
                item.rect.right <= video.video.left || video.video.right <= item.rect.left ||
                item.rect.bottom <= video.video.top || video.video.bottom <= item.rect.top;
            EXPECT_TRUE(apart) << "'" << item.text << "' over the pictures of player "
                               << video.player;
        }
    }
    // The reason may be any of the items, so all are searched. It has to start inside the failed
    // cell's video area, which is free for text because no picture is drawn there.
    bool reasonShown = false;
    for (const DrawItem& item : scene.items)
        reasonShown |=
            item.text == "no such file" && layout[2].video.contains(item.rect.left, item.rect.top);
    EXPECT_TRUE(reasonShown);

    state.help = true;
    // With the help open the list of video areas is empty, so the text can use the places where
    // pictures were.
    const Scene help = BuildScene(state, layout, client);
    EXPECT_TRUE(help.videos.empty());
    bool keysShown = false;
    for (const DrawItem& item : help.items)
        keysShown |= item.text.find("play / pause") != std::string::npos;
    EXPECT_TRUE(keysShown);
}

}  // namespace
}  // namespace kaplview
