// YUV 4:2:0 to RGB32: every level and strategy against a model of the arithmetic and of
// the picture geometry written independently of the converter.
#include "pixel/rgb32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "pixel/kernels.h"
#include "pixel/row_span.h"
#include "platform/cpu_features.h"
#include "tests/fixtures/guarded_buffer.h"
#include "tests/fixtures/simd_levels.h"

namespace kapl {
namespace {

using testing::FillRandom;
using testing::GuardedBuffer;
using testing::ScopedSimdLevel;
using testing::SupportedLevels;

// ---------------------------------------------------------------------------
// The model.

// The exact formula in wide integers: 74 (Y - 16) plus the term of the
// channel, divided by 64 rounding towards minus infinity, clamped to 0..255.
uint8_t Channel(int scaled) {
    const int quotient = scaled >= 0 ? scaled / 64 : -((63 - scaled) / 64);
    return static_cast<uint8_t>(std::clamp(quotient, 0, 255));
}

std::array<uint8_t, 4> ModelPixel(int y, int u, int v) {
    const int luma = 74 * (y - 16);
    const int cu = u - 128;
    const int cv = v - 128;
    return {Channel(luma + 129 * cu), Channel(luma - 25 * cu - 52 * cv), Channel(luma + 102 * cv),
            0};
}

// Pixel (c, r) takes luma (c, r) and chroma (c / 2, r / 2) and lands in
// destination row r, or height - 1 - r bottom-up. Writes only the pixels.
void ModelConvert(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                  const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                  int32_t chromaPitch, uint32_t width, int32_t height, bool bottomUp) {
    for (int32_t r = 0; r < height; ++r) {
        const int32_t d = bottomUp ? height - 1 - r : r;
        for (uint32_t c = 0; c < width; ++c) {
            const ptrdiff_t chroma = ptrdiff_t{r / 2} * chromaPitch + c / 2;
            const auto pixel =
                ModelPixel(planeY[ptrdiff_t{r} * lumaPitch + c], planeU[chroma], planeV[chroma]);
            std::memcpy(destination + ptrdiff_t{d} * destinationPitch + 4 * c, pixel.data(), 4);
        }
    }
}

// ---------------------------------------------------------------------------
// Helpers.

using Rgb32Function =
    std::function<void(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                       const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                       int32_t chromaPitch, uint32_t width, int32_t height, int32_t bottomUp)>;

struct Candidate {
    std::string name;
    Rgb32Function function;
};

// At every level this machine runs: the entry point, limited to the level by
// the level mask, and with allStrategies each strategy at that level too
// (where a level has no streaming stores, or the destination rows do not
// allow them, those strategies fall back to ordinary stores).
std::vector<Candidate> Candidates(bool allStrategies = true) {
    std::vector<Candidate> candidates;
    for (const SimdLevel level : SupportedLevels()) {
        const std::string name = SimdLevelName(level);
        candidates.push_back({name + " entry point", [level](auto... arguments) {
                                  const ScopedSimdLevel scoped(level);
                                  ConvertYuv420ToRgb32(arguments...);
                              }});
        if (!allStrategies) continue;
        for (uint32_t flags = 0; flags < 8; ++flags) {
            const Rgb32Strategy strategy{(flags & 1) == 0, (flags & 2) != 0, (flags & 4) != 0};
            candidates.push_back({name + (strategy.rowPairs ? " row pairs" : " rows") +
                                      (strategy.streamingStores ? ", streaming stores" : "") +
                                      (strategy.prefetchSources ? ", prefetch" : ""),
                                  [level, strategy](auto... arguments) {
                                      ConvertYuv420ToRgb32At(level, strategy, arguments...);
                                  }});
        }
    }
    return candidates;
}

// Empty when the buffers are equal, otherwise where they first differ, as
// row and byte from `origin`, the start of destination row 0.
std::string Difference(const uint8_t* actual, const uint8_t* expected, size_t size, int32_t pitch,
                       size_t origin = 0) {
    const auto [a, e] = std::mismatch(actual, actual + size, expected);
    if (a == actual + size) return {};
    const ptrdiff_t at = (a - actual) - static_cast<ptrdiff_t>(origin);
    const ptrdiff_t row = at >= 0 ? at / pitch : -1;
    return "row " + std::to_string(row) + ", byte " + std::to_string(at - row * pitch) + ": " +
           std::to_string(*a) + " instead of " + std::to_string(*e);
}

// ---------------------------------------------------------------------------
// The levels and the dispatch table.

TEST(SimdLevels, SupportAsTheCompilerSeesItAndTheMaskChoosesTheLevel) {
    const uint32_t supported = SupportedSimdLevels();
    EXPECT_NE(supported & SimdLevelBit(SimdLevel::kScalar), 0u);
#if defined(__i386__) || defined(__x86_64__)
    // GCC's own check of the processor and the OS, against ours.
    __builtin_cpu_init();
    const auto has = [supported](SimdLevel level) {
        return (supported & SimdLevelBit(level)) != 0;
    };
    EXPECT_EQ(has(SimdLevel::kSse2), __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(has(SimdLevel::kAvx2), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(has(SimdLevel::kAvx512),
              __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"));
    EXPECT_EQ(DetectedCpuFeatures().avx512, has(SimdLevel::kAvx512));
#if defined(__x86_64__)
    EXPECT_TRUE(has(SimdLevel::kSse2));  // part of the architecture
#endif
#else
    EXPECT_EQ(supported, SimdLevelBit(SimdLevel::kScalar));
#endif

    const std::vector<SimdLevel> levels = SupportedLevels();
    // Which levels every pixel test of this run covers, for the log.
    std::string names;
    for (const SimdLevel level : levels) names += std::string(" ") + SimdLevelName(level);
    std::printf("pixel levels of this machine:%s\n", names.c_str());
    EXPECT_EQ(ActiveSimdLevel(), levels.back()) << "the entry points run the highest level";
    for (const SimdLevel level : levels) {
        const ScopedSimdLevel scoped(level);
        EXPECT_EQ(ActiveSimdLevel(), level);
    }
    EXPECT_EQ(ActiveSimdLevel(), levels.back()) << "the scope restores the mask";
    // No supported level in the mask: the scalar reference.
    const uint32_t before = SetSimdLevelMask(0);
    EXPECT_EQ(ActiveSimdLevel(), SimdLevel::kScalar);
    EXPECT_EQ(SetSimdLevelMask(before), 0u);
    EXPECT_STREQ(SimdLevelName(SimdLevel::kAvx512), "avx512");
}

// What the walks rely on to keep streaming stores aligned and to finish rows
// in the shared tail: per level, the steps widest first, each a power of two
// columns and each writing whole vectors of every narrower step; at every
// SIMD level ordinary and streaming kernels and a store fence.
TEST(PixelKernelTable, StepsNestForEveryLevel) {
    const auto check = [](const auto& chain, uint32_t bytesPerPixel, SimdLevel level) {
        ASSERT_GE(chain.count, 1u);
        for (uint32_t i = 0; i < chain.count; ++i) {
            const auto& step = chain.steps[i];
            EXPECT_NE(step.row, nullptr);
            EXPECT_EQ(step.columns & (step.columns - 1), 0u) << "not a power of two";
            EXPECT_LE(step.columns, pixel::MAX_STEP_COLUMNS);
            if (level == SimdLevel::kScalar) {
                EXPECT_EQ(step.columns, 1u);
                continue;
            }
            EXPECT_GT(step.columns, 1u) << "the scalar step stays out of a SIMD chain";
            EXPECT_NE(step.rowStream, nullptr);
            EXPECT_EQ(step.columns * bytesPerPixel % step.vectorBytes, 0u);
            if (i + 1 < chain.count) {
                const auto& narrower = chain.steps[i + 1];
                EXPECT_LT(narrower.columns, step.columns);
                EXPECT_LE(narrower.vectorBytes, step.vectorBytes);
                EXPECT_EQ(step.columns * bytesPerPixel % narrower.vectorBytes, 0u);
            }
        }
    };
    for (const SimdLevel level : SupportedLevels()) {
        const pixel::PixelKernels& kernels = pixel::PixelKernelsAt(level);
        EXPECT_EQ(kernels.level, level);
        EXPECT_EQ(kernels.storeFence != nullptr, level != SimdLevel::kScalar);
        check(kernels.rgb32, 4, level);
        check(kernels.yuy2, 2, level);
    }
}

// ---------------------------------------------------------------------------
// Arithmetic.

// Each of the 2^24 (Y, U, V) combinations exactly once, over 256 pictures of
// 512 x 128: chroma sample (k, j) of picture p has V = k and
// U = p + k + 37 j, and its four pixels take Y = 8 k + 4 j + 0..3 (mod 256).
// Every lane of every register thus sees changing values of all three.
TEST(Rgb32Exhaustive, EveryVariantMatchesTheExactFormulaForAllCombinations) {
    constexpr uint32_t WIDTH = 512;
    constexpr int32_t HEIGHT = 128;
    constexpr int32_t CHROMA_WIDTH = WIDTH / 2;
    constexpr int32_t PITCH = 4 * WIDTH;
    std::vector<uint8_t> y(WIDTH * HEIGHT), u(CHROMA_WIDTH * HEIGHT / 2),
        v(CHROMA_WIDTH * HEIGHT / 2);
    std::vector<uint8_t> expected(PITCH * HEIGHT), actual(PITCH * HEIGHT);
    std::vector<bool> seen(1u << 24);
    // The arithmetic is the same whatever the walk over the picture.
    const auto candidates = Candidates(false);

    for (int p = 0; p < 256; ++p) {
        for (int j = 0; j < HEIGHT / 2; ++j) {
            for (int k = 0; k < CHROMA_WIDTH; ++k) {
                u[j * CHROMA_WIDTH + k] = static_cast<uint8_t>(p + k + 37 * j);
                v[j * CHROMA_WIDTH + k] = static_cast<uint8_t>(k);
                for (int i = 0; i < 4; ++i) {
                    const uint8_t luma = static_cast<uint8_t>(8 * k + 4 * j + i);
                    y[(2 * j + i / 2) * WIDTH + 2 * k + i % 2] = luma;
                    seen[luma << 16 | u[j * CHROMA_WIDTH + k] << 8 | k] = true;
                }
            }
        }
        ModelConvert(expected.data(), PITCH, y.data(), u.data(), v.data(), WIDTH, CHROMA_WIDTH,
                     WIDTH, HEIGHT, false);
        for (const Candidate& candidate : candidates) {
            // Not zero, so that a fourth byte left unwritten shows.
            std::fill(actual.begin(), actual.end(), 0xFF);
            candidate.function(actual.data(), PITCH, y.data(), u.data(), v.data(), WIDTH,
                               CHROMA_WIDTH, WIDTH, HEIGHT, 0);
            const std::string difference =
                Difference(actual.data(), expected.data(), actual.size(), PITCH);
            ASSERT_EQ(difference, "") << candidate.name << ", picture " << p;
        }
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 1 << 24) << "the fixture misses some";
}

// Whole pictures of one colour, wide enough for the SIMD body and a tail
// and with an odd height.
TEST(Rgb32Pixels, SingleColourTable) {
    struct Case {
        uint8_t y, u, v;
        std::array<uint8_t, 4> bytes;  // blue, green, red, 0
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0, 0}},
        {235, 128, 128, {253, 253, 253, 0}},  // studio white is not 255
        {255, 128, 128, {255, 255, 255, 0}},
        {128, 128, 128, {129, 129, 129, 0}},
        {0, 128, 128, {0, 0, 0, 0}},
        {0, 0, 0, {0, 135, 0, 0}},
        {255, 255, 128, {255, 226, 255, 0}},  // the blue sum saturates
        {81, 90, 240, {0, 0, 253, 0}},
        {145, 54, 34, {0, 254, 0, 0}},
        {41, 240, 110, {254, 0, 0, 0}},
    };
    constexpr uint32_t WIDTH = 70;
    constexpr int32_t HEIGHT = 3;
    constexpr int32_t CHROMA_WIDTH = (WIDTH + 1) / 2;
    for (const Case& c : cases) {
        const std::vector<uint8_t> y(WIDTH * HEIGHT, c.y), u(CHROMA_WIDTH * 2, c.u),
            v(CHROMA_WIDTH * 2, c.v);
        for (const Candidate& candidate : Candidates()) {
            std::vector<uint8_t> out(4 * WIDTH * HEIGHT, 0xCC);
            candidate.function(out.data(), 4 * WIDTH, y.data(), u.data(), v.data(), WIDTH,
                               CHROMA_WIDTH, WIDTH, HEIGHT, 0);
            for (size_t pixel = 0; pixel < WIDTH * HEIGHT; ++pixel) {
                ASSERT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), out.begin() + 4 * pixel))
                    << candidate.name << ": Y " << int{c.y} << " U " << int{c.u} << " V "
                    << int{c.v} << ", pixel " << pixel;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Geometry.

TEST(Rgb32Geometry, SixteenByTwoInBothRowOrders) {
    // Every column different, so that a reversed or shifted row shows.
    std::array<uint8_t, 32> y;
    std::array<uint8_t, 8> u, v;
    for (int c = 0; c < 16; ++c) {
        y[c] = static_cast<uint8_t>(16 + 13 * c);
        y[16 + c] = static_cast<uint8_t>(235 - 11 * c);
    }
    for (int k = 0; k < 8; ++k) {
        u[k] = static_cast<uint8_t>(40 + 25 * k);
        v[k] = static_cast<uint8_t>(220 - 23 * k);
    }
    std::array<uint8_t, 64> row0, row1;
    for (int c = 0; c < 16; ++c) {
        const auto top = ModelPixel(y[c], u[c / 2], v[c / 2]);
        const auto bottom = ModelPixel(y[16 + c], u[c / 2], v[c / 2]);
        std::copy(top.begin(), top.end(), row0.begin() + 4 * c);
        std::copy(bottom.begin(), bottom.end(), row1.begin() + 4 * c);
    }
    for (const Candidate& candidate : Candidates()) {
        for (const int32_t bottomUp : {0, 1}) {
            std::array<uint8_t, 128> out;
            out.fill(0xCC);
            candidate.function(out.data(), 64, y.data(), u.data(), v.data(), 16, 8, 16, 2,
                               bottomUp);
            const auto& first = bottomUp ? row1 : row0;
            const auto& second = bottomUp ? row0 : row1;
            EXPECT_TRUE(std::equal(first.begin(), first.end(), out.begin()))
                << candidate.name << ", bottomUp " << bottomUp;
            EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 64))
                << candidate.name << ", bottomUp " << bottomUp;
        }
    }
}

TEST(Rgb32Geometry, EmptyPicturesTouchNothing) {
    struct Case {
        uint32_t width;
        int32_t height;
    };
    const Case cases[] = {{0, 2}, {0, 1}, {16, 0}, {16, -1}, {16, -2}, {0, 0}};
    for (const Candidate& candidate : Candidates()) {
        for (const Case& c : cases) {
            // Null planes: the call must not read them.
            std::array<uint8_t, 256> out;
            out.fill(0xCC);
            candidate.function(out.data(), 64, nullptr, nullptr, nullptr, 16, 8, c.width, c.height,
                               1);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }))
                << candidate.name << ", " << c.width << " x " << c.height;
        }
    }
}

