// The built viewer driven by scripts in a real window, as a person would use
// it: the pictures on screen (its screenshots) hold the test pattern's
// colours where the layout, zoom and crop put them, the grid shows a
// picture per cell, the status tells the frame shown, the snapshot is the
// library's picture to the byte, and wrong scripts fail by line number.
// The same test runs the Windows viewer under Wine and the native one
// under Xvfb.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kadclib/encoder.h"
#include "pixel/rgb32.h"
#include "tests/kaplrec/fixtures.h"
#include "tests/kaplrec/run_tool.h"
#include "tools/kaplview/face.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/picture.h"
#include "tools/kaplview/zoom.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#include "stb/stb_image.h"

namespace kaplview {
namespace {

using kaplrec::testing::RunProgram;
using kaplrec::testing::TempPath;
using kaplrec::testing::ToolRun;

constexpr int WIDTH = 176;
constexpr int HEIGHT = 144;
constexpr int FRAMES = 100;
constexpr int KEY_EVERY = 25;

// A recording of the moving test pattern with a tone block after each frame.
std::string WriteRecording(const std::string& name) {
    const std::string path = TempPath(name);
    if (kapl::tools::WriteTestPatternRecording(path, WIDTH, HEIGHT, FRAMES, KEY_EVERY) == 0)
        std::abort();
    return path;
}

const std::string& Recording() {
    static const std::string path = WriteRecording("pattern.kap");
    return path;
}

// Pattern frame `index` (from 0) as the library converts it: bottom-up
// RGB32 turned into RGB rows from the top.
RgbImage PatternPicture(int index) {
    kadc::Picture picture(WIDTH, HEIGHT);
    kapl::tools::DrawTestPattern(index, picture);
    std::vector<uint8_t> rgb32(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    kapl::ConvertYuv420ToRgb32(rgb32.data(), WIDTH * 4, picture.y.data(), picture.u.data(),
                               picture.v.data(), picture.lumaPitch, picture.chromaPitch, WIDTH,
                               HEIGHT, 1);
    return FromBottomUpRgb32(rgb32.data(), WIDTH, HEIGHT);
}

RgbImage LoadPng(const std::string& path) {
    RgbImage image;
    int channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (pixels == nullptr) return image;
    image.rgb.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(pixels);
    return image;
}

struct ViewerRun {
    ToolRun run;
    std::string folder;  // where the script's files go: folder + name
};

// Runs the viewer on `recordings` with `script`, in which "@" stands for
// the run's own folder of outputs.
ViewerRun RunScript(const std::string& script, std::vector<std::string> recordings) {
    ViewerRun result;
    const std::string probe = TempPath("x");
    result.folder = probe.substr(0, probe.size() - 1);
    std::string text;
    for (char c : script) {
        if (c == '@') {
            text += result.folder;
        } else {
            text.push_back(c);
        }
    }
    const std::string scriptPath = result.folder + "script.txt";
    kaplrec::testing::WriteFileBytes(scriptPath, std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::string> arguments = {"--script", scriptPath};
    arguments.insert(arguments.end(), recordings.begin(), recordings.end());
    result.run = RunProgram(KAPLVIEW_BUILT_PROGRAM, arguments);
    return result;
}

// How well a screenshot's video area shows `expected`: sample points spread
// over the area, each kept only where the picture is flat around the point
// it shows (so that scaling and filtering do not matter), then compared
// within a tolerance for the display's own colour conversion.
struct AreaMatch {
    int checked = 0;
    int matched = 0;
    std::string firstMiss;
};

bool Flat(const RgbImage& picture, int x, int y) {
    constexpr int RADIUS = 3;
    const uint8_t* centre = picture.pixel(x, y);
    for (int dy = -RADIUS; dy <= RADIUS; ++dy) {
        for (int dx = -RADIUS; dx <= RADIUS; ++dx) {
            const int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= picture.width || py >= picture.height) return false;
            const uint8_t* other = picture.pixel(px, py);
            for (int c = 0; c < 3; ++c) {
                if (std::abs(other[c] - centre[c]) > 6) return false;
            }
        }
    }
    return true;
}

AreaMatch CompareArea(const RgbImage& shot, const Rect& video, const Rect& shown,
                      const RgbImage& expected) {
    constexpr int TOLERANCE = 40;
    AreaMatch match;
    for (int j = 1; j < 12; ++j) {
        for (int i = 1; i < 16; ++i) {
            const int x = video.left + video.width() * i / 16;
            const int y = video.top + video.height() * j / 12;
            PictureZoom zoom;
            zoom.picture = {WIDTH, HEIGHT};
            zoom.window = shown;
            zoom.crop = 0;
            int px = 0, py = 0;
            PicturePointAt(zoom, video, x, y, px, py);
            if (!Flat(expected, px, py)) continue;
            ++match.checked;
            const uint8_t* want = expected.pixel(px, py);
            const uint8_t* got = shot.pixel(x, y);
            bool same = true;
            for (int c = 0; c < 3; ++c) same &= std::abs(want[c] - got[c]) <= TOLERANCE;
            if (same) {
                ++match.matched;
            } else if (match.firstMiss.empty()) {
                char text[160];
                std::snprintf(text, sizeof text,
                              "at %d,%d (picture %d,%d): %d,%d,%d on screen, %d,%d,%d expected", x,
                              y, px, py, got[0], got[1], got[2], want[0], want[1], want[2]);
                match.firstMiss = text;
            }
        }
    }
    return match;
}

// The area shows pattern frame `index` through `shown`, and not frame
// `other` (so that the points chosen tell the two apart).
void ExpectShows(const RgbImage& shot, const Rect& video, const Rect& shown, int index, int other,
                 const char* shotName = "the screenshot") {
    const AreaMatch match = CompareArea(shot, video, shown, PatternPicture(index));
    EXPECT_GE(match.checked, 40) << "too few flat points to judge";
    EXPECT_EQ(match.matched, match.checked)
        << "pattern frame " << index << " not shown in " << shotName << ": " << match.firstMiss;
    const AreaMatch wrong = CompareArea(shot, video, shown, PatternPicture(other));
    EXPECT_LE(wrong.matched, wrong.checked - 3)
        << "the points do not tell frame " << index << " from frame " << other;
}

// Pixels of `area` that differ between two screenshots.
int PixelsChanged(const RgbImage& a, const RgbImage& b, const Rect& area) {
    int changed = 0;
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const uint8_t* p = a.pixel(x, y);
            const uint8_t* q = b.pixel(x, y);
            changed += std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]) > 60;
        }
    }
    return changed;
}

