// The instruction set levels of the pixel kernels, and the mask that
// chooses which of them the entry points may use.
#pragma once

#include <cstdint>

namespace kapl {

// In ascending order: each level's processors also run every level below.
enum class PixelLevel : uint8_t {
    kScalar,  // the C++ reference, on every processor
    kSse2,
    kAvx2,
    kAvx512,  // AVX-512 F, BW, VL and VBMI
};
inline constexpr uint32_t PIXEL_LEVEL_COUNT = 4;

constexpr uint32_t PixelLevelBit(PixelLevel level) {
    return 1u << static_cast<uint32_t>(level);
}

// "scalar", "sse2", "avx2", "avx512".
const char* PixelLevelName(PixelLevel level);

// The levels this build has and this processor and OS run, one bit each
// (PixelLevelBit); the scalar level always.
uint32_t SupportedPixelLevels();

// Limits the entry points (ConvertYuv420ToRgb32, PackYuv420ToYuy2) to the
// levels of `mask`: they run the highest supported level in it, the scalar
// one when there is none. All levels by default. Returns the mask before.
// For tests and benchmarks, which run every level the machine has; the
// results are the same bytes at every level, so calls running meanwhile on
// other threads stay correct.
uint32_t SetPixelLevelMask(uint32_t mask);

// The level the entry points run now.
PixelLevel ActivePixelLevel();

}  // namespace kapl
