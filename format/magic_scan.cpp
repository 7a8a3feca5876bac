// The byte-by-byte reference, the memchr variant and the choice of variant
// by instruction set level.
#include "format/magic_scan.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace kapl {
namespace magic_scan {

uint32_t FindMagicReference(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < 4) return MAGIC_NOT_FOUND;
    // The last position whose four bytes lie inside the window; p never
    // passes it, so p + 3 never overflows.
    const uint32_t last = validBytes - 4;
    for (uint32_t p = from; p <= last; ++p) {
        if (window[p] == MAGIC_BYTES[0] && window[p + 1] == MAGIC_BYTES[1] &&
            window[p + 2] == MAGIC_BYTES[2] && window[p + 3] == MAGIC_BYTES[3]) {
            return p;
        }
    }
    return MAGIC_NOT_FOUND;
}

// memchr finds each 'K' among the positions that can start a magic, the
// next three bytes decide. memchr reads each byte once and every 'K' costs at
// most three more reads.
uint32_t FindMagicMemchr(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    if (from > validBytes || validBytes - from < 4) return MAGIC_NOT_FOUND;
    const uint8_t* candidate = window + from;
    const uint8_t* const end = window + (validBytes - 3);  // past the last possible start
    while (candidate < end) {
        const void* found =
            std::memchr(candidate, MAGIC_BYTES[0], static_cast<size_t>(end - candidate));
        if (found == nullptr) return MAGIC_NOT_FOUND;
        const uint8_t* k = static_cast<const uint8_t*>(found);
        if (k[1] == MAGIC_BYTES[1] && k[2] == MAGIC_BYTES[2] && k[3] == MAGIC_BYTES[3]) {
            return static_cast<uint32_t>(k - window);
        }
        candidate = k + 1;
    }
    return MAGIC_NOT_FOUND;
}

}  // namespace magic_scan

namespace {

// Constant data, ready before the library's first instruction runs.
constexpr MagicScanVariant g_variants[] = {
    {"reference", &magic_scan::FindMagicReference, SimdLevel::kScalar},
    {"memchr", &magic_scan::FindMagicMemchr, SimdLevel::kScalar},
#if defined(__i386__) || defined(__x86_64__)
    {"sse2", &magic_scan::FindMagicSse2, SimdLevel::kSse2},
    {"avx2", &magic_scan::FindMagicAvx2, SimdLevel::kAvx2},
#endif
};

// Per level, the index of the variant it runs.
constexpr auto g_variantAt = [] {
    std::array<uint8_t, SIMD_LEVEL_COUNT> at{};
    for (uint32_t level = 0; level < SIMD_LEVEL_COUNT; ++level) {
        for (uint8_t i = 0; i < std::size(g_variants); ++i) {
            if (static_cast<uint32_t>(g_variants[i].level) <= level) at[level] = i;
        }
    }
    return at;
}();

}  // namespace

std::span<const MagicScanVariant> MagicScanVariants() {
    return g_variants;
}

const MagicScanVariant& MagicScanVariantAt(SimdLevel level) {
    return g_variants[g_variantAt[static_cast<size_t>(SupportedSimdLevelAtMost(level))]];
}

uint32_t FindMagic(const uint8_t* window, uint32_t from, uint32_t validBytes) {
    return MagicScanVariantAt(ActiveSimdLevel()).function(window, from, validBytes);
}

}  // namespace kapl
