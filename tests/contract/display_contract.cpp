// What platform/display.h promises whatever the backend, as the core relies
// on it: the table's first device that opens is the one used and a table
// without one opens nothing; a surface of each format the device takes is
// as asked, locks whole for writing a picture and shows in a window; a
// surface of no pixels is refused; a lost surface locks again once
// restored; a device opens again after it is closed; the planar format is
// taken exactly by the devices that say they show planes, whole at any size.
#include "tests/contract/display_contract.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

namespace kapl::testing {

namespace {

using platform::DEVICE_OK;
using platform::DisplayDevice;
using platform::DisplaySurface;
using platform::SurfaceFormat;

struct FormatCase {
    SurfaceFormat format;
    int32_t bytesPerPixel;
};
constexpr FormatCase FORMATS[] = {{SurfaceFormat::kYuy2, 2}, {SurfaceFormat::kRgb32, 4}};

class DisplayContract : public ::testing::TestWithParam<const DisplayBackendUnderTest*> {
  protected:
    void SetUp() override {
        const platform::DisplayBackend table[] = {backend().backend, platform::NO_DISPLAY};
        device_ = platform::OpenDisplay(table);
        if (device_ == nullptr) GTEST_SKIP() << backend().name << " opens no device here";
        window_ = backend().makeWindow();
        ASSERT_NE(window_, nullptr);
    }
    void TearDown() override {
        for (DisplaySurface* surface : surfaces_) surface->release();
        if (window_ != nullptr) backend().destroyWindow(window_);
        if (device_ != nullptr) device_->close();
    }

    const DisplayBackendUnderTest& backend() const { return *GetParam(); }

    DisplaySurface* make(SurfaceFormat format, int32_t width, int32_t height) {
        DisplaySurface* surface = device_->createSurface(format, width, height);
        if (surface != nullptr) surfaces_.push_back(surface);
        return surface;
    }
    void release(DisplaySurface* surface) {
        std::erase(surfaces_, surface);
        surface->release();
    }

    // Writes a picture of `value` into every byte of every row, as the
    // core's packers do; the memory checkers of the native builds catch a
    // row beyond the surface's memory.
    static platform::DeviceResult Draw(DisplaySurface& surface, int32_t bytesPerPixel,
                                       uint8_t value) {
        platform::LockedSurface locked;
        const platform::DeviceResult result = surface.lock(&locked);
        if (result != DEVICE_OK) return result;
        EXPECT_NE(locked.bits, nullptr);
        EXPECT_GE(locked.pitch, surface.width() * bytesPerPixel);
        for (int32_t row = 0; row < surface.height(); ++row)
            std::memset(locked.bits + static_cast<ptrdiff_t>(row) * locked.pitch, value,
                        static_cast<size_t>(surface.width() * bytesPerPixel));
        surface.unlock();
        return DEVICE_OK;
    }

