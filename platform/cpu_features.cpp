#include "platform/cpu_features.h"

#include <atomic>
#include <cstdint>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace kapl {
namespace {

#if defined(__i386__) || defined(__x86_64__)

// XCR0 via XGETBV. Only this function is compiled for XSAVE, and it is
// called only once CPUID has reported OSXSAVE, i.e. that the OS has enabled
// the instruction.
__attribute__((target("xsave"))) uint64_t ReadXcr0() {
    return _xgetbv(0);
}

CpuFeatures Detect() {
    CpuFeatures features;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    // __get_cpuid fails when the leaf is beyond the highest one, and on an
    // i386 without CPUID at all.
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return features;
    features.sse2 = (edx & bit_SSE2) != 0;

    // AVX2 needs the instructions (CPUID leaf 7) and an OS that saves the
    // SSE and AVX register state on a context switch (XCR0 bits 1 and 2);
    // without the latter the first 256-bit instruction faults.
    const bool avx = (ecx & bit_AVX) != 0;
    const bool osxsave = (ecx & bit_OSXSAVE) != 0;
    if (!avx || !osxsave) return features;
    const uint64_t xcr0SseAndAvx = 0x6;
    if ((ReadXcr0() & xcr0SseAndAvx) != xcr0SseAndAvx) return features;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return features;
    features.avx2 = (ebx & bit_AVX2) != 0;

    // AVX-512 further needs the OS to save the mask registers and all 512
    // bits of the 32 vector registers (XCR0 bits 5, 6 and 7).
    const uint32_t avx512Instructions = bit_AVX512F | bit_AVX512BW | bit_AVX512VL;
    const uint64_t xcr0Avx512 = 0xE0;
    features.avx512 = features.avx2 && (ebx & avx512Instructions) == avx512Instructions &&
                      (ecx & bit_AVX512VBMI) != 0 && (ReadXcr0() & xcr0Avx512) == xcr0Avx512;
    return features;
}

#else

CpuFeatures Detect() {
    return {};
}

#endif

// The answer, once known: bit 0 SSE2, bit 1 AVX2, bit 2 AVX-512, bit 31
// detected. Threads
// that ask first at the same time both detect and store the same bits; no
// guard is needed (which in the DLL would take a threading runtime).
constinit std::atomic<uint32_t> g_detected{0};
constexpr uint32_t DETECTED = 1u << 31;

}  // namespace

CpuFeatures DetectedCpuFeatures() {
    uint32_t bits = g_detected.load(std::memory_order_acquire);
    if ((bits & DETECTED) == 0) {
        const CpuFeatures features = Detect();
        bits = DETECTED | (features.sse2 ? 1u : 0u) | (features.avx2 ? 2u : 0u) |
               (features.avx512 ? 4u : 0u);
        g_detected.store(bits, std::memory_order_release);
    }
    CpuFeatures features;
    features.sse2 = (bits & 1u) != 0;
    features.avx2 = (bits & 2u) != 0;
    features.avx512 = (bits & 4u) != 0;
    return features;
}

namespace {

// The levels of the mask that may run; by default all.
constinit std::atomic<uint32_t> g_levelMask{~0u};

// The highest level of a set that holds the scalar one.
SimdLevel Highest(uint32_t levels) {
    return static_cast<SimdLevel>(31 - __builtin_clz(levels | SimdLevelBit(SimdLevel::kScalar)));
}

}  // namespace

const char* SimdLevelName(SimdLevel level) {
    static constexpr const char* kNames[SIMD_LEVEL_COUNT] = {"scalar", "sse2", "avx2", "avx512"};
    const auto index = static_cast<uint32_t>(level);
    return index < SIMD_LEVEL_COUNT ? kNames[index] : "unknown";
}

uint32_t SupportedSimdLevels() {
    const CpuFeatures cpu = DetectedCpuFeatures();
    uint32_t levels = SimdLevelBit(SimdLevel::kScalar);
    if (!cpu.sse2) return levels;
    levels |= SimdLevelBit(SimdLevel::kSse2);
    if (!cpu.avx2) return levels;
    levels |= SimdLevelBit(SimdLevel::kAvx2);
    if (cpu.avx512) levels |= SimdLevelBit(SimdLevel::kAvx512);
    return levels;
}

SimdLevel SupportedSimdLevelAtMost(SimdLevel level) {
    const uint32_t atMost = (SimdLevelBit(level) << 1) - 1;
    return Highest(SupportedSimdLevels() & atMost);
}

uint32_t SetSimdLevelMask(uint32_t mask) {
    return g_levelMask.exchange(mask);
}

// Worked out at each call, from two words that are read without waiting: no
// choice is cached, so a mask set meanwhile can never be undone by a stale
// one.
SimdLevel ActiveSimdLevel() {
    return Highest(SupportedSimdLevels() & g_levelMask.load(std::memory_order_relaxed));
}

}  // namespace kapl