// A change of one U or V sample changes the four pixels of its 2x2 block and
// nothing else; at the right and bottom edges of an odd-sized picture the
// block is cut to what is inside.
TEST(Rgb32Geometry, ChromaSampleReachesOnlyItsBlock) {
    constexpr uint32_t WIDTH = 71;
    constexpr int32_t HEIGHT = 5;
    constexpr int32_t CHROMA_WIDTH = 36;
    constexpr int32_t PITCH = 4 * WIDTH;
    std::mt19937 random(7);
    // Mid greys and neutral chroma: raising U or V to 220 moves blue or red
    // far away from any clamp.
    std::vector<uint8_t> y(WIDTH * HEIGHT);
    std::uniform_int_distribution<int> grey(100, 150);
    for (auto& sample : y) sample = static_cast<uint8_t>(grey(random));
    const std::vector<uint8_t> neutral(CHROMA_WIDTH * 3, 128);

    struct Case {
        int k, j;
    };
    // Edges of the picture and of the 16- and 32-column blocks.
    const Case cases[] = {{0, 0}, {7, 1}, {8, 1}, {15, 0}, {16, 2}, {31, 1}, {35, 2}, {35, 0}};
    for (const Candidate& candidate : Candidates()) {
        std::vector<uint8_t> base(PITCH * HEIGHT);
        candidate.function(base.data(), PITCH, y.data(), neutral.data(), neutral.data(), WIDTH,
                           CHROMA_WIDTH, WIDTH, HEIGHT, 0);
        for (const Case& c : cases) {
            for (const bool changeU : {true, false}) {
                std::vector<uint8_t> u = neutral, v = neutral;
                (changeU ? u : v)[c.j * CHROMA_WIDTH + c.k] = 220;
                std::vector<uint8_t> out(PITCH * HEIGHT);
                candidate.function(out.data(), PITCH, y.data(), u.data(), v.data(), WIDTH,
                                   CHROMA_WIDTH, WIDTH, HEIGHT, 0);
                for (int32_t r = 0; r < HEIGHT; ++r) {
                    for (uint32_t col = 0; col < WIDTH; ++col) {
                        const bool inBlock = static_cast<int>(col) / 2 == c.k && r / 2 == c.j;
                        const size_t at = r * PITCH + 4 * col;
                        const bool changed =
                            !std::equal(out.begin() + at, out.begin() + at + 4, base.begin() + at);
                        ASSERT_EQ(changed, inBlock)
                            << candidate.name << (changeU ? ": U" : ": V") << " at (" << c.k << ", "
                            << c.j << "), pixel (" << col << ", " << r << ")";
                    }
                }
            }
        }
    }
}

