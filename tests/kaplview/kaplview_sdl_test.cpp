// The SDL face of kaplview as a person sees it: the built viewer is run on
// recordings made here, under a virtual X display, driven by scripts; its
// screenshots are read back and compared with what the pictures, the zoom
// and the status text must put where.
#include <SDL2/SDL.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kadclib/encoder.h"
#include "kaplsdk.h"
#include "tests/kaplview/kaplview_sdl_screen.h"
#include "tools/kaplview/face_sdl_draw.h"
#include "tools/kaplview/layout.h"
#include "tools/kaplview/zoom.h"
#include "tools/test_pattern.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

namespace fs = std::filesystem;
using kaplview::Colour;
using kaplview::Rect;
using kaplview::RgbImage;

constexpr int WIDTH = 352;
constexpr int HEIGHT = 288;
constexpr int FRAMES = 50;
constexpr int KEY_EVERY = 25;

// A folder of its own for each test, removed afterwards.
class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kaplview-sdl.XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

  private:
    std::string path_;
};

// Recordings of FRAMES frames at WIDTH x HEIGHT, a key frame every
// KEY_EVERY, each frame followed by a tone block.
void WritePatternRecording(const std::string& path) {
    ASSERT_GT(kapl::tools::WriteTestPatternRecording(path, WIDTH, HEIGHT, FRAMES, KEY_EVERY), 0u)
        << path;
}

struct Yuv {
    uint8_t y, u, v;
};

void WriteFlatRecording(const std::string& path, Yuv colour) {
    const auto fill = [colour](int, kadc::Picture& p) {
        std::fill(p.y.begin(), p.y.end(), colour.y);
        std::fill(p.u.begin(), p.u.end(), colour.u);
        std::fill(p.v.begin(), p.v.end(), colour.v);
    };
    ASSERT_GT(kapl::tools::WriteDrawnRecording(path, WIDTH, HEIGHT, FRAMES, KEY_EVERY, fill), 0u)
        << path;
}

// Studio-range BT.601, as SDL converts YUY2 pictures.
Colour ToRgb(Yuv c) {
    const double y = 1.164 * (c.y - 16);
    const auto clamp = [](double v) {
        return static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
    };
    return {clamp(y + 1.596 * (c.v - 128)), clamp(y - 0.392 * (c.u - 128) - 0.813 * (c.v - 128)),
            clamp(y + 2.017 * (c.u - 128))};
}

