// YUV 4:2:0 to YUY2: golden pictures, and every level and strategy against a model of
// the layout written byte by byte, independently of the packer.
#include "pixel/yuy2.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// Byte 2c of destination row r is luma (c, r); byte 2c + 1 is U of chroma
// sample (c / 2, r / 2) for an even column and V for an odd one. Only the
// rows of complete pairs are written.
void ModelPack(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
               const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch, int32_t chromaPitch,
               uint32_t width, uint32_t height) {
    const uint32_t rows = height - height % 2;
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* out = destination + ptrdiff_t{static_cast<int32_t>(r)} * destinationPitch;
        for (uint32_t c = 0; c < width; ++c) {
            const ptrdiff_t chroma = ptrdiff_t{static_cast<int32_t>(r / 2)} * chromaPitch + c / 2;
            out[2 * c] = planeY[ptrdiff_t{static_cast<int32_t>(r)} * lumaPitch + c];
            out[2 * c + 1] = (c % 2 == 0 ? planeU : planeV)[chroma];
        }
    }
}

// ---------------------------------------------------------------------------
// Helpers.

using Yuy2Function =
    std::function<void(uint8_t* destination, int32_t destinationPitch, const uint8_t* planeY,
                       const uint8_t* planeU, const uint8_t* planeV, int32_t lumaPitch,
                       int32_t chromaPitch, uint32_t width, uint32_t height)>;

struct Candidate {
    std::string name;
    Yuy2Function function;
};

// At every level this machine runs: the entry point, limited to the level by
// the level mask, and each strategy at that level (where a level has no
// streaming stores, or the destination rows do not allow them, that strategy
// falls back to ordinary stores).
std::vector<Candidate> Candidates() {
    std::vector<Candidate> candidates;
    for (const SimdLevel level : SupportedLevels()) {
        const std::string name = SimdLevelName(level);
        candidates.push_back({name + " entry point", [level](auto... arguments) {
                                  const ScopedSimdLevel scoped(level);
                                  PackYuv420ToYuy2(arguments...);
                              }});
        for (uint32_t flags = 0; flags < 4; ++flags) {
            const Yuy2Strategy strategy{(flags & 1) != 0, (flags & 2) != 0};
            candidates.push_back(
                {name + (strategy.streamingStores ? " streaming stores" : " cached stores") +
                     (strategy.prefetchSources ? ", prefetch" : ""),
                 [level, strategy](auto... arguments) {
                     PackYuv420ToYuy2At(level, strategy, arguments...);
                 }});
        }
    }
    return candidates;
}

std::string Hex(const uint8_t* bytes, size_t count) {
    std::string text;
    char digits[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    return text;
}

// Empty when the buffers are equal, otherwise where they first differ, as
// row and byte from `origin`, the start of destination row 0, with a few
// bytes of both from there.
std::string Difference(const uint8_t* actual, const uint8_t* expected, size_t size, int32_t pitch,
                       size_t origin = 0) {
    const auto [a, e] = std::mismatch(actual, actual + size, expected);
    if (a == actual + size) return {};
    const ptrdiff_t at = (a - actual) - static_cast<ptrdiff_t>(origin);
    const ptrdiff_t row = at >= 0 ? at / pitch : -1;
    const size_t shown = std::min<size_t>(8, static_cast<size_t>(actual + size - a));
    return "row " + std::to_string(row) + ", byte " + std::to_string(at - row * pitch) + ": " +
           Hex(a, shown) + " instead of " + Hex(e, shown);
}

// ---------------------------------------------------------------------------
// Golden pictures.

// Source samples that name their place: luma (c, r) is 0x20 r + c, U (k, j)
// is 0xA0 + 0x10 j + k and V (k, j) is 0xFF - 0x10 j - k, so 0x00 and 0xFF
// are among them. The bytes past each plane row are 0x5A, which no sample
// has, and the destination starts as 0xCC.
struct GoldenPicture {
    GoldenPicture(uint32_t width, uint32_t height)
        : lumaPitch(static_cast<int32_t>(width) + 3),
          chromaPitch(static_cast<int32_t>((width + 1) / 2) + 2),
          y(lumaPitch * height, 0x5A),
          u(chromaPitch * ((height + 1) / 2), 0x5A),
          v(u.size(), 0x5A) {
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t c = 0; c < width; ++c) y[r * lumaPitch + c] = 0x20 * r + c;
        }
        for (uint32_t j = 0; j < (height + 1) / 2; ++j) {
            for (uint32_t k = 0; k < (width + 1) / 2; ++k) {
                u[j * chromaPitch + k] = 0xA0 + 0x10 * j + k;
                v[j * chromaPitch + k] = 0xFF - 0x10 * j - k;
            }
        }
    }

    int32_t lumaPitch, chromaPitch;
    std::vector<uint8_t> y, u, v;
};