// Seeded random pictures of many sizes in both row orders, against the
// model. Planes and destination end right before an inaccessible page, or
// in a second round start right after one, so that reading or writing past
// either end faults; the destination rows are separated by guard bytes that
// must keep their values, as must a guard band before or after the first
// and last row.
TEST(Rgb32Random, EveryVariantMatchesTheModelWithoutStrayAccess) {
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (uint32_t w : {95u, 97u, 127u, 129u, 255u, 352u, 353u, 704u, 719u, 1920u}) {
        widths.push_back(w);
    }
    constexpr int32_t GUARD = 12;
    const auto candidates = Candidates();
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> extra(0, 3);

    for (const uint32_t width : widths) {
        for (int32_t height = 1; height <= 7; ++height) {
            for (const auto edge : {GuardedBuffer::Edge::kEnd, GuardedBuffer::Edge::kStart}) {
                const int32_t chromaWidth = static_cast<int32_t>((width + 1) / 2);
                const int32_t chromaRows = (height + 1) / 2;
                // Pitches equal to the row, or a little more.
                const int32_t lumaPitch = static_cast<int32_t>(width) + extra(random);
                const int32_t chromaPitch = chromaWidth + extra(random);
                const int32_t pitch = static_cast<int32_t>(4 * width) + GUARD;
                GuardedBuffer y((height - 1) * lumaPitch + width, edge);
                GuardedBuffer u((chromaRows - 1) * chromaPitch + chromaWidth, edge);
                GuardedBuffer v((chromaRows - 1) * chromaPitch + chromaWidth, edge);
                FillRandom(y.data(), y.size(), random);
                FillRandom(u.data(), u.size(), random);
                FillRandom(v.data(), v.size(), random);
                // Rows with guard bytes between them, and a guard band on the
                // side away from the inaccessible page.
                const size_t rows = static_cast<size_t>(height - 1) * pitch + 4 * width;
                GuardedBuffer out(rows + GUARD, edge);
                const size_t first = edge == GuardedBuffer::Edge::kEnd ? GUARD : 0;
                std::vector<uint8_t> fill(out.size());
                FillRandom(fill.data(), fill.size(), random);

                for (const int32_t bottomUp : {0, 1}) {
                    std::vector<uint8_t> expected = fill;
                    ModelConvert(expected.data() + first, pitch, y.data(), u.data(), v.data(),
                                 lumaPitch, chromaPitch, width, height, bottomUp != 0);
                    for (const Candidate& candidate : candidates) {
                        std::copy(fill.begin(), fill.end(), out.data());
                        candidate.function(out.data() + first, pitch, y.data(), u.data(), v.data(),
                                           lumaPitch, chromaPitch, width, height, bottomUp);
                        const std::string difference =
                            Difference(out.data(), expected.data(), out.size(), pitch, first);
                        ASSERT_EQ(difference, "") << candidate.name << ", " << width << " x "
                                                  << height << ", bottomUp " << bottomUp;
                    }
                }
            }
        }
    }
}

