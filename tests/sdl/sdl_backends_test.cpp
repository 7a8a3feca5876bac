// The native library on its SDL2 backends, as an application uses it: an
// SDL window made and pumped on this thread, pictures read back from the X
// server (Xvfb), sound played into SDL's disk audio driver, notices taken
// from the event queue. Run by scripts/sdl-run.sh, which provides the X
// server and the audio file. Time bounds are generous.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's allocator counts what is in use (not every compiler
// ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "kadclib/encoder.h"
#include "kaplsdk.h"
#include "pixel/rgb32.h"
#include "platform/sdl/backends_sdl.h"
#include "slots/player_slot.h"
#include "tests/fixtures/recording_builder.h"
#include "tests/fixtures/sound_signature.h"
#include "tests/sdl/sdl_memory.h"
#include "tests/sdl/window_pixels.h"
#include "tools/recording_writer.h"
#include "tools/test_pattern.h"

namespace kapl::sdltest {
namespace {

// Ends the test program, saying `what`, unless disarmed within three
// minutes: a deadlock fails the test instead of hanging it.
class DeadlockWatch {
  public:
    explicit DeadlockWatch(const char* what)
        : thread_([this, what] {
              std::unique_lock lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::minutes(3), [&] { return done_; })) {
                  std::fprintf(stderr, "deadlock: %s\n", what);
                  std::_Exit(EXIT_FAILURE);
              }
          }) {}
    ~DeadlockWatch() { disarm(); }
    void disarm() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::thread thread_;  // last: starts once the members above are made
};

using Bytes = std::vector<uint8_t>;

// ---- Pictures.

struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv RED{81, 90, 240};
constexpr Yuv GREEN{145, 54, 34};
constexpr Yuv BLUE{41, 240, 110};
constexpr Yuv WHITE{235, 128, 128};

void Fill(kadc::Picture& picture, int left, int top, int right, int bottom, Yuv colour) {
    for (int row = top; row < bottom; ++row)
        for (int col = left; col < right; ++col)
            picture.y[static_cast<size_t>(row) * picture.lumaPitch + col] = colour.y;
    for (int row = top / 2; row < (bottom + 1) / 2; ++row) {
        for (int col = left / 2; col < (right + 1) / 2; ++col) {
            picture.u[static_cast<size_t>(row) * picture.chromaPitch + col] = colour.u;
            picture.v[static_cast<size_t>(row) * picture.chromaPitch + col] = colour.v;
        }
    }
}

kadc::Picture Flat(int width, int height, Yuv colour) {
    kadc::Picture picture(width, height);
    Fill(picture, 0, 0, width, height, colour);
    return picture;
}

// What the library's own converter makes of a picture: the colours the
// window is expected to show, give or take the renderer's rounding.
std::vector<uint32_t> AsRgb(const kadc::Picture& picture) {
    std::vector<uint32_t> rgb(static_cast<size_t>(picture.width) * picture.height);
    ConvertYuv420ToRgb32(reinterpret_cast<uint8_t*>(rgb.data()), picture.width * 4,
                         picture.y.data(), picture.u.data(), picture.v.data(), picture.lumaPitch,
                         picture.chromaPitch, static_cast<uint32_t>(picture.width), picture.height,
                         0);
    return rgb;
}

Colour ColourOf(uint32_t xrgb) {
    return {static_cast<int>((xrgb >> 16) & 0xFF), static_cast<int>((xrgb >> 8) & 0xFF),
            static_cast<int>(xrgb & 0xFF)};
}

bool Near(Colour a, Colour b, int tolerance = 24) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

std::string Describe(Colour c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

// One key-frame packet of a live stream.
Bytes KeyPacket(const kadc::Picture& picture) {
    kadc::Encoder encoder(picture.width, picture.height);
    return tools::EncodeRecord(tools::TYPE_KEY, *encoder.encode(picture.view(), true));
}

int WritePacket(int player, const Bytes& packet) {
    return KAPL_WriteToStreamOneFrame(player, reinterpret_cast<const StreamPacket*>(packet.data()),
                                      0);
}

// ---- An SDL video start for the whole run, and an event loop on this
// thread.

class SdlTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    // SDL video stays up to the end of the process, so that the libraries
    // under it stay loaded and the leak checker can tell what they keep.

    // Every event that the loop takes from the queue.
    virtual void seen(const SDL_Event&) {}

    // Runs the event loop until `done` holds or `timeoutMs` passes. Looks
    // at `done` after every few events too: threads that blit all the time
    // keep the queue from ever running dry.
    template <typename Condition>
    bool PumpUntil(Condition done, uint32_t timeoutMs) {
        const uint32_t start = SDL_GetTicks();
        for (;;) {
            SDL_Event event;
            for (int events = 0; events < 64 && SDL_WaitEventTimeout(&event, 5); ++events)
                seen(event);
            if (done()) return true;
            if (SDL_GetTicks() - start > timeoutMs) return false;
        }
    }
    void PumpFor(uint32_t ms) {
        PumpUntil([] { return false; }, ms);
    }

    // Waits until the window shows `expected` at (x, y).
    bool Shows(int x, int y, Colour expected, uint32_t timeoutMs = 5000) {
        const bool shown =
            PumpUntil([&] { return Near(WindowPixel(window_, x, y), expected); }, timeoutMs);
        if (!shown) {
            ADD_FAILURE() << "window pixel " << x << "," << y << " is "
                          << Describe(WindowPixel(window_, x, y)) << ", expected "
                          << Describe(expected);
        }
        return shown;
    }

    SDL_Window* window_ = nullptr;
};

// ---- The application: a window per test, the library started in it.