Rect WholeShown(int crop = 4) {
    PictureZoom zoom = PictureZoom::Whole({WIDTH, HEIGHT});
    zoom.crop = crop;
    return ShownPart(zoom);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What standard output says after script line `line`: "line 3 seek 30: 1
// x.kap: frame 26/100 ..." gives "frame 26/100 ..." (the selected cell's
// status as on screen), prefixed by its cell number and a blank.
std::string StatusAfter(const std::string& out, int line) {
    const std::string start = "line " + std::to_string(line) + " ";
    size_t at = out.rfind("\n" + start);
    at = at == std::string::npos ? (out.rfind(start, 0) == 0 ? 0 : std::string::npos) : at + 1;
    if (at == std::string::npos) return "(no line " + std::to_string(line) + ")";
    const std::string text = out.substr(at, out.find('\n', at) - at);
    const size_t colon = text.find(": ");
    if (colon == std::string::npos) return "";
    const std::string rest = text.substr(colon + 2);
    const size_t blank = rest.find(' ');
    const size_t colon2 = rest.find(": ");
    if (blank == std::string::npos || colon2 == std::string::npos) return rest;
    return rest.substr(0, blank) + " " + rest.substr(colon2 + 2);
}

TEST(ViewerScript, SeekShowsTheKeyFrameItsNumberAndTheLibrarysSnapshot) {
    const ViewerRun v = RunScript(
        "seek 30\n"
        "screenshot @seek.png\n"
        "snapshot @snapshot.png\n"
        "step\n"
        "step\n"
        "screenshot @step.png\n",
        {Recording()});
    ASSERT_EQ(v.run.status, 0) << v.run.err;
    // Frame 30 is after key frame 25 (the 26th frame): the seek shows it.
    EXPECT_EQ(StatusAfter(v.run.out, 1), "1 frame 26/100 00:01.00 paused x1 audio") << v.run.out;
    EXPECT_EQ(StatusAfter(v.run.out, 5), "1 frame 28/100 00:01.08 paused x1 audio") << v.run.out;

    const RgbImage seek = LoadPng(v.folder + "seek.png");
    ASSERT_GT(seek.width, 0) << "no screenshot";
    const std::vector<CellLayout> cells = LayoutGrid(1, {seek.width, seek.height});
    ExpectShows(seek, cells[0].video, WholeShown(), 25, 0);
    const RgbImage step = LoadPng(v.folder + "step.png");
    ASSERT_EQ(step.width, seek.width);
    ExpectShows(step, cells[0].video, WholeShown(), 27, 0);
    // Two frames on, the bars have moved 8 pixels: a good part of the
    // area has changed.
    EXPECT_GT(PixelsChanged(seek, step, cells[0].video),
              cells[0].video.width() * cells[0].video.height() / 20);

    // The snapshot is the library's picture of frame 25, byte for byte.
    const RgbImage snapshot = LoadPng(v.folder + "snapshot.png");
    const RgbImage expected = PatternPicture(25);
    ASSERT_EQ(snapshot.width, WIDTH);
    ASSERT_EQ(snapshot.height, HEIGHT);
    EXPECT_TRUE(snapshot.rgb == expected.rgb) << "the snapshot differs from the picture decoded";
}

TEST(ViewerScript, ZoomAndCropShowTheirPartOfThePicture) {
    const ViewerRun v = RunScript(
        "screenshot @whole.png\n"
        "zoom 500 200\n"
        "screenshot @zoom.png\n"
        "unzoom\n"
        "crop 32\n"
        "screenshot @crop.png\n",
        {Recording()});
    ASSERT_EQ(v.run.status, 0) << v.run.err;
    EXPECT_EQ(StatusAfter(v.run.out, 2), "1 frame 1/100 00:00.00 paused x1 audio zoom")
        << v.run.out;
    EXPECT_EQ(StatusAfter(v.run.out, 5), "1 frame 1/100 00:00.00 paused x1 audio crop 32")
        << v.run.out;

    const RgbImage whole = LoadPng(v.folder + "whole.png");
    ASSERT_GT(whole.width, 0) << "no screenshot";
    const CellLayout cell = LayoutGrid(1, {whole.width, whole.height})[0];
    ExpectShows(whole, cell.video, WholeShown(), 0, 40, "whole.png");

    // The click's picture point, and the window one step of zoom makes
    // around it (as zoom.h works it out; the pictures prove it right).
    PictureZoom zoom = PictureZoom::Whole({WIDTH, HEIGHT});
    ZoomSteps steps;
    int x = 0, y = 0;
    PicturePointAt(zoom, cell.video, 500, 200, x, y);
    ZoomIn(zoom, steps, x, y);
    ASSERT_EQ(zoom.window.width(), WIDTH / 2);
    const RgbImage zoomed = LoadPng(v.folder + "zoom.png");
    ExpectShows(zoomed, cell.video, ShownPart(zoom), 0, 40, "zoom.png");
    // ... and the whole picture is not what it shows.
    const AreaMatch unzoomed = CompareArea(zoomed, cell.video, WholeShown(), PatternPicture(0));
    EXPECT_LT(unzoomed.matched, unzoomed.checked * 3 / 4) << "the picture is not zoomed";

    const RgbImage cropped = LoadPng(v.folder + "crop.png");
    ExpectShows(cropped, cell.video, WholeShown(32), 0, 40, "crop.png");
}

TEST(ViewerScript, GridOfFourShowsFourPicturesEachWithItsOwnControls) {
    // A click three quarters along cell 2's slider (in a window of the
    // viewer's first size) seeks cell 2 there.
    const Size client = Options{}.clientSize;
    const Rect slider = LayoutGrid(4, client)[1].slider;
    const int clickX = slider.left + slider.width() * 3 / 4;
    const int clickFrame = SliderFrame(slider, clickX, FRAMES) + 1;
    const ViewerRun v = RunScript(
        "grid 4\n"
        "screenshot @grid.png\n"
        "cell 4\n"
        "step\n"
        "screenshot @stepped.png\n"
        "click " +
            std::to_string(clickX) + " " + std::to_string(slider.top + 2) + "\n",
        {Recording()});
    ASSERT_EQ(v.run.status, 0) << v.run.err;
    // One recording four times: the cells start a quarter of it apart.
    const RgbImage grid = LoadPng(v.folder + "grid.png");
    ASSERT_GT(grid.width, 0) << "no screenshot";
    const std::vector<CellLayout> cells = LayoutGrid(4, {grid.width, grid.height});
    const int shown[4] = {0, 25, 50, 75};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("cell " + std::to_string(i + 1));
        ExpectShows(grid, cells[i].video, WholeShown(), shown[i], shown[(i + 1) % 4]);
    }
    // A step in cell 4 moves cell 4 only.
    EXPECT_EQ(StatusAfter(v.run.out, 4), "4 frame 77/100 00:03.04 paused x1") << v.run.out;
    const RgbImage stepped = LoadPng(v.folder + "stepped.png");
    ASSERT_EQ(stepped.width, grid.width);
    ExpectShows(stepped, cells[3].video, WholeShown(), 76, 75);
    ExpectShows(stepped, cells[0].video, WholeShown(), 0, 76);

    ASSERT_EQ(grid.width, client.width);
    ASSERT_EQ(grid.height, client.height);
    const int keyFrame = (clickFrame - 1) / KEY_EVERY * KEY_EVERY;
    EXPECT_EQ(StatusAfter(v.run.out, 6).substr(0, 14),
              "2 frame " + std::to_string(keyFrame + 1) + "/100")
        << v.run.out;
}