bool Near(Colour a, Colour b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

std::string Describe(Colour c) {
    std::ostringstream s;
    s << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
    return s.str();
}

Colour PixelOf(const RgbImage& image, int x, int y) {
    const uint8_t* p = image.pixel(x, y);
    return {p[0], p[1], p[2]};
}

RgbImage ReadPng(const std::string& path) {
    RgbImage image;
    int channels = 0;
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 3);
    if (data == nullptr) return {};
    image.rgb.assign(data, data + static_cast<size_t>(image.width) * image.height * 3);
    stbi_image_free(data);
    return image;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ViewerRun {
    int status = -1;
    std::string out;
    std::string err;
};

// Starts the viewer with `script` on `recordings`, as a person would, its
// output going to files in `folder`; -1 when it cannot be started.
pid_t StartViewer(const TempFolder& folder, const std::string& script,
                  const std::vector<std::string>& recordings) {
    const std::string scriptPath = folder.file("script.txt");
    std::ofstream(scriptPath) << script;
    std::vector<std::string> arguments = {KAPLVIEW_BUILT, "--script", scriptPath};
    arguments.insert(arguments.end(), recordings.begin(), recordings.end());
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string outPath = folder.file("stdout.txt");
    const std::string errPath = folder.file("stderr.txt");
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || err < 0 || in < 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// Waits for the viewer started in `folder` to end.
ViewerRun FinishViewer(const TempFolder& folder, pid_t child) {
    ViewerRun run;
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return run;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadText(folder.file("stdout.txt"));
    run.err = ReadText(folder.file("stderr.txt"));
    return run;
}

ViewerRun RunViewer(const TempFolder& folder, const std::string& script,
                    const std::vector<std::string>& recordings) {
    return FinishViewer(folder, StartViewer(folder, script, recordings));
}

// Waits until the running viewer has printed `text`.
bool WaitForOutput(const TempFolder& folder, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadText(folder.file("stdout.txt")).find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The pattern's frame `frame` and the colour of its picture point (x, y),
// if the pixels around it (luma and chroma) are all alike, so that a
// picture point off by a pixel or two shows the same colour.
class Pattern {
  public:
    explicit Pattern(int frame) : picture_(WIDTH, HEIGHT) {
        kapl::tools::DrawTestPattern(frame, picture_);
    }

    std::optional<Colour> uniformColour(int x, int y) const {
        constexpr int REACH = 3;
        if (x < REACH || y < REACH || x >= WIDTH - REACH || y >= HEIGHT - REACH) return {};
        const Yuv centre = at(x, y);
        for (int dy = -REACH; dy <= REACH; ++dy) {
            for (int dx = -REACH; dx <= REACH; ++dx) {
                const Yuv c = at(x + dx, y + dy);
                if (c.y != centre.y || c.u != centre.u || c.v != centre.v) return {};
            }
        }
        return ToRgb(centre);
    }

  private:
    Yuv at(int x, int y) const {
        const size_t chroma = static_cast<size_t>(y / 2) * picture_.chromaPitch + x / 2;
        return {picture_.y[static_cast<size_t>(y) * picture_.lumaPitch + x], picture_.u[chroma],
                picture_.v[chroma]};
    }
    kadc::Picture picture_;
};

// Every sample point of `video` whose picture point (as `zoom` maps it)
// lies in a uniform patch of `pattern` must show that patch's colour.
// Returns the number of points compared.
int ExpectPictureShown(const RgbImage& shot, const Rect& video, const kaplview::PictureZoom& zoom,
                       const Pattern& pattern, const char* what) {
    int compared = 0;
    int wrong = 0;
    for (int row = 0; row < 12; ++row) {
        for (int col = 0; col < 16; ++col) {
            const int x = video.left + (2 * col + 1) * video.width() / 32;
            const int y = video.top + (2 * row + 1) * video.height() / 24;
            int px = 0, py = 0;
            kaplview::PicturePointAt(zoom, video, x, y, px, py);
            const std::optional<Colour> expected = pattern.uniformColour(px, py);
            if (!expected) continue;
            ++compared;
            const Colour seen = PixelOf(shot, x, y);
            if (!Near(seen, *expected, 12) && ++wrong <= 5) {
                ADD_FAILURE() << what << ": at client (" << x << ", " << y << "), picture (" << px
                              << ", " << py << "): " << Describe(seen) << ", expected "
                              << Describe(*expected);
            }
        }
    }
    EXPECT_EQ(wrong, 0) << what << ": " << wrong << " of " << compared << " points wrong";
    return compared;
}

// Where the colour changes along row `y` of `area`: the runs' lengths.
std::vector<int> RunLengths(const RgbImage& shot, const Rect& area, int y) {
    std::vector<int> runs;
    Colour last = PixelOf(shot, area.left, y);
    int length = 0;
    for (int x = area.left; x < area.right; ++x) {
        const Colour c = PixelOf(shot, x, y);
        if (!Near(c, last, 24)) {
            runs.push_back(length);
            length = 0;
            last = c;
        }
        ++length;
    }
    runs.push_back(length);
    return runs;
}

// The pixels of `area` that differ from its commonest colour: the ink of
// text drawn on a plain strip.
std::vector<bool> InkOf(const RgbImage& shot, const Rect& area) {
    std::map<uint32_t, int> counts;
    const auto key = [&](int x, int y) {
        const Colour c = PixelOf(shot, x, y);
        return (uint32_t{c.r} << 16) | (uint32_t{c.g} << 8) | c.b;
    };
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) ++counts[key(x, y)];
    const uint32_t paper =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    std::vector<bool> ink;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) ink.push_back(key(x, y) != paper);
    return ink;
}

// Whether `line` is what `area` of `shot` shows, drawn as the face draws
// text, from some origin near the area's top left.
bool ShowsText(const RgbImage& shot, const Rect& area, const std::string& line) {
    const std::vector<bool> seen = InkOf(shot, area);
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, area.width(), area.height(), 32, SDL_PIXELFORMAT_RGB888);
    if (surface == nullptr) return false;
    bool found = false;
    for (int dy = -4; dy <= 4 && !found; ++dy) {
        for (int dx = -2; dx <= 12 && !found; ++dx) {
            SDL_FillRect(surface, nullptr, 0);
            kaplview::sdl::DrawText(surface, dx, dy, line, Colour{255, 255, 255},
                                    Rect{0, 0, area.width(), area.height()});
            std::vector<bool> drawn;
            for (int y = 0; y < area.height(); ++y)
                for (int x = 0; x < area.width(); ++x)
                    drawn.push_back(kaplview::sdl::PixelAt(surface, x, y) != Colour{});
            found = drawn == seen;
        }
    }
    SDL_FreeSurface(surface);
    return found;
}

