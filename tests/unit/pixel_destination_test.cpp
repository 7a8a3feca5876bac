// Where a picture goes and the stores that follow: the choice as a pure
// function over a table of destinations, the strategies the kernels take
// from it, and the same bytes through the entry points whichever stores
// they choose, at every level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "pixel/destination.h"
#include "pixel/rgb32.h"
#include "pixel/yuy2.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/fixtures/simd_levels.h"

namespace kapl {
namespace {

using testing::FillRandom;
using testing::ScopedSimdLevel;
using testing::SupportedLevels;

constexpr size_t KIB = size_t{1} << 10;
constexpr size_t MIB = size_t{1} << 20;

TEST(StreamingStoresFor, FollowsTheMemoryKindAndTheWorkingSetAgainstTheCache) {
    struct Case {
        const char* what;
        Destination destination;
        PictureBytes picture;
        size_t cache;
        bool streaming;
    };
    // The first two numbers are close to a 352 x 288 picture at two bytes a pixel (202,752 bytes)
    // and in 4:2:0 (152,064 bytes). The third decides when the working set is unknown: the last
    // two rows stream at 512 KiB and not at one byte less.
    constexpr PictureBytes CIF{198 * KIB, 148 * KIB, 512 * KIB};
    constexpr PictureBytes FULL_HD{4 * MIB, 3 * MIB, 512 * KIB};
    // 8 MiB of a 32 MiB cache still fits and one byte more streams; 80 MiB exceeds the 64 MiB
    // allowed of a 256 MiB cache but not the 128 MiB of a 512 MiB one. A set given smaller than
    // the picture is raised to it: 4 MiB would just fit a quarter of 16 MiB, so that row streams
    // only because the other 3 MiB count too.
    const Case cases[] = {
        {"write-combined, small", {MemoryKind::kWriteCombined, 1 * MIB}, CIF, 32 * MIB, true},
        {"write-combined, unknown set", {MemoryKind::kWriteCombined, 0}, CIF, 32 * MIB, true},
        // A working set may take a quarter of the cache.
        {"system, one 1080p picture", {MemoryKind::kSystem, 7 * MIB}, FULL_HD, 32 * MIB, false},
        {"system, set just fits", {MemoryKind::kSystem, 8 * MIB}, FULL_HD, 32 * MIB, false},
        {"system, set one byte over", {MemoryKind::kSystem, 8 * MIB + 1}, CIF, 32 * MIB, true},
        {"system, one 1080p player", {MemoryKind::kSystem, 10 * MIB}, FULL_HD, 32 * MIB, true},
        {"system, 8 1080p players", {MemoryKind::kSystem, 80 * MIB}, FULL_HD, 256 * MIB, true},
        {"system, 8 1080p players, huge cache",
         {MemoryKind::kSystem, 80 * MIB},
         FULL_HD,
         512 * MIB,
         false},
        {"system, set below the picture", {MemoryKind::kSystem, 1}, FULL_HD, 16 * MIB, true},
        {"unknown kind, known set", {MemoryKind::kUnknown, 7 * MIB}, FULL_HD, 32 * MIB, false},
        {"unknown kind, set over", {MemoryKind::kUnknown, 40 * MIB}, CIF, 32 * MIB, true},
        {"unknown set, small picture", {MemoryKind::kSystem, 0}, CIF, 32 * MIB, false},
        {"unknown set, large picture", {MemoryKind::kUnknown, 0}, FULL_HD, 1024 * MIB, true},
        {"unknown set, at the guess", {}, {512 * KIB, 0, 512 * KIB}, 32 * MIB, true},
        {"unknown set, below the guess", {}, {512 * KIB - 1, 0, 512 * KIB}, 32 * MIB, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StreamingStoresFor(c.destination, c.picture, c.cache), c.streaming) << c.what;
    }
}

TEST(StreamingStoresFor, TheKernelsChooseByTheDestinationNotByTheSizeAlone) {
    const size_t cache = 32 * MIB;
    // A quarter of the 32 MiB cache is 8 MiB, so 7 MiB stays under it and the 64 MiB of the next
    // destination does not. The third would fit easily and streams for its memory kind alone.
    const Destination hot{MemoryKind::kSystem, 7 * MIB};
    const Destination many{MemoryKind::kSystem, 64 * MIB};
    const Destination video{MemoryKind::kWriteCombined, 1 * MIB};
    // 1080p (RGB32: D1): ordinary stores for one picture in system memory,
    // streaming stores for many and for video memory.
    EXPECT_FALSE(ChooseYuy2Strategy(1920, 1080, 3840, hot, cache).streamingStores);
    EXPECT_TRUE(ChooseYuy2Strategy(1920, 1080, 3840, many, cache).streamingStores);
    EXPECT_TRUE(ChooseYuy2Strategy(1920, 1080, 3840, video, cache).streamingStores);
    EXPECT_TRUE(ChooseYuy2Strategy(352, 288, 704, video, cache).streamingStores);
    // A picture of no width has nothing to store, so even write-combined memory gets no streaming
    // stores.
    EXPECT_FALSE(ChooseYuy2Strategy(0, 1080, 3840, video, cache).streamingStores);
    for (const int32_t bottomUp : {0, 1}) {
        // 704 pixels make rows of 2816 bytes, above the 2 KiB mark, yet rowPairs is expected
        // below: the mark counts for streaming stores alone.
        const Rgb32Strategy inCache = ChooseRgb32Strategy(704, 576, 2816, bottomUp, hot, cache);
        EXPECT_FALSE(inCache.streamingStores);
        EXPECT_FALSE(inCache.prefetchSources);
        // Streaming stores into rows of 2 KiB and more go row by row, in
        // both orders; narrower rows in pairs.
        const Rgb32Strategy cold = ChooseRgb32Strategy(1920, 1080, 7680, bottomUp, many, cache);
        EXPECT_TRUE(cold.streamingStores);
        EXPECT_FALSE(cold.rowPairs) << "bottomUp " << bottomUp;
        // 352 pixels make rows of 1408 bytes, so pairs stay, although the same destination takes
        // the 7680-byte rows one by one.
        EXPECT_TRUE(ChooseRgb32Strategy(352, 288, 1408, bottomUp, many, cache).rowPairs);
        EXPECT_TRUE(inCache.rowPairs);
        EXPECT_TRUE(ChooseRgb32Strategy(352, 288, 1408, bottomUp, video, cache).streamingStores);
    }
    // A 1080p picture alone exceeds a small cache whatever the set says.
    EXPECT_TRUE(
        ChooseYuy2Strategy(1920, 1080, 3840, {MemoryKind::kSystem, 1}, 4 * MIB).streamingStores);
}

TEST(LastLevelCacheBytes, IsWhatTheSystemTellsOrTheDefault) {
    // The bounds hold for a size the system reports and for the default alike, so a size that
    // cannot be found must not come out as 0. A second call has to agree with the first.
    const size_t bytes = LastLevelCacheBytes();
    EXPECT_GE(bytes, 256 * KIB);
    EXPECT_LE(bytes, size_t{1024} * MIB);  // also in 32 bits
    EXPECT_EQ(LastLevelCacheBytes(), bytes);
}

// The rows of a picture with 64 bytes of room on either side, aligned to
// 64 bytes plus `offset`, holding `fill` (the rows and the room) at first.
class Surface {
  public:
    // `aligned` runs from 1 to 64: an address 16 past a boundary gives 48, one on a boundary gives
    // 64. With 128 spare bytes the window therefore stays inside the storage for offsets up to 64.
    // `fill` must itself contain the 64 bytes of room at each end.
    Surface(const std::vector<uint8_t>& fill, size_t offset) : storage_(fill.size() + 128) {
        const size_t aligned = 64 - reinterpret_cast<uintptr_t>(storage_.data()) % 64;
        window_ = storage_.data() + aligned + offset;
        std::copy(fill.begin(), fill.end(), window_);
        size_ = fill.size();
    }
    uint8_t* rows() { return window_ + 64; }
    // Returns a copy of the room as well as the rows, so that comparing two windows also finds a
    // byte written before, after or between the rows.
    std::vector<uint8_t> window() const { return {window_, window_ + size_}; }