// Destination rows as hex bytes, ".." for a byte left as it was.
std::vector<uint8_t> ParseRows(const std::vector<std::string>& rows) {
    std::vector<uint8_t> bytes;
    for (const std::string& row : rows) {
        std::istringstream tokens(row);
        std::string token;
        while (tokens >> token) {
            bytes.push_back(token == ".." ? 0xCC
                                          : static_cast<uint8_t>(std::stoul(token, nullptr, 16)));
        }
    }
    return bytes;
}

TEST(Yuy2Golden, SmallPicturesTable) {
    struct Case {
        const char* what;
        uint32_t width, height;
        int32_t pitch;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"16 x 2: one SSE2 block, both rows with chroma row 0",
         16,
         2,
         32,
         {"00 a0 01 ff 02 a1 03 fe 04 a2 05 fd 06 a3 07 fc"
          " 08 a4 09 fb 0a a5 0b fa 0c a6 0d f9 0e a7 0f f8",
          "20 a0 21 ff 22 a1 23 fe 24 a2 25 fd 26 a3 27 fc"
          " 28 a4 29 fb 2a a5 2b fa 2c a6 2d f9 2e a7 2f f8"}},
        {"17 x 2: the odd last pixel is Y and U, 34 bytes a row",
         17,
         2,
         40,
         {"00 a0 01 ff 02 a1 03 fe 04 a2 05 fd 06 a3 07 fc"
          " 08 a4 09 fb 0a a5 0b fa 0c a6 0d f9 0e a7 0f f8 10 a8 .. .. .. .. .. ..",
          "20 a0 21 ff 22 a1 23 fe 24 a2 25 fd 26 a3 27 fc"
          " 28 a4 29 fb 2a a5 2b fa 2c a6 2d f9 2e a7 2f f8 30 a8 .. .. .. .. .. .."}},
        {"3 x 2 in a wider pitch", 3, 2, 8, {"00 a0 01 ff 02 a1 .. ..", "20 a0 21 ff 22 a1 .. .."}},
        {"1 x 2", 1, 2, 4, {"00 a0 .. ..", "20 a0 .. .."}},
        {"2 x 5: rows 2 and 3 with chroma row 1, row 4 not packed",
         2,
         5,
         4,
         {"00 a0 01 ff", "20 a0 21 ff", "40 b0 41 ef", "60 b0 61 ef", ".. .. .. .."}},
        {"2 x 1: nothing", 2, 1, 4, {".. .. .. .."}},
    };
    for (const Case& c : cases) {
        const GoldenPicture picture(c.width, c.height);
        const std::vector<uint8_t> expected = ParseRows(c.rows);
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.pitch) * c.height) << c.what;
        for (const Candidate& candidate : Candidates()) {
            std::vector<uint8_t> out(expected.size(), 0xCC);
            candidate.function(out.data(), c.pitch, picture.y.data(), picture.u.data(),
                               picture.v.data(), picture.lumaPitch, picture.chromaPitch, c.width,
                               c.height);
            EXPECT_EQ(Difference(out.data(), expected.data(), out.size(), c.pitch), "")
                << candidate.name << ", " << c.what;
        }
    }
}