std::mutex g_mutex;
std::condition_variable g_changed;
bool g_snapshotReady = false;
int g_keyFrameShown = 0;  // the number of the last key frame decoded, 0 for none

void KAPL_CALLBACK OnFrame(int player, unsigned char*, unsigned char*, unsigned char*, int, int) {
    // The frame count is the picture's own number (counted before the
    // callback) once no seek is pending; while one is, it is the seek's
    // target, and the last key frame passed tells the pictures apart.
    const int count = KAPL_GetCurFrameNum(player);
    int keyFrame = -1;
    KAPL_GetKeyFramePos(player, nullptr, &keyFrame);
    std::lock_guard lock(g_mutex);
    if (count == keyFrame + 1) g_keyFrameShown = count;
    g_changed.notify_all();
}

void KAPL_CALLBACK OnNotice(int, int code, void*) {
    if (code != KAPL_NOTIFY_SNAPSHOT_READY) return;
    std::lock_guard lock(g_mutex);
    g_snapshotReady = true;
    g_changed.notify_all();
}

// The SDK's own snapshot of `path` held at key frame `frame` (counted
// from 1), as RGB rows from the top.
RgbImage SdkSnapshot(const std::string& path, int frame) {
    KAPL_InitSDK();
    KAPL_SetNotifyCallback(&OnNotice, nullptr);
    KAPL_SetCallBack(&OnFrame);
    {
        std::lock_guard lock(g_mutex);
        g_snapshotReady = false;
        g_keyFrameShown = 0;
    }
    const int player = KAPL_CreatePlayer();
    EXPECT_GE(player, 0);
    EXPECT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    EXPECT_EQ(KAPL_Play(player), 1);
    EXPECT_EQ(KAPL_GotoKeyFrame(player, frame, 1), 1);
    // Held once the key frame's picture has come (the first picture of
    // playback may come before it).
    bool held = false;
    {
        std::unique_lock lock(g_mutex);
        held = g_changed.wait_for(lock, std::chrono::seconds(20),
                                  [frame] { return g_keyFrameShown == frame; });
    }
    std::vector<uint8_t> bgr0(static_cast<size_t>(WIDTH) * HEIGHT * 4);
    EXPECT_EQ(KAPL_GetBitmap(player, bgr0.data()), 1);
    bool ready = false;
    {
        std::unique_lock lock(g_mutex);
        ready = g_changed.wait_for(lock, std::chrono::seconds(20), [] { return g_snapshotReady; });
    }
    KAPL_ReleaseSDK();
    KAPL_SetNotifyCallback(nullptr, nullptr);
    KAPL_SetCallBack(nullptr);
    if (!held || !ready) {
        ADD_FAILURE() << "the SDK did not " << (held ? "take its snapshot" : "seek");
        return {};
    }
    RgbImage image;
    image.width = WIDTH;
    image.height = HEIGHT;
    image.rgb.resize(static_cast<size_t>(WIDTH) * HEIGHT * 3);
    for (int y = 0; y < HEIGHT; ++y) {
        const uint8_t* row = &bgr0[static_cast<size_t>(HEIGHT - 1 - y) * WIDTH * 4];
        for (int x = 0; x < WIDTH; ++x) {
            uint8_t* p = image.pixel(x, y);
            p[0] = row[x * 4 + 2];
            p[1] = row[x * 4 + 1];
            p[2] = row[x * 4];
        }
    }
    return image;
}