  private:
    std::vector<uint8_t> storage_;
    uint8_t* window_ = nullptr;
    size_t size_ = 0;
};

// Every destination kind of the policy, so that the entry points take both
// kinds of stores; the bytes must be those of the scalar reference.
const Destination DESTINATIONS[] = {
    {},
    {MemoryKind::kSystem, 1},
    {MemoryKind::kSystem, 1024 * MIB},
    {MemoryKind::kWriteCombined, 1},
    {MemoryKind::kUnknown, 1},
};

TEST(DestinationEntryPoints, WriteTheReferenceBytesAtEveryLevelWhicheverStoresTheyTake) {
    struct Case {
        uint32_t width, height;
        int32_t yuy2Pitch, rgb32Pitch;
    };
    // In the second picture both sides are odd and the pitches exceed the pixels: 723 pixels take
    // 2892 bytes of an RGB32 row of 2900, and the rest must keep the fill.
    const Case cases[] = {{1280, 720, 2560, 5120}, {723, 301, 1480, 2900}};
    std::mt19937 random(11);
    for (const Case& c : cases) {
        // Chroma is rounded up, or the last odd column and row would have none: 723 x 301 gives
        // 362 x 151.
        const auto chromaWidth = static_cast<int32_t>((c.width + 1) / 2);
        std::vector<uint8_t> y(size_t{c.width} * c.height),
            u(static_cast<size_t>(chromaWidth) * ((c.height + 1) / 2)), v(u.size());
        FillRandom(y.data(), y.size(), random);
        FillRandom(u.data(), u.size(), random);
        FillRandom(v.data(), v.size(), random);
        const auto luma = static_cast<int32_t>(c.width);
        const auto height = static_cast<int32_t>(c.height);
        // The first row starts on a 64-byte boundary, then 8 and 2 bytes past one, so a kernel
        // cannot pass by relying on aligned rows.
        for (const size_t offset : {size_t{0}, size_t{8}, size_t{2}}) {
            // Sized for the RGB32 pitch, the larger one, and used for YUY2 too, where the bytes
            // beyond the last row must come through unchanged.
            std::vector<uint8_t> fill(size_t{c.height} * static_cast<size_t>(c.rgb32Pitch) + 128);
            FillRandom(fill.data(), fill.size(), random);
            Surface yuy2Expected(fill, offset), rgb32Expected(fill, offset),
                bottomUpExpected(fill, offset);
            PackYuv420ToYuy2At(SimdLevel::kScalar, {}, yuy2Expected.rows(), c.yuy2Pitch, y.data(),
                               u.data(), v.data(), luma, chromaWidth, c.width, c.height);
            ConvertYuv420ToRgb32At(SimdLevel::kScalar, {}, rgb32Expected.rows(), c.rgb32Pitch,
                                   y.data(), u.data(), v.data(), luma, chromaWidth, c.width, height,
                                   0);
            ConvertYuv420ToRgb32At(SimdLevel::kScalar, {}, bottomUpExpected.rows(), c.rgb32Pitch,
                                   y.data(), u.data(), v.data(), luma, chromaWidth, c.width, height,
                                   1);
            for (const SimdLevel level : SupportedLevels()) {
                const ScopedSimdLevel scoped(level);
                for (const Destination& where : DESTINATIONS) {
                    const auto trace = ::testing::Message()
                                       << SimdLevelName(level) << ", " << c.width << " x "
                                       << c.height << ", offset " << offset << ", memory "
                                       << static_cast<int>(where.memory) << ", working set "
                                       << where.workingSetBytes;
                    // Each destination starts from the same fill in fresh surfaces; correct bytes
                    // left by an earlier one would hide a store that was missed.
                    Surface yuy2(fill, offset), rgb32(fill, offset), bottomUp(fill, offset);
                    PackYuv420ToYuy2(where, yuy2.rows(), c.yuy2Pitch, y.data(), u.data(), v.data(),
                                     luma, chromaWidth, c.width, c.height);
                    ASSERT_EQ(yuy2.window(), yuy2Expected.window()) << "YUY2, " << trace;
                    ConvertYuv420ToRgb32(where, rgb32.rows(), c.rgb32Pitch, y.data(), u.data(),
                                         v.data(), luma, chromaWidth, c.width, height, 0);
                    ASSERT_EQ(rgb32.window(), rgb32Expected.window()) << "RGB32, " << trace;
                    ConvertYuv420ToRgb32(where, bottomUp.rows(), c.rgb32Pitch, y.data(), u.data(),
                                         v.data(), luma, chromaWidth, c.width, height, 1);
                    ASSERT_EQ(bottomUp.window(), bottomUpExpected.window())
                        << "RGB32 bottom-up, " << trace;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kapl