// 32 columns are one AVX2 block: a lane-crossing mistake shows as columns of
// the wrong half, and a chroma row mix-up as rows 2 and 3 with row 0's U, V.
TEST(Yuy2Golden, ThirtyTwoByFourRowsOfAPairShareTheirChromaRow) {
    constexpr uint32_t WIDTH = 32, HEIGHT = 4;
    constexpr int32_t PITCH = 2 * WIDTH;
    const GoldenPicture picture(WIDTH, HEIGHT);
    for (const Candidate& candidate : Candidates()) {
        std::vector<uint8_t> out(PITCH * HEIGHT, 0xCC);
        candidate.function(out.data(), PITCH, picture.y.data(), picture.u.data(), picture.v.data(),
                           picture.lumaPitch, picture.chromaPitch, WIDTH, HEIGHT);
        for (uint32_t r = 0; r < HEIGHT; ++r) {
            for (uint32_t k = 0; k < WIDTH / 2; ++k) {
                const uint8_t* pair = &out[r * PITCH + 4 * k];
                const uint32_t j = r / 2;
                const uint8_t expected[4] = {static_cast<uint8_t>(0x20 * r + 2 * k),
                                             static_cast<uint8_t>(0xA0 + 0x10 * j + k),
                                             static_cast<uint8_t>(0x20 * r + 2 * k + 1),
                                             static_cast<uint8_t>(0xFF - 0x10 * j - k)};
                ASSERT_EQ(Hex(pair, 4), Hex(expected, 4))
                    << candidate.name << ", row " << r << ", pair " << k;
            }
        }
    }
}

// Samples at both ends of the range over a width that takes every step of
// every level (64, 32, 16 and the shared tail with half a pair).
TEST(Yuy2Golden, ZeroAndFullPassUnchanged) {
    constexpr uint32_t WIDTH = 127, HEIGHT = 2;
    constexpr int32_t CHROMA_WIDTH = (WIDTH + 1) / 2;
    constexpr int32_t PITCH = 2 * WIDTH;
    std::vector<uint8_t> y(WIDTH * HEIGHT);
    for (size_t i = 0; i < y.size(); ++i) y[i] = i % 2 == 0 ? 0xFF : 0x00;
    const std::vector<uint8_t> u(CHROMA_WIDTH, 0x00), v(CHROMA_WIDTH, 0xFF);
    std::vector<uint8_t> expected(PITCH * HEIGHT);
    for (uint32_t r = 0; r < HEIGHT; ++r) {
        for (uint32_t c = 0; c < WIDTH; ++c) {
            expected[r * PITCH + 2 * c] = (r * WIDTH + c) % 2 == 0 ? 0xFF : 0x00;
            expected[r * PITCH + 2 * c + 1] = c % 2 == 0 ? 0x00 : 0xFF;
        }
    }
    for (const Candidate& candidate : Candidates()) {
        std::vector<uint8_t> out(expected.size(), 0xCC);
        candidate.function(out.data(), PITCH, y.data(), u.data(), v.data(), WIDTH, 0, WIDTH,
                           HEIGHT);
        EXPECT_EQ(Difference(out.data(), expected.data(), out.size(), PITCH), "") << candidate.name;
    }
}

TEST(Yuy2Golden, NothingToPackTouchesNothing) {
    struct Case {
        uint32_t width, height;
    };
    const Case cases[] = {{0, 2}, {0, 5}, {0, 0}, {16, 1}, {16, 0}, {1, 1}};
    for (const Candidate& candidate : Candidates()) {
        for (const Case& c : cases) {
            // Null planes: the call must not read them.
            std::vector<uint8_t> out(256, 0xCC);
            candidate.function(out.data(), 32, nullptr, nullptr, nullptr, 16, 8, c.width, c.height);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCC; }))
                << candidate.name << ", " << c.width << " x " << c.height;
        }
    }
}

// ---------------------------------------------------------------------------
// Random pictures.