class SdlApplication : public SdlTest {
  protected:
    void SetUp() override {
        noticeType_ = SDL_RegisterEvents(1);
        window_ = SDL_CreateWindow("kapl", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        ASSERT_EQ(KAPL_InitSDK(), 1) << "the SDL display was not chosen";
        PumpFor(50);
    }

    void TearDown() override {
        KAPL_ReleaseSDK();
        PumpFor(20);  // the library's renderers go on this thread
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    void seen(const SDL_Event& event) override {
        if (event.type == noticeType_) notices_.push_back(event.user);
        if (event.type == SDL_QUIT) sawQuit_ = true;
    }

    // A stream player for pictures of width x height, shown in `area`.
    int StreamPlayer(int width, int height, KAPL_RECT area) {
        const int player = KAPL_CreatePlayer();
        HeaderData header{KAPL_MAGIC, width, height, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        EXPECT_EQ(KAPL_SetVideoCrop(player, 0), 0);
        EXPECT_EQ(KAPL_SetVideoPreview(player, window_, &area, 1), 1);
        return player;
    }

    Uint32 noticeType_ = 0;
    std::vector<SDL_UserEvent> notices_;
    bool sawQuit_ = false;
};

const Colour kBlack{0, 0, 0};

// The format of the players' surfaces on the renderer that the environment
// names: RGB32 on SDL's software renderer, the decoder's planes on the
// others.
platform::SurfaceFormat SurfaceFormatForRenderer() {
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    return driver != nullptr && SDL_strcasecmp(driver, "software") == 0
               ? platform::SurfaceFormat::kRgb32
               : platform::SurfaceFormat::kIyuv;
}

TEST_F(SdlApplication, TestPatternShowsItsColoursInItsRectangle) {
    kadc::Picture picture(64, 64);
    tools::DrawTestPattern(0, picture);
    const std::vector<uint32_t> rgb = AsRgb(picture);
    const KAPL_RECT area{40, 20, 168, 148};  // the picture at twice its size
    const int player = StreamPlayer(64, 64, area);
    EXPECT_EQ(g_players[player].surfaceFormat.get(),
              static_cast<int32_t>(SurfaceFormatForRenderer()))
        << "SDL's GL renderers take the decoder's planes as they are";
    ASSERT_EQ(WritePacket(player, KeyPacket(picture)), 1);

    // The eight bars, each in the middle of its column of the picture,
    // below the moving box and above the luma ramp.
    for (int bar = 0; bar < 8; ++bar) {
        const int px = bar * 8 + 4;
        const int py = 24;
        SCOPED_TRACE("bar " + std::to_string(bar));
        Shows(area.left + px * 2 + 1, area.top + py * 2 + 1, ColourOf(rgb[py * 64 + px]));
    }
    // The box at the top left corner and the ramp at the bottom.
    Shows(area.left + 5, area.top + 5, ColourOf(rgb[2 * 64 + 2]));
    Shows(area.left + 120, area.top + 120, ColourOf(rgb[60 * 64 + 60]));
    // Nothing outside the rectangle.
    for (const auto& [x, y] : {std::pair{20, 100}, {200, 100}, {100, 10}, {100, 180}}) {
        SCOPED_TRACE("outside at " + std::to_string(x) + "," + std::to_string(y));
        Shows(x, y, kBlack, 500);
    }
    KAPL_ReleasePlayer(player);
}

TEST_F(SdlApplication, OddSizedPictureIsShownWhole) {
    kadc::Picture picture = Flat(63, 45, GREEN);
    Fill(picture, 0, 40, 63, 45, BLUE);  // the last rows, which YUY2 would lose
    const std::vector<uint32_t> rgb = AsRgb(picture);
    const int player = StreamPlayer(63, 45, {0, 0, 126, 90});
    EXPECT_EQ(g_players[player].surfaceFormat.get(),
              static_cast<int32_t>(SurfaceFormatForRenderer()));
    ASSERT_EQ(WritePacket(player, KeyPacket(picture)), 1);
    Shows(60, 40, ColourOf(rgb[20 * 63 + 30]), 5000);
    Shows(124, 88, ColourOf(rgb[44 * 63 + 62]), 5000);
    KAPL_ReleasePlayer(player);
}

// Planar surfaces (RGB32 ones on the software renderer) of odd and of the
// smallest sizes: the last column and the last row have chroma samples of
// their own, which a plane copied with the wrong width, pitch or rounding
// would lose or shift. Each picture is shown
// at `scale` times its size; the centre of every listed pixel shows the
// colour the library's converter makes of the decoded picture.
TEST_F(SdlApplication, PlanarPicturesOfOddAndSmallSizesShowEveryPixel) {
    struct Case {
        int width, height, scale;
    };
    for (const Case c : {Case{37, 23, 4}, Case{3, 3, 16}, Case{1, 1, 32}, Case{2, 2, 16}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Red on the left, green on the right, a blue last column and a
        // white last row.
        kadc::Picture picture = Flat(c.width, c.height, RED);
        Fill(picture, c.width / 2 & ~1, 0, c.width, c.height, GREEN);
        if (c.width > 1) Fill(picture, c.width - 1, 0, c.width, c.height, BLUE);
        if (c.height > 1) Fill(picture, 0, c.height - 1, c.width, c.height, WHITE);
        const std::vector<uint32_t> rgb = AsRgb(picture);
        const KAPL_RECT area{10, 10, 10 + c.width * c.scale, 10 + c.height * c.scale};
        const int player = StreamPlayer(c.width, c.height, area);
        EXPECT_EQ(g_players[player].surfaceFormat.get(),
                  static_cast<int32_t>(SurfaceFormatForRenderer()));
        ASSERT_EQ(WritePacket(player, KeyPacket(picture)), 1);
        for (const auto& [px, py] : {std::pair{0, 0},
                                     {c.width - 1, 0},
                                     {0, c.height - 1},
                                     {c.width - 1, c.height - 1},
                                     {c.width / 2, c.height / 2},
                                     {c.width - 2, c.height - 2},
                                     {c.width / 4, 0}}) {
            if (px < 0 || py < 0) continue;
            SCOPED_TRACE("pixel " + std::to_string(px) + "," + std::to_string(py));
            Shows(area.left + px * c.scale + c.scale / 2, area.top + py * c.scale + c.scale / 2,
                  ColourOf(rgb[static_cast<size_t>(py) * c.width + px]));
        }
        // Nothing beyond the picture's right and bottom edges.
        Shows(area.right + 4, area.top + 2, kBlack, 500);
        Shows(area.left + 2, area.bottom + 4, kBlack, 500);
        KAPL_ReleasePlayer(player);
    }
}

// A window is presented at most once a display refresh: a picture that
// comes right after a present is held back, and the library wakes the event
// loop for it itself. The loop here waits for events with a long timeout,
// as an application's loop may, and nothing else happens meanwhile; a watch
// of the test's, after the library's, looks at the window at the end of
// every poll cycle.
// The application names SDL's software renderer before the library starts:
// pictures come as RGB32 (SDL would convert planes or YUY2 on the CPU
// itself), of any size, in their right colours.
class SdlSoftwareRenderer : public SdlApplication {
  protected:
    void SetUp() override {
        if (const char* hint = SDL_GetHint(SDL_HINT_RENDER_DRIVER)) previous_ = hint;
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "software");
        SdlApplication::SetUp();
    }
    void TearDown() override {
        SdlApplication::TearDown();
        if (previous_.empty())
            SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        else
            SDL_SetHint(SDL_HINT_RENDER_DRIVER, previous_.c_str());
    }

    std::string previous_;
};

TEST_F(SdlSoftwareRenderer, PicturesComeAsRgb32InTheirColours) {
    struct Case {
        int width, height, scale;
    };
    for (const Case c : {Case{64, 64, 2}, Case{63, 45, 2}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        kadc::Picture picture(c.width, c.height);
        tools::DrawTestPattern(0, picture);
        // The last column and row, which an odd size must keep.
        Fill(picture, c.width - 1, 0, c.width, c.height, BLUE);
        Fill(picture, 0, c.height - 1, c.width, c.height, WHITE);
        const std::vector<uint32_t> rgb = AsRgb(picture);
        const KAPL_RECT area{10, 10, 10 + c.width * c.scale, 10 + c.height * c.scale};
        const int player = StreamPlayer(c.width, c.height, area);
        EXPECT_EQ(g_players[player].surfaceFormat.get(),
                  static_cast<int32_t>(platform::SurfaceFormat::kRgb32));
        ASSERT_EQ(WritePacket(player, KeyPacket(picture)), 1);
        for (const auto& [px, py] : {std::pair{c.width / 2, c.height / 3},
                                     {c.width - 1, 0},
                                     {0, c.height - 1},
                                     {c.width - 1, c.height - 1}}) {
            SCOPED_TRACE("pixel " + std::to_string(px) + "," + std::to_string(py));
            Shows(area.left + px * c.scale + c.scale / 2, area.top + py * c.scale + c.scale / 2,
                  ColourOf(rgb[py * c.width + px]));
        }
        KAPL_ReleasePlayer(player);
    }
    SDL_RendererInfo info{};
    ASSERT_NE(SDL_GetRenderer(window_), nullptr);
    ASSERT_EQ(SDL_GetRendererInfo(SDL_GetRenderer(window_), &info), 0);
    EXPECT_STREQ(info.name, "software") << "the pictures went through another renderer";
}

TEST_F(SdlApplication, APictureRightAfterAPresentIsShownWithoutFurtherEvents) {
    const int player = StreamPlayer(32, 32, {0, 0, 160, 120});
    struct Watch {
        SDL_Window* window;
        Colour awaited;
        bool armed = false;
        uint32_t start = 0;
        uint32_t shownAfter = 0;  // ms, 0 until seen
        static int SDLCALL OnEvent(void* self, SDL_Event* event) {
            auto* watch = static_cast<Watch*>(self);
            if (event->type == SDL_POLLSENTINEL && watch->armed &&
                Near(WindowPixel(watch->window, 80, 60), watch->awaited)) {
                watch->shownAfter = std::max<uint32_t>(SDL_GetTicks() - watch->start, 1);
                watch->armed = false;
            }
            return 0;
        }
    };
    Watch watch{window_, ColourOf(AsRgb(Flat(2, 2, BLUE))[0])};
    const Colour red = ColourOf(AsRgb(Flat(2, 2, RED))[0]);
    const Bytes redPacket = KeyPacket(Flat(32, 32, RED));
    const Bytes greenPacket = KeyPacket(Flat(32, 32, GREEN));
    const Bytes bluePacket = KeyPacket(Flat(32, 32, BLUE));
    SDL_AddEventWatch(&Watch::OnEvent, &watch);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(WritePacket(player, redPacket), 1);
        ASSERT_TRUE(Shows(80, 60, red));
        SDL_Delay(40);  // the last present is long past
        // Green is presented in this poll cycle; blue comes within a
        // millisecond or so of that present.
        ASSERT_EQ(WritePacket(player, greenPacket), 1);
        SDL_Event event;
        while (SDL_PollEvent(&event)) seen(event);
        watch.start = SDL_GetTicks();
        watch.shownAfter = 0;
        watch.armed = true;
        ASSERT_EQ(WritePacket(player, bluePacket), 1);
        // Returns only at its timeout: the library's wake-up events are
        // taken out of the queue as its watch draws.
        while (SDL_WaitEventTimeout(&event, 1500)) seen(event);
        watch.armed = false;
        EXPECT_NE(watch.shownAfter, 0u) << "not shown while the loop waited";
        EXPECT_LT(watch.shownAfter, 1000u) << "shown only at the end of the wait";
    }
    SDL_DelEventWatch(&Watch::OnEvent, &watch);
    KAPL_ReleasePlayer(player);
}

TEST_F(SdlApplication, TwoPlayersInOneWindowKeepTheirOwnRectangles) {
    const int left = StreamPlayer(32, 32, {0, 0, 160, 120});
    const int right = StreamPlayer(32, 32, {160, 120, 320, 240});
    const Colour red = ColourOf(AsRgb(Flat(2, 2, RED))[0]);
    const Colour green = ColourOf(AsRgb(Flat(2, 2, GREEN))[0]);
    const Colour blue = ColourOf(AsRgb(Flat(2, 2, BLUE))[0]);
    ASSERT_EQ(WritePacket(right, KeyPacket(Flat(32, 32, BLUE))), 1);
    ASSERT_TRUE(Shows(240, 180, blue));

    // The left player's pictures come from another thread of the
    // application, many of them, while this thread runs the event loop.
    std::atomic<bool> fed{false};
    std::thread feeder([&] {
        const Bytes redPacket = KeyPacket(Flat(32, 32, RED));
        const Bytes greenPacket = KeyPacket(Flat(32, 32, GREEN));
        for (int i = 0; i < 40; ++i) {
            WritePacket(left, i % 2 ? greenPacket : redPacket);
            SDL_Delay(5);
        }
        WritePacket(left, greenPacket);
        fed = true;
    });
    const bool feederDone = PumpUntil([&] { return fed.load(); }, 20000);
    feeder.join();
    ASSERT_TRUE(feederDone);
    Shows(80, 60, green);
    // Every present of the left player left the right one in place, and
    // neither drew outside its rectangle.
    Shows(240, 180, blue);
    Shows(240, 60, kBlack, 500);
    Shows(80, 180, kBlack, 500);
    EXPECT_FALSE(Near(WindowPixel(window_, 240, 180), red));
    KAPL_ReleasePlayer(left);
    KAPL_ReleasePlayer(right);
}

// A present draws every picture of the window and makes black whatever no
// picture covers: gaps between rectangles, overlaps, rectangles partly
// outside the window, and the place a picture has moved away from.
TEST_F(SdlApplication, WhatNoPictureCoversIsBlackInEveryLayout) {
    const Colour red = ColourOf(AsRgb(Flat(2, 2, RED))[0]);
    const Colour green = ColourOf(AsRgb(Flat(2, 2, GREEN))[0]);
    struct Point {
        int x, y;
        int shows;  // 0: black, 1: the first player (red), 2: the second (green)
    };
    struct Case {
        const char* what;
        KAPL_RECT first, second;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"side by side with a gap between and around them",
         {20, 20, 140, 120},
         {180, 20, 300, 120},
         {{80, 70, 1}, {240, 70, 2}, {160, 70, 0}, {80, 180, 0}, {10, 10, 0}, {310, 230, 0}}},
        // The second is shown after the first, so over it.
        {"overlapping",
         {0, 0, 200, 160},
         {100, 80, 320, 240},
         {{50, 40, 1}, {150, 120, 2}, {280, 200, 2}, {280, 40, 0}, {50, 200, 0}}},
        {"partly outside the window",
         {-60, -40, 100, 100},
         {250, 200, 400, 300},
         {{40, 40, 1}, {300, 220, 2}, {160, 120, 0}, {300, 100, 0}, {40, 180, 0}}},
        {"one filling the window with the other inside it",
         {0, 0, 320, 240},
         {120, 90, 200, 150},
         {{20, 20, 1}, {300, 220, 1}, {160, 120, 2}}},
        // The last layout moved both away from the window's middle.
        {"moved to the corners",
         {0, 0, 60, 40},
         {260, 200, 320, 240},
         {{30, 20, 1}, {290, 220, 2}, {160, 120, 0}, {20, 220, 0}, {300, 20, 0}}},
    };
    const int first = StreamPlayer(32, 32, cases[0].first);
    const int second = StreamPlayer(32, 32, cases[0].second);
    ASSERT_EQ(WritePacket(first, KeyPacket(Flat(32, 32, RED))), 1);
    ASSERT_EQ(WritePacket(second, KeyPacket(Flat(32, 32, GREEN))), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KAPL_SetVideoPreview(first, window_, &c.first, 1), 1);
        ASSERT_EQ(KAPL_SetVideoPreview(second, window_, &c.second, 1), 1);
        ASSERT_EQ(KAPL_RefreshWindow(first), 1);
        ASSERT_EQ(KAPL_RefreshWindow(second), 1);
        for (const Point& point : c.points) {
            SCOPED_TRACE("pixel " + std::to_string(point.x) + "," + std::to_string(point.y));
            Shows(point.x, point.y, point.shows == 0 ? kBlack : point.shows == 1 ? red : green);
        }
    }
    KAPL_ReleasePlayer(first);
    KAPL_ReleasePlayer(second);
}

// Two players that play in one window bring their pictures a few ms apart:
// the window is presented once for both, and the event loop, waiting for
// events, runs one poll cycle for that present, not one for each player's
// picture or for a timer that finds the window already presented. A watch
// of the test's counts the poll cycles.
TEST_F(SdlApplication, PlayersInOneWindowWakeTheEventLoopOncePerPresent) {
    const int left = StreamPlayer(32, 32, {0, 0, 160, 120});
    const int right = StreamPlayer(32, 32, {160, 0, 320, 120});
    struct Watch {
        std::atomic<int> cycles{0};
        static int SDLCALL OnEvent(void* self, SDL_Event* event) {
            if (event->type == SDL_POLLSENTINEL)
                static_cast<Watch*>(self)->cycles.fetch_add(1, std::memory_order_relaxed);
            return 0;
        }
    } watch;
    const Bytes red = KeyPacket(Flat(32, 32, RED));
    const Bytes green = KeyPacket(Flat(32, 32, GREEN));
    constexpr int ROUNDS = 20;
    const Uint32 endEvent = SDL_RegisterEvents(1);
    std::atomic<bool> fed{false};
    std::atomic<int> countedFrom{0};
    // Rounds of 60 ms: both players play (their pictures come well within
    // 250 ms of each other), and the wait for the second picture of a round
    // (at most 40 ms) ends long before the next round.
    std::thread feeder([&] {
        for (int round = 0; round < ROUNDS + 3; ++round) {
            if (round == 3) countedFrom = watch.cycles.load();  // from steady play on
            WritePacket(left, round % 2 ? green : red);
            SDL_Delay(3);
            WritePacket(right, round % 2 ? red : green);
            SDL_Delay(57);
        }
        fed = true;
        SDL_Event event{};
        event.type = endEvent;
        SDL_PushEvent(&event);
    });
    SDL_AddEventWatch(&Watch::OnEvent, &watch);
    SDL_Event event;
    while (!fed.load()) {
        if (SDL_WaitEventTimeout(&event, 2000)) seen(event);
    }
    SDL_DelEventWatch(&Watch::OnEvent, &watch);
    feeder.join();
    const int cycles = watch.cycles.load() - countedFrom.load();
    // One a round, and some slack for a loaded machine (a second picture
    // that comes too late is presented on its own); three a round when the
    // first picture of each round and the timer woke the loop as well.
    EXPECT_LE(cycles, ROUNDS * 3 / 2 + 2) << "poll cycles in " << ROUNDS << " rounds";
    EXPECT_GE(cycles, ROUNDS / 2) << "the rounds were not presented";
    KAPL_ReleasePlayer(left);
    KAPL_ReleasePlayer(right);
}

// The application's event watch refreshes a player's window on every event
// (as a paint handler does) while another thread of the application feeds
// that player's stream, whose pictures are shown from the packet's own
// thread: neither waits for the other. A hang ends the test program.
TEST_F(SdlApplication, RefreshFromAnEventWatchWhileAThreadFeedsTheStream) {
    const KAPL_RECT area{0, 0, 160, 120};
    const int player = StreamPlayer(32, 32, area);
    struct Watch {
        int player;
        KAPL_RECT area;
        SDL_Window* window;
        std::atomic<int> refreshes{0};
        static int SDLCALL OnEvent(void* self, SDL_Event*) {
            auto* watch = static_cast<Watch*>(self);
            KAPL_RefreshWindow(watch->player);
            KAPL_SetVideoPreview(watch->player, watch->window, &watch->area, 1);
            ++watch->refreshes;
            return 0;
        }
    };
    Watch watch{player, area, window_};
    SDL_AddEventWatch(&Watch::OnEvent, &watch);
    std::atomic<bool> stop{false};
    std::atomic<int> packets{0};
    std::thread feeder([&] {
        const Bytes red = KeyPacket(Flat(32, 32, RED));
        const Bytes green = KeyPacket(Flat(32, 32, GREEN));
        while (!stop) {
            WritePacket(player, packets % 2 ? green : red);
            ++packets;
        }
        WritePacket(player, green);
    });
    DeadlockWatch deadlock("the event watch or the stream's thread is stuck");
    const bool ran = PumpUntil([&] { return watch.refreshes >= 200 && packets >= 200; }, 120000);
    stop = true;
    feeder.join();
    deadlock.disarm();
    SDL_DelEventWatch(&Watch::OnEvent, &watch);
    EXPECT_TRUE(ran) << watch.refreshes << " refreshes, " << packets << " packets";
    Shows(80, 60, ColourOf(AsRgb(Flat(2, 2, GREEN))[0]));
    KAPL_ReleasePlayer(player);
}

TEST_F(SdlApplication, ZoomAndCropChooseTheShownPartOfThePicture) {
    // Quarters: red at the top left, green top right, blue bottom left,
    // white bottom right.
    kadc::Picture picture(64, 64);
    Fill(picture, 0, 0, 32, 32, RED);
    Fill(picture, 32, 0, 64, 32, GREEN);
    Fill(picture, 0, 32, 32, 64, BLUE);
    Fill(picture, 32, 32, 64, 64, WHITE);
    const std::vector<uint32_t> rgb = AsRgb(picture);
    const Colour red = ColourOf(rgb[0]);
    const Colour green = ColourOf(rgb[63]);
    const Colour blue = ColourOf(rgb[63 * 64]);
    const Colour white = ColourOf(rgb[63 * 64 + 63]);
    const int player = StreamPlayer(64, 64, {0, 0, 128, 128});
    ASSERT_EQ(KAPL_ZoomIn(player, 0, 0, 0), 1);
    ASSERT_EQ(WritePacket(player, KeyPacket(picture)), 1);

    struct Case {
        const char* what;
        int zoom, x, y, crop;
        Colour topLeft, topRight, bottomLeft, bottomRight;
    };
    const Case cases[] = {
        {"whole picture", 0, 0, 0, 0, red, green, blue, white},
        // One step towards the top left corner: its quarter fills the area.
        {"zoomed to the top left", 1, 0, 0, 0, red, red, red, red},
        // One step towards the bottom right corner.
        {"zoomed to the bottom right", 1, 63, 63, 0, white, white, white, white},
        // 32 pixels off the right edge, 16 off the bottom: the left half of
        // the picture and three quarters of its height.
        {"cropped", 0, 0, 0, 32, red, red, blue, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KAPL_ZoomIn(player, 0, 0, 0), 1);
        if (c.zoom) {
            ASSERT_EQ(KAPL_ZoomIn(player, c.zoom, c.x, c.y), 1);
        }
        ASSERT_EQ(KAPL_SetVideoCrop(player, c.crop), c.crop);
        ASSERT_EQ(KAPL_RefreshWindow(player), 1);
        Shows(16, 16, c.topLeft);
        Shows(112, 16, c.topRight);
        Shows(16, 122, c.bottomLeft);
        Shows(112, 122, c.bottomRight);
    }
    // A crop wider than the picture leaves nothing to show: refused, no crash.
    ASSERT_EQ(KAPL_SetVideoCrop(player, 64), 64);
    EXPECT_EQ(KAPL_RefreshWindow(player), 1);
    PumpFor(50);
    KAPL_ReleasePlayer(player);
}

TEST_F(SdlApplication, NoticesArriveAsSdlEvents) {
    testing::RecordingBuilder recording({32, 32, 0, 0, 0});
    kadc::Encoder encoder(32, 32);
    const kadc::Picture picture = Flat(32, 32, RED);
    for (int frame = 0; frame < 10; ++frame)
        recording.record(frame == 0 ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         *encoder.encode(picture.view(), frame == 0));
    const std::string path = recording.write();

    // A message outside SDL's user event range is not posted.
    KAPL_RegisterNotify(window_, SDL_QUIT);
    const int first = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(first, path.c_str()), 1);
    ASSERT_EQ(KAPL_Play(first), 1);
    ASSERT_TRUE(PumpUntil([&] { return KAPL_GetCurFrameNum(first) >= 10; }, 10000));
    PumpFor(300);
    EXPECT_FALSE(sawQuit_);
    KAPL_ReleasePlayer(first);