// The status text the viewer printed after script line `line` ("line 1
// seek 25: 1 pattern.kap: frame 26/50 ..."): what follows the cell's title.
std::string StatusAfter(const std::string& out, int line) {
    std::istringstream lines(out);
    const std::string prefix = "line " + std::to_string(line) + " ";
    for (std::string text; std::getline(lines, text);) {
        if (text.rfind(prefix, 0) != 0) continue;
        const size_t command = text.find(": ");
        const size_t title = command == std::string::npos ? command : text.find(": ", command + 2);
        if (title != std::string::npos) return text.substr(title + 2);
    }
    return {};
}

}  // namespace

// One recording: the pattern where the layout puts the picture, the frame
// number after a seek on screen and on standard output, zoom and crop
// showing the parts of the picture the viewer says, and the snapshot as
// the SDK makes it.
TEST(KaplviewSdl, PatternSeekZoomCropAndSnapshot) {
    TempFolder folder;
    const std::string recording = folder.file("pattern.kap");
    WritePatternRecording(recording);
    ASSERT_FALSE(HasFailure());

    // The zoom point: a quarter into the picture from its top left.
    const ViewerRun run = RunViewer(folder,
                                    "seek 26\n"
                                    "screenshot " +
                                        folder.file("seek.png") +
                                        "\n"
                                        "snapshot " +
                                        folder.file("snapshot.png") +
                                        "\n"
                                        "zoom 176 144\n"
                                        "screenshot " +
                                        folder.file("zoom.png") +
                                        "\n"
                                        "crop 32\n"
                                        "screenshot " +
                                        folder.file("crop.png") +
                                        "\n"
                                        "unzoom\n"
                                        "crop 4\n"
                                        "screenshot " +
                                        folder.file("unzoom.png") +
                                        "\n"
                                        "quit\n",
                                    {recording});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    const RgbImage seek = ReadPng(folder.file("seek.png"));
    ASSERT_GT(seek.width, 0) << "no screenshot";
    const auto cells = kaplview::LayoutGrid(1, {seek.width, seek.height});
    ASSERT_EQ(cells.size(), 1u);
    const Rect video = cells[0].video;
    const Pattern pattern(25);

    // The second key frame held (frame numbers count from 1: frame 26 is
    // the pattern's 25th), whole but for the default crop.
    kaplview::PictureZoom zoom = kaplview::PictureZoom::Whole({WIDTH, HEIGHT});
    EXPECT_GT(ExpectPictureShown(seek, video, zoom, pattern, "after seek 26"), 60);

    // The frame number and its time (one second in), as printed after the
    // seek and as on screen in the screenshot.
    for (const int line : {1, 2}) {
        const std::string status = StatusAfter(run.out, line);
        EXPECT_EQ(status.rfind("frame 26/50 00:01.00 paused", 0), 0u)
            << "after line " << line << ": " << run.out;
        if (line == 2) {
            EXPECT_TRUE(ShowsText(seek, cells[0].state, status))
                << "'" << status << "' is not on screen";
        }
    }

    // The snapshot is the SDK's picture of that frame, pixel for pixel.
    const RgbImage snapshot = ReadPng(folder.file("snapshot.png"));
    const RgbImage reference = SdkSnapshot(recording, 26);
    ASSERT_EQ(snapshot.width, WIDTH);
    ASSERT_EQ(snapshot.height, HEIGHT);
    EXPECT_GT(
        ExpectPictureShown(snapshot, {0, 0, WIDTH, HEIGHT},
                           {{WIDTH, HEIGHT}, {0, 0, WIDTH, HEIGHT}, 0}, pattern, "the snapshot"),
        60);
    ASSERT_EQ(reference.width, WIDTH);
    EXPECT_GT(ExpectPictureShown(reference, {0, 0, WIDTH, HEIGHT},
                                 {{WIDTH, HEIGHT}, {0, 0, WIDTH, HEIGHT}, 0}, pattern,
                                 "the SDK's snapshot"),
              60);
    size_t differing = 0;
    for (size_t i = 0; i < snapshot.rgb.size() && i < reference.rgb.size(); ++i)
        differing += snapshot.rgb[i] != reference.rgb[i];
    EXPECT_EQ(differing, 0u) << "the snapshot differs from the SDK's";

    // Zoomed towards the picture point under client (176, 144).
    int zx = 0, zy = 0;
    kaplview::PicturePointAt(zoom, video, 176, 144, zx, zy);
    kaplview::ZoomSteps steps;
    kaplview::ZoomIn(zoom, steps, zx, zy);
    const RgbImage zoomed = ReadPng(folder.file("zoom.png"));
    ASSERT_EQ(zoomed.width, seek.width);
    EXPECT_GT(ExpectPictureShown(zoomed, video, zoom, pattern, "zoomed"), 30);
    // Independently of the zoom maths: whole bars are twice as wide on
    // screen. Measured on a row of bars only (below the moving box, above
    // the ramp), the bars cut by the edges left out.
    const auto widestBar = [&](const RgbImage& shot, const kaplview::PictureZoom& z) {
        for (int y = video.top; y < video.bottom; ++y) {
            int px = 0, py = 0;
            kaplview::PicturePointAt(z, video, video.left, y, px, py);
            if (py < 130 || py > 210) continue;
            std::vector<int> runs = RunLengths(shot, video, y);
            if (runs.size() < 3) return 0;
            return *std::max_element(runs.begin() + 1, runs.end() - 1);
        }
        return 0;
    };
    const int wholeBar = widestBar(seek, kaplview::PictureZoom::Whole({WIDTH, HEIGHT}));
    const int zoomedBar = widestBar(zoomed, zoom);
    EXPECT_GT(wholeBar, 80);
    EXPECT_NEAR(zoomedBar, 2 * wholeBar, 4) << "bars " << wholeBar << " then " << zoomedBar;

    zoom.crop = kaplview::StoredCrop(32);
    EXPECT_GT(ExpectPictureShown(ReadPng(folder.file("crop.png")), video, zoom, pattern,
                                 "zoomed and cropped"),
              30);

    kaplview::Unzoom(zoom, steps);
    zoom.crop = kaplview::StoredCrop(4);
    EXPECT_GT(
        ExpectPictureShown(ReadPng(folder.file("unzoom.png")), video, zoom, pattern, "unzoomed"),
        60);
}