    DisplayDevice* device_ = nullptr;
    platform::Window window_ = nullptr;
    std::vector<DisplaySurface*> surfaces_;
};

TEST_P(DisplayContract, TheTablesFirstDeviceIsUsedAndATableWithoutOneOpensNothing) {
    const platform::DisplayBackend none[] = {platform::NO_DISPLAY};
    EXPECT_EQ(platform::OpenDisplay(none), nullptr);
    // The device is open already: closed, the table opens it again from the
    // backend after an entry that opens nothing.
    device_->close();
    device_ = nullptr;
    const platform::DisplayBackend table[] = {platform::NO_DISPLAY, backend().backend,
                                              platform::NO_DISPLAY};
    device_ = platform::OpenDisplay(table);
    ASSERT_NE(device_, nullptr);
    DisplaySurface* surface = make(SurfaceFormat::kRgb32, 64, 48);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(Draw(*surface, 4, 0x40), DEVICE_OK);
}

TEST_P(DisplayContract, ASurfaceOfEachFormatTakenLocksWholeAndShowsInAWindow) {
    int taken = 0;
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(static_cast<int>(c.format));
        for (const auto& [width, height] : {std::pair{64, 48}, std::pair{352, 288}}) {
            DisplaySurface* surface = make(c.format, width, height);
            // A refused format makes the core try the next one.
            if (surface == nullptr) continue;
            ++taken;
            EXPECT_EQ(surface->format(), c.format);
            EXPECT_EQ(surface->width(), width);
            EXPECT_EQ(surface->height(), height);
            const platform::MemoryKind memory = surface->memoryKind();
            EXPECT_TRUE(memory == platform::MemoryKind::kUnknown ||
                        memory == platform::MemoryKind::kSystem ||
                        memory == platform::MemoryKind::kVideo);
            for (uint8_t value : {uint8_t{0x20}, uint8_t{0x80}})
                ASSERT_EQ(Draw(*surface, c.bytesPerPixel, value), DEVICE_OK);
            device_->useWindow(window_);
            EXPECT_EQ(
                device_->show(*surface, {0, 0, width - 4, height - 2}, window_, {0, 0, 320, 240}),
                DEVICE_OK);
            release(surface);
        }
    }
    // The core starts a preview only where one format is taken.
    EXPECT_GT(taken, 0);
}

TEST_P(DisplayContract, ASurfaceOfNoPixelsIsRefused) {
    for (const FormatCase& c : FORMATS) {
        SCOPED_TRACE(static_cast<int>(c.format));
        EXPECT_EQ(make(c.format, 0, 0), nullptr);
    }
    EXPECT_EQ(make(SurfaceFormat::kIyuv, 0, 0), nullptr);
}

// A device that shows planes takes planar surfaces of any size, odd ones
// and the smallest too, and a lock hands out three planes that each hold
// their rows whole (the memory checkers of the native builds catch a plane
// or a row beyond the surface's memory, or planes that overlap as the
// checks below do); a device that does not say so refuses them, and the core
// never asks it for one.
TEST_P(DisplayContract, ThePlanarFormatIsTakenWholeExactlyWhereTheDeviceShowsPlanes) {
    for (const auto& [width, height] :
         {std::pair{64, 48}, std::pair{37, 23}, std::pair{1, 1}, std::pair{352, 288}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        DisplaySurface* surface = make(SurfaceFormat::kIyuv, width, height);
        if (!device_->showsPlanes()) {
            EXPECT_EQ(surface, nullptr);
            continue;
        }
        ASSERT_NE(surface, nullptr);
        EXPECT_EQ(surface->format(), SurfaceFormat::kIyuv);
        EXPECT_EQ(surface->width(), width);
        EXPECT_EQ(surface->height(), height);
        const int32_t chromaWidth = (width + 1) / 2;
        const int32_t chromaHeight = (height + 1) / 2;
        for (uint8_t value : {uint8_t{0x20}, uint8_t{0x80}}) {
            platform::LockedSurface locked;
            ASSERT_EQ(surface->lock(&locked), DEVICE_OK);
            ASSERT_NE(locked.bits, nullptr);
            ASSERT_NE(locked.u, nullptr);
            ASSERT_NE(locked.v, nullptr);
            EXPECT_GE(locked.pitch, width);
            EXPECT_GE(locked.chromaPitch, chromaWidth);
            const auto fill = [](uint8_t* plane, int32_t pitch, int32_t w, int32_t h, uint8_t v) {
                for (int32_t row = 0; row < h; ++row)
                    std::memset(plane + static_cast<ptrdiff_t>(row) * pitch, v,
                                static_cast<size_t>(w));
            };
            // Each plane its own value: one written over by another shows.
            fill(locked.bits, locked.pitch, width, height, value);
            fill(locked.u, locked.chromaPitch, chromaWidth, chromaHeight,
                 static_cast<uint8_t>(value + 1));
            fill(locked.v, locked.chromaPitch, chromaWidth, chromaHeight,
                 static_cast<uint8_t>(value + 2));
            const auto holds = [](const uint8_t* plane, int32_t pitch, int32_t w, int32_t h,
                                  uint8_t v) {
                for (int32_t row = 0; row < h; ++row)
                    for (int32_t x = 0; x < w; ++x)
                        if (plane[static_cast<ptrdiff_t>(row) * pitch + x] != v) return false;
                return true;
            };
            EXPECT_TRUE(holds(locked.bits, locked.pitch, width, height, value));
            EXPECT_TRUE(holds(locked.u, locked.chromaPitch, chromaWidth, chromaHeight,
                              static_cast<uint8_t>(value + 1)));
            EXPECT_TRUE(holds(locked.v, locked.chromaPitch, chromaWidth, chromaHeight,
                              static_cast<uint8_t>(value + 2)));
            surface->unlock();
        }
        EXPECT_EQ(device_->show(*surface, {0, 0, width, height}, window_, {0, 0, 320, 240}),
                  DEVICE_OK);
        release(surface);
    }
}

TEST_P(DisplayContract, ALostSurfaceLocksAgainOnceRestored) {
    DisplaySurface* surface = make(SurfaceFormat::kRgb32, 64, 48);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(Draw(*surface, 4, 0x10), DEVICE_OK);
    if (backend().loseNextLock != nullptr) {
        backend().loseNextLock();
        platform::LockedSurface locked;
        ASSERT_EQ(surface->lock(&locked), platform::SURFACE_LOST);
    }
    // Restoring a surface that is not lost does no harm either.
    surface->restore();
    EXPECT_EQ(Draw(*surface, 4, 0x30), DEVICE_OK);
    device_->restoreScreen();
    EXPECT_EQ(device_->show(*surface, {0, 0, 64, 48}, window_, {0, 0, 128, 96}), DEVICE_OK);
}

// Two players' pictures, each shown in its own window from its own thread,
// as two playback threads do.
TEST_P(DisplayContract, ShowsFromTwoThreadsIntoTwoWindowsEachSucceed) {
    const platform::Window other = backend().makeWindow();
    ASSERT_NE(other, nullptr);
    DisplaySurface* first = make(SurfaceFormat::kRgb32, 64, 48);
    DisplaySurface* second = make(SurfaceFormat::kRgb32, 64, 48);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const auto feed = [this](DisplaySurface* surface, platform::Window window, int* failures) {
        for (int i = 0; i < 50; ++i) {
            if (Draw(*surface, 4, static_cast<uint8_t>(i)) != DEVICE_OK ||
                device_->show(*surface, {0, 0, 64, 48}, window, {0, 0, 64, 48}) != DEVICE_OK)
                ++*failures;
        }
    };
    int firstFailures = 0;
    int secondFailures = 0;
    std::thread a(feed, first, window_, &firstFailures);
    std::thread b(feed, second, other, &secondFailures);
    a.join();
    b.join();
    EXPECT_EQ(firstFailures, 0);
    EXPECT_EQ(secondFailures, 0);
    release(first);
    release(second);
    backend().destroyWindow(other);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(, DisplayContract, ::testing::ValuesIn(DisplayBackendsUnderTest()),
                         BackendName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(DisplayContract);

}  // namespace kapl::testing