    KAPL_RegisterNotify(window_, noticeType_);
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    ASSERT_TRUE(PumpUntil([&] { return !notices_.empty(); }, 10000));
    PumpFor(100);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(reinterpret_cast<intptr_t>(notices_[0].data1), player);
    EXPECT_EQ(reinterpret_cast<intptr_t>(notices_[0].data2), NOTIFY_PLAYBACK_END);
    KAPL_ReleasePlayer(player);
}

// ---- Sound, into SDL's disk audio driver: the file holds the bytes the
// device played, 8000 unsigned 8-bit samples a second.

TEST_F(SdlApplication, AudioPlaysTheRecordingsToneAndIsSilentAfterAPause) {
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    const char* file = std::getenv("SDL_DISKAUDIOFILE");
    if (driver == nullptr || std::string(driver) != "disk" || file == nullptr)
        GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE";

    testing::RecordingBuilder recording({32, 32, 0, 0, 0});
    kadc::Encoder encoder(32, 32);
    const kadc::Picture picture = Flat(32, 32, BLUE);
    for (int frame = 0; frame < 250; ++frame) {
        recording.record(frame % 25 == 0 ? tools::TYPE_KEY : tools::TYPE_DELTA,
                         *encoder.encode(picture.view(), frame % 25 == 0));
        recording.record(tools::TYPE_AUDIO, tools::ToneBlock(frame));
    }
    const std::string path = recording.write();
    const int player = KAPL_CreatePlayer();
    ASSERT_EQ(KAPL_OpenFile(player, path.c_str()), 1);
    ASSERT_EQ(KAPL_SetAudioPreview(player, window_, 1), 1);
    ASSERT_EQ(KAPL_Play(player), 1);
    // About three seconds of sound, then a pause of more than one.
    ASSERT_TRUE(PumpUntil([&] { return KAPL_GetCurFrameNum(player) >= 75; }, 20000));
    KAPL_Pause(player);
    PumpFor(1500);
    KAPL_Stop(player);
    KAPL_ReleasePlayer(player);
    KAPL_ReleaseSDK();  // closes the device: the file is complete

    std::ifstream in(file, std::ios::binary);
    const Bytes played((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(played.size(), 8000u * 3) << "the device did not play for the test's length";

    // Not silent while it played.
    const auto firstSound =
        std::find_if(played.begin(), played.end(), [](uint8_t s) { return s != 0x80; });
    ASSERT_NE(firstSound, played.end()) << "the device played only silence";
    const size_t start = static_cast<size_t>(firstSound - played.begin());
    ASSERT_GT(played.size() - start, 8000u * 2);

    // The tone at its frequency, over the two seconds after the sound began:
    // upward crossings of the middle line, counted.
    const size_t window = 8000 * 2;
    int crossings = 0;
    for (size_t i = start + 1; i < start + window; ++i)
        if (played[i - 1] < 128 && played[i] >= 128) ++crossings;
    const double hertz = crossings / 2.0;
    EXPECT_NEAR(hertz, 440.0, 10.0);

    // Silent after the pause: the last second holds nothing else.
    const size_t tail = 8000;
    const size_t loud = static_cast<size_t>(
        std::count_if(played.end() - tail, played.end(), [](uint8_t s) { return s != 0x80; }));
    EXPECT_EQ(loud, 0u) << "sound after the pause";
    // KAPL_ReleaseSDK ran already; TearDown's second one does nothing more.
}

// ---- The sound of live streams, ring by ring. Each ring opens an SDL audio
// device of its own, and the disk driver writes a device's sound to the
// file that SDL_DISKAUDIOFILE names when the device opens: once a ring's
// device is open, its file is moved aside, so that each ring's sound lands
// in a file of its own, complete once the library has closed the device.
// Packets come at the pace of a live source by the real clock.

class SdlStreamSound : public SdlApplication {
  protected:
    void SetUp() override {
        SdlApplication::SetUp();
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        const char* file = std::getenv("SDL_DISKAUDIOFILE");
        if (driver == nullptr || std::string(driver) != "disk" || file == nullptr)
            GTEST_SKIP() << "needs SDL_AUDIODRIVER=disk and SDL_DISKAUDIOFILE";
        deviceFile_ = file;
    }

    // A stream player with audio preview on. `ringFile` receives the name
    // of the file that its ring's sound goes to.
    int SoundStreamPlayer(std::string& ringFile) {
        const int player = KAPL_CreatePlayer();
        HeaderData header{KAPL_MAGIC, 32, 32, 0, 0, 0};
        EXPECT_EQ(KAPL_OpenStream(player, &header, 0), 1);
        EXPECT_EQ(KAPL_SetAudioPreview(player, window_, 1), 1);
        ringFile = deviceFile_ + ".ring" + std::to_string(++rings_);
        EXPECT_EQ(std::rename(deviceFile_.c_str(), ringFile.c_str()), 0)
            << "the ring opened no device";
        return player;
    }

    static Bytes AudioPacket(const Bytes& block) {
        return tools::EncodeRecord(tools::TYPE_AUDIO, block);
    }
    static Bytes ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string deviceFile_;
    int rings_ = 0;
};

// Two streams with audio preview on at once: one plays the numbered
// sequence, the other silence. The first one's ring plays the sequence
// whole, block after block, and the other's only silence. Then the other
// way round.
TEST_F(SdlStreamSound, TwoStreamsEachPlayTheirOwnSoundWithoutGapsOrStaleBlocks) {
    constexpr int BLOCKS = 64;  // 2.56 s of the sequence
    // Silence after it, so that all of it is played even by a device slower
    // than the clock; 96 blocks in all stay within one lap of the ring.
    constexpr int AFTER_BLOCKS = 32;
    for (const int sequencePlayer : {0, 1}) {
        SCOPED_TRACE(sequencePlayer == 0 ? "the first player plays the sequence"
                                         : "the second player plays the sequence");
        if (sequencePlayer == 1) {
            ASSERT_EQ(KAPL_InitSDK(), 1);
        }
        std::string ringFiles[2];
        const int players[2] = {SoundStreamPlayer(ringFiles[0]), SoundStreamPlayer(ringFiles[1])};
        const Bytes key = KeyPacket(Flat(32, 32, BLUE));
        const Bytes silence = AudioPacket(testing::SilentBlock());
        testing::FeedAtThePaceOfSound(BLOCKS + AFTER_BLOCKS, [&](int tick) {
            for (int i = 0; i < 2; ++i) {
                if (tick == 0) WritePacket(players[i], key);
                const bool sequence = i == sequencePlayer && tick < BLOCKS;
                WritePacket(players[i],
                            sequence ? AudioPacket(testing::SequenceBlock(tick)) : silence);
            }
        });
        KAPL_ReleaseSDK();  // closes the rings' devices: their files are complete

        const Bytes sequence = ReadFile(ringFiles[sequencePlayer]);
        EXPECT_EQ(testing::JudgeSequence(sequence, BLOCKS), "");
        const Bytes silent = ReadFile(ringFiles[1 - sequencePlayer]);
        EXPECT_GT(silent.size(), 8000u * 2) << "the silent player's device did not play";
        EXPECT_EQ(testing::LoudSamples(silent), 0u) << "the silent player's ring played sound";
    }
}

// A stream that has filled its whole ring with a tone is closed while
// packets go on coming: the ring is stopped, not left to loop its last
// seconds.
TEST_F(SdlStreamSound, ClosingAStreamSilencesIt) {
    constexpr int TONE_BLOCKS = 110;  // 4.4 s: more than the ring holds
    constexpr int AFTER_CLOSE = 38;   // 1.5 s
    std::string ringFile;
    const int player = SoundStreamPlayer(ringFile);
    const Bytes key = KeyPacket(Flat(32, 32, BLUE));
    testing::FeedAtThePaceOfSound(TONE_BLOCKS + AFTER_CLOSE, [&](int tick) {
        if (tick == 0) WritePacket(player, key);
        if (tick == TONE_BLOCKS) KAPL_CloseStream(player);
        WritePacket(player, AudioPacket(tools::ToneBlock(tick)));
    });
    KAPL_ReleaseSDK();  // closes the ring's device: its file is complete

    const Bytes played = ReadFile(ringFile);
    ASSERT_GT(testing::LoudSamples(played), 8000u * 3) << "the tone was not played";
    const size_t tail = 8000;  // the last second
    EXPECT_EQ(testing::LoudSamples(std::span(played).last(tail)), 0u)
        << "sound after the stream was closed";
}

// ---- The display backend by itself, driven as the core drives it, in a
// window of the test's own.

using platform::DEVICE_OK;
using platform::DisplaySurface;
using platform::SurfaceFormat;

// An instance of the tests' own. Never destroyed: SDL's event watch refers
// to it.
platform::SdlDisplay& Backend() {
    static platform::SdlDisplay* const display = new platform::SdlDisplay();
    return *display;
}

// What the process has allocated and not freed.
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// Wake-up events of the backend in SDL's queue.
int QueuedWakeUps() {
    const Uint32 type = Backend().wakeEventType();
    return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, type, type);
}

constexpr Colour kRed{255, 0, 0};
constexpr Colour kGreen{0, 255, 0};
constexpr Colour kBlue{0, 0, 255};
constexpr Colour kYellow{255, 255, 0};

uint32_t Xrgb(Colour c) {
    return static_cast<uint32_t>(c.red) << 16 | static_cast<uint32_t>(c.green) << 8 |
           static_cast<uint32_t>(c.blue);
}

// Pixels that differ from their neighbours in every plane: red on the left,
// green on the right, a blue last column, a white last row, a luma ramp
// over all, so that a plane in the wrong place, a pitch off by one or a
// lost padding column changes what is shown.
kadc::Picture Pattern(int width, int height) {
    kadc::Picture picture = Flat(width, height, RED);
    Fill(picture, width / 2 & ~1, 0, width, height, GREEN);
    if (width > 1) Fill(picture, width - 1, 0, width, height, BLUE);
    if (height > 1) Fill(picture, 0, height - 1, width, height, WHITE);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
            picture.y[static_cast<size_t>(row) * picture.lumaPitch + col] +=
                static_cast<uint8_t>((row + col) % 8 * 2);
    return picture;
}

// The planes written into a locked surface, as the core writes them.
void WritePlanes(const platform::LockedSurface& locked, const kadc::Picture& p) {
    for (int row = 0; row < p.height; ++row)
        std::copy_n(&p.y[static_cast<size_t>(row) * p.lumaPitch], p.width,
                    locked.bits + static_cast<ptrdiff_t>(row) * locked.pitch);
    for (int row = 0; row < (p.height + 1) / 2; ++row) {
        const size_t from = static_cast<size_t>(row) * p.chromaPitch;
        const ptrdiff_t to = static_cast<ptrdiff_t>(row) * locked.chromaPitch;
        std::copy_n(&p.u[from], (p.width + 1) / 2, locked.u + to);
        std::copy_n(&p.v[from], (p.width + 1) / 2, locked.v + to);
    }
}

// A picture written into a locked surface of either format, as the core
// writes it: planes, or rows of RGB32 converted by the library's kernel.
void WritePicture(SurfaceFormat format, const platform::LockedSurface& locked,
                  const kadc::Picture& p) {
    if (format == SurfaceFormat::kIyuv) {
        WritePlanes(locked, p);
        return;
    }
    const std::vector<uint32_t> rgb = AsRgb(p);
    for (int row = 0; row < p.height; ++row)
        std::memcpy(locked.bits + static_cast<ptrdiff_t>(row) * locked.pitch,
                    &rgb[static_cast<size_t>(row) * p.width], static_cast<size_t>(p.width) * 4);
}

const char* FormatName(SurfaceFormat format) {
    return format == SurfaceFormat::kIyuv ? "planes" : "RGB32";
}

bool RendererOffered(const char* name) {
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i) {
        SDL_RendererInfo info{};
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && SDL_strcmp(info.name, name) == 0) return true;
    }
    return false;
}