// A person's clicks and keys, as the X server delivers them: a left click
// on the picture zooms towards the point under it, a right click shows the
// whole picture again, "k" plays key frames only.
TEST(KaplviewSdl, ClicksZoomInAndOutAndKeysAct) {
    TempFolder folder;
    const std::string recording = folder.file("pattern.kap");
    WritePatternRecording(recording);
    ASSERT_FALSE(HasFailure());
    const pid_t viewer = StartViewer(folder,
                                     "seek 26\n"
                                     "wait 1000\n"
                                     "screenshot " +
                                         folder.file("zoom.png") +
                                         "\n"
                                         "wait 1000\n"
                                         "screenshot " +
                                         folder.file("whole.png") + "\nquit\n",
                                     {recording});
    ASSERT_GT(viewer, 0);
    // The first wait starts once the seek has shown its picture.
    const bool zoomed = WaitForOutput(folder, "line 1 seek 26") &&
                        kaplview::sdltest::Click("kaplview", 176, 144, 1);
    const bool unzoomed = WaitForOutput(folder, "line 3 screenshot") &&
                          kaplview::sdltest::Click("kaplview", 500, 400, 3) &&
                          kaplview::sdltest::PressKey("kaplview", "k");
    const ViewerRun run = FinishViewer(folder, viewer);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(zoomed && unzoomed) << "the window was not found: " << run.out;

    EXPECT_EQ(StatusAfter(run.out, 3), "frame 26/50 00:01.00 paused x1 audio zoom") << run.out;
    EXPECT_EQ(StatusAfter(run.out, 5), "frame 26/50 00:01.00 paused x1 key audio") << run.out;
    const RgbImage zoomShot = ReadPng(folder.file("zoom.png"));
    ASSERT_GT(zoomShot.width, 0);
    const Rect video = kaplview::LayoutGrid(1, {zoomShot.width, zoomShot.height})[0].video;
    const Pattern pattern(25);
    kaplview::PictureZoom zoom = kaplview::PictureZoom::Whole({WIDTH, HEIGHT});
    int zx = 0, zy = 0;
    kaplview::PicturePointAt(zoom, video, 176, 144, zx, zy);
    kaplview::ZoomSteps steps;
    kaplview::ZoomIn(zoom, steps, zx, zy);
    EXPECT_GT(ExpectPictureShown(zoomShot, video, zoom, pattern, "clicked"), 30);
    kaplview::Unzoom(zoom, steps);
    EXPECT_GT(ExpectPictureShown(ReadPng(folder.file("whole.png")), video, zoom, pattern,
                                 "clicked out again"),
              60);
}