// Seeded random pictures of many sizes against the model. The planes hold
// only the rows that are packed (for an odd height neither the last luma row
// nor the last chroma row) and, like the destination, end right before an
// inaccessible page, or in a second round start right after one, so that
// reading or writing past either end faults. The destination rows are
// separated by guard bytes that must keep their values, as must a guard
// band before or after the first and last row and the last row of an odd
// height.
TEST(Yuy2Random, EveryVariantMatchesTheModelWithoutStrayAccess) {
    std::vector<uint32_t> widths;
    for (uint32_t w = 1; w <= 100; ++w) widths.push_back(w);
    for (uint32_t w : {127u, 128u, 129u, 255u, 352u, 353u, 704u, 719u, 1920u, 1921u}) {
        widths.push_back(w);
    }
    constexpr int32_t GUARD = 12;
    const auto candidates = Candidates();
    std::mt19937 random(20240612);
    std::uniform_int_distribution<int> extra(0, 3);

    for (const uint32_t width : widths) {
        for (uint32_t height = 1; height <= 7; ++height) {
            for (const auto edge : {GuardedBuffer::Edge::kEnd, GuardedBuffer::Edge::kStart}) {
                const int32_t chromaWidth = static_cast<int32_t>((width + 1) / 2);
                const uint32_t packedRows = height - height % 2;
                const uint32_t chromaRows = packedRows / 2;
                // Pitches equal to the row, or a little more.
                const int32_t lumaPitch = static_cast<int32_t>(width) + extra(random);
                const int32_t chromaPitch = chromaWidth + extra(random);
                const int32_t pitch = static_cast<int32_t>(2 * width) + GUARD;
                GuardedBuffer y(packedRows == 0 ? 0 : (packedRows - 1) * lumaPitch + width, edge);
                const size_t chromaSize =
                    chromaRows == 0 ? 0 : (chromaRows - 1) * chromaPitch + chromaWidth;
                GuardedBuffer u(chromaSize, edge);
                GuardedBuffer v(chromaSize, edge);
                FillRandom(y.data(), y.size(), random);
                FillRandom(u.data(), u.size(), random);
                FillRandom(v.data(), v.size(), random);
                // All `height` destination rows, the unpacked one included,
                // and a guard band on the side away from the inaccessible
                // page.
                const size_t rows = static_cast<size_t>(height - 1) * pitch + 2 * width;
                GuardedBuffer out(rows + GUARD, edge);
                const size_t first = edge == GuardedBuffer::Edge::kEnd ? GUARD : 0;
                std::vector<uint8_t> fill(out.size());
                FillRandom(fill.data(), fill.size(), random);

                std::vector<uint8_t> expected = fill;
                ModelPack(expected.data() + first, pitch, y.data(), u.data(), v.data(), lumaPitch,
                          chromaPitch, width, height);
                for (const Candidate& candidate : candidates) {
                    std::copy(fill.begin(), fill.end(), out.data());
                    candidate.function(out.data() + first, pitch, y.data(), u.data(), v.data(),
                                       lumaPitch, chromaPitch, width, height);
                    ASSERT_EQ(Difference(out.data(), expected.data(), out.size(), pitch, first), "")
                        << candidate.name << ", " << width << " x " << height;
                }
            }
        }
    }
}

// Large pictures at every level, through the entry point (which takes
// streaming stores for them) and with streaming stores forced: tight rows
// and rows with a gap, the destination aligned to 64 bytes, aligned to 4
// (streaming stores start after a head of ordinary ones) and not even that
// (no streaming stores at all), each against the model, with the bytes
// around the rows kept.
TEST(Yuy2Large, EntryPointAndStreamingStoresMatchTheModel) {
    struct Case {
        uint32_t width, height;
        int32_t pitch;
    };
    const Case cases[] = {{1280, 720, 2560}, {1023, 601, 2056}};
    std::mt19937 random(5);
    for (const Case& c : cases) {
        ASSERT_TRUE(ChooseYuy2Strategy(c.width, c.height, c.pitch).streamingStores)
            << c.width << " x " << c.height << " is too small for this test";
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
        for (const size_t offset : {size_t{0}, size_t{4}, size_t{2}}) {
            std::vector<uint8_t> expected = fill;
            ModelPack(expected.data() + 64 + offset, c.pitch, y.data(), u.data(), v.data(),
                      static_cast<int32_t>(c.width), chromaWidth, c.width, c.height);
            for (const SimdLevel level : SupportedLevels()) {
                for (const bool entryPoint : {true, false}) {
                    std::copy(fill.begin(), fill.end(), aligned);
                    uint8_t* const out = aligned + 64 + offset;
                    if (entryPoint) {
                        const ScopedSimdLevel scoped(level);
                        PackYuv420ToYuy2(out, c.pitch, y.data(), u.data(), v.data(),
                                         static_cast<int32_t>(c.width), chromaWidth, c.width,
                                         c.height);
                    } else {
                        PackYuv420ToYuy2At(level, {true, true}, out, c.pitch, y.data(), u.data(),
                                           v.data(), static_cast<int32_t>(c.width), chromaWidth,
                                           c.width, c.height);
                    }
                    ASSERT_EQ(
                        Difference(aligned, expected.data(), fill.size(), c.pitch, 64 + offset), "")
                        << SimdLevelName(level) << (entryPoint ? " entry point" : " streaming")
                        << ", " << c.width << " x " << c.height << ", offset " << offset;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kapl