class SdlDisplayBackend : public SdlTest {
  protected:
    void SetUp() override {
        window_ = SDL_CreateWindow("kapl backend", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        ASSERT_TRUE(Start());
        PumpFor(50);
    }

    void TearDown() override {
        for (DisplaySurface* surface : surfaces_) surface->release();
        surfaces_.clear();
        Stop();
        PumpFor(20);
        if (window_ != nullptr) SDL_DestroyWindow(window_);
        for (SDL_Window* window : others_) SDL_DestroyWindow(window);
        others_.clear();
        SDL_ResetHint(SDL_HINT_RENDER_DRIVER);
        SDL_ResetHint(SDL_HINT_RENDER_SCALE_QUALITY);
    }

    // The core's opening of the device at a start, and its closing at the
    // shutdown. Opening adds the backend's event watch after every other.
    bool Start() { return display_.open(); }
    void Stop() { display_.close(); }

    // An RGB32 surface, released at the end of the test.
    DisplaySurface* MakeSurface(int width, int height) {
        DisplaySurface* surface = display_.createSurface(SurfaceFormat::kRgb32, width, height);
        EXPECT_NE(surface, nullptr);
        if (surface != nullptr) surfaces_.push_back(surface);
        return surface;
    }
    void Release(DisplaySurface* surface) {
        surfaces_.erase(std::remove(surfaces_.begin(), surfaces_.end(), surface), surfaces_.end());
        surface->release();
    }

  public:
    // Draws a picture of one colour into a surface of width x height, as
    // the core does: lock, write every row, unlock.
    platform::DeviceResult Draw(DisplaySurface* surface, int width, int height, Colour colour) {
        platform::LockedSurface locked;
        const platform::DeviceResult result = surface->lock(&locked);
        if (result != DEVICE_OK) return result;
        for (int row = 0; row < height; ++row) {
            auto* pixels = reinterpret_cast<uint32_t*>(locked.bits + row * locked.pitch);
            std::fill(pixels, pixels + width, Xrgb(colour));
        }
        surface->unlock();
        return DEVICE_OK;
    }
    // Shows the whole surface in the test's window, as the core does.
    platform::DeviceResult Blit(DisplaySurface* surface, int width, int height,
                                platform::Rect destination) {
        return display_.show(*surface, {0, 0, width, height}, window_, destination);
    }

    // A planar surface, released at the end of the test.
    DisplaySurface* Make(SurfaceFormat format, int width, int height) {
        DisplaySurface* surface = display_.createSurface(format, width, height);
        EXPECT_NE(surface, nullptr);
        if (surface != nullptr) surfaces_.push_back(surface);
        return surface;
    }
    // A surface in the format the core asks this device for first: planes,
    // or RGB32 where the device was opened for SDL's software renderer.
    DisplaySurface* MakeFirstFormat(int width, int height) {
        return Make(display_.showsPlanes() ? SurfaceFormat::kIyuv : SurfaceFormat::kRgb32, width,
                    height);
    }
    // Planar surfaces are refused where the device was opened for SDL's
    // software renderer (SDL_RENDER_DRIVER in the environment).
    bool Offers(SurfaceFormat format) {
        return format != SurfaceFormat::kIyuv || display_.showsPlanes();
    }
    // Windows drawn into from now on get SDL's software renderer, the one
    // whose textures are handed to players (undone at the end of the test).
    void UseHandingRenderer() {
        SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, "software", SDL_HINT_OVERRIDE);
    }
    // A new window for the test (renderers are made per window).
    SDL_Window* NewWindow() {
        SDL_Window* window = SDL_CreateWindow("kapl planes", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        EXPECT_NE(window, nullptr) << SDL_GetError();
        others_.push_back(window);
        return window;
    }

    // Draws a picture as the core does; true when it went into a texture's
    // memory.
    bool DrawPlanes(DisplaySurface* surface, const kadc::Picture& picture) {
        const uint64_t before = display_.texturePictures();
        platform::LockedSurface locked;
        EXPECT_EQ(surface->lock(&locked), DEVICE_OK);
        if (locked.bits == nullptr) return false;
        WritePicture(surface->format(), locked, picture);
        surface->unlock();
        return display_.texturePictures() > before;
    }
    // Shows the surface and waits until the window shows the picture's
    // colour at its first pixel.
    bool ShowAndWait(DisplaySurface* surface, const kadc::Picture& picture, SDL_Window* window,
                     platform::Rect area) {
        EXPECT_EQ(display_.show(*surface, {0, 0, picture.width, picture.height}, window, area),
                  DEVICE_OK);
        SDL_Window* const kept = window_;
        window_ = window;
        const bool shown = Shows(area.left + 1, area.top + 1, ColourOf(AsRgb(picture)[0]));
        window_ = kept;
        return shown;
    }

  protected:
    platform::SdlDisplay& display_ = Backend();
    std::vector<DisplaySurface*> surfaces_;
    std::vector<SDL_Window*> others_;  // made by NewWindow, destroyed at the end
};

// A window destroyed by the application and a new one that SDL places at
// the same address are two windows: the new one shows pictures.
TEST_F(SdlDisplayBackend, AWindowMadeAtADestroyedWindowsAddressShowsPictures) {
    struct Case {
        const char* what;
        bool pollBetween;  // a poll cycle sees the old window gone first
    };
    for (const Case& c : {Case{"made at once", false}, Case{"made after a poll cycle", true}}) {
        SCOPED_TRACE(c.what);
        DisplaySurface* surface = MakeSurface(32, 32);
        ASSERT_EQ(Draw(surface, 32, 32, kRed), DEVICE_OK);
        ASSERT_EQ(Blit(surface, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
        ASSERT_TRUE(Shows(32, 32, kRed));

        SDL_Window* const old = window_;
        const Uint32 oldId = SDL_GetWindowID(old);
        ReuseAddress(old);
        SDL_DestroyWindow(old);
        window_ = nullptr;
        if (c.pollBetween) PumpFor(50);
        window_ = SDL_CreateWindow("kapl backend", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_EQ(window_, old) << "the new window is not at the old one's address";
        ASSERT_NE(SDL_GetWindowID(window_), oldId);

        // The show names that address, as the core's would.
        ASSERT_EQ(Draw(surface, 32, 32, kGreen), DEVICE_OK);
        ASSERT_EQ(Blit(surface, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
        EXPECT_TRUE(Shows(32, 32, kGreen));
        Release(surface);
    }
}

// A hidden window loses the backend's renderer (SDL_DestroyWindow hides a
// window first, while a renderer may still be destroyed); shown again, it
// shows the newest picture, whether that came before or while it was
// hidden.
TEST_F(SdlDisplayBackend, AWindowShownAgainShowsTheNewestPicture) {
    DisplaySurface* surface = MakeSurface(32, 32);
    for (const bool drawnWhileHidden : {false, true}) {
        SCOPED_TRACE(drawnWhileHidden ? "drawn while hidden" : "drawn before");
        const Colour colour = drawnWhileHidden ? kBlue : kRed;
        if (!drawnWhileHidden) {
            ASSERT_EQ(Draw(surface, 32, 32, colour), DEVICE_OK);
            ASSERT_EQ(Blit(surface, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
            ASSERT_TRUE(Shows(32, 32, colour));
        }
        SDL_HideWindow(window_);
        PumpFor(50);
        if (drawnWhileHidden) {
            ASSERT_EQ(Draw(surface, 32, 32, colour), DEVICE_OK);
            ASSERT_EQ(Blit(surface, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
            PumpFor(50);
        }
        SDL_ShowWindow(window_);
        EXPECT_TRUE(Shows(32, 32, colour));
    }
}

// Each SDL allocation that the event loop thread makes inside the backend's
// watch (making a renderer or a texture, uploading, drawing, presenting)
// stops there while a player thread locks, unlocks and blits another
// surface: the player must get through without the event loop going on.
// Then the event loop thread itself does the same from inside that call, as
// an SDL callback of the application might.
namespace probe {

constexpr auto HOLD = std::chrono::seconds(10);  // far beyond a few calls
constexpr int MAX_PROBES = 400;

std::mutex mutex;
std::condition_variable changed;
bool asked = false;
bool answered = false;
bool stopping = false;

SDL_threadID loopThread = 0;
std::atomic<bool> armed{false};
std::atomic<bool> inWatch{false};
std::atomic<int> probes{0};
std::atomic<bool> heldUp{false};
std::atomic<int> nestedFailures{0};
thread_local bool t_inProbe = false;
std::function<bool()> playerCalls;  // on the player thread: true when all succeeded
std::function<bool()> nestedCalls;  // on the event loop thread

int SDLCALL Enter(void*, SDL_Event* event) {
    if (event->type == SDL_POLLSENTINEL && SDL_ThreadID() == loopThread) inWatch = true;
    return 0;
}
int SDLCALL Leave(void*, SDL_Event* event) {
    if (event->type == SDL_POLLSENTINEL && SDL_ThreadID() == loopThread) inWatch = false;
    return 0;
}

void OnAllocation() {
    if (t_inProbe || !armed || !inWatch || SDL_ThreadID() != loopThread) return;
    if (probes.fetch_add(1) >= MAX_PROBES) return;
    t_inProbe = true;
    std::unique_lock lock(mutex);
    asked = true;
    answered = false;
    changed.notify_all();
    if (!changed.wait_for(lock, HOLD, [] { return answered; })) {
        // The player is held up by this thread: no more probes, the player
        // goes on once the watch ends.
        heldUp = true;
        armed = false;
    }
    lock.unlock();
    if (!heldUp && !nestedCalls()) ++nestedFailures;
    t_inProbe = false;
}

void Player() {
    std::unique_lock lock(mutex);
    for (;;) {
        changed.wait(lock, [] { return asked || stopping; });
        if (stopping) return;
        asked = false;
        lock.unlock();
        const bool ok = playerCalls();
        lock.lock();
        if (!ok) ++nestedFailures;
        answered = true;
        changed.notify_all();
    }
}

}  // namespace probe

TEST_F(SdlDisplayBackend, PlayersAreNotHeldUpWhileTheEventLoopDraws) {
    // The probe's watches before and after the backend's.
    Stop();
    probe::loopThread = SDL_ThreadID();
    SDL_AddEventWatch(&probe::Enter, nullptr);
    ASSERT_TRUE(Start());
    SDL_AddEventWatch(&probe::Leave, nullptr);

    DisplaySurface* player = MakeSurface(32, 32);
    DisplaySurface* nested = MakeSurface(32, 32);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(nested, nullptr);
    probe::playerCalls = [&] {
        return Draw(player, 32, 32, kBlue) == DEVICE_OK &&
               Blit(player, 32, 32, {160, 0, 224, 64}) == DEVICE_OK;
    };
    probe::nestedCalls = [&] {
        return Draw(nested, 32, 32, kYellow) == DEVICE_OK &&
               Blit(nested, 32, 32, {0, 120, 64, 184}) == DEVICE_OK;
    };
    std::thread playerThread(&probe::Player);
    SetAllocationHook(&probe::OnAllocation);
    probe::armed = true;

    // Each round a new surface: a new texture to make while drawing.
    const Colour colours[] = {kRed, kGreen, kRed, kGreen};
    for (const Colour& colour : colours) {
        DisplaySurface* surface = MakeSurface(32, 32);
        ASSERT_EQ(Draw(surface, 32, 32, colour), DEVICE_OK);
        ASSERT_EQ(Blit(surface, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
        Shows(32, 32, colour, 60000);
        Release(surface);
        if (probe::heldUp) break;
    }

    probe::armed = false;
    SetAllocationHook(nullptr);
    {
        std::lock_guard lock(probe::mutex);
        probe::stopping = true;
        probe::changed.notify_all();
    }
    playerThread.join();
    SDL_DelEventWatch(&probe::Enter, nullptr);
    SDL_DelEventWatch(&probe::Leave, nullptr);

    EXPECT_GT(probe::probes.load(), 0) << "the backend's watch made no SDL allocation to stop at";
    EXPECT_FALSE(probe::heldUp) << "a player waited for the event loop's drawing";
    EXPECT_EQ(probe::nestedFailures.load(), 0);
    if (!probe::heldUp) {
        Shows(192, 32, kBlue);
        Shows(32, 152, kYellow);
    }
}

// A blit, lock and unlock from inside an event watch of the application,
// on the event loop thread, while a player thread blits all the time: no
// deadlock with the backend's watch or the player, whichever watch comes
// first. A hang ends the test program.
TEST_F(SdlDisplayBackend, BlitsFromAnEventWatchGoOnBesideAPlayerThread) {
    struct Watch {
        SdlDisplayBackend* test;
        DisplaySurface* surface;
        SDL_threadID loopThread;
        std::atomic<int> calls{0};
        std::atomic<int> failures{0};
        static int SDLCALL OnEvent(void* self, SDL_Event*) {
            auto* watch = static_cast<Watch*>(self);
            if (SDL_ThreadID() != watch->loopThread) return 0;
            const platform::DeviceResult drawn =
                watch->test->Draw(watch->surface, 32, 32, watch->calls % 2 ? kRed : kGreen);
            if (drawn != DEVICE_OK ||
                watch->test->Blit(watch->surface, 32, 32, {0, 0, 64, 64}) != DEVICE_OK)
                ++watch->failures;
            ++watch->calls;
            return 0;
        }
    };
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "the application's watch before the backend's" : "after it");
        Stop();
        Watch watch{this, nullptr, SDL_ThreadID()};
        if (first) SDL_AddEventWatch(&Watch::OnEvent, &watch);
        ASSERT_TRUE(Start());
        if (!first) SDL_AddEventWatch(&Watch::OnEvent, &watch);

        DisplaySurface* own = MakeSurface(32, 32);
        ASSERT_EQ(Draw(own, 32, 32, kBlue), DEVICE_OK);
        watch.surface = own;
        DisplaySurface* theirs = MakeSurface(32, 32);
        std::atomic<bool> stop{false};
        std::atomic<int> playerBlits{0};
        std::thread player([&] {
            while (!stop) {
                Draw(theirs, 32, 32, playerBlits % 2 ? kBlue : kYellow);
                Blit(theirs, 32, 32, {160, 0, 224, 64});
                ++playerBlits;
            }
        });
        DeadlockWatch deadlock("the event loop or the player is stuck");
        const bool ran =
            PumpUntil([&] { return watch.calls >= 300 && playerBlits >= 300; }, 120000);
        stop = true;
        player.join();
        deadlock.disarm();
        SDL_DelEventWatch(&Watch::OnEvent, &watch);
        EXPECT_TRUE(ran) << watch.calls << " watch calls, " << playerBlits << " player blits";
        EXPECT_EQ(watch.failures.load(), 0);
        // Both pictures are still shown.
        ASSERT_EQ(Draw(own, 32, 32, kRed), DEVICE_OK);
        ASSERT_EQ(Blit(own, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
        Shows(32, 32, kRed);
        Release(own);
        Release(theirs);
    }
}

// Players that go on drawing while the application does not run its event
// loop: what the backend keeps for the event loop stays bounded, and at
// most one wake-up event waits in SDL's queue.
TEST_F(SdlDisplayBackend, NothingPilesUpWhileTheEventLoopDoesNotRun) {
    DisplaySurface* shown = MakeSurface(32, 32);
    ASSERT_NE(shown, nullptr);
    // Addresses that are no SDL window.
    std::vector<int> notWindows(2000);
    struct Case {
        const char* what;
        int rounds;
        std::function<void(int)> round;
    };
    const Case cases[] = {
        {"pictures blitted into the window", 2000,
         [&](int i) {
             Draw(shown, 32, 32, i % 2 ? kRed : kBlue);
             Blit(shown, 32, 32, {0, 0, 64, 64});
         }},
        {"large surfaces made, drawn, blitted and released", 60,
         [&](int) {
             DisplaySurface* surface = MakeSurface(352, 288);
             Draw(surface, 352, 288, kGreen);
             Blit(surface, 352, 288, {0, 0, 64, 64});
             Release(surface);
         }},
        {"the device stopped and started again", 200,
         [&](int) {
             for (DisplaySurface* surface : std::vector<DisplaySurface*>(surfaces_))
                 Release(surface);
             Stop();
             ASSERT_TRUE(Start());
             shown = MakeSurface(32, 32);
             Draw(shown, 32, 32, kGreen);
             Blit(shown, 32, 32, {0, 0, 64, 64});
         }},
        {"blits into addresses that are no windows", static_cast<int>(notWindows.size()),
         [&](int i) {
             display_.show(*shown, {0, 0, 32, 32}, &notWindows[static_cast<size_t>(i)],
                           {0, 0, 64, 64});
         }},
    };
    // Rounds on a thread of their own: players and the application's
    // other threads, while this thread, the event loop's, does nothing.
    const auto run = [](const Case& c, int from, int to) {
        std::thread([&] {
            for (int i = from; i < to; ++i) c.round(i);
        }).join();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpFor(50);
        // The first quarter makes whatever is made once.
        const int warmUp = c.rounds / 4;
        run(c, 0, warmUp);
        const size_t before = HeapInUse();
        run(c, warmUp, c.rounds);
        const size_t after = HeapInUse();
        EXPECT_LT(after, before + 32 * 1024)
            << (after - before) << " bytes more after " << c.rounds - warmUp << " rounds";
        EXPECT_LE(QueuedWakeUps(), 1);

        // The event loop runs again: the pictures are shown.
        ASSERT_EQ(Draw(shown, 32, 32, kYellow), DEVICE_OK);
        ASSERT_EQ(Blit(shown, 32, 32, {0, 0, 64, 64}), DEVICE_OK);
        Shows(32, 32, kYellow, 20000);
        EXPECT_EQ(QueuedWakeUps(), 0);
    }
}

// ---- Pictures drawn straight into the memory of SDL's textures. On the
// software renderer the event loop hands a locked texture's memory to a
// surface; its next lock gives that memory instead of the surface's own
// buffer. The GL renderers keep the copy.

// A picture drawn into a texture's memory shows the same pixels as the same
// picture copied from the surface's buffer, planar and RGB32, for even and
// odd sizes (whose luma gets a padding column and row), scaled either way;
// the GL renderers show both pictures the copy way.
TEST_F(SdlDisplayBackend, APictureDrawnIntoATextureShowsTheSamePixelsAsACopiedOne) {
    struct Size {
        int width, height;
    };
    // A renderer that the environment names is the only one tried: the
    // thread sanitizer's run names the software renderer, as it cannot see
    // into the GL driver's threads.
    const char* const named = SDL_getenv("SDL_RENDER_DRIVER");
    for (const char* renderer : {"software", "opengl", "opengles2"}) {
        SCOPED_TRACE(renderer);
        if (named != nullptr && SDL_strcasecmp(named, renderer) != 0) continue;
        if (!RendererOffered(renderer)) {
            std::printf("renderer %s not offered here: not tried\n", renderer);
            continue;
        }
        SDL_SetHintWithPriority(SDL_HINT_RENDER_DRIVER, renderer, SDL_HINT_OVERRIDE);
        const bool handsOut = SDL_strcmp(renderer, "software") == 0;
        SDL_Window* const window = NewWindow();
        // Scaled smoothly, the padding of an odd size is shown at the edges.
        for (const char* quality : {"nearest", "linear"})
            for (const auto& [format, size] : {std::pair{SurfaceFormat::kIyuv, Size{32, 16}},
                                               std::pair{SurfaceFormat::kIyuv, Size{37, 23}},
                                               std::pair{SurfaceFormat::kIyuv, Size{3, 3}},
                                               std::pair{SurfaceFormat::kRgb32, Size{32, 16}},
                                               std::pair{SurfaceFormat::kRgb32, Size{37, 23}}}) {
                SCOPED_TRACE(std::string(quality) + " " + FormatName(format) + " " +
                             std::to_string(size.width) + "x" + std::to_string(size.height));
                SDL_SetHintWithPriority(SDL_HINT_RENDER_SCALE_QUALITY, quality, SDL_HINT_OVERRIDE);
                const int scale = 3;
                const platform::Rect area{8, 8, 8 + size.width * scale, 8 + size.height * scale};
                const kadc::Picture pattern = Pattern(size.width, size.height);
                const kadc::Picture other = Flat(size.width, size.height, BLUE);
                if (!Offers(format)) continue;
                DisplaySurface* surface = Make(format, size.width, size.height);

                EXPECT_FALSE(DrawPlanes(surface, pattern))
                    << "the first picture has no texture yet";
                ASSERT_TRUE(ShowAndWait(surface, pattern, window, area));
                SDL_RendererInfo info{};
                ASSERT_EQ(SDL_GetRendererInfo(SDL_GetRenderer(window), &info), 0);
                ASSERT_STREQ(info.name, renderer);
                const std::vector<uint32_t> copied =
                    WindowPixels(window, area.left, area.top, area.right - area.left + 2,
                                 area.bottom - area.top + 2);

                EXPECT_EQ(DrawPlanes(surface, other), handsOut);
                ASSERT_TRUE(ShowAndWait(surface, other, window, area));
                EXPECT_EQ(DrawPlanes(surface, pattern), handsOut);
                ASSERT_TRUE(ShowAndWait(surface, pattern, window, area));
                const std::vector<uint32_t> handed =
                    WindowPixels(window, area.left, area.top, area.right - area.left + 2,
                                 area.bottom - area.top + 2);
                ASSERT_EQ(handed.size(), copied.size());
                ASSERT_FALSE(copied.empty());
                size_t differ = 0;
                for (size_t i = 0; i < copied.size(); ++i) differ += copied[i] != handed[i];
                EXPECT_EQ(differ, 0u) << "pixels that differ out of " << copied.size();
                Release(surface);
                SDL_Window* const kept = window_;
                window_ = window;
                Shows(area.left + 1, area.top + 1, kBlack);  // the next size starts on black
                window_ = kept;
            }
    }
}

// The event loop drops the renderer (or moves the surface to another
// renderer) while a player holds the lock on a texture's memory: that
// memory stays the player's until its unlock, and its picture is shown
// where the renderer allows.
TEST_F(SdlDisplayBackend, ARendererDroppedWhileAPlayerDrawsKeepsTheMemoryItDrawsInto) {
    UseHandingRenderer();
    struct Case {
        const char* what;
        // Done while the player holds the lock; returns the window to show
        // the surface in after the unlock.
        std::function<SDL_Window*(SDL_Window*)> drop;
        bool pictureKept;  // the picture drawn meanwhile is shown
    };
    const Case cases[] = {
        {"window hidden",
         [](SDL_Window* w) {
             SDL_HideWindow(w);
             return w;
         },
         true},
        {"render device reset",
         [](SDL_Window* w) {
             SDL_Event event{};
             event.type = SDL_RENDER_DEVICE_RESET;
             SDL_PushEvent(&event);
             return w;
         },
         true},
        {"shown in another window", [this](SDL_Window*) { return NewWindow(); }, true},
        {"window destroyed",
         [this](SDL_Window* w) {
             others_.erase(std::remove(others_.begin(), others_.end(), w), others_.end());
             SDL_DestroyWindow(w);
             return NewWindow();
         },
         false},
    };
    const platform::Rect area{0, 0, 64, 48};
    for (const auto& [c, format] :
         {std::pair{cases[0], SurfaceFormat::kIyuv}, std::pair{cases[1], SurfaceFormat::kIyuv},
          std::pair{cases[2], SurfaceFormat::kIyuv}, std::pair{cases[3], SurfaceFormat::kIyuv},
          std::pair{cases[0], SurfaceFormat::kRgb32}, std::pair{cases[3], SurfaceFormat::kRgb32}}) {
        SCOPED_TRACE(std::string(c.what) + ", " + FormatName(format));
        SDL_Window* window = NewWindow();
        if (!Offers(format)) continue;
        DisplaySurface* surface = Make(format, 64, 48);
        DrawPlanes(surface, Flat(64, 48, RED));
        ASSERT_TRUE(ShowAndWait(surface, Flat(64, 48, RED), window, area));
        ASSERT_TRUE(DrawPlanes(surface, Flat(64, 48, GREEN)));
        ASSERT_TRUE(ShowAndWait(surface, Flat(64, 48, GREEN), window, area));

        const uint64_t before = display_.texturePictures();
        platform::LockedSurface locked;
        ASSERT_EQ(surface->lock(&locked), DEVICE_OK);
        ASSERT_GT(display_.texturePictures(), before) << "the lock gave no texture's memory";
        SDL_Window* const shownIn = c.drop(window);
        if (shownIn != window)
            display_.show(*surface, {0, 0, 64, 48}, shownIn, area);  // a show while locked
        PumpFor(100);  // poll cycles that would free the texture
        WritePicture(format, locked, Flat(64, 48, BLUE));
        surface->unlock();
        SDL_ShowWindow(shownIn);
        if (c.pictureKept) {
            EXPECT_TRUE(ShowAndWait(surface, Flat(64, 48, BLUE), shownIn, area));
        }
        // And the pictures after it.
        DrawPlanes(surface, Flat(64, 48, WHITE));
        EXPECT_TRUE(ShowAndWait(surface, Flat(64, 48, WHITE), shownIn, area));
        EXPECT_TRUE(DrawPlanes(surface, Flat(64, 48, RED))) << "no texture handed out again";
        EXPECT_TRUE(ShowAndWait(surface, Flat(64, 48, RED), shownIn, area));
        Release(surface);
    }
}

// A surface released while its texture's memory is handed over (offered,
// or drawn into and not yet taken back) leaves nothing behind, and pictures
// of other surfaces still show.
TEST_F(SdlDisplayBackend, ASurfaceReleasedWhileItsTextureIsHandedOverLeavesNothing) {
    UseHandingRenderer();
    const platform::Rect area{0, 0, 64, 48};
    for (const bool drawnInto : {false, true}) {
        SCOPED_TRACE(drawnInto ? "drawn into" : "offered");
        const auto round = [&] {
            DisplaySurface* surface = MakeFirstFormat(320, 240);
            DrawPlanes(surface, Flat(320, 240, RED));
            ASSERT_TRUE(ShowAndWait(surface, Flat(320, 240, RED), window_, area));
            if (drawnInto) {
                ASSERT_TRUE(DrawPlanes(surface, Flat(320, 240, GREEN)));
                display_.show(*surface, {0, 0, 320, 240}, window_, area);
            }
            Release(surface);
            PumpFor(20);
        };
        for (int i = 0; i < 4; ++i) round();  // what is made once
        const size_t before = HeapInUse();
        for (int i = 0; i < 16; ++i) round();
        const size_t after = HeapInUse();
        // Two textures of 320 x 240 hold 230 kB.
        EXPECT_LT(after, before + 160 * 1024) << (after - before) << " bytes more after 16 rounds";
    }
    DisplaySurface* surface = MakeFirstFormat(64, 48);
    DrawPlanes(surface, Flat(64, 48, BLUE));
    EXPECT_TRUE(ShowAndWait(surface, Flat(64, 48, BLUE), window_, area));
}

// Pictures drawn while the event loop does not run: the first ones of a
// surface (no texture yet), or after a texture's memory was drawn into
// (none handed over since). The newest of them is shown once it runs.
TEST_F(SdlDisplayBackend, TheNewestPictureIsShownOnceTheEventLoopRuns) {
    UseHandingRenderer();
    struct Case {
        const char* what;
        bool handedFirst;  // the surface has shown a picture and holds a texture's memory
        std::vector<Yuv> pictures;
        std::vector<bool> intoTexture;
    };
    const Case cases[] = {
        {"first pictures", false, {RED, GREEN}, {false, false}},
        {"into the texture", true, {GREEN}, {true}},
        {"into the texture, then copied", true, {GREEN, BLUE}, {true, false}},
        {"into the texture, then copied twice", true, {GREEN, BLUE, WHITE}, {true, false, false}},
    };
    const platform::Rect area{0, 0, 64, 48};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpFor(20);
        DisplaySurface* surface = MakeFirstFormat(64, 48);
        if (c.handedFirst) {
            DrawPlanes(surface, Flat(64, 48, WHITE));
            ASSERT_TRUE(ShowAndWait(surface, Flat(64, 48, WHITE), window_, area));
        }
        // A player's thread; the event loop's thread waits.
        std::thread([&] {
            for (size_t i = 0; i < c.pictures.size(); ++i) {
                EXPECT_EQ(DrawPlanes(surface, Flat(64, 48, c.pictures[i])), c.intoTexture[i])
                    << "picture " << i;
                display_.show(*surface, {0, 0, 64, 48}, window_, area);
            }
        }).join();
        EXPECT_TRUE(ShowAndWait(surface, Flat(64, 48, c.pictures.back()), window_, area));
        Release(surface);
    }
}

// ---- SIGINT and SIGTERM stay the application's. Each case runs in a
// process of its own in which SDL has not started, so that the backend's
// start is the one that starts SDL's event system (which would put SDL's
// own handler in place of a default action).

void ApplicationSignalHandler(int) {}

struct SignalSetUp {
    const char* name;
    void (*prepare)();
    bool sdlHandles;  // the application asked for SDL's handlers
};

const SignalSetUp kSignalSetUps[] = {
    {"DefaultActions", [] {}, false},
    {"OwnHandlers",
     [] {
         for (int signal : {SIGINT, SIGTERM}) std::signal(signal, ApplicationSignalHandler);
     },
     false},
    {"HintSetToZero", [] { SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0"); }, true},
    {"EnvironmentSetToZero", [] { setenv("SDL_NO_SIGNAL_HANDLERS", "0", 1); }, true},
};

struct SdlStart {
    const char* name;
    // Starts the backend's device and gives back a function that releases
    // it; null when the device cannot be made.
    std::function<void()> (*open)();
};

const SdlStart kSdlStarts[] = {
    {"Sound",
     []() -> std::function<void()> {
         platform::SoundDevice* const device = platform::OpenSdlSound(nullptr);
         if (device == nullptr) return nullptr;
         return [device] { device->close(); };
     }},
    {"Display",
     []() -> std::function<void()> {
         // Never destroyed: SDL's event watch refers to it.
         static platform::SdlDisplay* const display = new platform::SdlDisplay();
         if (!display->open()) return nullptr;
         return [] { display->close(); };
     }},
};

void PrintTo(const SignalSetUp& setUp, std::ostream* out) {
    *out << setUp.name;
}

void PrintTo(const SdlStart& start, std::ostream* out) {
    *out << start.name;
}

void (*HandlerOf(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

// Ends the process with 0 when the signals are as the set-up expects, with
// 1 (and says why) otherwise.
void StartAndCheckSignals(const SdlStart& start, const SignalSetUp& setUp) {
    setUp.prepare();
    const char* const hintBefore = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    const std::string hint = hintBefore ? hintBefore : "(none)";
    void (*const before[])(int) = {HandlerOf(SIGINT), HandlerOf(SIGTERM)};
    const std::function<void()> release = start.open();
    if (!release) {
        std::fprintf(stderr, "the device did not start: %s\n", SDL_GetError());
        std::_Exit(2);
    }
    bool right = true;
    int i = 0;
    for (int signal : {SIGINT, SIGTERM}) {
        const auto now = HandlerOf(signal);
        const bool kept = now == before[i++];
        if (kept == setUp.sdlHandles) {
            std::fprintf(stderr, "signal %d: %s\n", signal,
                         kept ? "SDL installed no handler" : "its action was replaced");
            right = false;
        }
    }
    const char* const hintAfter = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    if ((hintAfter ? hintAfter : "(none)") != hint) {
        std::fprintf(stderr, "the hint was %s, is %s\n", hint.c_str(),
                     hintAfter ? hintAfter : "(none)");
        right = false;
    }
    release();
    std::_Exit(right ? 0 : 1);
}

class SdlSignals : public ::testing::TestWithParam<std::tuple<SdlStart, SignalSetUp>> {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(SdlSignals, StartingTheBackendLeavesSigintAndSigtermAsTheApplicationHasThem) {
    const auto& [start, setUp] = GetParam();
    EXPECT_EXIT(StartAndCheckSignals(start, setUp), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    , SdlSignals,
    ::testing::Combine(::testing::ValuesIn(kSdlStarts), ::testing::ValuesIn(kSignalSetUps)),
    [](const ::testing::TestParamInfo<std::tuple<SdlStart, SignalSetUp>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kapl::sdltest
