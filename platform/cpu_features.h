// What the processor and the operating system let the SIMD routines use,
// and the one set of instruction set levels by which the pixel kernels and
// the record scanner choose their variants.
#pragma once

#include <cstdint>

namespace kapl {

struct CpuFeatures {
    bool sse2 = false;  // SSE2 instructions (always there on x86-64, not on every i686)
    bool avx2 = false;  // AVX2 instructions, with the OS saving the 256-bit registers
    // AVX-512 F, BW, VL and VBMI together (Ice Lake, Zen 4 and later), with
    // the OS saving the mask and 512-bit registers.
    bool avx512 = false;
};

// Detected on the first call, from CPUID and XGETBV; later calls, from any
// thread, return the same answer. On processors other than x86 all features
// are false.
CpuFeatures DetectedCpuFeatures();

// The instruction set levels of the SIMD routines, in ascending order: each
// level's processors also run every level below. A routine without a variant
// of its own at a level runs its variant of the highest level below.
enum class SimdLevel : uint8_t {
    kScalar,  // plain C++, on every processor
    kSse2,
    kAvx2,
    kAvx512,  // AVX-512 F, BW, VL and VBMI
};
inline constexpr uint32_t SIMD_LEVEL_COUNT = 4;

constexpr uint32_t SimdLevelBit(SimdLevel level) {
    return 1u << static_cast<uint32_t>(level);
}

// "scalar", "sse2", "avx2", "avx512".
const char* SimdLevelName(SimdLevel level);

// The levels this processor and OS run, one bit each (SimdLevelBit); the
// scalar level always. The SIMD variants are built into x86 builds only, and
// elsewhere every feature is false.
uint32_t SupportedSimdLevels();

// The highest supported level at or below `level`.
SimdLevel SupportedSimdLevelAtMost(SimdLevel level);

// Limits every SIMD routine's entry point (the pixel conversions, FindMagic)
// to the levels of `mask`: they run the highest supported level in it, the
// scalar one when there is none. All levels by default. Returns the mask
// before. For tests and benchmarks, which run every level the machine has;
// the results are the same at every level, so calls running meanwhile on
// other threads stay correct.
uint32_t SetSimdLevelMask(uint32_t mask);

// The level the entry points run now.
SimdLevel ActiveSimdLevel();

}  // namespace kapl