// Files dropped on the window (SDL2 has no file dialog) open in it, in
// place of what it showed: two recordings make a 2 x 2 grid whose first
// cells show them in the order dropped.
TEST(KaplviewSdl, DroppedFilesOpenInTheWindow) {
    TempFolder folder;
    const std::string first = folder.file("pattern.kap");
    WritePatternRecording(first);
    const Yuv colours[2] = {{41, 240, 110}, {145, 54, 34}};
    const std::vector<std::string> dropped = {folder.file("flat0.kap"), folder.file("flat1.kap")};
    for (int i = 0; i < 2; ++i) WriteFlatRecording(dropped[i], colours[i]);
    ASSERT_FALSE(HasFailure());
    const pid_t viewer = StartViewer(
        folder, "wait 3000\nscreenshot " + folder.file("dropped.png") + "\nquit\n", {first});
    ASSERT_GT(viewer, 0);
    // Once the window shows the first recording, as a person would drop
    // (talking to the X server from the first moment made the viewer's own
    // connection fail now and then on a busy machine).
    const bool shown = WaitForOutput(folder, "line 1 wait");
    bool done = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown && !done && std::chrono::steady_clock::now() < deadline) {
        done = kaplview::sdltest::DropFiles("kaplview", dropped);
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const ViewerRun run = FinishViewer(folder, viewer);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(done) << "the drop was not taken";
    EXPECT_NE(run.out.find("line 2 screenshot " + folder.file("dropped.png") + ": 1 flat0.kap: "),
              std::string::npos)
        << run.out;
    const RgbImage shot = ReadPng(folder.file("dropped.png"));
    ASSERT_GT(shot.width, 0);
    const auto cells = kaplview::LayoutGrid(4, {shot.width, shot.height});
    for (int i = 0; i < 4; ++i) {
        const Rect& v = cells[i].video;
        const Colour seen = PixelOf(shot, v.left + v.width() / 2, v.top + v.height() / 2);
        EXPECT_TRUE(Near(seen, ToRgb(colours[i % 2]), 12))
            << "cell " << i + 1 << ": " << Describe(seen) << ", expected "
            << Describe(ToRgb(colours[i % 2]));
    }
}

