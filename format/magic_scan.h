// Finding the next record magic in a read window, for resynchronisation after
// damage.
//
// A record starts with the four bytes 'K', 'A', 'P', 0x04 (the little-endian
// word 0x0450414B). Only whole magics inside the window count: one split
// across the end of the window is not found, since the caller replaces the
// window and nothing of the old one is kept.
#pragma once

#include <cstdint>
#include <span>

#include "platform/cpu_features.h"

namespace kapl {

inline constexpr uint32_t MAGIC_NOT_FOUND = 0xFFFFFFFFu;

// The magic in window order.
inline constexpr uint8_t MAGIC_BYTES[4] = {0x4B, 0x41, 0x50, 0x04};

// The lowest position p with from <= p and p + 4 <= validBytes at which
// window[p .. p + 3] is the magic; MAGIC_NOT_FOUND if there is none, which
// includes from >= validBytes and validBytes < 4. Reads no byte outside
// [from, validBytes), so `window` needs no padding; nothing is allocated and
// no state is kept. Runs the variant of the active instruction set level
// (MagicScanVariantAt(ActiveSimdLevel()), see platform/cpu_features.h).
uint32_t FindMagic(const uint8_t* window, uint32_t from, uint32_t validBytes);

using MagicScanFunction = uint32_t (*)(const uint8_t* window, uint32_t from, uint32_t validBytes);

// One implementation of FindMagic; all of them give the same answer.
// `function` may be called only when the processor runs `level`.
struct MagicScanVariant {
    const char* name;  // "reference", "memchr", "sse2", "avx2"
    MagicScanFunction function;
    SimdLevel level;  // the lowest level that runs it
};

// The variants built into this library: the byte-by-byte reference first,
// then in ascending order of preference and of level. For tests and
// benchmarks.
std::span<const MagicScanVariant> MagicScanVariants();

// The variant FindMagic runs at `level`, or at the highest supported level
// below it: the last one of the table that this level runs (at the scalar
// level memchr; AVX-512 processors run the AVX2 scan).
const MagicScanVariant& MagicScanVariantAt(SimdLevel level);

// The variants themselves, for the table above. The SIMD ones exist only in
// x86 builds, each in a file compiled for its instruction set.
namespace magic_scan {

uint32_t FindMagicReference(const uint8_t* window, uint32_t from, uint32_t validBytes);
uint32_t FindMagicMemchr(const uint8_t* window, uint32_t from, uint32_t validBytes);
#if defined(__i386__) || defined(__x86_64__)
uint32_t FindMagicSse2(const uint8_t* window, uint32_t from, uint32_t validBytes);
uint32_t FindMagicAvx2(const uint8_t* window, uint32_t from, uint32_t validBytes);
#endif

}  // namespace magic_scan

}  // namespace kapl