// Pictures large enough for the entry point to choose streaming stores, at
// every level and in both row orders: rows whose pitch is a multiple of 64
// bytes and rows with a gap, the destination aligned to 64 bytes, aligned to
// 8 (streaming stores start after a head of ordinary ones) and not even that
// (no streaming stores at all), each against the model, with the bytes
// around the rows kept.
TEST(Rgb32Large, EntryPointMatchesTheModelWithStreamingStores) {
    struct Case {
        uint32_t width;
        int32_t height, pitch;
    };
    const Case cases[] = {{704, 576, 2816}, {721, 577, 2896}};
    std::mt19937 random(3);
    for (const Case& c : cases) {
        for (const int32_t bottomUp : {0, 1}) {
            ASSERT_TRUE(ChooseRgb32Strategy(c.width, c.height, c.pitch, bottomUp).streamingStores)
                << c.width << " x " << c.height << " is too small for this test";
        }
        const int32_t chromaWidth = static_cast<int32_t>((c.width + 1) / 2);
        std::vector<uint8_t> y(c.width * c.height), u(chromaWidth * ((c.height + 1) / 2)),
            v(u.size());
        FillRandom(y.data(), y.size(), random);
        FillRandom(u.data(), u.size(), random);
        FillRandom(v.data(), v.size(), random);
        const size_t bytes = static_cast<size_t>(c.pitch) * c.height;
        std::vector<uint8_t> fill(bytes + 128);
        FillRandom(fill.data(), fill.size(), random);
        std::vector<uint8_t> storage(fill.size() + 64);
        uint8_t* const aligned =
            storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64);
        for (const int32_t bottomUp : {0, 1}) {
            for (const size_t offset : {size_t{0}, size_t{8}, size_t{4}}) {
                std::vector<uint8_t> expected = fill;
                ModelConvert(expected.data() + 64 + offset, c.pitch, y.data(), u.data(), v.data(),
                             static_cast<int32_t>(c.width), chromaWidth, c.width, c.height,
                             bottomUp != 0);
                for (const SimdLevel level : SupportedLevels()) {
                    const ScopedSimdLevel scoped(level);
                    std::copy(fill.begin(), fill.end(), aligned);
                    ConvertYuv420ToRgb32(aligned + 64 + offset, c.pitch, y.data(), u.data(),
                                         v.data(), static_cast<int32_t>(c.width), chromaWidth,
                                         c.width, c.height, bottomUp);
                    ASSERT_EQ(
                        Difference(aligned, expected.data(), fill.size(), c.pitch, 64 + offset), "")
                        << SimdLevelName(level) << ", " << c.width << " x " << c.height
                        << ", bottomUp " << bottomUp << ", offset " << offset;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kapl