// Four recordings of four colours in a 2 x 2 grid: each in its own cell, in
// the order given, with its title under it; in the viewer's screenshot and
// on the X screen itself, where the library's pictures and the face's text
// meet as a person sees them.
TEST(KaplviewSdl, GridOfFourShowsEachRecordingInItsCell) {
    TempFolder folder;
    const Yuv colours[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    std::vector<std::string> recordings;
    for (int i = 0; i < 4; ++i) {
        recordings.push_back(folder.file("flat" + std::to_string(i) + ".kap"));
        WriteFlatRecording(recordings.back(), colours[i]);
    }
    ASSERT_FALSE(HasFailure());
    const pid_t viewer = StartViewer(folder,
                                     "grid 4\n"
                                     "wait 1500\n"
                                     "screenshot " +
                                         folder.file("grid.png") + "\nquit\n",
                                     recordings);
    ASSERT_GT(viewer, 0);
    // On the screen, a while after the grid has been made (the window may
    // reach past the virtual screen's edges: only what is on it counts).
    RgbImage screen;
    Rect client;
    const bool gridMade = WaitForOutput(folder, "line 1 grid 4");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const bool onScreen = gridMade && kaplview::sdltest::ReadScreen("kaplview", screen, client);
    const ViewerRun run = FinishViewer(folder, viewer);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(onScreen) << "the viewer's window is not on the screen: " << run.out;

    const RgbImage shot = ReadPng(folder.file("grid.png"));
    ASSERT_GT(shot.width, 0);
    ASSERT_EQ(shot.width, client.width());
    ASSERT_EQ(shot.height, client.height());
    const auto cells = kaplview::LayoutGrid(4, {shot.width, shot.height});
    ASSERT_EQ(cells.size(), 4u);
    const Rect visible = kaplview::sdl::Intersect({0, 0, screen.width, screen.height}, client);
    const auto onScreenAt = [&](int x, int y) {
        return visible.contains(client.left + x, client.top + y);
    };
    int seenOnScreen = 0;
    for (int i = 0; i < 4; ++i) {
        const Rect& v = cells[i].video;
        const Colour expected = ToRgb(colours[i]);
        // Well inside the picture, away from the crop at its right and bottom.
        for (const auto& [x, y] : {std::pair{v.left + v.width() / 2, v.top + v.height() / 2},
                                   std::pair{v.left + 4, v.top + 4}}) {
            EXPECT_TRUE(Near(PixelOf(shot, x, y), expected, 12))
                << "cell " << i + 1 << " at (" << x << ", " << y
                << "): " << Describe(PixelOf(shot, x, y)) << ", expected " << Describe(expected);
            if (!onScreenAt(x, y)) continue;
            ++seenOnScreen;
            const Colour seen = PixelOf(screen, client.left + x, client.top + y);
            EXPECT_TRUE(Near(seen, expected, 12))
                << "on screen, cell " << i + 1 << " at (" << x << ", " << y
                << "): " << Describe(seen) << ", expected " << Describe(expected);
        }
    }
    EXPECT_GE(seenOnScreen, 2);
    // The second cell's title, where the screen shows it whole.
    const Rect title = cells[1].title;
    const Rect titleOnScreen =
        kaplview::sdl::Intersect({client.left + title.left, client.top + title.top,
                                  client.left + title.right, client.top + title.bottom},
                                 visible);
    ASSERT_EQ(titleOnScreen.left, client.left + title.left) << "the title is off the screen";
    ASSERT_EQ(titleOnScreen.height(), title.height()) << "the title is off the screen";
    EXPECT_TRUE(ShowsText(screen, titleOnScreen, "2 flat1.kap"))
        << "the second cell's title is not on the screen";
    EXPECT_TRUE(ShowsText(shot, title, "2 flat1.kap"))
        << "the second cell's title is not in the screenshot";
}

// A window made larger and wider is laid out anew: the library's pictures
// and the face's text go where the layout of the new size puts them.
TEST(KaplviewSdl, AResizedWindowIsLaidOutAnew) {
    TempFolder folder;
    const Yuv colours[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};
    std::vector<std::string> recordings;
    for (int i = 0; i < 4; ++i) {
        recordings.push_back(folder.file("flat" + std::to_string(i) + ".kap"));
        WriteFlatRecording(recordings.back(), colours[i]);
    }
    ASSERT_FALSE(HasFailure());
    const pid_t viewer = StartViewer(
        folder, "grid 4\nwait 1500\nscreenshot " + folder.file("resized.png") + "\nquit\n",
        recordings);
    ASSERT_GT(viewer, 0);
    const kaplview::Size size{900, 500};
    const bool resized =
        WaitForOutput(folder, "line 1 grid 4") && kaplview::sdltest::Resize("kaplview", size);
    const ViewerRun run = FinishViewer(folder, viewer);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    ASSERT_TRUE(resized) << "the window was not found";
    const RgbImage shot = ReadPng(folder.file("resized.png"));
    ASSERT_EQ(shot.width, size.width);
    ASSERT_EQ(shot.height, size.height);
    const auto cells = kaplview::LayoutGrid(4, size);
    for (int i = 0; i < 4; ++i) {
        const Rect& v = cells[i].video;
        for (const auto& [x, y] :
             {std::pair{v.left + v.width() / 2, v.top + v.height() / 2},
              std::pair{v.left + 4, v.top + 4}, std::pair{v.right - 12, v.bottom - 12}}) {
            EXPECT_TRUE(Near(PixelOf(shot, x, y), ToRgb(colours[i]), 12))
                << "cell " << i + 1 << " at (" << x << ", " << y
                << "): " << Describe(PixelOf(shot, x, y));
        }
        // Inside the outline of the selected cell's status strip.
        const Rect t = cells[i].title;
        const std::string title = std::to_string(i + 1) + " flat" + std::to_string(i) + ".kap";
        EXPECT_TRUE(ShowsText(shot, {t.left + 1, t.top + 1, t.right - 1, t.bottom}, title))
            << "'" << title << "' is not shown";
    }
}

// What goes wrong is told in words with its line, and the exit status says
// so; a recording that does not open is the library's reason.
TEST(KaplviewSdl, FailuresAreToldWithTheirLine) {
    TempFolder folder;
    const std::string recording = folder.file("pattern.kap");
    WritePatternRecording(recording);
    ASSERT_FALSE(HasFailure());

    const ViewerRun unknown = RunViewer(folder, "pause\njump 3\nquit\n", {recording});
    EXPECT_NE(unknown.status, 0);
    EXPECT_NE(unknown.err.find("line 2"), std::string::npos) << unknown.err;

    const ViewerRun failing = RunViewer(folder, "seek 10000\nquit\n", {folder.file("missing.kap")});
    EXPECT_NE(failing.status, 0);
    EXPECT_NE(failing.err.find("missing.kap"), std::string::npos) << failing.err;
}

// The face paints around the video areas: the pieces it paints cover the
// rest of the window exactly once, whatever the holes (grids, holes over
// the edge, overlapping and nested holes, none).
TEST(KaplviewSdl, PaintedPiecesCoverAllButTheVideoAreas) {
    const Rect area{0, 0, 120, 90};
    std::vector<std::vector<Rect>> cases = {
        {},
        {{0, 0, 120, 90}},
        {{10, 10, 50, 40}},
        {{-5, -5, 30, 30}, {100, 80, 140, 120}},
        {{10, 10, 60, 60}, {40, 40, 100, 80}, {20, 20, 30, 30}},
    };
    std::vector<Rect> grid;
    for (const kaplview::CellLayout& cell : kaplview::LayoutGrid(16, {120, 90}))
        grid.push_back(cell.video);
    cases.push_back(grid);
    for (size_t c = 0; c < cases.size(); ++c) {
        const std::vector<Rect> pieces = kaplview::sdl::Subtract(area, cases[c]);
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left; x < area.right; ++x) {
                const bool inHole = std::any_of(cases[c].begin(), cases[c].end(),
                                                [&](const Rect& r) { return r.contains(x, y); });
                const auto covering = std::count_if(
                    pieces.begin(), pieces.end(), [&](const Rect& r) { return r.contains(x, y); });
                ASSERT_EQ(covering, inHole ? 0 : 1)
                    << "case " << c << " at (" << x << ", " << y << ")";
            }
        }
    }
}