TEST(ViewerScript, PlayPauseSpeedKeyFramesSoundAndHelpAsTheKeysDo) {
    const ViewerRun v = RunScript(
        "play\n"
        "wait 400\n"
        "pause\n"
        "speed 2\n"
        "keyframes on\n"
        "audio off\n"
        "key h\n"
        "screenshot @help.png\n"
        "key h\n"
        "key ]\n"
        "wait 300\n"
        "screenshot @next.png\n",
        {Recording()});
    ASSERT_EQ(v.run.status, 0) << v.run.err;
    const std::string pause = StatusAfter(v.run.out, 3);
    ASSERT_EQ(pause.rfind("1 frame ", 0), 0u) << v.run.out;
    const int paused = std::atoi(pause.c_str() + std::strlen("1 frame "));
    EXPECT_GT(paused, 2) << "it did not play";
    const std::string at = pause.substr(0, pause.find(" paused"));  // "1 frame 15/100 00:00.56"
    EXPECT_EQ(pause, at + " paused x1 audio");
    EXPECT_EQ(StatusAfter(v.run.out, 4), at + " paused x4 audio") << v.run.out;
    EXPECT_EQ(StatusAfter(v.run.out, 5), at + " paused x4 key audio") << v.run.out;
    EXPECT_EQ(StatusAfter(v.run.out, 6), at + " paused x4 key") << v.run.out;

    // The help overlay covers the pictures.
    const RgbImage help = LoadPng(v.folder + "help.png");
    ASSERT_GT(help.width, 0);
    const CellLayout cell = LayoutGrid(1, {help.width, help.height})[0];
    int background = 0;
    for (int y = cell.video.top; y < cell.video.bottom; ++y) {
        for (int x = cell.video.left; x < cell.video.right; ++x) {
            const uint8_t* p = help.pixel(x, y);
            background += p[0] < 40 && p[1] < 40 && p[2] > 24 && p[2] < 80;  // dark blue
        }
    }
    EXPECT_GT(background, cell.video.width() * cell.video.height() * 7 / 10)
        << "no help overlay over the pictures";

    // "]": the next key frame after the one played last.
    const int keyFrame = (paused - 1) / KEY_EVERY * KEY_EVERY;
    const RgbImage next = LoadPng(v.folder + "next.png");
    ExpectShows(next, cell.video, WholeShown(), keyFrame + KEY_EVERY, keyFrame);
}

TEST(ViewerScript, WrongScriptsAndRecordingsFailInWords) {
    const std::string missing = TempPath("missing.kap");
    const struct {
        const char* script;
        bool missingRecording;
        int status;
        std::string error;
    } cases[] = {
        {"play\njump 3\n", false, 2, "line 2: unknown command 'jump'"},
        {"pause\ncell 5\n", false, 1, "script line 2: cell 5: no cell 5: the grid has 1"},
        {"zoom 5 9999\n", false, 1, "script line 1: zoom 5 9999: no picture at 5, 9999"},
        {"screenshot @no/such/folder/x.png\n", false, 1, "script line 1: screenshot "},
        {"play\n", true, 1, "cannot open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const ViewerRun v = RunScript(c.script, {c.missingRecording ? missing : Recording()});
        EXPECT_EQ(v.run.status, c.status) << v.run.err;
        EXPECT_TRUE(Contains(v.run.err, c.error)) << v.run.err;
    }
}

}  // namespace
}  // namespace kaplview
